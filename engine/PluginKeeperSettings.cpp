#include "engine/PluginKeeperSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/FileBytes.h"
#include "engine/HomeFolder.h"
#include "engine/kv_Paths.h"
#include "platform/UniqueFd.h"

namespace kvinstaller {
namespace {

using platform::UniqueFd;

struct Entity {
  std::string_view text;
  char character;
};

// "&amp;" last, so that each level of escaping is undone exactly once.
constexpr Entity kEntities[] = {
    {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'},
};

std::string unescapeXml(std::string value) {
  for (const Entity& entity : kEntities) {
    std::size_t at = value.find(entity.text);
    while (at != std::string::npos) {
      value.replace(at, entity.text.size(), 1, entity.character);
      at = value.find(entity.text, at + 1);
    }
  }
  return value;
}

void appendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
}

// A key never holds white space, but one read from pairs glued together ("a="1"b") holds "=".
// Written as it is, the reader would end a key at that "=" and read the old pair inside it again
// (a new value set for "a" would go back to "1"), so "=" alone is written as a character
// reference. Every other byte stays as it is, so that the keys of other installers keep their
// bytes.
constexpr std::string_view kEqualsReference = "&#61;";

void appendKey(std::string& out, std::string_view key) {
  for (char c : key) {
    if (c == '=')
      out += kEqualsReference;
    else
      out += c;
  }
}

std::string unescapeKey(std::string_view key) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = key.find(kEqualsReference); at != std::string_view::npos;
       at = key.find(kEqualsReference, start)) {
    out.append(key.substr(start, at - start));
    out += '=';
    start = at + kEqualsReference.size();
  }
  out.append(key.substr(start));
  return out;
}

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The one layout every installer of the maker writes and reads.
std::string settingsText(std::string_view rootName,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<";
  out += rootName;
  std::string laterSeparator(rootName.size() + 3, ' ');
  laterSeparator[0] = '\n';
  bool first = true;
  for (const auto& [key, value] : entries) {
    out += first ? std::string_view(" ") : std::string_view(laterSeparator);
    first = false;
    appendKey(out, key);
    out += "=\"";
    appendEscaped(out, value);
    out += '"';
  }
  out += "/>\n";
  return out;
}

// Follows symbolic links from `path` to the file that is to be replaced, so that a link the
// user made stays a link. False for a loop or an unreadable link.
bool resolveLinks(std::filesystem::path& path) {
  constexpr int kMaxHops = 40;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    std::error_code code;
    std::filesystem::file_status status = std::filesystem::symlink_status(path, code);
    if (code || !std::filesystem::is_symlink(status))
      return true;  // not a link, or missing: opening the temporary file tells the rest
    std::filesystem::path target = std::filesystem::read_symlink(path, code);
    if (code)
      return false;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return false;
}

// The temporary files of a save are named "." + the file's name + "." + the saving process's
// id + "." + an attempt number.
std::string temporaryPrefix(const std::filesystem::path& target) {
  std::string prefix = ".";
  prefix.append(target.filename().string()).append(".");
  return prefix;
}

// The process id in a temporary file's name, or 0 when `name` is not one of ours.
pid_t saverOf(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix))
    return 0;
  name.remove_prefix(prefix.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return 0;
  const std::string_view attempt = name.substr(dot + 1);
  if (attempt.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + dot, pid);
  if (error != std::errc() || end != name.data() + dot || pid > 0x3fffffff)
    return 0;
  return static_cast<pid_t>(pid);
}

// A save killed before its rename leaves its temporary file behind for good; the next save
// takes away those whose process is gone. Another process's file is left alone while that
// process lives: it may be saving right now.
void removeStaleTemporaries(const std::filesystem::path& target) {
  const std::string prefix = temporaryPrefix(target);
  std::error_code code;
  std::filesystem::directory_iterator it(
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path(), code);
  for (; !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
    const pid_t saver = saverOf(it->path().filename().string(), prefix);
    if (saver > 0 && saver != ::getpid() && ::kill(saver, 0) != 0 && errno == ESRCH)
      ::unlink(it->path().c_str());
  }
}

