/*
 * Computes the install page's particle animation without drawing. makeParticles builds the
 * particles once from a fixed seed, and computeParticleFrame turns the shown and ended times into
 * state values, per-layer colours and screen dots sorted into depth layers, which
 * splatParticleLayers then blends into pixels. The first kSphereParticles particles sit evenly on
 * a sphere and only wobble about their own axes; the rest turn fully about random axes. Every
 * particle is scaled, turned, tilted and projected with a simple perspective. All glow passes run
 * before any core pass.
 */
#include "interface/InstallPageModel.h"

#include <algorithm>
#include <cmath>

#include "interface/DiscSplatter.h"

namespace kvinstaller {

namespace {

constexpr float kTwoPi = 6.2831855f;
// The golden angle in radians, which spreads successive sphere points around the vertical axis so
// that they never line up.
constexpr float kGoldenAngle = 2.3999631f;
// The tilt about the horizontal axis, 0.4 rad.
constexpr float kTiltCos = 0.9210610f;
constexpr float kTiltSin = 0.3894183f;
constexpr float kSucceededDoneSeconds = 1.2f;
// Failure is done when its burst ends: 0.3 s of reddening plus 1.1 s of fading.
constexpr float kFailedDoneSeconds = 0.3f + 1.1f;

float clamp01(float value) {
  return std::clamp(value, 0.0f, 1.0f);
}

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A Fibonacci sphere: y steps evenly from just below 1 to just above -1 over kSphereParticles
// points, and theta advances by the golden angle each step.
Vector3 sphereDirection(int index) {
  const float y = 1.0f - (static_cast<float>(index) + 0.5f) * 2.0f / kSphereParticles;
  const float r = std::sqrt(1.0f - y * y);
  const float theta = kGoldenAngle * static_cast<float>(index);
  return {r * std::cos(theta), y, r * std::sin(theta)};
}

}  // namespace

// A xorshift step with shifts 13, 17 and 5; the state without its low 8 bits, scaled by 2^-24, is
// the draw, so the sequence is fixed by the seed. A zero state stays zero and draws 0 forever.
float Random::draw() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return static_cast<float>(state >> 8) * 0x1.0p-24f;
}

// A uniformly distributed unit vector; takes two draws, z first.
static Vector3 randomDirection(Random& random) {
  // A z uniform in [-1, 1) with a uniform angle gives directions spread evenly over the sphere.
  const float z = 2.0f * random.draw() - 1.0f;
  const float r = std::sqrt(1.0f - z * z);
  const float phi = kTwoPi * random.draw();
  return {r * std::cos(phi), r * std::sin(phi), z};
}

// The order of the draws is part of the result: sphere particles take five (axis 2, phase, u, v),
// free ones eight (direction 2, axis 2, phase, u, v, scale).
std::vector<Particle> makeParticles() {
  std::vector<Particle> particles;
  particles.reserve(kParticleCount);
  Random random{kParticleSeed};
  for (int i = 0; i < kParticleCount; ++i) {
    const bool onSphere = i < kSphereParticles;
    Particle particle;
    // Only free particles call randomDirection here, so sphere particles take no draws for their
    // direction.
    particle.direction = onSphere ? sphereDirection(i) : randomDirection(random);
    particle.axis = randomDirection(random);
    // Fixed per particle, so they are kept for the rotation in computeParticleFrame rather than
    // recomputed each frame.
    particle.axisCrossDirection = cross(particle.axis, particle.direction);
    particle.axisDotDirection = dot(particle.axis, particle.direction);
    particle.phase = kTwoPi * random.draw();
    const float u = random.draw();
    const float v = random.draw();
    if (onSphere) {
      // An amplitude from 0.035 to 0.105 rad; a positive wobble is what marks a sphere particle in
      // computeParticleFrame.
      particle.wobble = (u + 0.5f) * 0.07f;
      particle.speed = 0.8f + 1.6f * v;
      particle.scale = 1.0f;
    } else {
      particle.wobble = 0.0f;
      particle.speed = 0.2f + 0.5f * u;
      // Speeds run from 0.2 to 0.7, and v sends about half of the free particles the other way.
      if (v < 0.5f)
        particle.speed = -particle.speed;
      particle.scale = 1.0f + 0.14f * random.draw();
    }
    particles.push_back(particle);
  }
  return particles;
}

