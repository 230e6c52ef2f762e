#pragma once

#include <filesystem>
#include <string>

namespace kvinstaller {

// What a start did to the shared settings file.
enum class SettingsWrite {
  Unchanged,  // read, and complete as it was
  Written,    // created, or completed with the missing defaults
  Failed,     // it needed writing, and the write failed (or there was no file to write: no HOME)
};

// The one line a start without a display prints on the error output, so that nobody is left
// wondering why no window appeared: why there is no display (`displayProblem`, as the toolkit
// says it), what happened to the settings file at `file` (empty without HOME) and that the
// program ended. A file under `home` is named from "~", as in
// "No X11 display (DISPLAY is not set): wrote ~/Music/Kelvane/PluginKeeperSettings.txt and ended
// without a window." Ends with a line feed.
std::string noDisplayNotice(const std::string& displayProblem, SettingsWrite write,
                            const std::filesystem::path& file, const std::filesystem::path& home);

}  // namespace kvinstaller
