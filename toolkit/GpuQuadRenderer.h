#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "toolkit/EmbeddedFile.h"
#include "toolkit/Rect.h"
#include "toolkit/VulkanDevice.h"

namespace visage {

// A quad drawn offscreen by two shader packages on a Vulkan device into a BGRA8 image (the byte
// order of premultiplied ARGB32 in memory) and read back. Frames are finished a frame or so after
// they are submitted; the caller never waits for the device. After any failing call (a device
// lost included) the renderer is unusable for good. One thread at a time.
class GpuQuadRenderer {
 public:
  struct Frame {
    int width = 0;   // the whole quad, pixels
    int height = 0;
    IntRect visible;  // the part to draw, in the quad's own pixels
    float time = 0.0f;
    // The fragment stage's storage buffer, when its package declares one. Copied by submit():
    // only its first storageFrameBytes where an earlier frame had the same storageRevision, since
    // the bytes after them are the same in all frames of one revision.
    std::span<const std::byte> storage;
    std::size_t storageFrameBytes = SIZE_MAX;
    std::uint64_t storageRevision = 0;
  };

  // A finished frame: visible.height() rows of visible.width() pixels, `stride` pixels apart.
  struct Image {
    int width = 0;
    int height = 0;
    IntRect visible;
    float time = 0.0f;
    const std::uint32_t* pixels = nullptr;
    std::size_t stride = 0;
  };

  // The two packages must fit together (every fragment input a vertex output, one colour out).
  // On failure returns null and sets `error` to "<prefix>: <reason>".
  static std::unique_ptr<GpuQuadRenderer> create(const GpuOptions& options, const EmbeddedFile& vertex,
                                                 const EmbeddedFile& fragment, std::string& error);
  // Waits a bounded time (kLongestDriverWait) for the frames still on the device. Where they do not
  // end within it (a hung or failing driver), the device and everything on it are left in place,
  // leaked: freeing memory the device may still write to would be worse. A lost device runs
  // nothing, and is freed.
  ~GpuQuadRenderer();
  GpuQuadRenderer(const GpuQuadRenderer&) = delete;
  // For a renderer that nothing will use or wait for: destroying it then leaves the device and
  // everything on it in place (VulkanDevice::abandon) and calls no driver.
  void leaveInPlace();
  GpuQuadRenderer& operator=(const GpuQuadRenderer&) = delete;

  // Starts drawing `frame` when one of the three slots is free (the newest finished frame keeps
  // its slot for showing) and its visible part is within the device's limits; else lets it pass,
  // and no image shows it. Returns false only when a call failed or a frame has been on the
  // device longer than kLongestDriverWait (a hung device).
  bool submit(const Frame& frame);
  // The newest finished frame, or null while none has finished (or after a failure). The image
  // stays valid until the next submit() or newest().
  const Image* newest();
  // Waits for everything submitted, however long it takes; for tests and benchmarks only.
  bool finish();

  bool failed() const;
  // Why the renderer failed: "<prefix>: <reason>".
  const std::string& failure() const;
  std::string deviceName() const;
  bool runsOnProcessor() const;
  // Whether the packages read a storage buffer, which each frame must then fill.
  bool readsStorage() const;

 private:
  struct Impl;
  explicit GpuQuadRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace visage
