#include "platform/Platform.h"
#include "platform/PlaceFile.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"
#include "platform/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace kvinstaller::platform {
namespace {

// Anything shorter than the end-of-central-directory record cannot be a zip archive. libzip
// takes an empty file for an empty archive, so the size is checked before libzip sees it.
constexpr off_t kEndRecordSize = 22;
// Entry names are cut to this many bytes, as the installer has always read them.
constexpr std::size_t kMaxEntryNameBytes = 511;
constexpr std::uint32_t kDosFolderAttribute = 0x10;
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLinkType = 0120000;
constexpr std::uint32_t kPermissionBits = 0777;
// A file is sent on to the disk in pieces of this size while it is written; smaller files never.
constexpr zip_uint64_t kWriteBackBytes = 4 * 1024 * 1024;

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
// Release it and call zip_fclose yourself where its verdict matters: it reports a CRC mismatch.
using ZipEntryStream = std::unique_ptr<zip_file_t, ZipFileClose>;

// What one central-directory record says about an entry.
struct EntryRecord {
  std::string name;         // raw bytes (a NUL reads as a blank), cut at kMaxEntryNameBytes
  bool folder = false;      // name ends in "/" or the DOS folder attribute is set
  std::uint32_t mode = 0;   // Unix mode; 0 for entries made on other hosts
  bool unpackable = false;  // stored or deflated, and not encrypted
  zip_uint64_t size = 0;    // recorded unpacked size
  time_t modified = 0;      // DOS date and time, read as local time
};

// The reader's fixed texts for archives that cannot be opened; the install job shows them.
const char* openFailureText(int zipError) {
  switch (zipError) {
    case ZIP_ER_NOENT:
    case ZIP_ER_OPEN:
      return "file open failed";
    case ZIP_ER_NOZIP:
      return "failed finding central directory";
    case ZIP_ER_INCONS:
      return "invalid header or archive is corrupted";
    case ZIP_ER_READ:
      return "file read failed";
    case ZIP_ER_SEEK:
      return "file seek failed";
    case ZIP_ER_MEMORY:
      return "allocation failed";
    case ZIP_ER_MULTIDISK:
      return "unsupported multidisk archive";
    default:
      return "undefined error";
  }
}

// Null when `archive` is no readable zip archive, with `reason` set to the reader's text.
ZipArchive openArchiveFile(const std::filesystem::path& archive, std::string& reason) {
  // A FIFO at the archive's path must not hang the install worker.
  struct stat info {};
  std::string ignored;
  UniqueFd file = openRegularFile(archive, info, ignored);
  if (!file.valid()) {
    reason = openFailureText(ZIP_ER_OPEN);
    return nullptr;
  }
  if (info.st_size < kEndRecordSize) {
    reason = "not a ZIP archive";
    return nullptr;
  }
  int code = ZIP_ER_OK;
  ZipArchive zip(zip_fdopen(file.get(), 0, &code));
  if (!zip) {
    reason = openFailureText(code);  // the descriptor is still ours on failure
    return nullptr;
  }
  file.release();  // libzip closes it with the archive
  return zip;
}

// The same, with `error` set to the sentence the user sees.
ZipArchive openArchive(const std::filesystem::path& archive, std::string& error) {
  std::string reason;
  ZipArchive zip = openArchiveFile(archive, reason);
  if (!zip)
    error = "Could not open " + archive.filename().string() + ": " + reason;
  return zip;
}

bool readRecord(zip_t* zip, zip_uint64_t index, EntryRecord& record) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_stat_index(zip, index, ZIP_FL_ENC_RAW, &stat) != 0 ||
      zip_file_get_external_attributes(zip, index, 0, &host, &attributes) != 0)
    return false;
  constexpr zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_MTIME |
                                  ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & needed) != needed)
    return false;

  // libzip hands out the name with every NUL turned into a blank, and it dies with the archive.
  record.name = std::string(std::string_view(stat.name).substr(0, kMaxEntryNameBytes));
  record.folder = record.name.ends_with('/') || (attributes & kDosFolderAttribute) != 0;
  record.mode = host == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
  record.unpackable = (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE) &&
                      stat.encryption_method == ZIP_EM_NONE;
  record.size = stat.size;
  record.modified = stat.mtime;
  return true;
}

