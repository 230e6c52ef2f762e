#include "engine/PreservedFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/FileBytes.h"

namespace kvinstaller {
namespace {

// Fills `text` with what the link at `path` holds, and reads the file it leads to, if any: a
// preserved file whose bytes cannot be read stops the job before anything changes, link or not.
bool readLink(const std::filesystem::path& path, std::string& text, std::string& reason) {
  std::error_code code;
  text = std::filesystem::read_symlink(path, code).native();
  if (code) {
    reason = code.message();
    return false;
  }
  struct stat info {};
  std::string bytes;
  return stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
         platform::readFileBytes(path, bytes, reason);
}

bool isLinkTo(const std::filesystem::path& path, const std::string& text) {
  std::error_code code;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, code)) &&
         std::filesystem::read_symlink(path, code).native() == text && !code;
}

}  // namespace

PreservedFiles::Record::Record(std::filesystem::path target, FactoryFile factory)
    : target(std::move(target)), factory(std::move(factory)) {}

bool PreservedFiles::keepOne(Record& record, std::string& error) {
  if (!recoverKeptCopies(record.target, record.factory, error))
    return false;
  struct stat info {};
  if (lstat(record.target.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return true;
    error = "Could not read " + record.target.string() + ": " + std::system_category().message(errno);
    return false;
  }
  std::string reason;
  if (S_ISLNK(info.st_mode)) {
    record.link = true;
    if (!readLink(record.target, record.linkText, reason)) {
      error = "Could not read " + record.target.string() + ": " + reason;
      return false;
    }
    record.copy = keepLinkCopy(record.target, record.linkText, reason);
  } else if (S_ISREG(info.st_mode)) {
    if (!platform::readFileBytes(record.target, record.bytes, reason)) {
      error = "Could not read " + record.target.string() + ": " + reason;
      return false;
    }
    record.copy = keepFileCopy(record.target, record.bytes, info.st_mode & 07777, reason);
  } else {
    return true;
  }
  if (record.copy.empty()) {
    error = "Could not keep a copy of " + record.target.string() + ": " + reason;
    return false;
  }
  return true;
}

bool PreservedFiles::keep(const std::filesystem::path& destination, const std::filesystem::path& archive,
                          const std::vector<std::filesystem::path>& relativePaths, std::string& error) {
  for (const std::filesystem::path& relative : relativePaths) {
    Record record(destination / relative, FactoryFile(archive, relative));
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

bool PreservedFiles::restoreOne(Record& record, std::string& error) {
  // Untouched by the unpacking (the archive had no such file): the copy goes once what stands
  // there is on the disk.
  std::string current;
  std::string ignored;
  const bool untouched = record.link ? isLinkTo(record.target, record.linkText)
                                     : platform::readFileBytes(record.target, current, ignored) &&
                                           current == record.bytes && flushedInPlace(record.target);
  if (untouched) {
    unlink(record.copy.c_str());
    return true;
  }
  // A host may have saved the file since the unpacking: what stands there is judged as it is
  // against a leftover copy.
  struct stat kept {};
  bool replaceable = false;
  std::string reason;
  if (lstat(record.copy.c_str(), &kept) != 0) {
    reason = std::system_category().message(errno);
  } else if (isReplaceable(record.target, record.factory, kept.st_mtim, replaceable, reason)) {
    if (!replaceable) {
      if (flushedInPlace(record.target))
        unlink(record.copy.c_str());
      return true;
    }
    if (rename(record.copy.c_str(), record.target.c_str()) == 0) {
      // The bytes are at their place either way; flushing the name only makes that outlast a
      // power cut.
      platform::syncFolder(keptFolder(record.target), ignored);
      return true;
    }
    reason = std::system_category().message(errno);
  }
  error = notBackMessage(record.target, reason, record.copy);
  return false;
}

bool PreservedFiles::restore(std::string& error) {
  bool allBack = true;
  for (Record& record : records) {
    std::string message;
    if (restoreOne(record, message))
      continue;
    error = allBack ? message : error + ". " + message;
    allBack = false;
  }
  return allBack;
}

}  // namespace kvinstaller
