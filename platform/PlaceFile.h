#pragma once

#include <filesystem>

namespace kvinstaller::platform {

enum class Placed { Done, SomethingStands, Failed };

// Renames `from` to `to` only while nothing stands at `to`, in one step that never replaces:
// RENAME_NOREPLACE, or where the file system lacks it a hard link and then the old name's
// removal. SomethingStands when anything, a link that leads nowhere included, stood at `to`;
// Failed with errno set otherwise.
Placed placeWhereNothingStands(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kvinstaller::platform
