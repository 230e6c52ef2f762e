#pragma once

#include <functional>
#include <vector>

#include "engine/InstallJob.h"

namespace kvinstaller {

// runInstall for the install worker, which has nobody to hand an exception to: nothing thrown
// escapes, it becomes a failure "The install failed: " plus what was thrown. Items whose
// destination is empty or relative (no usable HOME) fail the whole job before anything is
// changed, with "Could not find your home folder."; `onStart` is then never called.
InstallResult runGuardedInstall(const std::vector<InstallItem>& items, const std::function<void()>& onStart);

}  // namespace kvinstaller
