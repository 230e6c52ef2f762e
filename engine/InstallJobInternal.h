#pragma once

// Pieces of the install job that read or write script text, exposed so that tests can feed
// them texts. Defined in InstallJob.cpp; nothing outside the job and its tests uses them.

#include <string>
#include <string_view>

namespace kvinstaller {

// `text` as one single-quoted word of the POSIX shell; every byte passes unchanged.
std::string shellQuote(std::string_view text);

// True when the script output holds a line that is exactly the success marker and no failure
// marker anywhere.
bool hasSuccessMarker(std::string_view output);

// The message for a script output that lacks the success marker.
std::string describeScriptFailure(std::string_view output);

}  // namespace kvinstaller
