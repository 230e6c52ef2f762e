#include "engine/EarlierCopies.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/FileBytes.h"
#include "platform/PlaceFile.h"
#include "platform/Platform.h"
#include "platform/UniqueFd.h"
#include "platform/UniqueName.h"

namespace kvinstaller {
namespace {

// What earlier releases put after the file's name, then six characters of mkostemp's. Only a
// kept copy was ever whole for sure: the others were names a copy had while being written, with
// the user's file or the kept copy still standing, so one left over is cut short or a duplicate.
constexpr std::string_view kKeptTag = ".kvkeep.";
constexpr std::string_view kCopyTags[] = {kKeptTag, ".kvcopy.", ".kvrestore."};
constexpr std::size_t kUniqueChars = 6;

struct Copy {
  std::filesystem::path path;
  timespec changed{};
  bool kept = false;  // a ".kvkeep." copy
};

bool isLater(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The copies of `target` that are files or links, the newest first. Copies changed within one
// tick of the file clock are ordered by name, so that every run decides alike.
std::vector<Copy> copiesOf(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  std::vector<Copy> copies;
  std::error_code code;
  for (std::filesystem::directory_iterator it(target.parent_path(), code), end; !code && it != end;
       it.increment(code)) {
    const std::string entry = it->path().filename().string();
    struct stat info {};
    if (std::any_of(std::begin(kCopyTags), std::end(kCopyTags),
                    [&](std::string_view tag) { return platform::isUniqueName(entry, name, tag, kUniqueChars); }) &&
        lstat(it->path().c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
      copies.push_back({it->path(), info.st_mtim, platform::isUniqueName(entry, name, kKeptTag, kUniqueChars)});
  }
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    if (isLater(a.changed, b.changed) || isLater(b.changed, a.changed))
      return isLater(a.changed, b.changed);
    return a.path > b.path;
  });
  return copies;
}

// What stands at a path, never through a link: a file's bytes or a link's text. No value for
// nothing, anything else, or what cannot be read.
struct Content {
  bool link = false;
  std::string data;

  bool operator==(const Content&) const = default;
};

std::optional<Content> contentAt(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return std::nullopt;
  Content content;
  if (S_ISLNK(info.st_mode)) {
    std::error_code code;
    content.link = true;
    content.data = std::filesystem::read_symlink(path, code).native();
    return code ? std::nullopt : std::optional<Content>(std::move(content));
  }
  // O_NONBLOCK: a FIFO that took the file's place must not hold the install up.
  platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !platform::readAll(file.get(), content.data))
    return std::nullopt;
  return content;
}

// The bytes that `archive` holds at `relative`: no value when it holds none or cannot be read.
std::optional<std::string> factoryBytes(const std::filesystem::path& archive, const std::filesystem::path& relative) {
  std::optional<std::string> factory;
  std::string ignored;
  return platform::readZipEntry(archive, relative, factory, ignored) ? factory : std::nullopt;
}

// A file holding exactly the `factory` bytes: nothing of the user's.
bool isFactoryFile(const std::filesystem::path& path, const std::optional<std::string>& factory) {
  const std::optional<Content> content = contentAt(path);
  return content && !content->link && factory && *factory == content->data;
}

// How putting a copy back went.
enum class PutBack {
  Done,        // the copy stands at the target
  Swapped,     // the copy stands at the target, and the factory file at the copy's name
  Left,        // the copy is where it was (or, should a swap back fail, holds the user's save)
  Failed,      // errno says why
};

// Puts `copy` at `target`, never losing or hiding what appears there meanwhile. Where nothing
// stands it never replaces; over the factory file it swaps the two and checks what came out: a
// save that landed in between is swapped back and the copy left. A file system that cannot swap
// leaves the copy where it is, since a plain rename would replace such a save.
PutBack putBack(const std::filesystem::path& copy, const std::filesystem::path& target, bool nothingThere,
                const std::optional<std::string>& factory) {
  if (nothingThere) {
    switch (platform::placeWhereNothingStands(copy, target)) {
      case platform::Placed::Done:
        return PutBack::Done;
      case platform::Placed::SomethingStands:
        return PutBack::Left;
      case platform::Placed::Failed:
        return PutBack::Failed;
    }
  }
  if (renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
    return errno == EINVAL || errno == ENOSYS ? PutBack::Left : PutBack::Failed;
  if (isFactoryFile(copy, factory))
    return PutBack::Swapped;
  renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
  return PutBack::Left;
}

// Flushes what stands at `target` (a file's bytes; a link is in its folder) and the folder.
bool onTheDisk(const std::filesystem::path& target) {
  struct stat info {};
  std::string ignored;
  return lstat(target.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || platform::syncFile(target, ignored)) &&
         platform::syncFolder(target.parent_path(), ignored);
}

}  // namespace

bool settleEarlierCopies(const std::filesystem::path& target, const std::filesystem::path& archive,
                         const std::filesystem::path& relative, std::string& error) {
  std::vector<Copy> copies = copiesOf(target);
  if (copies.empty())
    return true;

  struct stat info {};
  const bool nothingThere = lstat(target.c_str(), &info) != 0 && errno == ENOENT;
  const auto newestKept = std::find_if(copies.begin(), copies.end(), [](const Copy& copy) { return copy.kept; });
  std::optional<std::filesystem::path> swappedOut;
  // Read once: the put-back checks the file it swaps out against it too.
  const std::optional<std::string> factory =
      newestKept != copies.end() && !nothingThere ? factoryBytes(archive, relative) : std::nullopt;
  if (newestKept != copies.end() && (nothingThere || isFactoryFile(target, factory))) {
    const std::filesystem::path copy = newestKept->path;
    switch (putBack(copy, target, nothingThere, factory)) {
      case PutBack::Swapped:
        swappedOut = copy;
        [[fallthrough]];
      case PutBack::Done:
        copies.erase(newestKept);
        break;
      case PutBack::Left:
        break;
      case PutBack::Failed:
        error = "Could not restore " + target.string() + ": " + std::system_category().message(errno) +
                " (your file is kept as " + copy.string() + ")";
        return false;
    }
  }

  // A copy that was being written when its release stopped goes where it repeats a kept copy.
  std::vector<Content> keptContents;
  for (const Copy& copy : copies) {
    std::optional<Content> content = copy.kept ? contentAt(copy.path) : std::nullopt;
    if (content && onTheDisk(copy.path))
      keptContents.push_back(std::move(*content));
  }
  for (auto copy = copies.begin(); copy != copies.end();) {
    const std::optional<Content> content = copy->kept ? std::nullopt : contentAt(copy->path);
    if (content && std::find(keptContents.begin(), keptContents.end(), *content) != keptContents.end()) {
      unlink(copy->path.c_str());
      copy = copies.erase(copy);
    } else {
      ++copy;
    }
  }

  // Nothing goes before what stands at the path, the copy put there included, is on the disk.
  const std::optional<Content> standing = contentAt(target);
  if (!standing || !onTheDisk(target))
    return true;
  if (swappedOut)
    unlink(swappedOut->c_str());
  for (const Copy& copy : copies)
    if (contentAt(copy.path) == standing)
      unlink(copy.path.c_str());
  return true;
}

}  // namespace kvinstaller
