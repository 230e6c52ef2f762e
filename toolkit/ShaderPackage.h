#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace visage {

// One shader stage as the build packs it (cmake/pack_shader.py): what the stage declares, then
// its SPIR-V code. Layout, all integers little-endian, every field on a 4-byte boundary:
//
//    0  "VSGP"
//    4  u8 format version (1)
//    5  u8 stage (0 vertex, 1 fragment, 2 compute)
//    6  two zero bytes
//    8  u32 origin of the fragment coordinates (0 upper left, 1 lower left)
//   12  u32 workgroup size x, y, z
//   24  uniform blocks: u32 count, each: name, u32 binding, u32 size, u32 member count,
//         each member: name, u32 offset, u32 size
//       samplers: u32 count, each: name, u32 slot, u32 binding
//       storage buffers: u32 count, each: name, u32 binding, u32 size of the fixed part
//       inputs: u32 count, each: name, u32 location, u32 components (vertex inputs in the
//         order the quad's vertex data is laid out, the others by location)
//       outputs: u32 count, each: name, u32 location, u32 components
//       code: u32 size in bytes (a multiple of 4), the SPIR-V words; nothing follows
//   name: u32 length, the bytes, zero bytes up to the next 4-byte boundary
enum class ShaderStage : std::uint8_t { Vertex = 0, Fragment = 1, Compute = 2 };

struct ShaderPackage {
  struct Member {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct UniformBlock {
    std::string name;
    std::uint32_t binding = 0;
    std::uint32_t size = 0;
    std::vector<Member> members;
  };
  struct Sampler {
    std::string name;
    std::uint32_t slot = 0;
    std::uint32_t binding = 0;
  };
  struct StorageBuffer {
    std::string name;
    std::uint32_t binding = 0;
    std::uint32_t fixedSize = 0;
  };
  struct Variable {
    std::string name;
    std::uint32_t location = 0;
    std::uint32_t components = 0;
  };

  static constexpr std::uint8_t kFormatVersion = 1;
  static constexpr std::uint32_t kOriginUpperLeft = 0;

  ShaderStage stage = ShaderStage::Vertex;
  std::uint32_t origin = kOriginUpperLeft;
  std::uint32_t workgroupSize[3] = {1, 1, 1};
  std::vector<UniformBlock> uniformBlocks;
  std::vector<Sampler> samplers;
  std::vector<StorageBuffer> storageBuffers;
  std::vector<Variable> inputs;
  std::vector<Variable> outputs;
  std::vector<std::uint32_t> code;

  // The member called `name` of any uniform block, or null.
  const Member* findMember(std::string_view name, std::uint32_t* binding = nullptr) const;
};

// Reads a package. On failure returns false and sets `error` to "<prefix>: <what is wrong>";
// `package` is then unspecified.
bool readShaderPackage(std::string_view bytes, ShaderPackage& package, std::string& error);

}  // namespace visage
