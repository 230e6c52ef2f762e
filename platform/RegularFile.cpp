#include "platform/RegularFile.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace kvinstaller::platform {

UniqueFd openRegularFile(const std::filesystem::path& path, struct stat& info, std::string& error) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    error = std::system_category().message(errno);
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return {};
  }
  return file;
}

}  // namespace kvinstaller::platform
