#pragma once

// A small client of the XDG desktop portal's file chooser, enough to let the user pick one folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace kvinstaller::platform {

// Shows the desktop's folder dialog titled `title`, opening at `start` (empty: the dialog's own
// default place), and waits without a time limit until it closes. Talks over a private session-bus
// connection of its own, so a bus that goes away ends the wait and never the process.
// `stop` (-1: none) is a descriptor that turns readable when the program is asked to stop: the
// wait then ends at once and the dialog is closed (nothing is read from `stop`).
// Returns the chosen folder; returns an empty path and replaces `error` with
// "Folder dialog: <reason>" when none was chosen: cancelled, stopped, no bus, no portal or a
// portal too old for folders, an error reply, the bus or the portal gone while waiting, an
// unusable answer. Blocks the calling thread while the dialog is open.
std::filesystem::path pickFolderWithPortal(const std::string& title, const std::filesystem::path& start, int stop,
                                           std::string& error);

// The local path that a "file://" URI names, percent-decoded; empty unless the URI is a plain local
// one: scheme "file", host empty or "localhost", no query or fragment, every escape two hex digits,
// and no escape that decodes to a NUL byte.
std::filesystem::path pathFromFileUri(std::string_view uri);

}  // namespace kvinstaller::platform
