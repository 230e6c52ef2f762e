#pragma once

#include <string>
#include <vector>

#include "engine/InstallJob.h"
#include "platform/UniqueFd.h"

namespace kvinstaller {

// One install of a user's product at a time. The lock is a file in the product's own folder
// (HOME/Music/Kelvane/<product>), so that every installer run for this user finds the same one
// whatever its destination settings; the product is named by its bundles ("Cindervale.vst3"),
// and a list without bundles by the folder its presets go into, which lies in the product's
// folder. The folder and the file are made when missing.
//
// Returns the held lock, never waiting for it. On failure the result owns nothing and `error`
// holds the job's message: "Another install of <product> is running." when someone holds it,
// "Could not find your home folder." without a usable HOME, "Could not lock <path>: <reason>"
// when the lock file cannot be made or opened (a link or a folder in its place is refused, never
// followed or passed over). `items` must not be empty.
platform::UniqueFd lockProduct(const std::vector<InstallItem>& items, std::string& error);

}  // namespace kvinstaller
