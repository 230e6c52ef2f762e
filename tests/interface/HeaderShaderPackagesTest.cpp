// The header background's two embedded shader packages: the container, valid SPIR-V 1.3 for
// Vulkan 1.1, and exactly the declarations the quad relies on, which the code itself confirms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "interface/HeaderBackground.h"
#include "resources/embedded_files.h"
#include "support/TestSupport.h"
#include "toolkit/ShaderPackage.h"

namespace {

using visage::ShaderPackage;
using visage::ShaderStage;

// A shader variable as a package should declare it: its name, its location and its count of float
// components, which the disassembly check maps to a type (for example 4 gives v4float).
struct Declared {
  const char* name;
  std::uint32_t location;
  std::uint32_t components;
};

// What passes from the vertex stage to the fragment stage, by location.
const std::vector<Declared> kInterStage = {
    {"v_coordinates", 0, 2},          {"v_dimensions", 2, 2},   {"v_shader_values", 3, 4}, {"v_position", 5, 2},
    {"v_gradient_texture_pos", 6, 4}, {"v_gradient_pos", 7, 4}, {"v_gradient_pos2", 8, 4},
};

// One embedded package and what it must declare; the lists are compared index by index, so their
// order must be the order the package records.
struct Expected {
  const visage::EmbeddedFile* file;
  ShaderStage stage;
  std::uint32_t blockBinding;
  // The other three members are the same in both stages; only this fourth one differs.
  const char* lastMember;  // at offset 48
  std::vector<Declared> inputs;
  std::vector<Declared> outputs;
};

// The vertex outputs and the fragment inputs are the same list, so the two stages must agree
// location by location; the vertex inputs are not in location order (a_texcoord1 at 6 comes first)
// because they follow the package's own order.
const Expected kPackages[] = {
    {&resources::shaders::vs_header,
     ShaderStage::Vertex,
     0,
     "u_bounds",
     {{"a_texcoord1", 6, 4},
      {"a_position", 0, 2},
      {"a_color0", 1, 4},
      {"a_color1", 2, 4},
      {"a_color2", 3, 4},
      {"a_texcoord0", 5, 4},
      {"a_texcoord2", 7, 4}},
     kInterStage},
    {&resources::shaders::fs_header, ShaderStage::Fragment, 1, "u_time", kInterStage, {{"o_color", 0, 4}}},
};

// Runs the command through the shell and collects its standard output; `status` gets pclose's wait
// status (0 when the command exits with 0), or -1 with empty output when popen itself fails.
std::string commandOutput(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return output;
  }
  // fgets reads at most 4095 characters at a time, so a longer line arrives in several pieces that
  // are appended unchanged.
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  status = pclose(pipe);
  return output;
}

// Records a non-fatal failure with the reader's error; callers skip the package on false, so the
// other package is still checked.
bool read(const visage::EmbeddedFile& file, ShaderPackage& package) {
  std::string error;
  const bool ok = visage::readShaderPackage(std::string_view(file.data, file.size), package, error);
  EXPECT_TRUE(ok) << file.name << ": " << error;
  return ok;
}

// ASSERT_EQ in a void helper returns only from the helper: a size mismatch ends this comparison,
// but the test goes on.
void expectVariables(const std::vector<ShaderPackage::Variable>& actual, const std::vector<Declared>& expected,
                     const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].name, expected[i].name) << what << " " << i;
    EXPECT_EQ(actual[i].location, expected[i].location) << what << " " << expected[i].name;
    EXPECT_EQ(actual[i].components, expected[i].components) << what << " " << expected[i].name;
  }
}

