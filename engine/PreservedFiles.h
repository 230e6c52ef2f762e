#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kvinstaller {

// Carries chosen files of the user through an unpacking that may overwrite them.
//
// Before the unpacking each file is read whole and copied on disk next to itself: the copy is
// written as "<name>.kvcopy.XXXXXX" and renamed to "<name>.kvkeep.XXXXXX" once complete, so a
// kept copy is always whole. Afterwards the kept copy is renamed back over the file, which needs
// no free space. So a full disk, a failed write or a kill at any point leaves the user's bytes
// on disk, at their place or in the kept copy, and the next run puts a kept copy back first.
class PreservedFiles {
 public:
  // For each of `destination` / `relativePaths`, in order: first puts back a kept copy that an
  // interrupted run left beside it (it holds the user's bytes, whatever stands at the path now),
  // then keeps the file when it is a regular file; a path where nothing stands, or something
  // other than a regular file, is passed over. On failure removes the copies made by this call
  // and returns false with `error` set; the unpacking must not go ahead.
  bool keep(const std::filesystem::path& destination,
            const std::vector<std::filesystem::path>& relativePaths, std::string& error);

  // Puts every kept file back, going on past failures. False when some file is not back at its
  // place: `error` then says, for each, where its bytes are kept.
  bool restore(std::string& error);

 private:
  struct Record {
    std::filesystem::path target;
    std::filesystem::path copy;
    std::string bytes;
  };

  // Puts back what an interrupted run left, then fills in `copy` and `bytes` when the target is
  // a regular file (leaves them empty when nothing is to be kept).
  static bool keepOne(Record& record, std::string& error);
  static bool restoreOne(const Record& record, std::string& error);

  std::vector<Record> records;
};

}  // namespace kvinstaller
