/*
 * Parses one packed shader stage into a ShaderPackage. The parser checks the eight header bytes
 * directly, then hands the rest to Reader, which walks little-endian u32 fields and padded names
 * front to back. Reader records only the first failure and answers every later read with zero or
 * empty, so parsing runs on to the end and checks the failure once. readRecords and readVariables
 * fill the name-and-two-number lists. findMember later searches the parsed uniform blocks.
 */
#include "toolkit/ShaderPackage.h"

#include <cstring>
#include <utility>

namespace visage {
namespace {

constexpr std::uint32_t kSpirvMagic = 0x07230203;
// Far more than any shader declares; keeps a damaged count from asking for gigabytes.
constexpr std::uint32_t kMaxEntries = 256;

// Reads fields front to back; the first field that does not fit, or does not hold what the
// format allows, stops the reading with a reason.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool failed() const { return !reason_.empty(); }
  const std::string& reason() const { return reason_; }
  bool atEnd() const { return at_ == bytes_.size(); }

  void fail(std::string reason) {
    // Only the first reason is kept, so the error names the field where reading first went wrong
    // rather than a later consequence of it.
    if (!failed()) reason_ = std::move(reason);
  }

  std::uint32_t u32() {
    // at_ never passes bytes_.size(), so this subtraction cannot wrap, whereas at_ + 4 compared
    // with the size could.
    if (failed() || bytes_.size() - at_ < 4) {
      fail("it ends in the middle of a field");
      return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
    at_ += 4;
    // Assembled byte by byte, so the value does not depend on the host's byte order: bytes 01 02
    // 03 04 give 0x04030201.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }

  std::uint32_t count(const char* what) {
    const std::uint32_t n = u32();
    if (n > kMaxEntries) fail(std::string("too many ") + what);
    // A failed count reads as 0, so callers' loops over it run zero times.
    return failed() ? 0 : n;
  }

  std::string name() {
    const std::uint32_t length = u32();
    // The length is rounded up to whole words: length 5 gives 8, and 0 gives 0.
    const std::size_t padded = (static_cast<std::size_t>(length) + 3) / 4 * 4;
    if (failed() || length > 1024 || bytes_.size() - at_ < padded) {
      fail("a name runs past the end");
      return {};
    }
    // Only `length` bytes become the name; the zero padding is skipped by advancing over `padded`.
    std::string text(bytes_.substr(at_, length));
    at_ += padded;
    return text;
  }

  std::string_view rest(std::size_t size) {
    if (failed() || bytes_.size() - at_ < size) {
      fail("the code runs past the end");
      return {};
    }
    const std::string_view part = bytes_.substr(at_, size);
    at_ += size;
    return part;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::string reason_;
};

// A list of records of a name and two numbers: samplers, storage buffers, stage variables.
template <typename Record>
void readRecords(Reader& reader, std::vector<Record>& out, const char* what, std::uint32_t Record::*first,
                 std::uint32_t Record::*second) {
  const std::uint32_t n = reader.count(what);
  // The loop stops at the first failure, but the record read on that pass is still pushed; the
  // caller discards the package on failure anyway.
  for (std::uint32_t i = 0; i < n && !reader.failed(); ++i) {
    Record record;
    record.name = reader.name();
    record.*first = reader.u32();
    record.*second = reader.u32();
    out.push_back(std::move(record));
  }
}

void readVariables(Reader& reader, std::vector<ShaderPackage::Variable>& out, const char* what) {
  readRecords(reader, out, what, &ShaderPackage::Variable::location, &ShaderPackage::Variable::components);
  for (const ShaderPackage::Variable& variable : out) {
    if (variable.components < 1 || variable.components > 4)
      reader.fail(std::string("an odd number of components in ") + what);
  }
}

}  // namespace

const ShaderPackage::Member* ShaderPackage::findMember(std::string_view name, std::uint32_t* binding) const {
  for (const UniformBlock& block : uniformBlocks) {
    for (const Member& member : block.members) {
      if (member.name != name) continue;
      // Blocks and members are searched in order, so the first match wins if a name repeats.
      if (binding) *binding = block.binding;
      return &member;
    }
  }
  return nullptr;
}

bool readShaderPackage(std::string_view bytes, ShaderPackage& package, std::string& error) {
  const auto failWith = [&](const std::string& reason) {
    error = "Not a usable shader package: " + reason;
    return false;
  };
  if (bytes.size() < 8 || bytes.substr(0, 4) != "VSGP") return failWith("no package header");
  const auto header = reinterpret_cast<const unsigned char*>(bytes.data());
  if (header[4] != ShaderPackage::kFormatVersion) return failWith("format version " + std::to_string(header[4]));
  if (header[5] > static_cast<unsigned char>(ShaderStage::Compute)) return failWith("unknown stage " + std::to_string(header[5]));
  if (header[6] != 0 || header[7] != 0) return failWith("the bytes after the stage are not zero");

  package = ShaderPackage{};
  package.stage = static_cast<ShaderStage>(header[5]);
  // Reader offsets count from byte 8, where the origin field starts.
  Reader reader(bytes.substr(8));
  package.origin = reader.u32();
  for (std::uint32_t& size : package.workgroupSize) size = reader.u32();

  const std::uint32_t blocks = reader.count("uniform blocks");
  for (std::uint32_t i = 0; i < blocks && !reader.failed(); ++i) {
    ShaderPackage::UniformBlock block;
    block.name = reader.name();
    block.binding = reader.u32();
    block.size = reader.u32();
    const std::uint32_t members = reader.count("block members");
    for (std::uint32_t m = 0; m < members && !reader.failed(); ++m) {
      ShaderPackage::Member member;
      member.name = reader.name();
      member.offset = reader.u32();
      member.size = reader.u32();
      // Written so nothing overflows: the first test makes block.size - member.offset safe. Block
      // size 16, offset 12, size 8: 8 > 4, so the member is rejected.
      if (member.offset > block.size || member.size > block.size - member.offset) reader.fail("a member outside its block");
      block.members.push_back(std::move(member));
    }
    package.uniformBlocks.push_back(std::move(block));
  }
  readRecords(reader, package.samplers, "samplers", &ShaderPackage::Sampler::slot, &ShaderPackage::Sampler::binding);
  readRecords(reader, package.storageBuffers, "storage buffers", &ShaderPackage::StorageBuffer::binding,
              &ShaderPackage::StorageBuffer::fixedSize);
  readVariables(reader, package.inputs, "inputs");
  readVariables(reader, package.outputs, "outputs");

  const std::uint32_t codeSize = reader.u32();
  // At least 20 bytes (five words) ensures that code[0], read below, exists.
  if (!reader.failed() && (codeSize % 4 != 0 || codeSize < 20)) reader.fail("the code is not a whole number of words");
  const std::string_view code = reader.rest(codeSize);
  // The code must be the last field, so any trailing byte rejects the package.
  if (!reader.failed() && !reader.atEnd()) reader.fail("bytes follow the code");
  if (reader.failed()) return failWith(reader.reason());

  package.code.resize(code.size() / 4);
  // Copying into the word vector gives the code aligned storage, which the string_view's bytes
  // need not have.
  std::memcpy(package.code.data(), code.data(), code.size());
  if (package.code[0] != kSpirvMagic) return failWith("the code is not SPIR-V");
  return true;
}

}  // namespace visage
