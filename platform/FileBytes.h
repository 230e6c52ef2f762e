#pragma once

// Whole-file reads and writes on descriptors, every failure reported with the system's reason.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace kvinstaller::platform {

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. On failure
// returns false with errno set (EIO when the system wrote nothing and gave no reason).
bool writeAll(int fd, std::string_view bytes);

// Appends everything `fd` yields up to its end to `bytes`, going on after interruptions. On a
// read error returns false with errno set; what was read before stays in `bytes`.
bool readAll(int fd, std::string& bytes);

// Reads the whole regular file at `path`, following links, into `bytes`; anything else (a FIFO,
// a device, a folder) is unreadable. On failure returns false and replaces `error` with the
// reason.
bool readFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error);

// Writes all of `bytes` to `file`, with `sync` flushes it to the disk, and closes it. A write
// is judged only once close (and the flush) have succeeded. On failure returns false and
// replaces `error` with the system's reason. `file` owns nothing afterwards either way.
bool writeFileBytes(UniqueFd& file, std::string_view bytes, bool sync, std::string& error);

// Flushes the regular file at `path` (following links) to the disk. On failure returns false
// and replaces `error` with the reason.
bool syncFile(const std::filesystem::path& path, std::string& error);

// Flushes the entries of `folder` to the disk, so that a name made, renamed or removed in it
// outlasts a power cut. On failure returns false and replaces `error` with the reason.
bool syncFolder(const std::filesystem::path& folder, std::string& error);

}  // namespace kvinstaller::platform
