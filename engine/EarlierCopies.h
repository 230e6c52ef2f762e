#pragma once

#include <filesystem>
#include <string>

namespace kvinstaller {

// Copies of a preserved file that earlier releases left beside it, in its folder, while they
// unpacked over it: "<name>.kvkeep.XXXXXX", "<name>.kvcopy.XXXXXX" and "<name>.kvrestore.XXXXXX".
// An install no longer makes any; it only settles these, before its unpacking, under the
// install lock, so that no bytes that exist nowhere else are ever removed:
// - Where nothing stands at `target`, or what stands there is a file holding exactly the file
//   that `archive` holds at `relative` (the factory file, which the archive still has), the
//   newest ".kvkeep" copy by its time is put into place. Over the factory file the two are
//   swapped and what came out is checked: a save that came in between is swapped back and the
//   copy left. Where the file system cannot swap, the copy is left where it is.
// - A ".kvcopy" or ".kvrestore" copy (a name a copy had while it was being written) is never put
//   into place; it goes where it equals a ".kvkeep" copy.
// - A copy equal to what then stands at `target` (the same bytes, or a link with the same
//   text) goes, once that is on the disk, and so does the factory file swapped out.
// - Any other copy stays as it is.
// A link is never followed, neither at `target` nor among the copies. False, with `error`
// saying where the user's bytes are, when a copy was due at `target` but could not be put there;
// the unpacking must then not go ahead.
bool settleEarlierCopies(const std::filesystem::path& target, const std::filesystem::path& archive,
                         const std::filesystem::path& relative, std::string& error);

}  // namespace kvinstaller
