#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "interface/Dot.h"
#include "interface/Vector.h"
#include "toolkit/PixelTarget.h"

namespace kvinstaller {

// The install page's particle animation without a frame: the particle set, the state table, one
// frame's projection into depth layers, and the two additive passes that put the layers into pixels.
// Pure computation; called on the interface thread only.

// 14 floats. The cross and dot products are stored so that a frame needs no more than one
// sine-and-cosine and one or two sines per particle.
struct Particle {
  Vector3 direction;           // rest position, a unit vector
  Vector3 axis;                // unit axis the particle turns about
  Vector3 axisCrossDirection;  // axis × direction
  float axisDotDirection = 0.0f;
  float wobble = 0.0f;  // sway amplitude in radians; 0 turns steadily
  float speed = 0.0f;   // radians per second, signed for the free particles
  float phase = 0.0f;   // 0 … 2π
  float scale = 1.0f;   // radius factor
};
static_assert(sizeof(Particle) == 14 * sizeof(float));

// 32-bit xorshift (13, 17, 5). Each draw steps the state first.
struct Random {
  std::uint32_t state = 0;

  // A float in [0, 1) from the top 24 bits of the new state.
  float draw();
};

inline constexpr std::uint32_t kParticleSeed = 0x2545F491u;
inline constexpr int kSphereParticles = 900;
inline constexpr int kFreeParticles = 260;
inline constexpr int kParticleCount = kSphereParticles + kFreeParticles;
inline constexpr int kDepthLayers = 8;
// Dot diameters of the two passes, as multiples of a dot's size.
inline constexpr float kGlowDiameter = 3.2f;
inline constexpr float kCoreDiameter = 1.0f;

// The 1,160 particles in draw order: 900 spread evenly over the sphere from top to bottom, then
// 260 free ones. The same set in every run (fixed seed).
std::vector<Particle> makeParticles();

enum class InstallPageState { Running = 0, Succeeded = 1, Failed = 2 };

// What the page's state makes of the end clock. Running ignores endedSeconds.
//
//   value      Running  Succeeded (d = c/0.8)      Failed (red = c/0.3, e = (c-0.3)/1.1)
//   red        0        0                          red
//   sphere     1        1 - d³                     1 - 0.12 red
//   spin       0        d                          0
//   spread     0        0                          1 - (1-e)²
//   alpha      1        1 - (c-0.8)/0.35           (1 + 0.4 red (1-e)) (1-e)²
//   textAlpha  fadeIn   (c-0.8)/0.4                (c-0.75)/0.4
//   done       never    c > 1.2                    c > 0.3 + 1.1
// (every ratio clamped to 0 … 1)
struct StateValues {
  float red = 0.0f;
  float sphere = 1.0f;
  float spin = 0.0f;
  float spread = 0.0f;
  float alpha = 1.0f;
  float textAlpha = 0.0f;
  bool done = false;
};
StateValues stateValues(InstallPageState state, float endedSeconds, float fadeIn);

// Fade of the whole page over its first quarter second.
float fadeInAt(float shownSeconds);

// The layer and size factor of a particle at relative depth k (0 in front … 1 at the back).
struct DepthClass {
  int layer = 0;
  float sizeFactor = 0.0f;
};
DepthClass depthClass(float k);

// Perspective factor 3 / (q + 3), held at its value at q = -2.1 below that.
float perspectiveFactor(float q);

// One vector per depth layer, back to front. Emptied and refilled every frame; the vectors keep
// their capacity, so a frame allocates nothing once they have grown.
using DepthLayers = std::array<std::vector<Dot>, kDepthLayers>;

// Colour with straight (not premultiplied) alpha.
struct LayerColor {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 0.0f;
};

// The numbers of one frame, apart from the dots (those go into the layers).
struct ParticleFrame {
  float t = 0.0f;  // shownSeconds in single precision
  float fadeIn = 0.0f;
  StateValues values;
  float unit = 0.0f;  // u: a hundredth of the page width
  std::array<LayerColor, kDepthLayers> glow;
  std::array<LayerColor, kDepthLayers> core;
};

// Computes one frame for a page `width` wide: the state values and colours, and the projected
// dots in `layers` (all layers left empty when alpha is 0). endedSeconds is read only in the two
// end states.
ParticleFrame computeParticleFrame(const std::vector<Particle>& particles, double shownSeconds,
                                   InstallPageState state, float endedSeconds, float width,
                                   DepthLayers& layers);

// Adds the layers to the pixels, glow pass first, then core, each layer in order with its own
// colour. The target must be valid (inside the draw that handed it out).
void splatParticleLayers(const visage::PixelTarget& target, const DepthLayers& layers,
                         const ParticleFrame& frame);

}  // namespace kvinstaller
