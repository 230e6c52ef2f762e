#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/UniqueFd.h"

namespace kvinstaller::platform {

// Owns one folder tree that the program made for itself and removes it, errors ignored, when
// destroyed. An empty path owns nothing. A folder made with a lock on it (see RunFolders.h) holds
// that lock until it has been removed, so that no other run takes it for a dead run's meanwhile.
class TemporaryFolder {
 public:
  TemporaryFolder() = default;
  explicit TemporaryFolder(std::filesystem::path made, UniqueFd lock = {})
      : path_(std::move(made)), lock_(std::move(lock)) {}
  ~TemporaryFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }  // the lock goes after the folder
  TemporaryFolder(TemporaryFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The descriptor that holds the folder's lock; -1 for a folder made without one.
  int lock() const { return lock_.get(); }

 private:
  std::filesystem::path path_;
  UniqueFd lock_;
};

}  // namespace kvinstaller::platform
