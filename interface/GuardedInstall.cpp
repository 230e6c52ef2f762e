/*
 * Checks the folders an install will write into before it starts, and runs the install so that
 * nothing it throws escapes and a thrown exception becomes a failed InstallResult with a message.
 */
#include "interface/GuardedInstall.h"

#include <exception>
#include <string>

#include "engine/HomeFolder.h"

namespace kvinstaller {

std::string installFolderProblem(const std::filesystem::path& home, const std::vector<InstallFolder>& folders) {
  const bool homeUsable = isUsableHome(home);
  for (const InstallFolder& folder : folders) {
    // Full paths pass; the first relative folder decides the text, so later folders are not
    // checked.
    if (folder.path.is_absolute())
      continue;
    // Without a usable HOME the default folders are relative too: that is the cause to name.
    if (!homeUsable || folder.name.empty())
      return kNoHomeFolder;
    if (folder.path.empty())
      return "The " + folder.name + " folder is not set.";
    return "The " + folder.name + " folder \"" + folder.path.string() + "\" is not a full path.";
  }
  return {};
}

InstallResult runGuardedInstall(const std::vector<InstallItem>& items, const std::function<void()>& onStart) {
  InstallResult result;
  result.status = InstallStatus::Failed;
  try {
    // On success runInstall's own result is returned, and the prepared failure result is used only
    // after a catch.
    return runInstall(items, onStart);
  } catch (const std::exception& thrown) {
    try {
      // Building the text can itself throw, for example when allocation fails; it then falls back
      // to the general message below.
      result.message = std::string("The install failed: ") + thrown.what();
    } catch (...) {
      result.message.clear();
    }
  } catch (...) {
    result.message.clear();
  }
  // Reached after a non-standard exception or after building the text failed.
  if (result.message.empty())
    result.message = "The install failed for an unknown reason.";
  return result;
}

}  // namespace kvinstaller
