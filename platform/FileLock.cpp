/*
 * Takes exclusive flock locks. lockFile opens or creates the lock file and passes its descriptor
 * to lockDescriptor, which retries interrupted calls and returns the error number instead of
 * leaving it in errno.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace kvinstaller::platform {

UniqueFd lockFile(const std::filesystem::path& path, bool wait, bool& busy, std::string& error) {
  // Cleared first, so an open failure also leaves `busy` false.
  busy = false;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    error = std::system_category().message(errno);
    return {};
  }
  const int reason = lockDescriptor(fd.get(), wait);
  if (reason != 0) {
    if (reason == EWOULDBLOCK)
      busy = true;
    else
      error = std::system_category().message(reason);
    return {};
  }
  return fd;
}

int lockDescriptor(int fd, bool wait) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  // errno is read here at once, before any later call can overwrite it.
  return result == 0 ? 0 : errno;
}

}  // namespace kvinstaller::platform
