#include "interface/InstallerWindow.h"
#include "interface/OpeningSize.h"
#include "interface/StopSignals.h"
#include "platform/Platform.h"

int main() {
  // Before the window, which writes the payload folder: from here on a stop signal ends the
  // program as closing the window does.
  kvinstaller::StopSignals stopSignals;
  kvinstaller::platform::initApplication();
  {
    kvinstaller::InstallerWindow window;
    window.setTitle(window.windowTitle());
    const float side = kvinstaller::openingSide(window.availableSize(), 600.0f, 400.0f);
    window.setWindowDimensions(visage::Dimension::logicalPixels(side), visage::Dimension::logicalPixels(side));
    window.setFixedAspectRatio(true);
    window.setMinimumDimensions(400.0f, 400.0f);
    window.setStopDescriptor(stopSignals.descriptor());
    window.show();
    window.runEventLoop();
  }  // waits for a running install job
  return 0;
}
