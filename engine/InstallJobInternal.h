#pragma once

// Pieces of the install job that read the script's output, exposed so that tests can feed
// them texts. Defined in InstallJob.cpp; nothing outside the job and its tests uses them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvinstaller {

// True when the script output holds a line that is exactly the success marker and no failure
// marker anywhere.
bool hasSuccessMarker(std::string_view output);

// The message for a script output that lacks the success marker. A failure line carries the
// number of the path that failed in `places`, the list that the job kept while writing the
// script; an output without one, or with a number that is not in the list, is shown whole.
std::string describeScriptFailure(std::string_view output, const std::vector<std::filesystem::path>& places);

}  // namespace kvinstaller
