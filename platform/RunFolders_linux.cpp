#include "platform/RunFolders.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/FileLock.h"
#include "platform/UniqueName.h"

namespace kvinstaller::platform {
namespace {

constexpr std::string_view kPrefix = "kv_installer2.locked.";
constexpr std::size_t kUniqueLength = 6;  // what mkdtemp puts in place of "XXXXXX"

bool isRunFolderName(std::string_view name) {
  return isUniqueName(name, kPrefix, "", kUniqueLength);
}

UniqueFd openFolder(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Takes the folder's lock without waiting; false when a live run holds it (or on any error).
bool tryLock(int fd, int& reason) {
  reason = lockDescriptor(fd, false);
  return reason == 0;
}

// Whether `path` still names the folder open at `fd`: a folder removed (and perhaps made again)
// between looking it up and locking it is not the one that was locked.
bool stillNames(const std::filesystem::path& path, int fd) {
  struct stat named {};
  struct stat held {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace

TemporaryFolder makeRunFolder(const std::filesystem::path& parent, std::string& error) {
  // Between mkdtemp and the lock a sweeping run may take the new folder for a dead run's; it then
  // holds the lock and removes the folder, and this run notices and makes another. A sweeper only
  // removes what it has locked, so a folder that this run has locked and that still stands under
  // its name is safe.
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string pattern = (parent / kPrefix).string() + std::string(kUniqueLength, 'X');
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = std::system_category().message(errno);
      return {};
    }
    UniqueFd lock = openFolder(pattern);
    if (!lock.valid() && errno == ENOENT)
      continue;  // a sweeping run has removed it already
    int reason = lock.valid() ? 0 : errno;
    if (lock.valid() && !tryLock(lock.get(), reason) && reason == EWOULDBLOCK)
      continue;  // a sweeping run holds it and removes it
    if (reason != 0) {
      // Without the lock a later run would take the folder for a dead run's.
      error = std::system_category().message(reason);
      lock.reset();
      ::rmdir(pattern.c_str());
      return {};
    }
    if (stillNames(pattern, lock.get()))
      return TemporaryFolder(std::move(pattern), std::move(lock));
  }
  error = "other runs kept removing the new folder";
  return {};
}

void removeDeadRunFolders(const std::filesystem::path& parent) {
  std::error_code code;
  std::filesystem::directory_iterator it(parent, code);
  for (; !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
    const std::filesystem::path path = it->path();
    if (!isRunFolderName(path.filename().native()))
      continue;
    UniqueFd lock = openFolder(path);
    struct stat info {};
    int reason = 0;
    if (!lock.valid() || ::fstat(lock.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        !tryLock(lock.get(), reason) || !stillNames(path, lock.get()))
      continue;
    // Removed while locked, so that the run making it (if it was only just made) sees it gone.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace kvinstaller::platform
