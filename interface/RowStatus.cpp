/*
 * Builds a row's status text from a format probe's installed, version, demo and update fields.
 */
#include "interface/RowStatus.h"

namespace kvinstaller {

std::string rowStatusText(const FormatProbe& probe) {
  if (!probe.installed)
    return "Not installed";
  std::string text;
  if (!probe.version.empty())
    text = "v" + probe.version + (probe.isDemo ? " Demo " : " ");
  text += probe.needsUpdate ? "needs update" : "installed";
  return text;
}

}  // namespace kvinstaller