// Fields a state does not set keep their defaults.
StateValues stateValues(InstallPageState state, float endedSeconds, float fadeIn) {
  const float c = endedSeconds;
  StateValues values;
  switch (state) {
    case InstallPageState::Running:
      values.textAlpha = fadeIn;
      break;
    case InstallPageState::Succeeded: {
      // Over 0.8 s the sphere shrinks as 1 - d³ while the spin rises (at 0.4 s, d = 0.5 and sphere
      // = 0.875); the dots then fade over 0.35 s as the texts fade in over 0.4 s.
      const float d = clamp01(c / 0.8f);
      values.sphere = 1.0f - d * d * d;
      values.spin = d;
      values.alpha = 1.0f - clamp01((c - 0.8f) / 0.35f);
      values.textAlpha = clamp01((c - 0.8f) / 0.4f);
      values.done = c > kSucceededDoneSeconds;
      break;
    }
    case InstallPageState::Failed: {
      // Red rises over 0.3 s and shrinks the sphere by up to 12 %; then `remaining` falls from 1
      // to 0 over 1.1 s. At c = 0.85, remaining = 0.5, so spread = 0.75 and alpha = 1.2 × 0.25 =
      // 0.3.
      values.red = clamp01(c / 0.3f);
      values.sphere = 1.0f - 0.12f * values.red;
      const float remaining = 1.0f - clamp01((c - 0.3f) / 1.1f);
      values.spread = 1.0f - remaining * remaining;
      values.alpha = (1.0f + 0.4f * values.red * remaining) * (remaining * remaining);
      values.textAlpha = clamp01((c - 0.75f) / 0.4f);
      values.done = c > kFailedDoneSeconds;
      break;
    }
  }
  return values;
}

float fadeInAt(float shownSeconds) {
  return shownSeconds < 0.25f ? 4.0f * shownSeconds : 1.0f;
}

// k is small for far dots. The layer is round(7k²), so k = 0.5 gives layer 2, and the size factor
// runs from 0.18 to 0.4; a k outside [0, 1] goes to the first or last layer.
DepthClass depthClass(float k) {
  if (k < 0.0f)
    return {0, 0.18f};
  if (k > 1.0f)
    return {kDepthLayers - 1, 0.4f};
  return {static_cast<int>(7.0f * (k * k) + 0.5f), 0.22f * k + 0.18f};
}

float perspectiveFactor(float q) {
  // Below -2.1 the factor would grow without bound and turn negative past -3.
  return q > -2.1f ? 3.0f / (q + 3.0f) : 3.3333333f;
}

