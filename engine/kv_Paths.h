#pragma once

#include <filesystem>
#include <string>

// The maker's per-user folder scheme. Every call reads HOME again; nothing is created, tested
// or cached.
namespace kvclap {

// HOME as a path, used unchanged (a relative value stays relative); empty when HOME is unset
// or empty.
std::filesystem::path homeFolder();

// HOME / "Music" / "Kelvane" / name; empty without HOME.
std::filesystem::path productRoot(const std::string& name);

// productRoot(name) / "Presets"; empty without HOME.
std::filesystem::path presetRoot(const std::string& name);

}  // namespace kvclap