// A new file beside the one it will replace; removed when it goes unless it was renamed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) {
    // Mode 0666 under the umask, as the file would get if written directly; O_EXCL with a
    // fresh name per attempt, since another installer may be saving at the same time.
    for (int attempt = 0; attempt < 100 && !descriptor.valid(); ++attempt) {
      std::string name = temporaryPrefix(target);
      name.append(std::to_string(::getpid())).append(".").append(std::to_string(attempt));
      std::filesystem::path candidate = target.parent_path() / name;
      descriptor = UniqueFd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (descriptor.valid())
        made = candidate;
      else if (errno != EEXIST)
        break;
    }
  }
  ~TemporaryFile() {
    descriptor.close();
    if (!made.empty())
      ::unlink(made.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return descriptor.get(); }
  UniqueFd& file() { return descriptor; }
  bool valid() const { return descriptor.valid(); }

  bool renameOver(const std::filesystem::path& target) {
    if (::rename(made.c_str(), target.c_str()) != 0)
      return false;
    made.clear();
    return true;
  }

 private:
  UniqueFd descriptor;
  std::filesystem::path made;
};

// Rewriting in place kept the file's owner and mode; the replacement keeps them too, so that
// a save run with other rights does not lock the other installers out. Best effort.
void keepOwnerAndMode(int fd, const struct stat& old) {
  (void)::fchown(fd, old.st_uid, old.st_gid);
  (void)::fchmod(fd, old.st_mode & 07777);
}

// Best effort: a save that cannot flush a folder has still written the file.
void syncFolder(const std::filesystem::path& folder) {
  std::string ignored;
  platform::syncFolder(folder.empty() ? std::filesystem::path(".") : folder, ignored);
}

// Makes the settings folder and every missing ancestor, and flushes the entry of each new one
// into its parent, so that after a power cut the saved file is not in a folder that is gone.
void makeFolders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code code;
  for (std::filesystem::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (std::filesystem::exists(std::filesystem::symlink_status(at, code)))
      break;
    missing.push_back(at);
  }
  std::filesystem::create_directories(folder, code);  // a failure shows when the file is made
  for (auto at = missing.rbegin(); at != missing.rend(); ++at)
    syncFolder(at->parent_path());
}

// Write permission as an unprivileged user has it: the kernel's answer for the real user, who
// reads the file's mode as the user's decision. Root passes every such check, so for root the
// mode bits alone speak: a file that grants write to nobody (0444) is one somebody protected.
bool mayRewrite(const std::filesystem::path& path, const struct stat& info) {
  if (::getuid() == 0)
    return (info.st_mode & 0222) != 0;
  return ::access(path.c_str(), W_OK) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What stands at the file a save replaces, after its links were followed. The save may only
// make a new file where nothing stands or replace a regular file the user may write; a device,
// a FIFO, a socket or a folder is never replaced (as root, a link to /dev/null would otherwise
// have replaced the system's /dev/null). `existing` holds the file's status when there is one.
bool isReplaceable(const std::filesystem::path& target, std::optional<struct stat>& existing) {
  existing.reset();
  // O_PATH: looks at whatever stands there without opening it, so a FIFO never blocks and a
  // device's driver is never woken; O_NOFOLLOW: a link that appeared since is refused.
  UniqueFd fd(::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid())
    return errno == ENOENT;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !mayRewrite(target, info))
    return false;
  // The permission was judged by name: it must still name the file that was looked at.
  struct stat now {};
  if (::lstat(target.c_str(), &now) != 0 || !sameFile(now, info))
    return false;
  existing = info;
  return true;
}

// Checked again just before the rename: a file swapped in since the first look is not replaced.
// Where nothing stood, a regular file may have come from another installer's save meanwhile;
// the last writer wins, as before.
bool isStillReplaceable(const std::filesystem::path& target, const std::optional<struct stat>& existing) {
  struct stat now {};
  if (::lstat(target.c_str(), &now) != 0)
    return errno == ENOENT && !existing;
  return S_ISREG(now.st_mode) && (!existing || sameFile(now, *existing));
}

}  // namespace

