#pragma once

#include <filesystem>
#include <string>

#include "platform/UniqueFd.h"

namespace kvinstaller::platform {

// An exclusive advisory lock (flock) on `path`, created (mode 0600) when missing and opened
// without following a final link. The lock is held for as long as the returned descriptor, or a
// copy of it that a child process inherited, stays open; the kernel lets go of it when the last
// holder dies, however it dies. The descriptor is close-on-exec: only a child that is handed it
// on purpose keeps the lock.
//
// With `wait` false a lock held by anyone else is not waited for: the result owns nothing and
// `busy` is set. On any failure the result owns nothing and `error` holds the system's reason;
// `busy` is cleared on every call that did not find the lock taken.
UniqueFd lockFile(const std::filesystem::path& path, bool wait, bool& busy, std::string& error);

// Takes the exclusive lock on the open file or folder `fd`, going on after interruptions.
// Returns 0, or the system's error number: EWOULDBLOCK when someone else holds it and `wait` is
// false.
int lockDescriptor(int fd, bool wait);

}  // namespace kvinstaller::platform
