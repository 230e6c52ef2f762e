#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/InstallJob.h"

namespace kvinstaller {

// A folder that an install writes into, under the name the user knows it by ("VST3"); the
// presets' folder has no name of its own, since it follows from the home folder.
struct InstallFolder {
  std::string name;
  std::filesystem::path path;
};

// Why an install into `folders` must not start, or empty when it may. Every folder must be a full
// path: a relative one would install into whatever folder the program was started from. When one
// is not, the text names the cause: "Could not find your home folder." when `home` (HOME) is empty
// or not a full path, or when the folder has no name; otherwise the folder and its setting, as in
// `The VST3 folder "relative/vst3" is not a full path.` or `The VST3 folder is not set.`
std::string installFolderProblem(const std::filesystem::path& home, const std::vector<InstallFolder>& folders);

// runInstall for the install worker, which has nobody to hand an exception to: nothing thrown
// escapes, it becomes a failure "The install failed: " plus what was thrown.
InstallResult runGuardedInstall(const std::vector<InstallItem>& items, const std::function<void()>& onStart);

}  // namespace kvinstaller
