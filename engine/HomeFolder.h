#pragma once

#include <filesystem>
#include <string>

namespace kvinstaller {

// What the user is told where HOME cannot be used.
inline constexpr const char* kNoHomeFolder = "Could not find your home folder.";

// True when `home` (HOME) is set and a full path: the default folders, the product's folder and
// its lock follow from it, and a relative one would put them wherever the installer happens to run.
bool isUsableHome(const std::filesystem::path& home);

// Why nothing may be written into the home folder `home`, or empty when it may. Run as root with
// the home folder of another user (sudo -E keeps HOME), the installer would follow that user's
// links with root's rights and leave files there that the user can no longer change or lock:
// "Run the installer as <user>, not as root: it installs into your own home folder." Root with a
// home folder of its own, and any other user, may. A home folder that does not exist belongs to
// nobody else.
std::string homeOwnerProblem(const std::filesystem::path& home);

}  // namespace kvinstaller