ParticleFrame computeParticleFrame(const std::vector<Particle>& particles, double shownSeconds,
                                   InstallPageState state, float endedSeconds, float width,
                                   DepthLayers& layers) {
  ParticleFrame frame;
  const float t = static_cast<float>(shownSeconds);
  frame.t = t;
  frame.fadeIn = fadeInAt(t);
  frame.values = stateValues(state, endedSeconds, frame.fadeIn);
  const StateValues& values = frame.values;
  const float u = 0.01f * width;
  frame.unit = u;

  // Red pulls green and blue down, the glow more than the core: at full red the glow is (1, 0.12,
  // 0.08).
  const LayerColor glow{1.0f, 1.0f - 0.88f * values.red, 1.0f - 0.92f * values.red, 0.0f};
  const LayerColor core{1.0f, 1.0f - 0.45f * values.red, 1.0f - 0.5f * values.red, 0.0f};
  for (int b = 0; b < kDepthLayers; ++b) {
    // Alpha rises from 0.15 at layer 0 to 1 at layer 7, scaled by the fade-in and the state alpha;
    // the glow takes a tenth of it and the core 85 %.
    const float a = (0.85f * static_cast<float>(b) / 7.0f + 0.15f) * frame.fadeIn * values.alpha;
    frame.glow[b] = glow;
    frame.glow[b].alpha = clamp01(0.1f * a);
    frame.core[b] = core;
    frame.core[b].alpha = clamp01(0.85f * a);
  }

  // Cleared even when nothing is drawn, so no dots survive from the previous frame.
  for (std::vector<Dot>& layer : layers)
    layer.clear();
  if (!(values.alpha > 0.0f))
    return frame;

  // The whole sphere turns at 0.3 rad/s, plus up to 2.5 rad more as success spins it down.
  const float turn = 2.5f * (values.spin * values.spin) + 0.3f * t;
  const float turnCos = std::cos(turn);
  const float turnSin = std::sin(turn);
  const float radius = 18.0f * u * values.sphere;
  const float centreX = width / 2.0f;
  const float centreY = 44.0f * u;
  const float breathTime = 1.7f * t;

  for (const Particle& particle : particles) {
    // Sphere particles swing to and fro by wobble × sin(angle); free particles turn through the
    // full angle.
    float angle = t * particle.speed + particle.phase;
    if (particle.wobble > 0.0f)
      angle = particle.wobble * std::sin(angle);
    const float angleCos = std::cos(angle);
    const float angleSin = std::sin(angle);
    const float versine = 1.0f - angleCos;
    const float along = particle.axisDotDirection;
    // Rodrigues' rotation of the direction about the axis.
    Vector3 v{particle.direction.x * angleCos + particle.axisCrossDirection.x * angleSin +
                  particle.axis.x * along * versine,
              particle.direction.y * angleCos + particle.axisCrossDirection.y * angleSin +
                  particle.axis.y * along * versine,
              particle.direction.z * angleCos + particle.axisCrossDirection.z * angleSin +
                  particle.axis.z * along * versine};
    const float breath = 1.0f + 0.025f * std::sin(5.0f * particle.phase + breathTime);
    v = {v.x * breath * particle.scale, v.y * breath * particle.scale,
         v.z * breath * particle.scale};

    // First a turn about the vertical axis, then the 0.4 rad tilt about the horizontal one.
    const float turnedX = turnCos * v.x - turnSin * v.z;
    const float turnedZ = turnSin * v.x + turnCos * v.z;
    const float tiltedY = kTiltCos * v.y - kTiltSin * turnedZ;
    const float tiltedZ = kTiltSin * v.y + kTiltCos * turnedZ;

    const DepthClass depth = depthClass((1.2f - tiltedZ) / 2.4f);
    // The failure burst pushes each particle out by its own factor: at full spread, phase 0
    // reaches 2.56 times the radius, and a phase near 2π reaches 4.64.
    const float spread = (0.8f * particle.phase / kTwoPi + 0.6f) * 2.6f * values.spread + 1.0f;
    // The depth is flattened with the sphere, so the perspective weakens as the sphere shrinks.
    const float perspective = perspectiveFactor(tiltedZ * values.sphere * spread);
    layers[depth.layer].push_back({centreX + turnedX * spread * radius * perspective,
                                   centreY + tiltedY * spread * radius * perspective,
                                   depth.sizeFactor * u * perspective});
  }
  return frame;
}

// Every layer's glow is splatted before any core, from layer 0 up, so cores lie above all glows;
// colours are premultiplied by their alpha first.
void splatParticleLayers(const visage::PixelTarget& target, const DepthLayers& layers,
                         const ParticleFrame& frame) {
  DiscSplatter splatter(target);
  const auto premultiplied = [](const LayerColor& color) {
    return PremultipliedColor{color.red * color.alpha, color.green * color.alpha,
                               color.blue * color.alpha, color.alpha};
  };
  for (int b = 0; b < kDepthLayers; ++b) {
    if (!layers[b].empty())
      splatter.splat(layers[b], kGlowDiameter, premultiplied(frame.glow[b]));
  }
  for (int b = 0; b < kDepthLayers; ++b) {
    if (!layers[b].empty())
      splatter.splat(layers[b], kCoreDiameter, premultiplied(frame.core[b]));
  }
}

}  // namespace kvinstaller
