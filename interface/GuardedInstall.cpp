#include "interface/GuardedInstall.h"

#include <exception>
#include <string>

namespace kvinstaller {
namespace {

// Without HOME the default folders are relative (".vst3"), which would install into whatever
// folder the program was started from.
bool hasUsableDestination(const InstallItem& item) {
  return !item.destination.empty() && item.destination.is_absolute();
}

}  // namespace

InstallResult runGuardedInstall(const std::vector<InstallItem>& items, const std::function<void()>& onStart) {
  InstallResult result;
  result.status = InstallStatus::Failed;
  try {
    for (const InstallItem& item : items) {
      if (!hasUsableDestination(item)) {
        result.message = "Could not find your home folder.";
        return result;
      }
    }
    return runInstall(items, onStart);
  } catch (const std::exception& thrown) {
    try {
      result.message = std::string("The install failed: ") + thrown.what();
    } catch (...) {
      result.message.clear();
    }
  } catch (...) {
    result.message.clear();
  }
  if (result.message.empty())
    result.message = "The install failed for an unknown reason.";
  return result;
}

}  // namespace kvinstaller
