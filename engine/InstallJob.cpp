#include "engine/InstallJob.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "platform/FileBytes.h"
#include "engine/EarlierCopies.h"
#include "engine/HomeFolder.h"
#include "engine/InstallJobInternal.h"
#include "engine/InstallLock.h"
#include "engine/kv_Paths.h"
#include "platform/Platform.h"
#include "platform/TemporaryFolder.h"
#include "platform/UniqueFd.h"
#include "platform/UniqueName.h"

namespace kvinstaller {
namespace {

constexpr std::string_view kSuccessMarker = "KV_INSTALL_OK";
constexpr std::string_view kFailureMarker = "KV_INSTALL_FAILED: ";
// Beside a bundle's place: the new bundle before it is renamed there, and the old one after.
constexpr std::string_view kNewSuffix = ".kvnew";
constexpr std::string_view kOldSuffix = ".kvold";
// A copy that could not be removed is set aside as "." + the bundle's name + this tag + what
// mktemp puts in place of as many "X"s: hidden, tagged and long, so that no name a user gives a
// folder of their own is taken for one.
constexpr std::string_view kAsideTag = ".kvaside.";
constexpr std::size_t kAsideChars = 10;

// One job's staging folder, removed with everything in it on every way out.
using StagingFolder = platform::TemporaryFolder;

InstallResult failure(std::string message) {
  return {InstallStatus::Failed, std::move(message)};
}

std::string asideStem(const std::filesystem::path& destination) {
  std::string stem(1, '.');  // appended, not "." + name: g++ 12 warns falsely on that form
  stem += destination.filename().native();
  return stem;
}

// The mktemp template of a copy set aside beside `destination`.
std::string asideTemplate(const std::filesystem::path& destination) {
  return (destination.parent_path() / asideStem(destination)).string() + std::string(kAsideTag) +
         std::string(kAsideChars, 'X');
}

// Copies that the script set aside beside `destination`: those of earlier runs go in the next
// script, those that stay are named in the job's message.
std::vector<std::filesystem::path> copiesLeftBeside(const std::filesystem::path& destination) {
  std::vector<std::filesystem::path> left;
  const std::string stem = asideStem(destination);
  std::error_code code;
  for (std::filesystem::directory_iterator it(destination.parent_path(), code), end; !code && it != end;
       it.increment(code))
    if (platform::isUniqueName(it->path().filename().native(), stem, kAsideTag, kAsideChars))
      left.push_back(it->path());
  std::sort(left.begin(), left.end());
  return left;
}

// The script, line by line:
//   #!/bin/sh
//   exec 2>&1
//   fail() { printf '%s\n' "KV_INSTALL_FAILED: $1"; exit 1; }
//   rmtree() { { [ -e "$1" ] || [ -h "$1" ]; } || return 0; rm -rf -- "$1" || { [ -h "$1" ] || { case $1 in /*) f=$1 ;; *) f=./$1 ;; esac; find "$f" -type d -exec chmod u+w {} +; }; rm -rf -- "$1"; }; } 2>/dev/null
//   drop() { rmtree "$1" || { a=$(mktemp -d -- "$2") && { mv -f -T -- "$1" "$a" || { rmdir -- "$a"; false; }; }; }; } 2>/dev/null
// then per item, with P the destination's parent, D the destination, S the staged bundle, N and
// O the names D.kvnew and D.kvold, beside D, for the new and the old bundle, A the template of a
// copy set aside (P/.<name of D>.kvaside.XXXXXXXXXX), C1… the copies set aside by earlier runs,
// N/… what the new bundle holds, deepest first, and p and d the numbers of P and D in the job's
// list of failure places:
//   mkdir -p -- P || fail p
//   rmtree C1
//   …
//   if { [ -e O ] || [ -h O ]; } && ! { [ -e D ] || [ -h D ]; }; then mv -f -T -- O D || fail d; fi
//   drop N A && drop O A || fail d
//   mv -f -T -- S N || { rm -rf -- N; fail d; }
//   sync -- N/… N 2>/dev/null || sync -f -- N 2>/dev/null || sync -f -- P || { rm -rf -- N; fail d; }
//   if [ -e D ] || [ -h D ]; then mv -f -T -- D O || { rm -rf -- N; fail d; }; fi
//   mv -f -T -- N D || { if [ -e O ] || [ -h O ]; then mv -f -T -- O D; fi; rm -rf -- N; fail d; }
//   drop O A
// and last:
//   echo KV_INSTALL_OK
// The staging folder may lie on another file system, where a move is a copy that a full disk
// can cut short, and a power cut loses what is not yet written: the new bundle is first moved
// next to D and flushed to the disk (its own files only: the whole file system would also wait
// for whatever else is being written), and only once it is there whole is the old one moved
// aside and the new one renamed into place (a folder cannot be renamed over a folder, hence the
// old one is moved aside rather than replaced). sync opens each file, which the user cannot do
// for one that the archive gives no read or write permission, and a file system may refuse to
// flush a folder: then the whole file system is flushed instead, through N, or through P when N
// is such a file. On a failure the old bundle stays or is put back, and the partial copy goes. A
// run killed between the two renames left D missing and the old bundle at O: the next run puts
// it back first. Once the new bundle is in place the item has succeeded: an old copy that cannot
// be removed, even once its folders are made writable (a read-only folder inside it; find never
// follows a link, and no file's mode changes, since a file may be a hard link to one of the
// user's elsewhere), is set aside under A, so that it never stands in a later run's way; later
// runs try to remove the copies they find by that name, one by one, and the job names those
// that stay. mv -T never moves a folder into a folder that stands at the target. Paths enter
// only through shellQuote, after "--" so that none is read as an option (find gets a relative
// one after "./"), and never come out: fail prints a number, and what rmtree, drop and the first
// flushes would say about paths is dropped, since a path may hold a line feed or a line that
// reads like a marker.
std::string scriptHeader() {
  return "#!/bin/sh\n"
         "exec 2>&1\n"
         "fail() { printf '%s\\n' \"" + std::string(kFailureMarker) + "$1\"; exit 1; }\n"
         "rmtree() { { [ -e \"$1\" ] || [ -h \"$1\" ]; } || return 0; rm -rf -- \"$1\" || "
         "{ [ -h \"$1\" ] || { case $1 in /*) f=$1 ;; *) f=./$1 ;; esac; "
         "find \"$f\" -type d -exec chmod u+w {} +; }; rm -rf -- \"$1\"; }; } 2>/dev/null\n"
         "drop() { rmtree \"$1\" || { a=$(mktemp -d -- \"$2\") && "
         "{ mv -f -T -- \"$1\" \"$a\" || { rmdir -- \"$a\"; false; }; }; }; } 2>/dev/null\n";
}

// A shell condition: something, a dangling link included, stands at `quoted`.
std::string present(const std::string& quoted) {
  return "[ -e " + quoted + " ] || [ -h " + quoted + " ]";
}

// The new bundle's every file and folder once it stands at `fresh`, quoted, folders after what
// they hold, in a fixed order.
std::string flushList(const std::filesystem::path& staged, const std::string& fresh) {
  std::vector<std::string> paths;
  std::error_code code;
  for (std::filesystem::recursive_directory_iterator it(staged, code), end; !code && it != end;
       it.increment(code))
    paths.push_back(fresh + "/" + it->path().lexically_relative(staged).string());
  std::sort(paths.begin(), paths.end(), std::greater<>());
  std::string list;
  for (const std::string& path : paths)
    list += shellQuote(path) + " ";
  return list + shellQuote(fresh);
}

// The command that fails the script at `place`, by its number in `places`.
std::string failAt(std::vector<std::filesystem::path>& places, const std::filesystem::path& place) {
  places.push_back(place);
  return "fail " + std::to_string(places.size() - 1);
}

std::string scriptStep(const std::filesystem::path& destination, const std::filesystem::path& staged,
                       const std::vector<std::filesystem::path>& earlierCopies,
                       std::vector<std::filesystem::path>& places) {
  const std::string parent = shellQuote(destination.parent_path().string());
  const std::string target = shellQuote(destination.string());
  const std::string source = shellQuote(staged.string());
  const std::string freshPath = destination.string() + std::string(kNewSuffix);
  const std::string fresh = shellQuote(freshPath);
  const std::string old = shellQuote(destination.string() + std::string(kOldSuffix));
  const std::string aside = shellQuote(asideTemplate(destination));
  const std::string failParent = failAt(places, destination.parent_path());
  const std::string failTarget = failAt(places, destination);
  const std::string dropFresh = "rm -rf -- " + fresh + "; " + failTarget + "; }";
  std::string step = "mkdir -p -- " + parent + " || " + failParent + "\n";
  for (const std::filesystem::path& copy : earlierCopies)
    step += "rmtree " + shellQuote(copy.string()) + "\n";
  return step +
         "if { " + present(old) + "; } && ! { " + present(target) + "; }; then mv -f -T -- " + old +
         " " + target + " || " + failTarget + "; fi\n" +
         "drop " + fresh + " " + aside + " && drop " + old + " " + aside + " || " + failTarget + "\n" +
         "mv -f -T -- " + source + " " + fresh + " || { " + dropFresh + "\n" +
         "sync -- " + flushList(staged, freshPath) + " 2>/dev/null || sync -f -- " + fresh +
         " 2>/dev/null || sync -f -- " + parent + " || { " + dropFresh + "\n" +
         "if " + present(target) + "; then mv -f -T -- " + target + " " + old + " || { " + dropFresh +
         "; fi\n" +
         "mv -f -T -- " + fresh + " " + target + " || { if " + present(old) + "; then mv -f -T -- " + old +
         " " + target + "; fi; " + dropFresh + "\n" +
         "drop " + old + " " + aside + "\n";
}

std::string scriptFooter() {
  return "echo " + std::string(kSuccessMarker) + "\n";
}

bool writeScript(const std::filesystem::path& path, const std::string& text) {
  // The shell reads the file as its argument; it is never executed itself.
  platform::UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  std::string ignored;
  return file.valid() && platform::writeFileBytes(file, text, false, ignored);
}

// Stages every bundle, then moves them all into place with one script, which holds `lock` and
// the staging folder's lock too while it runs: should the installer die, the script goes on
// moving out of the staging folder, which no later start may then take for a dead run's. The
// staging folder is gone when this returns. A success names in its message the old copies that
// could not be removed.
InstallResult installScriptItems(const std::vector<const InstallItem*>& items,
                                 const std::function<void()>& onStart, int lock) {
  std::string error;
  StagingFolder staging(platform::makeStagingDirectory(error));
  if (staging.path().empty())
    return failure("Could not create a staging folder: " + error);

  std::string script = scriptHeader();
  std::vector<std::filesystem::path> places;
  for (const InstallItem* item : items) {
    std::filesystem::path unpacked = staging.path() / std::filesystem::path(item->payloadName).stem();
    if (!platform::extractZip(item->archive, unpacked, error))
      return failure(error);
    std::filesystem::path staged = unpacked / item->bundleName;
    std::error_code code;
    std::filesystem::file_type type = std::filesystem::status(staged, code).type();
    if (type == std::filesystem::file_type::none || type == std::filesystem::file_type::not_found)
      return failure(item->payloadName + " does not contain " + item->bundleName);
    script += scriptStep(item->destination, staged, copiesLeftBeside(item->destination), places);
  }
  script += scriptFooter();

  std::filesystem::path scriptPath = staging.path() / "install.sh";
  if (!writeScript(scriptPath, script))
    return failure("Could not write the install script.");

  std::string output;
  if (!platform::runShellScript(scriptPath, output, error, onStart, {lock, staging.lock()}))
    return failure(error);
  // The marker alone decides; the shell's exit status is not looked at.
  if (!hasSuccessMarker(output))
    return failure(describeScriptFailure(output, places));

  InstallResult result;
  for (const InstallItem* item : items) {
    for (const std::filesystem::path& copy : copiesLeftBeside(item->destination)) {
      if (!result.message.empty())
        result.message += ' ';
      result.message += "Could not remove the old copy ";
      result.message += copy.string();
      result.message += '.';
    }
  }
  return result;
}

// Unpacks an archive straight into its destination. The preserved files are never written
// where anything stands, so a kill, a full disk or a power cut at any point leaves them as they
// were; copies that earlier releases kept of them are settled first.
InstallResult installDirectItem(const InstallItem& item) {
  std::string error;
  for (const std::filesystem::path& relative : item.preserve)
    if (!settleEarlierCopies(item.destination / relative, item.archive, relative, error))
      return failure(error);
  if (!platform::extractZip(item.archive, item.destination, error, item.preserve))
    return failure(error);
  return {};
}

}  // namespace

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

bool hasSuccessMarker(std::string_view output) {
  // A failing command's own words may quote a path, which may hold a line that reads like the
  // marker; fail() then follows them.
  if (output.find(kFailureMarker) != std::string_view::npos)
    return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = output.find('\n', start);
    if (output.substr(start, end == std::string_view::npos ? end : end - start) == kSuccessMarker)
      return true;
    if (end == std::string_view::npos)
      return false;
    start = end + 1;
  }
}

