#include <algorithm>
#include <cmath>

#include "interface/HeaderEffect.h"

// The plain, step-by-step evaluation of the header background. It favours being obviously right
// over being fast; HeaderEffect.cpp must give the same image.
namespace kvinstaller::headereffect {

namespace {

Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
Vector2 operator*(float s, Vector2 a) { return {s * a.x, s * a.y}; }
Vector2 operator*(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }
Vector2 operator+(Vector2 a, float s) { return {a.x + s, a.y + s}; }
Vector2 operator-(float s, Vector2 a) { return {s - a.x, s - a.y}; }

Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator*(float s, Vector3 a) { return {s * a.x, s * a.y, s * a.z}; }
Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector3 operator/(Vector3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
Vector3 operator+(Vector3 a, float s) { return {a.x + s, a.y + s, a.z + s}; }
Vector3 operator-(Vector3 a, float s) { return {a.x - s, a.y - s, a.z - s}; }

float dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vector3 a) { return std::sqrt(dot(a, a)); }
Vector3 normalize(Vector3 a) { return a / length(a); }
Vector2 floor(Vector2 a) { return {std::floor(a.x), std::floor(a.y)}; }
Vector3 floor(Vector3 a) { return {std::floor(a.x), std::floor(a.y), std::floor(a.z)}; }
float fract(float x) { return x - std::floor(x); }
Vector2 fract(Vector2 a) { return {fract(a.x), fract(a.y)}; }
float clamp(float x, float low, float high) { return std::min(std::max(x, low), high); }
float mix(float a, float b, float s) { return a * (1.0f - s) + b * s; }

float smoothstep(float edge0, float edge1, float x) {
  const float s = clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return s * s * (3.0f - 2.0f * s);
}

// The swirl phase shears the lattice: neighbouring points drift apart in the swirled space, and
// the larger the phase, the more discs are cut into blocks and strips where they cross a cell wall.
// So the phase runs freely for its first second only, then eases to rest at its two-second value,
// 0.7, and never passes it: its rate falls from 0.35 to nought over kBrakeSeconds as
// 1 - smoothstep, so that speed and acceleration have no kink. At 0.7 the discs at the axis still
// end up some 54 degrees ahead of those at radius 4, so the swirl reads, and cuts show about 30 %
// more often than in the unswirled lattice (at 1.4, 85 % more). Whatever the phase gives up turns
// the whole content instead, at the swirl's rate at radius 4: discs there keep their speed
// throughout, those nearer the axis slow down, those further out speed up a little, and from three
// seconds on everything turns together. Nothing jumps, stops or runs backwards.
constexpr float kPhaseRate = 0.35f;
// The resting phase, in seconds of free swirl.
constexpr float kRestSeconds = 2.0f;
constexpr float kBrakeSeconds = 2.0f;
// Braking adds half its length in seconds of free swirl, so it starts that long before the rest.
constexpr float kFreeSwirlSeconds = kRestSeconds - 0.5f * kBrakeSeconds;
constexpr float kTurnWeight = 0.25f + 1.1f / (0.7f + 4.0f);
constexpr float kFullTurn = 6.28318531f;
constexpr float kTurnPeriod = kFullTurn / (kPhaseRate * kTurnWeight);  // seconds

}  // namespace

FrameConstants frameConstants(float time) {
  FrameConstants frame{};
  frame.focus = 8.0f + 2.5f * std::sin(0.13f * time);
  frame.drift = 0.035f * time;
  // Rising shears nothing, so it goes on; wrapped, it stays as exact after a day as in the first
  // minute, and the cell hashes repeat with it (hashedCell).
  frame.rise = std::fmod(kPhaseRate * (kPhaseRate * time), kRiseLayers);
  if (!(time > kFreeSwirlSeconds)) {
    frame.phase = kPhaseRate * time;
    frame.turn = 0.0f;
    return frame;
  }
  const float since = time - kFreeSwirlSeconds;
  // Seconds of free swirl that braking still adds: the integral of 1 - smoothstep(0, 1, s), kept
  // from passing its end by a rounding.
  const float s = std::min(since / kBrakeSeconds, 1.0f);
  const float braked = std::min(kBrakeSeconds * (s - s * s * s + 0.5f * s * s * s * s), 0.5f * kBrakeSeconds);
  frame.phase = kPhaseRate * (kFreeSwirlSeconds + braked);
  // The seconds of swirl that the phase does not hold, reduced before scaling so that the angle
  // stays as fine as the time itself.
  frame.turn = kFullTurn * (std::fmod(since - braked, kTurnPeriod) / kTurnPeriod);
  return frame;
}

float hashValue(float x) { return fract(std::sin(x) * kHashScale); }

float hash3x(Vector3 q) { return hashValue(dot(q, Vector3{127.1f, 311.7f, 74.7f})); }

Vector3 hash3(Vector3 q) {
  return {hash3x(q), hashValue(dot(q, Vector3{269.5f, 183.3f, 246.1f})),
          hashValue(dot(q, Vector3{113.5f, 271.9f, 124.6f}))};
}

float cornerHash(Vector2 v) { return hashValue(dot(v, Vector2{127.1f, 311.7f})); }

float noise2(Vector2 x) {
  const Vector2 i = floor(x);
  const Vector2 f = fract(x);
  const Vector2 s = f * f * (3.0f - 2.0f * f);
  const float a = cornerHash(i);
  const float b = cornerHash(i + Vector2{1.0f, 0.0f});
  const float c = cornerHash(i + Vector2{0.0f, 1.0f});
  const float d = cornerHash(i + Vector2{1.0f, 1.0f});
  return mix(mix(a, b, s.x), mix(c, d, s.x), s.y);
}

float fbm(Vector2 x) {
  return 0.5f * noise2(x) + 0.3f * noise2(2.03f * x + 17.1f) + 0.2f * noise2(4.01f * x + 41.7f);
}

Vector3 rotY(Vector3 v, float a) {
  const float c = std::cos(a);
  const float s = std::sin(a);
  return {c * v.x - s * v.z, v.y, s * v.x + c * v.z};
}

float swirl(float r, float phase) { return phase * (0.25f + 1.1f / (0.7f + r)); }

Vector3 hashedCell(Vector3 cell) {
  return {cell.x, cell.y - kRiseLayers * std::floor((cell.y + 0.5f * kRiseLayers) / kRiseLayers), cell.z};
}

Vector2 pixelCoordinates(int x, int y, int width, int height) {
  return {(static_cast<float>(x) + 0.5f) / static_cast<float>(width) * 2.0f - 1.0f,
          (static_cast<float>(y) + 0.5f) / static_cast<float>(height) * 2.0f - 1.0f};
}

Vector2 screenUv(Vector2 c, int width, int height) {
  Vector2 uv{1.837f * c.x, 1.837f * static_cast<float>(height) / static_cast<float>(width) * c.y};
  uv.y = -uv.y;
  return uv;
}

Vector3 rayDirection(Vector2 uv) {
  const Vector2 view = (1.0f - 0.09f * dot(uv, uv)) * uv;
  return normalize(Vector3{0.55f * view.x, 0.55f * view.y, 1.0f});
}

float rayPixelWidth(int width) { return 2.0207f / static_cast<float>(width); }

Vector3 marchLight(Vector3 rd, float pixel, const FrameConstants& frame) {
  const Vector3 ro{0.0f, 0.0f, kCameraZ};
  Vector3 light{0.0f, 0.0f, 0.0f};
  Vector3 last[2] = {{1e9f, 1e9f, 1e9f}, {1e9f, 1e9f, 1e9f}};
  for (int i = 0; i < kMarchSteps; ++i) {
    const float t = kMarchStart + (static_cast<float>(i) + 0.5f) * kMarchStep;
    const Vector3 p = ro + t * rd;
    const float r = std::sqrt(p.x * p.x + p.z * p.z);
    if (r > kCylinderRadius || std::fabs(p.y) > kCylinderHalfHeight) continue;

    const float a = swirl(r, frame.phase) + frame.turn;
    Vector3 f = rotY(p, -a);
    f.y = f.y - frame.rise;
    const Vector3 rf = rotY(rd, -a);

    for (int g = 0; g < 2; ++g) {
      const float shift = g == 0 ? 0.0f : kLatticeShift;
      const Vector3 cell = floor(f + shift);
      const float moved = std::fabs(cell.x - last[g].x) + std::fabs(cell.y - last[g].y) + std::fabs(cell.z - last[g].z);
      if (moved < 0.5f) continue;
      last[g] = cell;

      const Vector3 hv = hash3(hashedCell(cell) + kLatticeSeed * static_cast<float>(g));
      const float alive = kMaxAlive * (1.0f - smoothstep(4.5f, 6.5f, r));
      const float presence = 1.0f - smoothstep(alive - 0.06f, alive, hv.x);
      if (presence <= 0.0f) continue;

      const Vector3 centre = cell - shift + 0.22f + 0.56f * Vector3{hv.z, hv.x, hv.y};
      const Vector3 to = centre - f;
      const float along = dot(to, rf);
      const float depth = t + along;
      if (depth < 1.5f) continue;
      const float across = length(to - along * rf);

      const float coc = 0.32f * clamp(std::fabs(depth - frame.focus) / 5.0f, 0.0f, 1.0f);
      const float sharp = 1.5f * pixel * depth;
      const float radius = std::max(coc, sharp);
      const float disc = 1.0f - smoothstep(0.75f * radius, radius, across);
      const float glow = disc * (0.06f + 0.94f * std::pow(sharp / radius, 1.4f));
      const float fog = 1.0f - smoothstep(8.0f, 15.0f, depth);
      light = light + Vector3{1.0f, 0.9f, 0.74f} * glow * fog * presence * (0.55f + 0.35f * hv.z);
    }
  }
  return light;
}

float haze(Vector2 uv, const FrameConstants& frame) {
  const float k = frame.drift;
  return fbm(1.6f * uv + Vector2{k, -0.6f * k}) + 0.5f * fbm(1.6f * 2.7f * uv - Vector2{1.7f * k, k});
}

Vector3 finishColor(float haze, Vector3 light, Vector2 c) {
  Vector3 color = Vector3{0.105f, 0.105f, 0.058f} * (1.0f + 0.72f * (haze - 0.75f)) + 2.95f * light;
  color = {color.x / (1.0f + 0.225f * color.x), color.y / (1.0f + 0.225f * color.y),
            color.z / (1.0f + 0.225f * color.z)};
  return color * (1.0f - 0.375f * smoothstep(0.3f, 1.45f, dot(c, c)));
}

std::uint8_t toLevel(float value) {
  const float level = std::floor(value * 255.0f + 0.5f);
  if (!(level > 0.0f)) return 0;  // also NaN
  return static_cast<std::uint8_t>(std::min(level, 255.0f));
}

std::uint32_t packColor(Vector3 color) {
  return 0xFF000000u | std::uint32_t{toLevel(color.x)} << 16 | std::uint32_t{toLevel(color.y)} << 8 |
         std::uint32_t{toLevel(color.z)};
}

std::uint32_t referencePixel(int x, int y, int width, int height, float time) {
  if (width <= 0 || height <= 0) return 0xFF000000u;
  const FrameConstants frame = frameConstants(time);
  const Vector2 c = pixelCoordinates(x, y, width, height);
  const Vector2 uv = screenUv(c, width, height);
  const Vector3 light = marchLight(rayDirection(uv), rayPixelWidth(width), frame);
  return packColor(finishColor(haze(uv, frame), light, c));
}

}  // namespace kvinstaller::headereffect
