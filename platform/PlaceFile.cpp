/*
 * Moves a file into place without ever replacing what stands there, falling back to link and
 * unlink.
 */
#include "platform/PlaceFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace kvinstaller::platform {

Placed placeWhereNothingStands(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Placed::Done;
  // EINVAL or ENOSYS means the flag is unsupported; link itself fails with EEXIST when `to`
  // exists.
  if ((errno == EINVAL || errno == ENOSYS) && ::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return Placed::Done;
  }
  // errno comes from renameat2 or, when it was tried, link.
  return errno == EEXIST ? Placed::SomethingStands : Placed::Failed;
}

}  // namespace kvinstaller::platform