// The part of `name` after its last "/", all of it when it has none.
std::string_view lastPart(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// macOS archivers add a "__MACOSX" tree of AppleDouble "._" files, and Finder leaves
// ".DS_Store" files; none of them belongs to the product.
bool isMacMetadata(std::string_view name) {
  std::string_view trimmed = name;
  while (trimmed.ends_with('/'))
    trimmed.remove_suffix(1);
  const std::string_view last = lastPart(trimmed);
  return trimmed == "__MACOSX" || trimmed.starts_with("__MACOSX/") || last == ".DS_Store" ||
         last.starts_with("._");
}

// Empty, absolute, or climbing out through a ".." component. "\" is an ordinary character.
bool isBadEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/')
    return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('/', start);
    if (name.substr(start, end == std::string_view::npos ? end : end - start) == "..")
      return true;
    if (end == std::string_view::npos)
      return false;
    start = end + 1;
  }
}

bool isSymbolicLink(std::uint32_t mode) {
  return (mode & kFileTypeMask) == kSymbolicLinkType;
}

// "a/." names the folder "a" itself: no file can be made there, and clearing the place first
// would wipe that folder (with "." alone, the whole destination).
bool namesItsOwnFolder(std::string_view name) {
  return lastPart(name) == ".";
}

// The name an entry's data is written under before it takes its place: in the same folder, so
// that the rename cannot cross file systems, and fixed, so that what a killed run left there is
// taken over by the next one. The entry's name is cut where the whole would not fit in a folder;
// entries are written one at a time, so two that share the cut name never meet.
std::filesystem::path partialName(const std::filesystem::path& target) {
  constexpr std::string_view kPrefix = ".";
  constexpr std::string_view kSuffix = ".kvpart";
  const std::string entryName = target.filename().string();
  std::string name(kPrefix);
  name.append(entryName, 0, NAME_MAX - kPrefix.size() - kSuffix.size()).append(kSuffix);
  return target.parent_path() / name;
}

// Hands the entry's data to `take`, chunk by chunk. True only when every chunk was taken and
// the data is complete: its size and CRC-32 match the record.
bool readEntryData(zip_t* zip, zip_uint64_t index, const EntryRecord& record,
                   const std::function<bool(std::string_view)>& take) {
  if (!record.unpackable)
    return false;
  ZipEntryStream stream(zip_fopen_index(zip, index, 0));
  if (!stream)
    return false;
  std::array<char, 64 * 1024> buffer;
  zip_uint64_t total = 0;
  while (true) {
    const zip_int64_t got = zip_fread(stream.get(), buffer.data(), buffer.size());
    if (got < 0)
      return false;  // read, inflate or CRC-32 failure
    if (got == 0)
      break;
    if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
      return false;
    total += static_cast<zip_uint64_t>(got);
  }
  return zip_fclose(stream.release()) == 0 && total == record.size;
}

