/*
 * Builds the per-user folders from HOME, each step returning an empty path when the step before it
 * did, so an unset or empty HOME gives empty everywhere.
 */
#include "engine/kv_Paths.h"

#include <cstdlib>

namespace kvclap {

std::filesystem::path homeFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return {};
  return home;
}

std::filesystem::path productRoot(const std::string& name) {
  std::filesystem::path home = homeFolder();
  // Without this check, an empty home would give the relative path "Music/Kelvane/name".
  if (home.empty())
    return {};
  return home / "Music" / "Kelvane" / name;
}

std::filesystem::path presetRoot(const std::string& name) {
  std::filesystem::path product = productRoot(name);
  if (product.empty())
    return {};
  return product / "Presets";
}

}  // namespace kvclap
