/*
 * Builds the message printed when there is no display, saying what the start did to the settings
 * file; paths under a full-path home are shown from "~".
 */
#include "interface/NoDisplayNotice.h"

namespace kvinstaller {
namespace {

// `file` from "~" when it lies under a full-path `home`, else as it stands.
std::string shownPath(const std::filesystem::path& file, const std::filesystem::path& home) {
  if (home.is_absolute()) {
    const std::filesystem::path inside = file.lexically_relative(home);
    // An empty result means no relative path exists, and a leading ".." means the file lies
    // outside home: with home /home/a, /home/a/x becomes "~/x" but /etc/x stays "/etc/x".
    if (!inside.empty() && *inside.begin() != "..")
      return (std::filesystem::path("~") / inside).string();
  }
  return file.string();
}

}  // namespace

std::string noDisplayNotice(const std::string& displayProblem, SettingsWrite write,
                            const std::filesystem::path& file, const std::filesystem::path& home) {
  std::string settings;
  // An empty path wins over `write`; any value besides Written and Unchanged counts as a failed
  // write.
  if (file.empty())
    settings = "wrote no settings file (HOME is not set)";
  else if (write == SettingsWrite::Written)
    settings = "wrote " + shownPath(file, home);
  else if (write == SettingsWrite::Unchanged)
    settings = "left " + shownPath(file, home) + " as it was";
  else
    settings = "could not write " + shownPath(file, home);
  return "No X11 display (" + displayProblem + "): " + settings + " and ended without a window.\n";
}

}  // namespace kvinstaller
