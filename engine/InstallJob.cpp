#include "engine/InstallJob.h"

#include <fcntl.h>

#include <string_view>
#include <system_error>

#include "platform/FileBytes.h"
#include "engine/InstallJobInternal.h"
#include "engine/PreservedFiles.h"
#include "platform/Platform.h"
#include "platform/TemporaryFolder.h"
#include "platform/UniqueFd.h"

namespace kvinstaller {
namespace {

constexpr std::string_view kSuccessMarker = "KV_INSTALL_OK";
constexpr std::string_view kFailureMarker = "KV_INSTALL_FAILED: ";

// One job's staging folder, removed with everything in it on every way out.
using StagingFolder = platform::TemporaryFolder;

InstallResult failure(std::string message) {
  return {InstallStatus::Failed, std::move(message)};
}

// The script, line by line:
//   #!/bin/sh
//   exec 2>&1
//   fail() { printf '%s\n' "KV_INSTALL_FAILED: $1"; exit 1; }
// then per item, with P the destination's parent, D the destination, S the staged bundle, and
// N and O the names D.kvnew and D.kvold, beside D, for the new and the old bundle:
//   mkdir -p -- P || fail P
//   if { [ -e O ] || [ -h O ]; } && ! { [ -e D ] || [ -h D ]; }; then mv -f -- O D || fail D; fi
//   rm -rf -- N O || fail D
//   mv -f -- S N || { rm -rf -- N; fail D; }
//   if [ -e D ] || [ -h D ]; then mv -f -- D O || { rm -rf -- N; fail D; }; fi
//   mv -f -- N D || { if [ -e O ] || [ -h O ]; then mv -f -- O D; fi; rm -rf -- N; fail D; }
//   rm -rf -- O || fail D
// and last:
//   echo KV_INSTALL_OK
// The staging folder may lie on another file system, where a move is a copy that a full disk
// can cut short: the new bundle is first moved next to D, and only once it is there whole is the
// old one moved aside and the new one renamed into place (a folder cannot be renamed over a
// folder, hence the old one is moved aside rather than replaced). The old bundle goes last; on a
// failure it stays or is put back, and the partial copy goes. A run killed between the two
// renames left D missing and the old bundle at O: the next run puts it back first.
// Paths enter only through shellQuote, after "--" so that none is read as an option; printf,
// not echo, since dash's echo would interpret backslashes in a path.
std::string scriptHeader() {
  return "#!/bin/sh\n"
         "exec 2>&1\n"
         "fail() { printf '%s\\n' \"" + std::string(kFailureMarker) + "$1\"; exit 1; }\n";
}

// A shell condition: something, a dangling link included, stands at `quoted`.
std::string present(const std::string& quoted) {
  return "[ -e " + quoted + " ] || [ -h " + quoted + " ]";
}

std::string scriptStep(const std::filesystem::path& destination, const std::filesystem::path& staged) {
  const std::string parent = shellQuote(destination.parent_path().string());
  const std::string target = shellQuote(destination.string());
  const std::string source = shellQuote(staged.string());
  const std::string fresh = shellQuote(destination.string() + ".kvnew");
  const std::string old = shellQuote(destination.string() + ".kvold");
  const std::string dropFresh = "rm -rf -- " + fresh + "; fail " + target + "; }";
  return "mkdir -p -- " + parent + " || fail " + parent + "\n" +
         "if { " + present(old) + "; } && ! { " + present(target) + "; }; then mv -f -- " + old +
         " " + target + " || fail " + target + "; fi\n" +
         "rm -rf -- " + fresh + " " + old + " || fail " + target + "\n" +
         "mv -f -- " + source + " " + fresh + " || { " + dropFresh + "\n" +
         "if " + present(target) + "; then mv -f -- " + target + " " + old + " || { " + dropFresh +
         "; fi\n" +
         "mv -f -- " + fresh + " " + target + " || { if " + present(old) + "; then mv -f -- " + old +
         " " + target + "; fi; " + dropFresh + "\n" +
         "rm -rf -- " + old + " || fail " + target + "\n";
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

// Stages every bundle, then moves them all into place with one script. The staging folder is
// gone when this returns.
InstallResult installScriptItems(const std::vector<const InstallItem*>& items,
                             const std::function<void()>& onStart) {
  std::string error;
  StagingFolder staging(platform::makeStagingDirectory(error));
  if (staging.path().empty())
    return failure("Could not create a staging folder: " + error);

  std::string script = scriptHeader();
  for (const InstallItem* item : items) {
    std::filesystem::path unpacked = staging.path() / std::filesystem::path(item->payloadName).stem();
    if (!platform::extractZip(item->archive, unpacked, error))
      return failure(error);
    std::filesystem::path staged = unpacked / item->bundleName;
    std::error_code code;
    std::filesystem::file_type type = std::filesystem::status(staged, code).type();
    if (type == std::filesystem::file_type::none || type == std::filesystem::file_type::not_found)
      return failure(item->payloadName + " does not contain " + item->bundleName);
    script += scriptStep(item->destination, staged);
  }
  script += scriptFooter();

  std::filesystem::path scriptPath = staging.path() / "install.sh";
  if (!writeScript(scriptPath, script))
    return failure("Could not write the install script.");

  std::string output;
  if (platform::runElevatedScript(scriptPath, output, onStart) != 0)
    return failure("Could not get administrator rights to install.");
  // The marker alone decides; the shell's exit status is not looked at.
  if (!hasSuccessMarker(output))
    return failure(describeScriptFailure(output));
  return {};
}

// Unpacks an archive straight into its destination; the preserved files keep the user's bytes.
// Whenever one of them is not back at its place, the message says where its bytes are.
InstallResult installDirectItem(const InstallItem& item) {
  PreservedFiles preserved;
  std::string error;
  if (!preserved.keep(item.destination, item.archive, item.preserve, error))
    return failure(error);
  std::string unpackError;
  const bool unpacked = platform::extractZip(item.archive, item.destination, unpackError);
  std::string restoreError;
  const bool restored = preserved.restore(restoreError);
  if (!unpacked)
    return failure(restored ? unpackError : unpackError + ". " + restoreError);
  if (!restored)
    return failure(restoreError);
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
  // fail() prints a path as it is, and a path may hold a line that reads like the marker.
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

std::string describeScriptFailure(std::string_view output) {
  if (output.empty())
    return "The install script did not run.";
  std::size_t marker = output.find(kFailureMarker);
  if (marker != std::string_view::npos) {
    std::size_t begin = marker + kFailureMarker.size();
    std::size_t end = output.find('\n', begin);
    return "Could not install to " +
           std::string(output.substr(begin, end == std::string_view::npos ? end : end - begin));
  }
  return "The install script failed: " + std::string(output);
}

InstallResult runInstall(const std::vector<InstallItem>& items, const std::function<void()>& onStart) {
  std::vector<const InstallItem*> scriptItems;
  std::vector<const InstallItem*> directItems;
  for (const InstallItem& item : items)
    (item.bundleName.empty() ? directItems : scriptItems).push_back(&item);

  if (!scriptItems.empty()) {
    InstallResult result = installScriptItems(scriptItems, onStart);
    if (result.status != InstallStatus::Succeeded)
      return result;
  } else if (onStart) {
    onStart();
  }

  for (const InstallItem* item : directItems) {
    InstallResult result = installDirectItem(*item);
    if (result.status != InstallStatus::Succeeded)
      return result;
  }
  return {};
}

}  // namespace kvinstaller