// The header is 8 bytes: magic, format version 1, the stage byte and two zero bytes; the uniform
// block is 64 bytes of four 16-byte members at offsets 0, 16, 32 and 48, so i = 3 gives offset 48.
TEST(HeaderShaderPackages, ContainerAndDeclarationsAreTheQuads) {
  for (const Expected& expected : kPackages) {
    const std::string_view bytes(expected.file->data, expected.file->size);
    // The checks below read bytes 0 to 7, so a shorter file must stop the test here.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), "VSGP") << expected.file->name;
    EXPECT_EQ(bytes[4], 1) << "format version";
    // Both sides are cast to unsigned bytes so that a plain char's sign cannot affect the
    // comparison.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[5]), static_cast<std::uint8_t>(expected.stage));
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[7], 0);

    ShaderPackage package;
    // read() has already reported the failure; the header checks above still ran.
    if (!read(*expected.file, package)) continue;
    const std::string name = expected.file->name;
    EXPECT_EQ(package.stage, expected.stage) << name;
    EXPECT_EQ(package.origin, ShaderPackage::kOriginUpperLeft) << name;
    EXPECT_EQ(std::vector<std::uint32_t>(package.workgroupSize, package.workgroupSize + 3),
              (std::vector<std::uint32_t>{1, 1, 1}))
        << name;

    ASSERT_EQ(package.uniformBlocks.size(), 1u) << name;
    const ShaderPackage::UniformBlock& block = package.uniformBlocks[0];
    EXPECT_EQ(block.binding, expected.blockBinding) << name;
    EXPECT_EQ(block.size, 64u) << name;
    const char* members[] = {"u_radial_gradient", "u_color_mult", "u_alpha_clamp", expected.lastMember};
    ASSERT_EQ(block.members.size(), 4u) << name;
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(block.members[i].name, members[i]) << name;
      EXPECT_EQ(block.members[i].offset, 16 * i) << name << " " << members[i];
      EXPECT_EQ(block.members[i].size, 16u) << name << " " << members[i];
    }
    expectVariables(package.inputs, expected.inputs, name + " inputs");
    expectVariables(package.outputs, expected.outputs, name + " outputs");

    if (expected.stage == ShaderStage::Vertex) {
      EXPECT_TRUE(package.samplers.empty());
      EXPECT_TRUE(package.storageBuffers.empty());
    } else {
      ASSERT_EQ(package.samplers.size(), 1u);
      EXPECT_EQ(package.samplers[0].name, "s_gradient");
      EXPECT_EQ(package.samplers[0].slot, 0u);
      EXPECT_EQ(package.samplers[0].binding, 16u);
      // The effect's own tables: the one resource beyond the quad's own.
      ASSERT_EQ(package.storageBuffers.size(), 1u);
      EXPECT_EQ(package.storageBuffers[0].name, "HeaderTables");
      EXPECT_EQ(package.storageBuffers[0].binding, 2u);
      // The shader's fixed part of the buffer must be exactly the struct the program writes ahead
      // of the tables.
      EXPECT_EQ(package.storageBuffers[0].fixedSize, sizeof(kvinstaller::HeaderBackground::TablesHeader))
          << "the program writes the header the shader reads";
    }
  }
}

