#include "engine/PreservedFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/FileBytes.h"

namespace kvinstaller {
namespace {

// The name parts after the preserved file's own name. A kept copy is whole; a copy still being
// written, and the restore files of earlier versions, are never more than a leftover.
constexpr std::string_view kKept = ".kvkeep.";
constexpr std::string_view kCopying = ".kvcopy.";
constexpr std::string_view kOldRestore = ".kvrestore.";
constexpr std::size_t kUniqueChars = 6;  // what mkostemp puts in place of "XXXXXX"

// The folder that holds the file, by its real path, so that the path given to the user stays
// right even when a linked folder on the way is replaced by the unpacking.
std::filesystem::path realFolder(const std::filesystem::path& target) {
  std::error_code code;
  std::filesystem::path folder = std::filesystem::canonical(target.parent_path(), code);
  return code ? target.parent_path() : folder;
}

// True when `name` is `base` + `tag` + six unique characters.
bool isNamed(std::string_view name, std::string_view base, std::string_view tag) {
  if (name.size() != base.size() + tag.size() + kUniqueChars || !name.starts_with(base))
    return false;
  name.remove_prefix(base.size());
  if (!name.starts_with(tag))
    return false;
  name.remove_prefix(tag.size());
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string notBack(const std::filesystem::path& target, const std::string& reason,
                    const std::filesystem::path& copy) {
  return "Could not restore " + target.string() + ": " + reason + " (your file is kept as " +
         copy.string() + ")";
}

// Writes `bytes` with `mode` into a new copy beside `target`, flushed to the disk, and only then
// gives it its kept name; returns that path, or an empty path with `error` set.
std::filesystem::path writeKeptCopy(const std::filesystem::path& target, const std::string& bytes,
                                    mode_t mode, std::string& error) {
  const std::string base = (realFolder(target) / target.filename()).string();
  std::filesystem::path copying;
  platform::UniqueFd file = platform::makeUniqueFile(base + std::string(kCopying), copying, error);
  if (!file.valid())
    return {};
  const std::string unique = copying.string().substr(copying.string().size() - kUniqueChars);
  const std::filesystem::path kept = base + std::string(kKept) + unique;
  if (fchmod(file.get(), mode) != 0) {
    error = std::system_category().message(errno);
    file.reset();
  } else if (platform::writeFileBytes(file, bytes, true, error)) {
    if (rename(copying.c_str(), kept.c_str()) == 0)
      return kept;
    error = std::system_category().message(errno);
  }
  unlink(copying.c_str());
  return {};
}

// What an interrupted run left beside `target`. Its kept copy holds the user's bytes: it goes
// back in the place of whatever stands there now, and only the rename takes it away. Should
// there be several (earlier versions could leave more), the oldest was taken first, before the
// file was ever overwritten. Copies cut short go.
bool recoverLeftovers(const std::filesystem::path& target, std::string& error) {
  const std::filesystem::path folder = realFolder(target);
  const std::string base = target.filename().string();
  std::vector<std::pair<timespec, std::filesystem::path>> kept;
  std::error_code code;
  std::filesystem::directory_iterator it(folder, code);
  for (; !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
    const std::string name = it->path().filename().string();
    if (isNamed(name, base, kCopying) || isNamed(name, base, kOldRestore)) {
      unlink(it->path().c_str());
    } else if (isNamed(name, base, kKept)) {
      struct stat info {};
      if (lstat(it->path().c_str(), &info) == 0)
        kept.emplace_back(info.st_mtim, it->path());
    }
  }
  if (kept.empty())
    return true;
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec)
      return a.first.tv_sec < b.first.tv_sec;
    if (a.first.tv_nsec != b.first.tv_nsec)
      return a.first.tv_nsec < b.first.tv_nsec;
    return a.second < b.second;
  });
  if (rename(kept.front().second.c_str(), target.c_str()) != 0) {
    error = notBack(target, std::system_category().message(errno), kept.front().second);
    return false;
  }
  for (std::size_t i = 1; i < kept.size(); ++i)
    unlink(kept[i].second.c_str());
  return true;
}

}  // namespace

bool PreservedFiles::keepOne(Record& record, std::string& error) {
  if (!recoverLeftovers(record.target, error))
    return false;
  struct stat info {};
  if (stat(record.target.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return true;
    error = "Could not read " + record.target.string() + ": " + std::system_category().message(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode))
    return true;
  std::string reason;
  if (!platform::readFileBytes(record.target, record.bytes, reason)) {
    error = "Could not read " + record.target.string() + ": " + reason;
    return false;
  }
  record.copy = writeKeptCopy(record.target, record.bytes, info.st_mode & 07777, reason);
  if (record.copy.empty()) {
    error = "Could not keep a copy of " + record.target.string() + ": " + reason;
    return false;
  }
  return true;
}

bool PreservedFiles::keep(const std::filesystem::path& destination,
                          const std::vector<std::filesystem::path>& relativePaths,
                          std::string& error) {
  for (const std::filesystem::path& relative : relativePaths) {
    Record record;
    record.target = destination / relative;
    if (!keepOne(record, error)) {
      // Nothing has been unpacked yet: every file kept so far still stands at its place.
      for (const Record& made : records)
        unlink(made.copy.c_str());
      records.clear();
      return false;
    }
    if (!record.copy.empty())
      records.push_back(std::move(record));
  }
  return true;
}

bool PreservedFiles::restoreOne(const Record& record, std::string& error) {
  // Still the user's bytes (the archive had no such file, or the path is a link to the user's
  // own file): nothing to put back, and renaming over a link would turn it into a plain file.
  std::string current;
  std::string ignored;
  if (platform::readFileBytes(record.target, current, ignored) && current == record.bytes) {
    unlink(record.copy.c_str());
    return true;
  }
  if (rename(record.copy.c_str(), record.target.c_str()) != 0) {
    error = notBack(record.target, std::system_category().message(errno), record.copy);
    return false;
  }
  return true;
}

bool PreservedFiles::restore(std::string& error) {
  bool allBack = true;
  for (const Record& record : records) {
    std::string message;
    if (restoreOne(record, message))
      continue;
    error = allBack ? message : error + ". " + message;
    allBack = false;
  }
  return allBack;
}

}  // namespace kvinstaller
