/*
 * Fills a slot's mapped uniform and vertex memory for one frame, matching by name and location
 * against what the shader packages declare. Each declared uniform block gets its own zeroed
 * kUniformStride region, vertex stage blocks before fragment ones. Any member whose name matches a
 * known value is copied at the member's offset. Vertices are written as four corners, each input
 * at the offset QuadPipeline worked out, so QuadPipeline::make must have run first.
 */
#include "toolkit/QuadInputs.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace visage {

void writeQuadUniforms(const QuadPipeline& pipeline, void* mapped, const GpuQuadRenderer::Frame& frame) {
  const float targetWidth = static_cast<float>(frame.visible.width());
  const float targetHeight = static_cast<float>(frame.visible.height());
  struct Value {
    const char* name;
    std::array<float, 4> value;
  };
  // u_bounds maps quad pixels to clip space: visible x from 100 to 300 gives scale 2/200 = 0.01
  // and offset -1 - 200/200 = -2, so pixel 100 lands on -1 and pixel 300 on +1.
  const Value values[] = {
      {"u_radial_gradient", {0.0f, 0.0f, 0.0f, 0.0f}},
      {"u_color_mult", {1.0f, 1.0f, 1.0f, 1.0f}},
      {"u_alpha_clamp", {0.0f, 0.0f, 0.0f, 0.0f}},
      // Pixels of the quad to clip space, with the visible part filling the target.
      {"u_bounds",
       {2.0f / targetWidth, 2.0f / targetHeight, -1.0f - 2.0f * static_cast<float>(frame.visible.x0) / targetWidth,
        -1.0f - 2.0f * static_cast<float>(frame.visible.y0) / targetHeight}},
      {"u_time", {frame.time, frame.time, frame.time, frame.time}},
  };
  auto* bytes = static_cast<unsigned char*>(mapped);
  std::size_t offset = 0;
  for (const ShaderPackage* package : {&pipeline.vertexPackage, &pipeline.fragmentPackage}) {
    for (const auto& block : package->uniformBlocks) {
      // Zeroed first, so members the quad does not know, and any padding, read as 0.
      std::memset(bytes + offset, 0, kUniformStride);
      for (const auto& member : block.members) {
        for (const Value& value : values) {
          // A member larger than the 16 bytes of a value is left at zero rather than copied past
          // the array.
          if (member.name == value.name && member.size <= sizeof(value.value))
            std::memcpy(bytes + offset + member.offset, value.value.data(), member.size);
        }
      }
      offset += kUniformStride;
    }
  }
}

void writeQuadVertices(const QuadPipeline& pipeline, void* mapped, const GpuQuadRenderer::Frame& frame) {
  const float width = static_cast<float>(frame.width);
  const float height = static_cast<float>(frame.height);
  auto* bytes = static_cast<unsigned char*>(mapped);
  for (int corner = 0; corner < 4; ++corner) {
    // Bit 0 picks right and bit 1 picks bottom: corners 0 to 3 are top-left, top-right,
    // bottom-left, bottom-right, which is the order a triangle strip needs.
    const float right = static_cast<float>(corner & 1);
    const float bottom = static_cast<float>(corner >> 1);
    std::array<std::array<float, 4>, kInputLocations> values{};
    values[kPosition] = {right * width, bottom * height, 0.0f, 0.0f};
    // The gradient: the middle of the one texel, from and to the same point.
    values[kColor0] = {0.5f, 0.5f, 0.5f, 0.0f};
    // The first two components run from -1 to 1 across the whole quad; the last two carry the
    // quad's size in pixels.
    values[kTexcoord0] = {2.0f * right - 1.0f, 2.0f * bottom - 1.0f, width, height};
    // The visible rectangle in quad pixels, the same at every corner.
    values[kTexcoord1] = {static_cast<float>(frame.visible.x0), static_cast<float>(frame.visible.y0),
                          static_cast<float>(frame.visible.x1), static_cast<float>(frame.visible.y1)};
    for (std::size_t i = 0; i < pipeline.vertexPackage.inputs.size(); ++i) {
      const ShaderPackage::Variable& input = pipeline.vertexPackage.inputs[i];
      // Copies only the components the input declares, so a two-component input takes x and y.
      std::memcpy(bytes + corner * pipeline.vertexStride + pipeline.vertexOffsets[i], values[input.location].data(),
                  input.components * sizeof(float));
    }
  }
}

}  // namespace visage
