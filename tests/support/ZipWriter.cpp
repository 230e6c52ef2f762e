/*
 * Serialises ZipEntry records into zip bytes exactly as given. bytes() appends each entry's local
 * header and data to one string while building its central-directory record in a second. It then
 * appends that directory and an end record pointing back to it. Recorded CRC and size come from
 * the entry when set, so tests can make them disagree with the data. Nothing is compressed, and
 * every integer is written little-endian.
 */
#include "support/ZipWriter.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace kvtest {
namespace {

// Zip integers are little-endian, so the low byte goes first; put32 writes its low half, then its
// high half.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// Written both as the version needed to extract and as the low byte of version made by.
constexpr std::uint16_t kVersion = 20;

}  // namespace

std::uint32_t crc32(std::string_view data) {
  // The lookup table for reflected CRC-32 with polynomial 0xedb88320 is built once, on the first
  // call, by the static initialiser.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  // Starts at all ones and inverts at the end, so the empty string gives 0xffffffff ^ 0xffffffff =
  // 0.
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : data)
    crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

ZipWriter& ZipWriter::add(ZipEntry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

ZipWriter& ZipWriter::file(std::string name, std::string data, std::uint32_t mode) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.mode = mode;
  return add(std::move(entry));
}

ZipWriter& ZipWriter::folder(std::string name, std::uint32_t mode) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.mode = mode;
  return add(std::move(entry));
}

ZipWriter& ZipWriter::symlink(std::string name, std::string target) {
  // 0120777 in octal is the symbolic-link type bits with every permission set.
  return file(std::move(name), std::move(target), 0120777);
}

std::string ZipWriter::bytes() const {
  std::string out;
  std::string central;
  for (const ZipEntry& entry : entries_) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = entry.crc.value_or(crc32(entry.data));
    const std::uint32_t stored = static_cast<std::uint32_t>(entry.data.size());
    // Only the uncompressed-size field takes recordedSize; the compressed-size field always holds
    // the true data length, so a reader can still step to the next header.
    const std::uint32_t size = entry.recordedSize.value_or(stored);
    const std::uint16_t nameSize = static_cast<std::uint16_t>(entry.name.size());

    put32(out, 0x04034b50);
    put16(out, kVersion);
    put16(out, entry.flags);
    put16(out, entry.method);
    put16(out, entry.dosTime);
    put16(out, entry.dosDate);
    put32(out, crc);
    put32(out, stored);
    put32(out, size);
    put16(out, nameSize);
    put16(out, 0);  // extra field
    out += entry.name;
    out += entry.data;

    put32(central, 0x02014b50);
    // Version made by puts host in the high byte and kVersion in the low; host 3 gives 0x0314.
    put16(central, static_cast<std::uint16_t>(entry.host << 8 | kVersion));
    put16(central, kVersion);
    put16(central, entry.flags);
    put16(central, entry.method);
    put16(central, entry.dosTime);
    put16(central, entry.dosDate);
    put32(central, crc);
    put32(central, stored);
    put32(central, size);
    put16(central, nameSize);
    put16(central, 0);  // extra field
    put16(central, 0);  // comment
    put16(central, 0);  // disk number
    put16(central, 0);  // internal attributes
    // The mode fills the upper 16 bits: 0100644 is 0x81A4, so a plain file with no DOS attributes
    // gives 0x81A40000.
    put32(central, entry.mode << 16 | entry.dosAttributes);
    put32(central, offset);
    central += entry.name;
  }
  // The directory begins right after the last entry's data; both counts are the entry count
  // because there is one disk.
  const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk with the central directory
  put16(out, static_cast<std::uint16_t>(entries_.size()));
  put16(out, static_cast<std::uint16_t>(entries_.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);  // comment
  return out;
}

void ZipWriter::write(const std::filesystem::path& path) const {
  // A file that cannot be opened leaves the stream failed, so the flush check throws in that case
  // too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string data = bytes();
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out.flush())
    throw std::runtime_error("could not write " + path.string());
}

}  // namespace kvtest
