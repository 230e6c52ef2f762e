#include <signal.h>

#include "interface/InstallerWindow.h"
#include "platform/Platform.h"

int main() {
  // An ignored SIGCHLD inherited from the parent would make the children we wait for vanish
  // unreaped, so the install script's exit could never be read.
  signal(SIGCHLD, SIG_DFL);
  kvinstaller::platform::initApplication();
  {
    kvinstaller::InstallerWindow window;
    window.setTitle(window.windowTitle());
    window.setWindowDimensions(visage::Dimension::logicalPixels(600.0f), visage::Dimension::logicalPixels(600.0f));
    window.setFixedAspectRatio(true);
    window.setMinimumDimensions(400.0f, 400.0f);
    window.show();
    window.runEventLoop();
  }  // waits for a running install job
  return 0;
}
