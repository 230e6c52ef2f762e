#include "engine/InstallLock.h"

#include <filesystem>
#include <system_error>

#include "engine/HomeFolder.h"
#include "engine/kv_Paths.h"
#include "platform/FileLock.h"

namespace kvinstaller {
namespace {

// Hidden, and left in place after the job: removing a lock file lets a later run lock a new
// file while an earlier one still holds the old.
constexpr const char* kLockName = ".install.lock";

// The product's folder, or an empty path with `error` set.
std::filesystem::path productFolder(const std::vector<InstallItem>& items, std::string& error) {
  for (const InstallItem& item : items) {
    if (item.bundleName.empty())
      continue;
    if (!isUsableHome(kvclap::homeFolder())) {
      error = kNoHomeFolder;
      return {};
    }
    return kvclap::productRoot(std::filesystem::path(item.bundleName).stem().string());
  }
  std::error_code code;
  std::filesystem::path folder = std::filesystem::absolute(items.front().destination, code).parent_path();
  if (code)
    error = "Could not lock the install: " + code.message();
  return folder;
}

}  // namespace

platform::UniqueFd lockProduct(const std::vector<InstallItem>& items, std::string& error) {
  const std::filesystem::path folder = productFolder(items, error);
  if (folder.empty())
    return {};
  const std::filesystem::path path = folder / kLockName;
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) {
    error = "Could not lock " + path.string() + ": " + code.message();
    return {};
  }
  bool busy = false;
  std::string reason;
  platform::UniqueFd lock = platform::lockFile(path, false, busy, reason);
  if (busy)
    error = "Another install of " + folder.filename().string() + " is running.";
  else if (!lock.valid())
    error = "Could not lock " + path.string() + ": " + reason;
  return lock;
}

}  // namespace kvinstaller
