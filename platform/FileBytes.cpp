/*
 * Moves whole byte strings between descriptors and files. writeAll and readAll loop over the raw
 * system calls. The path-based helpers open through openRegularFile and turn errno into the
 * system's message in `error`. writeFileBytes ends with the descriptor released on every path:
 * reset after a failure, close after success.
 */
#include "platform/FileBytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/RegularFile.h"

namespace kvinstaller::platform {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // EINTR with a negative result means no byte went out, so the same remaining view is tried
    // again.
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      if (written == 0)
        errno = EIO;
      return false;
    }
    // A short write, say 10 of 25 bytes, leaves the last 15 in the view for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool readAll(int fd, std::string& bytes) {
  // Reads in 64 KiB steps through a stack buffer.
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    // A zero count is end of file, so everything up to it is already appended.
    if (count == 0)
      return true;
    if (errno != EINTR)
      return false;
  }
}

bool readFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error) {
  struct stat info {};
  UniqueFd file = openRegularFile(path, info, error);
  if (!file.valid())
    return false;
  // Reading into a local string means `bytes` is replaced only once the whole file was read, and a
  // read error leaves it untouched.
  std::string contents;
  if (!readAll(file.get(), contents)) {
    error = std::system_category().message(errno);
    return false;
  }
  bytes = std::move(contents);
  return true;
}

bool writeFileBytes(UniqueFd& file, std::string_view bytes, bool sync, std::string& error) {
  if (!writeAll(file.get(), bytes)) {
    error = std::system_category().message(errno);
    // `error` is taken before reset, whose close could change errno.
    file.reset();
    return false;
  }
  if (sync && fsync(file.get()) != 0) {
    error = std::system_category().message(errno);
    file.reset();
    return false;
  }
  // A failing close can mean buffered data was lost, so it fails the whole write.
  if (!file.close()) {
    error = std::system_category().message(errno);
    return false;
  }
  return true;
}

bool syncFile(const std::filesystem::path& path, std::string& error) {
  struct stat info {};
  UniqueFd file = openRegularFile(path, info, error);
  if (!file.valid())
    return false;
  if (fsync(file.get()) != 0) {
    error = std::system_category().message(errno);
    return false;
  }
  return true;
}

bool syncFolder(const std::filesystem::path& folder, std::string& error) {
  UniqueFd file(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A file system that cannot flush a folder says EINVAL: its entries are as safe as it makes them.
  if (!file.valid() || (fsync(file.get()) != 0 && errno != EINVAL)) {
    error = std::system_category().message(errno);
    return false;
  }
  return true;
}

}  // namespace kvinstaller::platform
