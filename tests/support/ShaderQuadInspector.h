#pragma once

#include "toolkit/GpuQuadRenderer.h"
#include "toolkit/ShaderQuad.h"

namespace visage {

// What the shader quad tests reach of a quad's device. Header only: it is compiled into the
// tests, never into the program.
struct ShaderQuadInspector {
  ShaderQuad& quad;

  // Null while the effect draws.
  GpuQuadRenderer* device() const { return quad.gpu_.get(); }

  // Waits until the device has finished every frame handed to it so far, so that the quad's next
  // draw has the newest of them to show, however busy the machine is. A device that fails meanwhile
  // shows at that draw.
  void waitForTheDevice() const {
    if (GpuQuadRenderer* gpu = device())
      gpu->finish();
  }
};

}  // namespace visage
