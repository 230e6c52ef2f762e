#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace kvinstaller::platform {

UniqueFd lockFile(const std::filesystem::path& path, bool wait, bool& busy, std::string& error) {
  busy = false;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    error = std::system_category().message(errno);
    return {};
  }
  int result;
  do {
    result = ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK)
      busy = true;
    else
      error = std::system_category().message(errno);
    return {};
  }
  return fd;
}

}  // namespace kvinstaller::platform
