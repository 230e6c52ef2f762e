#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvinstaller {

// The destination settings that all of the maker's installers share, in one small file. The
// reader is lenient (a scan for key="value" pairs); the writer produces one fixed layout that
// the other installers read. A plain value: copy it freely. Interface thread only.
class PluginKeeperSettings {
 public:
  // HOME / "Music" / "Kelvane" / "PluginKeeperSettings.txt"; empty without HOME.
  static std::filesystem::path defaultFile();

  // Remembers `path` as the file to save, drops all entries and reads the file. False when it
  // cannot be read (anything but a regular file counts as unreadable, so a FIFO never blocks)
  // or holds nothing usable; the root name then stays as it was.
  bool load(const std::filesystem::path& path);

  // The key's value, or "" when absent (an absent key and an empty value look alike).
  std::string get(const std::string& key) const;
  // Replaces the key's value in place, or appends the pair. Writes nothing to disk.
  void set(const std::string& key, const std::string& value);

  // Writes the file through a temporary file in its folder that replaces it only once complete
  // and flushed, so a failed write leaves the old file as it was. A symbolic link at the path is
  // kept and the file it points to replaced. Only a regular file the user may write, or nothing,
  // is replaced: a device, FIFO, socket or folder there, or a read-only file, makes the save
  // fail and stays as it was. No lock: the last writer wins. False when the path is empty or
  // the file could not be written. Temporary files that earlier saves, killed before their
  // rename, left in the folder are removed first (not those of a process that still runs).
  // Whatever the reader accepted comes back from the next load as it was set. Writes nothing
  // while the installer runs as root with another user's HOME (engine/HomeFolder.h).
  bool save() const;

 private:
  bool read(std::string_view text);

  std::filesystem::path file;
  std::string rootName = "Plugin_Keeper_Settings";
  std::vector<std::pair<std::string, std::string>> entries;
};

}  // namespace kvinstaller