// spirv-val accepts each module for Vulkan 1.1, and its disassembly shows the declared version,
// origin, locations, offsets and bindings, so the declarations cannot have drifted from the code.
TEST(HeaderShaderPackages, CodeIsValidAndDeclaresWhatThePackageSays) {
  kvtest::TempDir folder;
  for (const Expected& expected : kPackages) {
    ShaderPackage package;
    if (!read(*expected.file, package)) continue;
    const std::string name = expected.file->name;
    const auto module = folder / (name + ".spv");
    // The code is 32-bit words, so its size times 4 bytes are written as the .spv file in host
    // byte order.
    kvtest::writeFile(module, std::string(reinterpret_cast<const char*>(package.code.data()), package.code.size() * 4));

    int status = 0;
    // The path is single-quoted for the shell, and stderr is merged so that a failing expectation
    // shows spirv-val's complaints.
    const std::string complaints = commandOutput("spirv-val --target-env vulkan1.1 '" + module.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0) << name << ": " << complaints;
    const std::string text = commandOutput("spirv-dis '" + module.string() + "' 2>&1", status);
    ASSERT_EQ(status, 0) << text;

    const auto has = [&](const std::string& line) { return text.find(line) != std::string::npos; };
    // SPIR-V 1.3 is the version that the vulkan1.1 target environment accepts.
    EXPECT_TRUE(has("; Version: 1.3\n")) << name;
    if (expected.stage == ShaderStage::Fragment) {
      EXPECT_TRUE(has("OpExecutionMode %main OriginUpperLeft\n")) << name;
    }
    // Indexed by component count; min clamps counts above 4 so the lookup stays inside the array,
    // and a count of 0 gives an empty type that cannot match.
    const char* types[] = {"", "float", "v2float", "v3float", "v4float"};
    for (const auto& [variables, storage] : {std::pair{&package.inputs, "Input"}, std::pair{&package.outputs, "Output"}}) {
      for (const ShaderPackage::Variable& variable : *variables) {
        EXPECT_TRUE(has("OpDecorate %" + variable.name + " Location " + std::to_string(variable.location) + "\n"))
            << name << ": " << variable.name;
        const std::string type = types[std::min<std::uint32_t>(variable.components, 4)];
        EXPECT_TRUE(has("%" + variable.name + " = OpVariable %_ptr_" + storage + "_" + type + " " + storage + "\n"))
            << name << ": " << variable.name << " of " << variable.components << " components";
      }
    }
    for (const ShaderPackage::UniformBlock& block : package.uniformBlocks) {
      for (std::size_t i = 0; i < block.members.size(); ++i) {
        // For the fourth member this builds "%" plus the block name plus " 3", which is followed
        // by the member's name and by its offset, 48.
        const std::string member = "%" + block.name + " " + std::to_string(i);
        EXPECT_TRUE(has("OpMemberName " + member + " \"" + block.members[i].name + "\"\n")) << name;
        EXPECT_TRUE(has("OpMemberDecorate " + member + " Offset " + std::to_string(block.members[i].offset) + "\n"))
            << name << ": " << block.members[i].name;
      }
    }
    // Each resource's variable, found through its type, and that variable's binding.
    const auto bindingOf = [&](const std::string& variableOfType) {
      // For a line such as "%x = OpVariable %_ptr_Uniform_T Uniform", it steps back to the " = "
      // on that line and then to the '%' that starts the result name, and looks up that name's
      // Binding decoration; it gives -1 if the variable or the decoration is absent.
      const std::size_t at = text.find(variableOfType);
      if (at == std::string::npos) return -1;
      const std::size_t lineStart = text.rfind('%', text.rfind(" = ", at));
      const std::string variable = text.substr(lineStart, text.find(' ', lineStart) - lineStart);
      const std::string decoration = "OpDecorate " + variable + " Binding ";
      const std::size_t binding = text.find(decoration);
      // stoi reads the leading digits and stops at the newline that ends the decoration.
      return binding == std::string::npos ? -1 : std::stoi(text.substr(binding + decoration.size()));
    };
    for (const ShaderPackage::UniformBlock& block : package.uniformBlocks) {
      EXPECT_EQ(bindingOf("OpVariable %_ptr_Uniform_" + block.name + " Uniform\n"), static_cast<int>(block.binding))
          << name << ": " << block.name;
    }
    for (const ShaderPackage::StorageBuffer& buffer : package.storageBuffers) {
      EXPECT_EQ(bindingOf("OpVariable %_ptr_StorageBuffer_" + buffer.name + " StorageBuffer\n"),
                static_cast<int>(buffer.binding))
          << name << ": " << buffer.name;
    }
    // Sampler variables keep their own names in the disassembly, so their binding is matched
    // directly by name.
    for (const ShaderPackage::Sampler& sampler : package.samplers)
      EXPECT_TRUE(has("OpDecorate %" + sampler.name + " Binding " + std::to_string(sampler.binding) + "\n")) << name;
  }
}

}  // namespace
