#pragma once

#include "toolkit/GpuQuadRenderer.h"
#include "toolkit/QuadPipeline.h"

namespace visage {

// What the quad hands the shader packages for one frame, written into a slot's mapped buffers:
// the uniform blocks' members that the quad knows by name (the packages' own layout, one block
// every kUniformStride bytes, vertex stage first), and the four corners' inputs by location. Pure
// writes into memory; no device calls.
void writeQuadUniforms(const QuadPipeline& pipeline, void* mapped, const GpuQuadRenderer::Frame& frame);
void writeQuadVertices(const QuadPipeline& pipeline, void* mapped, const GpuQuadRenderer::Frame& frame);

}  // namespace visage
