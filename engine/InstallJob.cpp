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

// The install script's bytes, linked in by the build.
extern "C" {
extern const unsigned char kv_install_script_0_begin[];
extern const unsigned char kv_install_script_0_end[];
}

namespace kvinstaller {
namespace {

constexpr std::string_view kSuccessMarker = "KV_INSTALL_OK";
constexpr std::string_view kFailureMarker = "KV_INSTALL_FAILED: ";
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

// Copies that the script set aside beside `destination`: those of earlier runs are handed to the
// next script, those that stay are named in the job's message.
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

// The install script (engine/install.sh), linked in byte for byte.
std::string_view installScript() {
  return {reinterpret_cast<const char*>(kv_install_script_0_begin),
          static_cast<std::size_t>(kv_install_script_0_end - kv_install_script_0_begin)};
}

// Appends one bundle's words for the script (see engine/install.sh) to `arguments`, and its
// folder and place, in that order, to `places`, the list that the script's failure numbers
// count in.
void appendBundle(std::vector<std::string>& arguments, std::vector<std::filesystem::path>& places,
                  const std::filesystem::path& destination, const std::filesystem::path& staged) {
  const std::vector<std::filesystem::path> earlierCopies = copiesLeftBeside(destination);
  arguments.insert(arguments.end(), {destination.parent_path().string(), destination.string(), staged.string(),
                                     asideTemplate(destination), std::to_string(earlierCopies.size())});
  for (const std::filesystem::path& copy : earlierCopies)
    arguments.push_back(copy.string());
  places.push_back(destination.parent_path());
  places.push_back(destination);
}

bool writeScript(const std::filesystem::path& path, std::string_view text) {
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

  std::vector<std::string> arguments;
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
    appendBundle(arguments, places, item->destination, staged);
  }

  std::filesystem::path scriptPath = staging.path() / "install.sh";
  if (!writeScript(scriptPath, installScript()))
    return failure("Could not write the install script.");

  std::string output;
  if (!platform::runShellScript(scriptPath, arguments, output, error, onStart, {lock, staging.lock()}))
    return failure(error);
  // A shell that ran to its end is judged by the marker, whatever its exit status; one that did
  // not (killed, even after printing the marker) has already failed above.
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
