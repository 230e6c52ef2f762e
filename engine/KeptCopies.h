#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvinstaller {

// Copies of a preserved file kept on disk beside it, "<name>.kvkeep.XXXXXX" in the folder that
// really holds it, while an unpacking may replace the file. A kept copy is always whole: a file
// is written as "<name>.kvcopy.XXXXXX" and renamed once flushed; a link is kept as a link with
// the same text. Each is on the disk, its folder entry included, when it is handed out, and its
// modification time is the time it was kept. Called on the install worker only.

// The folder that holds `target`, by its real path, so that a path given to the user stays right
// even when a linked folder on the way is replaced by the unpacking.
std::filesystem::path keptFolder(const std::filesystem::path& target);

// Keeps `bytes` with permission bits `mode` for the file at `target`; returns the copy's path,
// or an empty path with `error` set to the reason.
std::filesystem::path keepFileCopy(const std::filesystem::path& target, const std::string& bytes,
                                   mode_t mode, std::string& error);

// Keeps the link at `target`, whose text is `linkText`; returns the copy's path, or an empty
// path with `error` set to the reason.
std::filesystem::path keepLinkCopy(const std::filesystem::path& target, const std::string& linkText,
                                   std::string& error);

// Flushes the file at `target` (following a link) and its name to the disk: a copy of the
// user's file may go only once that succeeded.
bool flushedInPlace(const std::filesystem::path& target);

// The message for a preserved file whose bytes are in `copy` instead of at `target`.
std::string notBackMessage(const std::filesystem::path& target, const std::string& reason,
                           const std::filesystem::path& copy);

// The archive's own file at a preserved path: what unpacking `archive` leaves at `name`
// (relative to the destination), read from the archive the first time it is needed.
class FactoryFile {
 public:
  FactoryFile(std::filesystem::path archive, std::filesystem::path name);

  // Reads the file unless that is done. False with `error` set to the sentence the unpacking
  // would give when the archive cannot be read.
  bool load(std::string& error);
  // True when `bytes` are exactly the archive's file; false when the archive leaves no file
  // there. Only after load() succeeded.
  bool holds(std::string_view bytes) const;

 private:
  std::filesystem::path archive;
  std::filesystem::path name;
  bool loaded = false;
  std::optional<std::string> bytes;  // no value when the archive leaves no file there
};

// Whether a copy kept at `keptAt` may take the place of what stands at `target`: nothing, the
// archive's own file, something neither file nor link, or a file or link last changed no later
// than `keptAt` (the unpacking gives its files the archive's times, and a link it never makes;
// for a link only its own time counts). Anything else was written after the copy was made: the
// user's newer work, which stays. False with `error` set when what stands there cannot be read.
bool isReplaceable(const std::filesystem::path& target, FactoryFile& factory, const timespec& keptAt,
                   bool& replaceable, std::string& error);

// Deals with what an interrupted run left beside `target`, before it is kept again. When what
// stands at `target` is replaceable against the newest kept copy (isReplaceable), the newest
// copy that is not a copy of the archive's file itself is put back; otherwise what stands there
// stays. The other copies go once the user's bytes are on the disk at `target` (copies of the
// archive's file and copies cut short go anyway). False with `error` set when the unpacking must
// not go ahead.
bool recoverKeptCopies(const std::filesystem::path& target, FactoryFile& factory, std::string& error);

}  // namespace kvinstaller
