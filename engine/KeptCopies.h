#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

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

// Deals with what an interrupted run left beside `target`, before it is kept again. What stands
// at `target` is the user's newest work and stays, unless nothing stands there, or the archive's
// own file of that name (what unpacking `archive` leaves at `name`), or something that is
// neither a file nor a link: only then is a kept copy put back, the newest one that is not a
// copy of the archive's file itself. The other copies go once the user's bytes are on the disk
// at `target` (copies of the archive's file and copies cut short go anyway). False with `error`
// set when the unpacking must not go ahead.
bool recoverKeptCopies(const std::filesystem::path& target, const std::filesystem::path& archive,
                       const std::filesystem::path& name, std::string& error);

}  // namespace kvinstaller