// Streams the entry's data into a new file at `partial`, with the entry's time and permission
// bits once the data is complete and its size and CRC-32 match the record; with `flush`, on the
// disk before this returns.
bool writePartial(zip_t* zip, zip_uint64_t index, const EntryRecord& record,
                  const std::filesystem::path& partial, bool flush) {
  if (!record.unpackable)
    return false;
  ::unlink(partial.c_str());
  // O_EXCL and O_NOFOLLOW: nothing that appears at the name is ever written through.
  UniqueFd file(::open(partial.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid())
    return false;
  // The install flushes the plug-ins before it swaps them in: the disk writes a large file
  // while the rest is still being unpacked, and the flush then waits for little. Only a hint.
  off_t written = 0;
  off_t sent = 0;  // how much of the file is on its way to the disk
  const auto take = [&](std::string_view chunk) {
    if (!writeAll(file.get(), chunk))
      return false;
    written += static_cast<off_t>(chunk.size());
    if (written - sent >= static_cast<off_t>(kWriteBackBytes)) {
      sync_file_range(file.get(), sent, written - sent, SYNC_FILE_RANGE_WRITE);
      sent = written;
    }
    return true;
  };
  if (!readEntryData(zip, index, record, take))
    return false;
  if (sent != 0)
    sync_file_range(file.get(), sent, 0, SYNC_FILE_RANGE_WRITE);

  const timespec times[2] = {{record.modified, 0}, {record.modified, 0}};
  futimens(file.get(), times);  // a file without its time is still a good file
  // Only the nine permission bits: set-user-ID, set-group-ID and sticky never come from an archive.
  if ((record.mode & kPermissionBits) != 0)
    fchmod(file.get(), record.mode & kPermissionBits);
  return (!flush || ::fsync(file.get()) == 0) && file.close();
}

// How a file entry's complete file takes its place.
enum class Placing { ReplaceWhatStands, OnlyWhereNothingStands };

// Puts the complete file at `partial` in the place of whatever stands at `target`. A file or a
// link is replaced in one step (a link itself, never what it points to); a folder, which a
// rename cannot replace, is removed with everything in it first.
bool replaceWith(const std::filesystem::path& partial, const std::filesystem::path& target) {
  std::error_code code;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(target, code))) {
    std::filesystem::remove_all(target, code);
    if (code)
      return false;
  }
  return ::rename(partial.c_str(), target.c_str()) == 0;
}

// Writes the entry under its temporary name and renames it into place, so that a failure, a
// full disk or a kill never leaves half an entry at its path: what stood there stays until the
// new file is complete. The temporary file goes unless it took the place.
Placed writeFile(zip_t* zip, zip_uint64_t index, const EntryRecord& record, const std::filesystem::path& target,
                 Placing placing) {
  const std::filesystem::path partial = partialName(target);
  Placed placed = Placed::Failed;
  // A file at a kept path is placed once and then passed over by every later install: it is on
  // the disk before its name is, or a power cut could leave it empty for good. Should its name
  // not reach the disk, nothing stands there after a power cut and the next install places it.
  const bool once = placing == Placing::OnlyWhereNothingStands;
  if (writePartial(zip, index, record, partial, once)) {
    if (once) {
      placed = placeWhereNothingStands(partial, target);
      std::string ignored;
      if (placed == Placed::Done)
        syncFolder(target.parent_path(), ignored);
    } else if (replaceWith(partial, target))
      placed = Placed::Done;
  }
  if (placed != Placed::Done)
    ::unlink(partial.c_str());
  return placed;
}

// `name` as a relative path without a trailing "/", for comparing with the kept paths.
std::filesystem::path comparable(std::string_view name) {
  std::filesystem::path path = std::filesystem::path(name).lexically_normal();
  return path.has_filename() ? path : path.parent_path();
}

// True when `inner` is `outer` or lies beneath it, component by component.
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto o = outer.begin();
  for (auto i = inner.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o)
      return false;
  return true;
}

// The kept path that an entry named `name` would write: one it is at or beneath, or, for a
// file, one beneath it (the file would take the place of a folder above the kept path). Null
// when there is none.
const std::filesystem::path* keptPathOf(const std::filesystem::path& name, bool folder,
                                        const std::vector<std::filesystem::path>& kept) {
  for (const std::filesystem::path& path : kept)
    if (isWithin(name, path) || (!folder && isWithin(path, name)))
      return &path;
  return nullptr;
}

