#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvinstaller {

// One unit of work for the install job; the job only reads it.
struct InstallItem {
  // File name of the payload archive, such as "vst3.zip". Its stem names the item's subfolder
  // of the staging folder.
  std::string payloadName;
  std::filesystem::path archive;
  // With a bundle: the bundle's final path. Without: the folder the archive is unpacked into.
  std::filesystem::path destination;
  // Name of the bundle at the top of the archive ("Cindervale.vst3"). Non-empty: the bundle is
  // staged and moved into place by the install script. Empty: the archive is unpacked straight
  // into `destination`.
  std::string bundleName;
  // Paths relative to `destination` that the unpacking never writes where anything stands: the
  // archive's file lands there only where nothing does (items without a bundle only).
  std::vector<std::filesystem::path> preserve;
};

enum class InstallStatus : std::int32_t {
  Succeeded = 0,
  Failed = 2,
};

struct InstallResult {
  InstallStatus status = InstallStatus::Succeeded;
  // Shown to the user unchanged. A success has none, or a note on what the job could not tidy
  // up (an old copy that could not be removed).
  std::string message;
};

// Installs `items` for the current user: all items with a bundle first, through one generated
// script run by /bin/sh, then the others, each in list order. `onStart`, when set, is called
// once, on the calling thread, just before the user's folders are first changed; never when the
// job fails before that. Blocks until the job has ended; the first failure ends it, and what
// was done before stays done. A bundle replaces the old one only once it is whole beside it, and
// a preserved path where anything stands is never written; a run that was killed is made good by
// the next one. No staging folder outlives the call.
// One job at a time per user and product: the job holds a lock in the product's folder from
// before its first change to its end (its script holds it too, and keeps it should the caller
// die first); a job that finds it taken fails at once, changing nothing and calling no onStart.
InstallResult runInstall(const std::vector<InstallItem>& items, const std::function<void()>& onStart);

}  // namespace kvinstaller