std::filesystem::path PluginKeeperSettings::defaultFile() {
  std::filesystem::path product = kvclap::productRoot("Plugin Keeper");
  if (product.empty())
    return {};
  return product.parent_path() / "PluginKeeperSettings.txt";
}

bool PluginKeeperSettings::load(const std::filesystem::path& path) {
  file = path;
  entries.clear();
  // Not a stream: a read error (a folder in the file's place) would be thrown, not returned.
  std::string text;
  std::string error;
  if (!platform::readFileBytes(path, text, error))
    return false;
  return read(text);
}

bool PluginKeeperSettings::read(std::string_view text) {
  if (text.empty())
    return false;

  std::size_t start = 0;
  std::size_t declarationEnd = text.find("?>");
  if (declarationEnd != std::string_view::npos) {
    if (declarationEnd + 2 >= text.size())
      return false;
    start = declarationEnd + 2;
  }
  std::size_t open = text.find('<', start);
  if (open == std::string_view::npos)
    return false;
  std::size_t nameBegin = open + 1;
  if (nameBegin == text.size())
    return true;

  std::size_t nameEnd = nameBegin;
  while (nameEnd < text.size() && text[nameEnd] != '/' && text[nameEnd] != '>' &&
         !isWhiteSpace(text[nameEnd]))
    ++nameEnd;
  if (nameEnd > nameBegin)
    rootName = text.substr(nameBegin, nameEnd - nameBegin);

  // Keys never reach back before the end of the root name; a pair glued to the previous one
  // takes in its text, as the other installers' readers do.
  const std::size_t floor = nameEnd;
  std::size_t cursor = floor;
  while (cursor < text.size()) {
    std::size_t equals = text.find('=', cursor);
    if (equals == std::string_view::npos)
      break;
    std::size_t quote1 = text.find('"', equals + 1);
    if (quote1 == std::string_view::npos || quote1 + 1 == text.size())
      break;
    std::size_t quote2 = text.find('"', quote1 + 1);
    if (quote2 == std::string_view::npos)
      break;

    std::size_t keyEnd = equals;
    while (keyEnd > floor && isWhiteSpace(text[keyEnd - 1]))
      --keyEnd;
    std::size_t keyBegin = keyEnd;
    while (keyBegin > floor && !isWhiteSpace(text[keyBegin - 1]))
      --keyBegin;
    if (keyEnd > keyBegin) {
      set(unescapeKey(text.substr(keyBegin, keyEnd - keyBegin)),
          unescapeXml(std::string(text.substr(quote1 + 1, quote2 - quote1 - 1))));
    }
    cursor = quote2 + 1;
  }
  return true;
}

std::string PluginKeeperSettings::get(const std::string& key) const {
  for (const auto& [name, value] : entries) {
    if (name == key)
      return value;
  }
  return {};
}

void PluginKeeperSettings::set(const std::string& key, const std::string& value) {
  for (auto& [name, stored] : entries) {
    if (name == key) {
      stored = value;
      return;
    }
  }
  entries.emplace_back(key, value);
}

bool PluginKeeperSettings::save() const {
  if (file.empty() || !homeOwnerProblem(kvclap::homeFolder()).empty())
    return false;
  if (file.has_parent_path())
    makeFolders(file.parent_path());

  std::filesystem::path target = file;
  std::optional<struct stat> existing;
  if (!resolveLinks(target) || !isReplaceable(target, existing))
    return false;

  removeStaleTemporaries(target);
  TemporaryFile temporary(target);
  if (!temporary.valid())
    return false;
  if (existing)
    keepOwnerAndMode(temporary.fd(), *existing);
  // Flushed to the disk and closed before it may replace the old file; the folder is flushed
  // after the rename, so that the new name is on the disk when save reports success.
  std::string reason;  // save reports no reason
  if (!platform::writeFileBytes(temporary.file(), settingsText(rootName, entries), true, reason) ||
      !isStillReplaceable(target, existing) || !temporary.renameOver(target))
    return false;
  syncFolder(target.parent_path());
  return true;
}

}  // namespace kvinstaller
