#include <unistd.h>

#include <cstdio>

#include "interface/InstallerWindow.h"
#include "interface/OpeningSize.h"
#include "interface/StopSignals.h"
#include "platform/Platform.h"
#include "toolkit/DriverWork.h"

namespace {

// The square window's side as it opens where the screen has room, and the least it may have.
constexpr float kPreferredSide = 600.0f;
constexpr float kMinimumSide = 400.0f;

}  // namespace

int main() {
  // Before the window, which writes the payload folder: from here on a stop signal ends the
  // program as closing the window does.
  kvinstaller::StopSignals stopSignals;
  kvinstaller::platform::initApplication();
  {
    kvinstaller::InstallerWindow window;
    window.setTitle(window.windowTitle());
    const float side = kvinstaller::openingSide(window.availableSize(), kPreferredSide, kMinimumSide);
    window.setWindowDimensions(visage::Dimension::logicalPixels(side), visage::Dimension::logicalPixels(side));
    window.setFixedAspectRatio(true);
    window.setMinimumDimensions(kMinimumSide, kMinimumSide);
    window.setStopDescriptor(stopSignals.descriptor());
    window.show();
    window.runEventLoop();
  }  // waits for a running install job
  kvinstaller::platform::endApplication();
  // A device set-up still inside the driver (or a device that stopped answering) must not see the
  // exit handlers unload and destroy what its thread runs on: with the program's own clean-up
  // done, it ends here.
  if (visage::driverWork().any()) {
    std::fflush(nullptr);
    _exit(0);
  }
  return 0;
}
