#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvtest {

// One entry as it goes into the archive, field by field, so that a test can write what no
// archiver would: names with NUL bytes or "..", wrong CRCs, unknown methods, encryption flags.
struct ZipEntry {
  std::string name = {};             // raw bytes, written as they are
  std::string data = {};             // written as it is, whatever `method` says
  std::uint32_t mode = 0100644;      // Unix mode, the upper half of the external attributes
  std::uint16_t dosAttributes = 0;   // lower half of the external attributes; 0x10 marks a folder
  std::uint8_t host = 3;             // upper byte of version-made-by: 3 Unix, 0 DOS
  std::uint16_t method = 0;          // recorded compression method; 0 stored
  std::uint16_t flags = 0;           // general-purpose bits; bit 0 says encrypted
  std::uint16_t dosDate = (2024 - 1980) << 9 | 5 << 5 | 17;  // 2024-05-17
  std::uint16_t dosTime = 12 << 11 | 34 << 5 | 56 / 2;       // 12:34:56
  std::optional<std::uint32_t> crc = {};           // recorded CRC-32; that of `data` when unset
  std::optional<std::uint32_t> recordedSize = {};  // recorded unpacked size; that of `data` when unset
};

// Builds a zip archive in memory: local headers with data, central directory, end record.
class ZipWriter {
 public:
  ZipWriter& add(ZipEntry entry);
  // A Unix file entry, stored.
  ZipWriter& file(std::string name, std::string data, std::uint32_t mode = 0100644);
  // A Unix folder entry ("name" should end in "/"), stored with no data.
  ZipWriter& folder(std::string name, std::uint32_t mode = 040755);
  // A Unix symbolic-link entry; the link's target is its data.
  ZipWriter& symlink(std::string name, std::string target);

  std::string bytes() const;
  void write(const std::filesystem::path& path) const;

 private:
  std::vector<ZipEntry> entries_;
};

std::uint32_t crc32(std::string_view data);

}  // namespace kvtest
