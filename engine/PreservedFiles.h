#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kvinstaller {

// Carries chosen files of the user through an unpacking that may overwrite them.
//
// Before the unpacking each file is read whole and copied on disk next to itself
// ("<name>.kvkeep.XXXXXX"); afterwards its bytes are put back by writing a temporary file in the
// same folder and renaming it over the target, and the copy is removed only once that has
// succeeded. So a full disk, a failed write or a crash at any point leaves the user's bytes on
// disk, at their place or in the copy.
class PreservedFiles {
 public:
  // Keeps each regular file among `destination` / `relativePaths`, in order; a path where
  // nothing stands, or something other than a regular file, is passed over. When a file that
  // is there cannot be read whole or copied, removes the copies made so far and returns false
  // with `error` set: nothing else has been changed.
  bool keep(const std::filesystem::path& destination,
            const std::vector<std::filesystem::path>& relativePaths, std::string& error);

  // Puts the kept files back in order and stops at the first that fails: returns false with
  // `error` set, and that file and the later ones keep their copies.
  bool restore(std::string& error);

  // Puts every kept file back, going on past failures; a file that fails keeps its copy.
  void restoreAll();

 private:
  struct Record {
    std::filesystem::path target;
    std::filesystem::path copy;
    std::string bytes;
    mode_t mode = 0;
  };

  static bool restoreOne(const Record& record, std::string& error);

  std::vector<Record> records_;
};

}  // namespace kvinstaller
