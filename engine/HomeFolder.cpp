/*
 * Checks HOME before the installer writes there: a usable HOME is non-empty and absolute, and a
 * root run is refused when another user owns the folder, named by a reentrant password lookup.
 */
#include "engine/HomeFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kvinstaller {
namespace {

// The user's login name, or "user <id>" where the system knows none.
std::string userName(uid_t user) {
  // If the entry does not fit, getpwuid_r fails and the numeric fallback is returned.
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != '\0')
    return found->pw_name;
  return "user " + std::to_string(user);
}

}  // namespace

bool isUsableHome(const std::filesystem::path& home) {
  return !home.empty() && home.is_absolute();
}

std::string homeOwnerProblem(const std::filesystem::path& home) {
  struct stat info {};
  // Empty means no objection: not root, no HOME, a folder stat cannot read, or one root owns.
  if (geteuid() != 0 || home.empty() || stat(home.c_str(), &info) != 0 || info.st_uid == 0)
    return {};
  return "Run the installer as " + userName(info.st_uid) + ", not as root: it installs into your own home folder.";
}

}  // namespace kvinstaller
