// Runs one install job the way the installer's worker does, for tests that stop it from
// outside (kills, signals). argv[1] is a folder with vst3.zip, clap.zip and presets.zip; the
// plug-ins go to HOME/.vst3 and HOME/.clap and the presets to HOME/Presets, keeping
// User/Default.kvpreset. Prints the status number, "|" and the message, then exits 0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/InstallJob.h"

int main(int argc, char** argv) {
  const char* home = std::getenv("HOME");
  if (argc != 2 || home == nullptr) {
    std::fprintf(stderr, "usage: HOME=... %s <folder of archives>\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path archives = argv[1];
  const fs::path root = home;
  const std::vector<kvinstaller::InstallItem> items = {
      {"vst3.zip", archives / "vst3.zip", root / ".vst3" / "Cindervale.vst3", "Cindervale.vst3", {}},
      {"clap.zip", archives / "clap.zip", root / ".clap" / "Cindervale.clap", "Cindervale.clap", {}},
      {"presets.zip", archives / "presets.zip", root / "Presets", "", {fs::path("User") / "Default.kvpreset"}},
  };
  const kvinstaller::InstallResult result = kvinstaller::runInstall(items, {});
  std::printf("%d|%s\n", static_cast<int>(result.status), result.message.c_str());
  return 0;
}
