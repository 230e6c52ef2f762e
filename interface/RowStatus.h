#pragma once

#include <string>

#include "engine/Formats.h"

namespace kvinstaller {

// A row's status text for a probe: "Not installed"; "v<version> installed", with " Demo " in
// place of the blank for a demo build and "needs update" in place of "installed" for an older
// one; or "installed" alone when no version could be read.
std::string rowStatusText(const FormatProbe& probe);

}  // namespace kvinstaller
