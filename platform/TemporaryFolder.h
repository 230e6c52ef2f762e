#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace kvinstaller::platform {

// Owns one folder tree that the program made for itself and removes it, errors ignored, when
// destroyed. An empty path owns nothing.
class TemporaryFolder {
 public:
  TemporaryFolder() = default;
  explicit TemporaryFolder(std::filesystem::path made) : path_(std::move(made)) {}
  ~TemporaryFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kvinstaller::platform
