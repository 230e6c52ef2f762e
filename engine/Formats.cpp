#include "engine/Formats.h"

#include <cstdint>
#include <system_error>

#include "engine/kv_Paths.h"
#include "platform/Platform.h"

namespace kvinstaller {
namespace {

constexpr std::string_view kDemoSuffix = "-demo";

// The number of the component that starts at `position`, which is then moved past the
// component and its dot. Non-digits are skipped. Unsigned arithmetic so that an overlong
// component wraps instead of overflowing; the caller compares the wrapped value as signed.
std::uint64_t readComponent(std::string_view text, std::size_t& position) {
  std::uint64_t number = 0;
  while (position < text.size() && text[position] != '.') {
    char c = text[position++];
    if (c >= '0' && c <= '9')
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (position < text.size())
    ++position;
  return number;
}

}  // namespace

std::vector<Format> platformFormats() {
  std::filesystem::path home = kvclap::homeFolder();
  return {
      {"VST3", "vst3.zip", ".vst3", "VST3_Path", home / ".vst3"},
      {"CLAP", "clap.zip", ".clap", "CLAP_Path", home / ".clap"},
      {"Presets", "presets.zip", "", "", {}},
  };
}

// The format row is not consulted: the bundle on disk tells CLAP from VST3 by its kind.
FormatProbe probeFormat(const Format& /*format*/, const std::filesystem::path& where,
                        const std::string& carried) {
  FormatProbe probe;
  std::error_code code;
  std::filesystem::file_status status = std::filesystem::status(where, code);
  if (code || !std::filesystem::exists(status))
    return probe;
  probe.installed = true;

  probe.version = platform::bundleVersion(where);
  if (probe.version.size() > kDemoSuffix.size() && probe.version.ends_with(kDemoSuffix)) {
    probe.version.resize(probe.version.size() - kDemoSuffix.size());
    probe.isDemo = true;
  }
  if (!probe.version.empty())
    probe.needsUpdate = compareVersions(probe.version, carried) < 0;
  return probe;
}

int compareVersions(std::string_view a, std::string_view b) {
  std::size_t positionA = 0;
  std::size_t positionB = 0;
  while (positionA < a.size() || positionB < b.size()) {
    auto numberA = static_cast<std::int64_t>(readComponent(a, positionA));
    auto numberB = static_cast<std::int64_t>(readComponent(b, positionB));
    if (numberA != numberB)
      return numberA > numberB ? 1 : -1;
  }
  return 0;
}

}  // namespace kvinstaller