std::string describeScriptFailure(std::string_view output, const std::vector<std::filesystem::path>& places) {
  if (output.empty())
    return "The install script did not run.";
  std::size_t marker = output.find(kFailureMarker);
  if (marker != std::string_view::npos) {
    std::string_view number = output.substr(marker + kFailureMarker.size());
    number = number.substr(0, number.find('\n'));
    std::size_t index = 0;
    const char* last = number.data() + number.size();
    const auto [end, error] = std::from_chars(number.data(), last, index);
    if (error == std::errc() && end == last && index < places.size())
      return "Could not install to " + places[index].string();
  }
  return "The install script failed: " + std::string(output);
}

InstallResult runInstall(const std::vector<InstallItem>& items, const std::function<void()>& onStart) {
  // Held until the job ends, so that no other run meets its fixed names or settles the copies of
  // earlier releases beside it; taken before anything changes, so that a run that finds it taken
  // changes nothing.
  platform::UniqueFd lock;
  if (!items.empty()) {
    std::string error = homeOwnerProblem(kvclap::homeFolder());
    if (!error.empty())
      return failure(error);
    lock = lockProduct(items, error);
    if (!lock.valid())
      return failure(error);
  }

  std::vector<const InstallItem*> scriptItems;
  std::vector<const InstallItem*> directItems;
  for (const InstallItem& item : items)
    (item.bundleName.empty() ? directItems : scriptItems).push_back(&item);

  InstallResult done;
  if (!scriptItems.empty()) {
    done = installScriptItems(scriptItems, onStart, lock.get());
    if (done.status != InstallStatus::Succeeded)
      return done;
  } else if (onStart) {
    onStart();
  }

  for (const InstallItem* item : directItems) {
    InstallResult result = installDirectItem(*item);
    if (result.status != InstallStatus::Succeeded)
      return result;
  }
  return done;
}

}  // namespace kvinstaller
