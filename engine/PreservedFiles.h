#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/KeptCopies.h"

namespace kvinstaller {

// Carries chosen files of the user through an unpacking that may overwrite them.
//
// Before the unpacking each file is kept on disk next to itself (engine/KeptCopies.h): a file as
// a whole, flushed copy, a symbolic link as a link with the same text, so that neither the link
// nor what it leads to is ever written. Afterwards the kept copy is renamed back over what the
// unpacking put there, which needs no free space and puts a link back as the same link; work
// saved at the place after the copy was made stays instead. So a full disk, a failed write, a
// kill or a power cut at any point leaves the user's file on disk, at its place or in the kept
// copy, and the next run puts a kept copy back where it is needed.
class PreservedFiles {
 public:
  // For each of `destination` / `relativePaths`, in order: first deals with the kept copies an
  // interrupted run left beside it (judged against the file that unpacking `archive` leaves
  // there), then keeps what stands there when it is a regular file or a symbolic link; a path
  // where nothing stands, or something else, is passed over. On failure removes the copies made
  // by this call and returns false with `error` set; the unpacking must not go ahead.
  bool keep(const std::filesystem::path& destination, const std::filesystem::path& archive,
            const std::vector<std::filesystem::path>& relativePaths, std::string& error);

  // Puts every kept file back over what is replaceable (engine/KeptCopies.h: isReplaceable),
  // going on past failures; what was written at a place after its copy was made stays, and the
  // copy goes once that is on the disk. False when some copy could not go back, or what stands
  // at its place could not be judged: `error` then says, for each, where its bytes are kept.
  bool restore(std::string& error);

 private:
  struct Record {
    Record(std::filesystem::path target, FactoryFile factory);

    std::filesystem::path target;
    FactoryFile factory;  // what the unpacking leaves at `target`
    std::filesystem::path copy;
    std::string bytes;     // a file's bytes
    std::string linkText;  // a link's text
    bool link = false;
  };

  // Deals with leftovers, then fills in `copy` (and `bytes` or `linkText`) when something is
  // to be kept; leaves `copy` empty otherwise.
  static bool keepOne(Record& record, std::string& error);
  static bool restoreOne(Record& record, std::string& error);

  std::vector<Record> records;
};

}  // namespace kvinstaller
