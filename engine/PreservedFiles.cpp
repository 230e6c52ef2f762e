#include "engine/PreservedFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/FileBytes.h"

namespace kvinstaller {
namespace {

// Writes `bytes` into a new file named `stem` plus six unique characters, flushed to the disk
// and with `mode`; returns its path, or an empty path with `error` set.
std::filesystem::path writeNew(const std::string& stem, const std::string& bytes, mode_t mode,
                               std::string& error) {
  std::filesystem::path made;
  platform::UniqueFd file = makeUniqueFile(stem, made, error);
  if (!file.valid())
    return {};
  if (fchmod(file.get(), mode) != 0) {
    error = std::system_category().message(errno);
    file.reset();
    unlink(made.c_str());
    return {};
  }
  if (!writeFileBytes(file, bytes, true, error)) {
    unlink(made.c_str());
    return {};
  }
  return made;
}

// The copy sits next to the file, named by the folder's real path, so that the path given to
// the user stays right even when a linked folder on the way is replaced by the unpacking.
std::string copyStem(const std::filesystem::path& target) {
  std::error_code code;
  std::filesystem::path folder = std::filesystem::canonical(target.parent_path(), code);
  if (code)
    folder = target.parent_path();
  return (folder / target.filename()).string() + ".kvkeep.";
}

}  // namespace

bool PreservedFiles::keep(const std::filesystem::path& destination,
                          const std::vector<std::filesystem::path>& relativePaths,
                          std::string& error) {
  for (const std::filesystem::path& relative : relativePaths) {
    Record record;
    record.target = destination / relative;
    struct stat info {};
    std::string reason;
    bool failed = false;
    if (stat(record.target.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR)
        continue;
      reason = std::system_category().message(errno);
      failed = true;
    } else if (!S_ISREG(info.st_mode)) {
      continue;
    } else {
      failed = !readFileBytes(record.target, record.bytes, reason);
    }
    if (failed) {
      error = "Could not read " + record.target.string() + ": " + reason;
    } else {
      record.mode = info.st_mode & 07777;
      record.copy = writeNew(copyStem(record.target), record.bytes, record.mode, reason);
      if (!record.copy.empty()) {
        records_.push_back(std::move(record));
        continue;
      }
      error = "Could not keep a copy of " + record.target.string() + ": " + reason;
    }
    for (const Record& kept : records_)
      unlink(kept.copy.c_str());
    records_.clear();
    return false;
  }
  return true;
}

bool PreservedFiles::restoreOne(const Record& record, std::string& error) {
  // Still the user's bytes (the archive had no such file, or the path is a link to the user's
  // own file): nothing to put back, and renaming over a link would turn it into a plain file.
  std::string current;
  std::string ignored;
  if (readFileBytes(record.target, current, ignored) && current == record.bytes) {
    unlink(record.copy.c_str());
    return true;
  }
  std::string reason;
  std::filesystem::path temporary =
      writeNew(record.target.string() + ".kvrestore.", record.bytes, record.mode, reason);
  if (temporary.empty() || rename(temporary.c_str(), record.target.c_str()) != 0) {
    if (!temporary.empty()) {
      reason = std::system_category().message(errno);
      unlink(temporary.c_str());
    }
    error = "Could not restore " + record.target.string() + ": " + reason +
            " (your file is kept as " + record.copy.string() + ")";
    return false;
  }
  unlink(record.copy.c_str());
  return true;
}

bool PreservedFiles::restore(std::string& error) {
  for (const Record& record : records_)
    if (!restoreOne(record, error))
      return false;
  return true;
}

void PreservedFiles::restoreAll() {
  std::string ignored;
  for (const Record& record : records_)
    restoreOne(record, ignored);
}

}  // namespace kvinstaller
