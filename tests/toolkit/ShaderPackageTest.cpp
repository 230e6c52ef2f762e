// Reading the packed shader stages back, and refusing damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "resources/embedded_files.h"
#include "toolkit/ShaderPackage.h"

namespace {

// Copies the embedded fragment stage into a string, so that each case can damage its own copy.
std::string packageBytes() {
  return std::string(resources::shaders::fs_header.data, resources::shaders::fs_header.size);
}

// Reads four bytes at any offset in host byte order; memcpy avoids an unaligned read.
std::uint32_t wordAt(const std::string& bytes, std::size_t at) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + at, 4);
  return word;
}

TEST(ShaderPackage, ReadsThePackedStage) {
  visage::ShaderPackage package;
  std::string error;
  ASSERT_TRUE(visage::readShaderPackage(packageBytes(), package, error)) << error;
  EXPECT_EQ(package.stage, visage::ShaderStage::Fragment);
  ASSERT_FALSE(package.code.empty());
  // The code is the package's tail, byte for byte.
  EXPECT_EQ(std::memcmp(package.code.data(), packageBytes().data() + packageBytes().size() - package.code.size() * 4,
                        package.code.size() * 4),
            0);
  // Preset to 99 so the test can tell that findMember wrote the binding of the block it found the
  // member in.
  std::uint32_t binding = 99;
  const visage::ShaderPackage::Member* time = package.findMember("u_time", &binding);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->offset, 48u);
  EXPECT_EQ(binding, 1u);
  // An unknown name gives null, and the binding pointer can be left out.
  EXPECT_EQ(package.findMember("u_nothing"), nullptr);
}

TEST(ShaderPackage, RefusesDamagedPackages) {
  const std::string good = packageBytes();
  // The code ends the package; its size stands just before it.
  visage::ShaderPackage probe;
  std::string probeError;
  ASSERT_TRUE(visage::readShaderPackage(good, probe, probeError)) << probeError;
  // The code is the tail of the package: with a 1000-byte package and 200 words of code, the code
  // starts at byte 1000 - 800 = 200.
  const std::size_t codeStart = good.size() - probe.code.size() * 4;
  ASSERT_EQ(wordAt(good, codeStart - 4), probe.code.size() * 4);

  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* reason;
  } cases[] = {
      {"another magic", [](std::string& b) { b[0] = 'X'; }, "no package header"},
      {"format version 2", [](std::string& b) { b[4] = 2; }, "format version 2"},
      {"an unknown stage", [](std::string& b) { b[5] = 7; }, "unknown stage 7"},
      {"a byte after the stage set", [](std::string& b) { b[7] = 1; }, "not zero"},
      {"cut before its end", [](std::string& b) { b.resize(b.size() - 4); }, "the code runs past the end"},
      {"cut inside the declarations", [](std::string& b) { b.resize(40); }, ""},
      {"cut to its header", [](std::string& b) { b.resize(8); }, "ends in the middle of a field"},
      {"a byte after the code", [](std::string& b) { b.push_back('\0'); }, "bytes follow the code"},
      {"code of an odd size",
       [&](std::string& b) {
         // One less than the real code size, for example 799 for 800 bytes, which is not a
         // multiple of four.
         const std::uint32_t odd = static_cast<std::uint32_t>(b.size() - codeStart) - 1;
         std::memcpy(b.data() + codeStart - 4, &odd, 4);
       },
       "not a whole number of words"},
      {"code that is not SPIR-V", [&](std::string& b) { b[codeStart] = 0; }, "the code is not SPIR-V"},
      {"an absurd count of blocks",
       [](std::string& b) {
         // Overwrites the word at byte 24, where the uniform block count stands, with 2^30.
         const std::uint32_t many = 1u << 30;
         std::memcpy(b.data() + 24, &many, 4);
       },
       "too many uniform blocks"},
      {"an empty file", [](std::string& b) { b.clear(); }, "no package header"},
  };
  for (const auto& row : cases) {
    // Every case damages a fresh copy of the good package, so one damage never carries over to the
    // next.
    std::string bytes = good;
    row.damage(bytes);
    visage::ShaderPackage package;
    // Preset so that a reader which fails without writing any message would fail the prefix check.
    std::string error = "untouched";
    EXPECT_FALSE(visage::readShaderPackage(bytes, package, error)) << row.what;
    EXPECT_EQ(error.rfind("Not a usable shader package: ", 0), 0u) << row.what << ": " << error;
    // The empty reason of the "cut inside the declarations" case matches any message, so that case
    // checks only the refusal and the prefix.
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.what << ": " << error;
  }
}

}  // namespace
