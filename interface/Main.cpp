#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/HomeFolder.h"
#include "engine/PluginKeeperSettings.h"
#include "engine/kv_Paths.h"
#include "interface/InstallerWindow.h"
#include "interface/NoDisplayNotice.h"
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
    if (!window.hasDisplay()) {
      // Without a window nobody sees the install job's message: the start itself says it.
      const std::string homeProblem = kvinstaller::homeOwnerProblem(kvclap::homeFolder());
      if (!homeProblem.empty()) {
        std::fprintf(stderr, "%s\n", homeProblem.c_str());
        return 1;
      }
      const std::string notice =
          kvinstaller::noDisplayNotice(window.displayProblem(), window.settingsFileWrite(),
                                       kvinstaller::PluginKeeperSettings::defaultFile(), kvclap::homeFolder());
      std::fputs(notice.c_str(), stderr);
    }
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
