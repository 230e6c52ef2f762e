#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/UniqueFd.h"

namespace kvinstaller::platform {

// Opens `path` (following links) for reading when it is a regular file, and fills `info`.
// Never blocks: a FIFO or a device at the path counts as unreadable, as does a folder. On
// failure the descriptor owns nothing and `error` holds the reason.
UniqueFd openRegularFile(const std::filesystem::path& path, struct stat& info, std::string& error);

}  // namespace kvinstaller::platform