// Whether anything stands at `path`, a link that leads nowhere included. What cannot be
// examined counts as standing: a kept path is written only where nothing surely stands.
bool standsAt(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// One entry. True when it was unpacked or skipped; false, with `error` set, stops the extraction.
bool extractEntry(zip_t* zip, zip_uint64_t index, const std::string& archiveName,
                  const std::filesystem::path& destination, const std::vector<std::filesystem::path>& kept,
                  std::string& error) {
  EntryRecord record;
  if (!readRecord(zip, index, record)) {
    error = "Could not read " + archiveName;
    return false;
  }
  if (isMacMetadata(record.name))
    return true;
  if (isBadEntryName(record.name)) {
    error = archiveName + " has a bad entry: " + record.name;
    return false;
  }
  if (isSymbolicLink(record.mode))
    return true;

  const std::filesystem::path target = destination / record.name;
  const std::filesystem::path* keptPath = keptPathOf(comparable(record.name), record.folder, kept);
  if (keptPath != nullptr && standsAt(destination / *keptPath)) {
    // A run killed while placing the entry left its temporary file, which would stay forever.
    struct stat info {};
    const std::filesystem::path partial = partialName(target);
    if (!record.folder && !namesItsOwnFolder(record.name) && ::lstat(partial.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode))
      ::unlink(partial.c_str());
    return true;
  }
  std::error_code code;
  if (record.folder) {
    // An existing folder is kept as it is; folders never take permission bits from the archive.
    std::filesystem::create_directories(target, code);
    if (code) {
      error = "Could not create " + target.string() + ": " + code.message();
      return false;
    }
    return true;
  }

  std::filesystem::create_directories(target.parent_path(), code);
  // What appears at a kept path meanwhile is the user's as well: the entry is passed over.
  if (code || namesItsOwnFolder(record.name) ||
      writeFile(zip, index, record, target,
                keptPath != nullptr ? Placing::OnlyWhereNothingStands : Placing::ReplaceWhatStands) ==
          Placed::Failed) {
    error = "Could not unpack " + record.name + " from " + archiveName;
    return false;
  }
  return true;
}

// The index of the entry that unpacking would leave at `name` (relative to the destination):
// the last file entry of that name before any bad one, since a later entry replaces an earlier
// one and a bad name stops the unpacking. -1 when none would; false when a record is unreadable.
bool findUnpackedEntry(zip_t* zip, const std::filesystem::path& name, zip_int64_t& found,
                       EntryRecord& foundRecord) {
  const std::filesystem::path wanted = name.lexically_normal();
  found = -1;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    EntryRecord record;
    if (!readRecord(zip, static_cast<zip_uint64_t>(index), record))
      return false;
    if (isMacMetadata(record.name))
      continue;
    if (isBadEntryName(record.name))
      break;
    if (record.folder || isSymbolicLink(record.mode) ||
        std::filesystem::path(record.name).lexically_normal() != wanted)
      continue;
    found = index;
    foundRecord = std::move(record);
  }
  return true;
}

}  // namespace

bool readZipEntry(const std::filesystem::path& archive, const std::filesystem::path& name,
                  std::optional<std::string>& bytes, std::string& error) {
  ZipArchive zip = openArchive(archive, error);
  if (!zip)
    return false;
  const std::string archiveName = archive.filename().string();
  zip_int64_t index = -1;
  EntryRecord record;
  if (!findUnpackedEntry(zip.get(), name, index, record)) {
    error = "Could not read " + archiveName;
    return false;
  }
  if (index < 0) {
    bytes.reset();
    return true;
  }
  std::string data;
  if (!readEntryData(zip.get(), static_cast<zip_uint64_t>(index), record,
                     [&](std::string_view chunk) {
                       data.append(chunk);
                       return true;
                     })) {
    error = "Could not unpack " + record.name + " from " + archiveName;
    return false;
  }
  bytes = std::move(data);
  return true;
}

bool extractZip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                std::string& error, const std::vector<std::filesystem::path>& kept) {
  std::error_code code;
  std::filesystem::create_directories(destination, code);
  if (code) {
    error = "Could not create " + destination.string() + ": " + code.message();
    return false;
  }

  ZipArchive zip = openArchive(archive, error);
  if (!zip)
    return false;
  const std::string archiveName = archive.filename().string();
  std::vector<std::filesystem::path> keptPaths;
  for (const std::filesystem::path& path : kept)
    keptPaths.push_back(comparable(path.native()));
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    if (!extractEntry(zip.get(), static_cast<zip_uint64_t>(index), archiveName, destination, keptPaths, error))
      return false;
  }
  return true;
}

}  // namespace kvinstaller::platform
