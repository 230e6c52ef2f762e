#pragma once

// The system description read from another root folder, so that tests can point it at a fake tree.

#include <filesystem>
#include <string>

namespace kvinstaller::platform {

// systemDescription() with every system file looked up under `root` instead of "/".
std::string systemDescriptionUnder(const std::filesystem::path& root);

}  // namespace kvinstaller::platform
