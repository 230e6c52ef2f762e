/*
 * Reads a file whole, writes bytes to an open descriptor and closes it, and creates a file with a
 * unique name from a stem. Each reports failure by returning false or an invalid descriptor, with
 * `error` set from errno.
 */
#include "engine/FileBytes.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/RegularFile.h"
#include "platform/WriteAll.h"

namespace kvinstaller {

bool readFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error) {
  struct stat info {};
  platform::UniqueFd file = platform::openRegularFile(path, info, error);
  if (!file.valid())
    return false;
  std::string contents;
  char buffer[65536];
  // Reads in 64 KiB chunks until end of file, so `bytes` is replaced only after the whole file has
  // been read.
  for (;;) {
    ssize_t count = read(file.get(), buffer, sizeof buffer);
    if (count > 0) {
      contents.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0)
      break;
    // A read interrupted by a signal is retried; any other error ends the read.
    if (errno == EINTR)
      continue;
    error = std::system_category().message(errno);
    return false;
  }
  bytes = std::move(contents);
  return true;
}

bool writeFileBytes(platform::UniqueFd& file, std::string_view bytes, bool sync, std::string& error) {
  if (!platform::writeAll(file.get(), bytes)) {
    error = std::system_category().message(errno);
    file.reset();
    return false;
  }
  if (sync && fsync(file.get()) != 0) {
    error = std::system_category().message(errno);
    file.reset();
    return false;
  }
  if (!file.close()) {
    error = std::system_category().message(errno);
    return false;
  }
  return true;
}

platform::UniqueFd makeUniqueFile(const std::string& stem, std::filesystem::path& made,
                                  std::string& error) {
  // mkostemp replaces the six trailing X's, so stem "a.kvcopy." gives "a.kvcopy." plus six
  // characters. `made` is set only on success.
  std::string pattern = stem + "XXXXXX";
  platform::UniqueFd file(mkostemp(pattern.data(), O_CLOEXEC));
  if (!file.valid()) {
    error = std::system_category().message(errno);
    return file;
  }
  made = pattern;
  return file;
}

}  // namespace kvinstaller
