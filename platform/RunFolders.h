#pragma once

// The private folders of one run of the installer under the temporary folder: the payload folder
// and the staging folders. A run that is killed (SIGKILL, a crash) cannot remove them; a later run
// does. Each folder is locked (flock) from before it gets its name until it has been removed, and
// the kernel lets go of the lock when the run dies however it dies: an unlocked run folder is a
// dead run's. Their names, "kv_installer2.locked." and six characters, tell them apart from the
// folders of earlier versions, which hold no lock and may belong to a run that still goes on.

#include <filesystem>
#include <string>

#include "platform/TemporaryFolder.h"

namespace kvinstaller::platform {

// Makes a new run folder (mode 0700) in `parent`, locked for as long as the owner lives. On
// failure the owner is empty and `error` holds the reason.
TemporaryFolder makeRunFolder(const std::filesystem::path& parent, std::string& error);

// Removes the run folders in `parent` that this user owns and no live run holds. Never waits for
// a lock, never follows a link, and ignores every error: it must not hold up or fail a start.
void removeDeadRunFolders(const std::filesystem::path& parent);

}  // namespace kvinstaller::platform
