#pragma once

#include <string_view>

namespace kvinstaller::platform {

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. On failure
// returns false with errno set (EIO when the system wrote nothing and gave no reason).
bool writeAll(int fd, std::string_view bytes);

}  // namespace kvinstaller::platform
