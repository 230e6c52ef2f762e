#include "engine/KeptCopies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FileBytes.h"
#include "platform/Platform.h"
#include "platform/UniqueName.h"

namespace kvinstaller {
namespace {

// The name parts after the preserved file's own name. A kept copy is whole; a copy still being
// written (or a name reserved for a link), and the restore files of earlier versions, are never
// more than a leftover.
constexpr std::string_view kKept = ".kvkeep.";
constexpr std::string_view kCopying = ".kvcopy.";
constexpr std::string_view kOldRestore = ".kvrestore.";
constexpr std::size_t kUniqueChars = 6;  // what mkostemp puts in place of "XXXXXX"

std::string reasonOf(int error) {
  return std::system_category().message(error);
}

bool isLater(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// True when `name` is `base` + `tag` + six unique characters.
bool isNamed(std::string_view name, std::string_view base, std::string_view tag) {
  return platform::isUniqueName(name, base, tag, kUniqueChars);
}

// "<folder>/<name>": where the copies of `target` are made.
std::string copyBase(const std::filesystem::path& target) {
  return (keptFolder(target) / target.filename()).string();
}

// The kept name that goes with the unique name `reserved` ("….kvcopy.XXXXXX") gave.
std::filesystem::path keptNameFor(const std::filesystem::path& target,
                                  const std::filesystem::path& reserved) {
  const std::string& text = reserved.native();
  return copyBase(target) + std::string(kKept) + text.substr(text.size() - kUniqueChars);
}

// A copy is handed out only once its name is on the disk too: the unpacking that follows may
// replace the file, and after a power cut the copy must still be found.
std::filesystem::path onceOnDisk(const std::filesystem::path& target,
                                 const std::filesystem::path& kept, std::string& error) {
  if (platform::syncFolder(keptFolder(target), error))
    return kept;
  unlink(kept.c_str());
  return {};
}

// What an interrupted run left beside a preserved file.
struct Leftover {
  std::filesystem::path path;
  timespec kept{};       // its modification time: when it was kept
  bool link = false;
  bool factory = false;  // a file holding exactly the archive's bytes: nothing of the user's
};

// The kept copies of `target`, the newest first. Copies cut short, and the restore files of
// earlier versions (whose kept copy is still there), are removed on the way.
std::vector<Leftover> listLeftovers(const std::filesystem::path& target) {
  const std::string base = target.filename().string();
  std::vector<Leftover> found;
  std::error_code code;
  std::filesystem::directory_iterator it(keptFolder(target), code);
  for (; !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
    const std::string name = it->path().filename().string();
    struct stat info {};
    if (isNamed(name, base, kCopying) || isNamed(name, base, kOldRestore))
      unlink(it->path().c_str());
    else if (isNamed(name, base, kKept) && lstat(it->path().c_str(), &info) == 0 &&
             (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
      found.push_back({it->path(), info.st_mtim, S_ISLNK(info.st_mode)});
  }
  // Copies kept within one tick of the file clock cannot be told apart; the name decides, so
  // that every run decides alike.
  std::sort(found.begin(), found.end(), [](const Leftover& a, const Leftover& b) {
    if (isLater(a.kept, b.kept))
      return true;
    if (isLater(b.kept, a.kept))
      return false;
    return a.path > b.path;
  });
  return found;
}

}  // namespace

FactoryFile::FactoryFile(std::filesystem::path archive, std::filesystem::path name)
    : archive(std::move(archive)), name(std::move(name)) {}

bool FactoryFile::load(std::string& error) {
  if (!loaded && !platform::readZipEntry(archive, name, bytes, error))
    return false;
  loaded = true;
  return true;
}

bool FactoryFile::holds(std::string_view candidate) const {
  return loaded && bytes && *bytes == candidate;
}

bool isReplaceable(const std::filesystem::path& target, FactoryFile& factory, const timespec& keptAt,
                   bool& replaceable, std::string& error) {
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      error = "Could not read " + target.string() + ": " + reasonOf(errno);
      return false;
    }
    replaceable = true;
    return true;
  }
  const bool link = S_ISLNK(info.st_mode);
  if ((!link && !S_ISREG(info.st_mode)) || !isLater(info.st_mtim, keptAt)) {
    replaceable = true;
    return true;
  }
  if (link) {
    replaceable = false;
    return true;
  }
  std::string bytes;
  std::string reason;
  if (!platform::readFileBytes(target, bytes, reason)) {
    error = "Could not read " + target.string() + ": " + reason;
    return false;
  }
  // An archive made ahead of this clock gives its file a time after the copy's.
  if (!factory.load(error))
    return false;
  replaceable = factory.holds(bytes);
  return true;
}

bool flushedInPlace(const std::filesystem::path& target) {
  std::string ignored;
  return platform::syncFile(target, ignored) && platform::syncFolder(keptFolder(target), ignored);
}

std::filesystem::path keptFolder(const std::filesystem::path& target) {
  std::error_code code;
  std::filesystem::path folder = std::filesystem::canonical(target.parent_path(), code);
  return code ? target.parent_path() : folder;
}

std::filesystem::path keepFileCopy(const std::filesystem::path& target, const std::string& bytes,
                                   mode_t mode, std::string& error) {
  std::filesystem::path copying;
  platform::UniqueFd file = platform::makeUniqueFile(copyBase(target) + std::string(kCopying), copying, error);
  if (!file.valid())
    return {};
  const std::filesystem::path kept = keptNameFor(target, copying);
  if (fchmod(file.get(), mode) != 0) {
    error = reasonOf(errno);
    file.reset();
  } else if (platform::writeFileBytes(file, bytes, true, error)) {
    if (rename(copying.c_str(), kept.c_str()) == 0)
      return onceOnDisk(target, kept, error);
    error = reasonOf(errno);
  }
  unlink(copying.c_str());
  return {};
}

std::filesystem::path keepLinkCopy(const std::filesystem::path& target, const std::string& linkText,
                                   std::string& error) {
  // A link is whole once made, so it is made at its kept name straight away; a file reserves a
  // unique name for it meanwhile, and symlink never replaces what stands at a name.
  std::filesystem::path reserved;
  platform::UniqueFd file = platform::makeUniqueFile(copyBase(target) + std::string(kCopying), reserved, error);
  if (!file.valid())
    return {};
  file.reset();
  const std::filesystem::path kept = keptNameFor(target, reserved);
  const bool made = symlink(linkText.c_str(), kept.c_str()) == 0;
  if (!made)
    error = reasonOf(errno);
  unlink(reserved.c_str());
  return made ? onceOnDisk(target, kept, error) : std::filesystem::path();
}

std::string notBackMessage(const std::filesystem::path& target, const std::string& reason,
                           const std::filesystem::path& copy) {
  return "Could not restore " + target.string() + ": " + reason + " (your file is kept as " +
         copy.string() + ")";
}

bool recoverKeptCopies(const std::filesystem::path& target, FactoryFile& factory, std::string& error) {
  std::vector<Leftover> leftovers = listLeftovers(target);
  if (leftovers.empty())
    return true;
  // Without the archive's bytes a factory file would pass for the user's work and the copies
  // would go: the job stops here, as its unpacking would.
  if (!factory.load(error))
    return false;
  for (Leftover& leftover : leftovers) {
    std::string bytes;
    std::string ignored;
    leftover.factory = !leftover.link && platform::readFileBytes(leftover.path, bytes, ignored) &&
                       factory.holds(bytes);
  }

  bool replaceable = false;
  if (!isReplaceable(target, factory, leftovers.front().kept, replaceable, error))
    return false;
  if (replaceable) {
    // A copy of the archive's file (an earlier version could keep one) holds nothing of the
    // user's: put back the newest that does.
    auto chosen = std::find_if(leftovers.begin(), leftovers.end(),
                               [](const Leftover& leftover) { return !leftover.factory; });
    if (chosen == leftovers.end())
      chosen = leftovers.begin();
    if (rename(chosen->path.c_str(), target.c_str()) != 0) {
      error = notBackMessage(target, reasonOf(errno), chosen->path);
      return false;
    }
    leftovers.erase(chosen);
    std::string ignored;
    if (!platform::syncFolder(keptFolder(target), ignored))
      return true;  // the other copies stay until the one put back is on the disk
  }

  // What stands there now, the newer work or the copy put back, is the user's: the other copies
  // go once it is on the disk, which a link leading to no file never is.
  const bool usersBytesOnDisk = flushedInPlace(target);
  for (const Leftover& leftover : leftovers)
    if (leftover.factory || usersBytesOnDisk)
      unlink(leftover.path.c_str());
  return true;
}

}  // namespace kvinstaller
