#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvinstaller {

// One thing the installer can put on disk.
struct Format {
  std::string name;                      // row label, settings row name, folder dialog title
  std::string archiveName;               // zip archive in the payload folder
  std::string extension;                 // with its dot; empty for the presets
  std::string settingsKey;               // destination key in the shared settings file
  std::filesystem::path defaultFolder;   // used when the settings file has no value
};

// What is installed for one format at one destination.
struct FormatProbe {
  bool installed = false;
  std::string version;        // "-demo" removed; empty when no version could be read
  bool isDemo = false;
  bool needsUpdate = false;   // older than the version the installer carries

  friend bool operator==(const FormatProbe&, const FormatProbe&) = default;
};

// VST3, CLAP and Presets, in that order, built afresh from HOME on each call.
std::vector<Format> platformFormats();

// Reads what is installed at `where`, the path of the format's bundle. Never fails: every
// problem reads as not installed or as no version.
FormatProbe probeFormat(const Format& format, const std::filesystem::path& where,
                        const std::string& carried);

// -1 when `a` is older than `b`, 0 when equal, 1 when newer. Compares dotted components as
// numbers made of their digits alone; a missing component counts as 0.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace kvinstaller
