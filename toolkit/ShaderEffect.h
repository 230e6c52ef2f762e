#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace visage {

// What a shader quad hands its effect for one frame: the whole quad in physical pixels and the
// window time in seconds.
struct ShaderContext {
  int width;
  int height;
  float time;
};

// A per-pixel effect that a shader quad runs on the CPU. prepare() is called once per frame on the
// interface thread before any row; renderRow() may then run on any thread, for several rows at
// once, so it must only read what prepare() built. A cropped quad is never asked for the rows or
// columns that are not visible.
class ShaderEffect {
 public:
  virtual ~ShaderEffect() = default;

  virtual void prepare(const ShaderContext& /*context*/) {}
  // Writes opaque premultiplied ARGB32 (0xFFRRGGBB) for pixels [x0, x1) of row y into
  // out[0 .. x1 - x0).
  virtual void renderRow(const ShaderContext& context, int y, int x0, int x1, std::uint32_t* out) const = 0;

  // When the quad draws through shader packages instead: the bytes of the fragment stage's
  // storage buffer for the context last prepared, valid until the next prepare(). Empty when the
  // packages read none.
  virtual std::span<const std::byte> shaderData() const { return {}; }

  // Which bytes of shaderData() change when: the first `frameBytes` at any prepare(), the others
  // only when `revision` changes. By default any byte may change at any time.
  struct ShaderDataChanges {
    std::size_t frameBytes = SIZE_MAX;
    std::uint64_t revision = 0;
  };
  virtual ShaderDataChanges shaderDataChanges() const { return {}; }
};

}  // namespace visage
