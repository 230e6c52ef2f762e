#include "interface/DiscSplatter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kvinstaller {

namespace {

// Discs whose coverage reaches no further than this many physical pixels from their centre are
// made to add exactly their area. Sampling a pixel-wide ramp on the pixel grid gains or loses up to
// 10 % of a small disc's energy depending on where its centre falls, which shows as flicker; from
// here on up the error stays below about 1 %.
constexpr float kNormalisedReach = 4.5f;
// Columns or rows of a disc within that reach (2 × reach + 3), with room for rounding.
constexpr int kMaxSmallSpan = 14;
// A square of side √π r has the area of a disc of radius r.
constexpr float kSquareSideOfUnitDisc = 1.7724539f;

// Saturating add of four bytes at once.
inline std::uint32_t addSaturating(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t low = (a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu);
  const std::uint32_t carry = ((a & b) | ((a | b) & low)) & 0x80808080u;
  const std::uint32_t sum = low ^ ((a ^ b) & 0x80808080u);
  return sum | ((carry >> 7) * 0xFFu);
}

inline float clamp01(float value) {
  return std::clamp(value, 0.0f, 1.0f);
}

// Integral of the unit tent max(1 - |s|, 0) from -1 up to x.
inline float tentIntegral(float x) {
  if (x <= -1.0f)
    return 0.0f;
  if (x <= 0.0f)
    return 0.5f * (x + 1.0f) * (x + 1.0f);
  if (x < 1.0f)
    return 1.0f - 0.5f * (1.0f - x) * (1.0f - x);
  return 1.0f;
}

// The weight a pixel at offset x gets of a block `width` wide: the block's mean over the unit tent.
// The tent sums to 1 over the pixels and reproduces straight lines, and so does its mean over any
// window: the block's energy and centre stay where they are as it moves.
inline float blockProfile(float x, float width) {
  if (width < 1e-3f)
    return std::max(1.0f - std::fabs(x), 0.0f);
  return (tentIntegral(x + 0.5f * width) - tentIntegral(x - 0.5f * width)) / width;
}

}  // namespace

// A colour prepared for adding: channels on the 0 … 255 scale in pixel order (b, g, r, a), and the
// packed word for a fully covered pixel.
struct DiscSplatter::Ink {
  float blue = 0.0f;
  float green = 0.0f;
  float red = 0.0f;
  float alpha = 0.0f;
  std::uint32_t full = 0;

  explicit Ink(const PremultipliedColor& color)
      : blue(clamp01(color.blue) * 255.0f),
        green(clamp01(color.green) * 255.0f),
        red(clamp01(color.red) * 255.0f),
        alpha(clamp01(color.alpha) * 255.0f),
        full(packed(1.0f)) {}

  // The word that adds `weight` (0 … 1, more is held at 1) of the colour, rounded per channel.
  std::uint32_t packed(float weight) const {
    weight = std::min(weight, 1.0f);
    const auto channel = [weight](float value) {
      return static_cast<std::uint32_t>(value * weight + 0.5f);
    };
    return channel(blue) | (channel(green) << 8) | (channel(red) << 16) | (channel(alpha) << 24);
  }
};

DiscSplatter::DiscSplatter(const visage::PixelTarget& target) : target(target) {}

void DiscSplatter::splat(std::span<const Dot> dots, float diameterScale,
                         const PremultipliedColor& color) {
  if (target.data == nullptr || target.clipX0 >= target.clipX1 || target.clipY0 >= target.clipY1)
    return;
  const Ink ink(color);
  if (ink.red == 0.0f && ink.green == 0.0f && ink.blue == 0.0f && ink.alpha == 0.0f)
    return;
  const float radiusScale = 0.5f * diameterScale * target.scale;
  for (const Dot& dot : dots) {
    const float centreX = target.originX + dot.x * target.scale;
    const float centreY = target.originY + dot.y * target.scale;
    const float radius = dot.size * radiusScale;
    if (!std::isfinite(centreX) || !std::isfinite(centreY) || !std::isfinite(radius) ||
        !(radius > 0.0f))
      continue;
    splatDisc(centreX, centreY, radius, ink);
  }
}

// Pixel (i, j) has its centre at (i + 0.5, j + 0.5). Coverage at distance d from the disc's centre
// is clamp(ramp + 0.5 - d, 0, 1); over the plane that integrates to π (ramp² + 1/12), so the ramp
// radius is taken as √(r² - 1/12) to make a large disc add its true area πr².
void DiscSplatter::splatDisc(float centreX, float centreY, float radius, const Ink& ink) {
  const float ramp = std::max(std::sqrt(std::max(radius * radius - 1.0f / 12.0f, 0.0f)), 0.5f);
  const float outer = ramp + 0.5f;
  const float inner = ramp - 0.5f;
  const float outer2 = outer * outer;
  const float inner2 = inner * inner;
  const auto coverage = [&](float dx, float dy) {
    const float d2 = dx * dx + dy * dy;
    if (d2 <= inner2)
      return 1.0f;
    if (d2 >= outer2)
      return 0.0f;
    return std::min(outer - std::sqrt(d2), 1.0f);
  };

  // Small discs are blocks up to two pixels across, the ramp from three on, a blend in between.
  const float blockShare = clamp01(2.0f * (1.5f - radius));
  const float rampShare = 1.0f - blockShare;
  const float blockWidth = radius * kSquareSideOfUnitDisc;
  const float reach = blockShare > 0.0f ? std::max(outer, 1.0f + 0.5f * blockWidth) : outer;

  // Pixels whose centres lie within `reach`, before clipping; tested in floats so that a far-away
  // centre never reaches an integer conversion.
  const float left = std::floor(centreX - reach - 0.5f);
  const float top = std::floor(centreY - reach - 0.5f);
  const float right = std::ceil(centreX + reach - 0.5f);
  const float bottom = std::ceil(centreY + reach - 0.5f);
  if (right < static_cast<float>(target.clipX0) || left >= static_cast<float>(target.clipX1) ||
      bottom < static_cast<float>(target.clipY0) || top >= static_cast<float>(target.clipY1))
    return;
  const int x0 = static_cast<int>(std::max(left, static_cast<float>(target.clipX0)));
  const int x1 = static_cast<int>(std::min(right, static_cast<float>(target.clipX1 - 1)));
  const int y0 = static_cast<int>(std::max(top, static_cast<float>(target.clipY0)));
  const int y1 = static_cast<int>(std::min(bottom, static_cast<float>(target.clipY1 - 1)));
  const auto eachPixel = [&](auto&& add) {
    for (int j = y0; j <= y1; ++j) {
      const float dy = static_cast<float>(j) + 0.5f - centreY;
      std::uint32_t* row = target.data + static_cast<std::ptrdiff_t>(j) * target.stride;
      for (int i = x0; i <= x1; ++i)
        add(row[i], i, j, static_cast<float>(i) + 0.5f - centreX, dy);
    }
  };

  const bool small = reach <= kNormalisedReach && right - left < kMaxSmallSpan &&
                     bottom - top < kMaxSmallSpan;
  if (!small) {
    eachPixel([&](std::uint32_t& pixel, int, int, float dx, float dy) {
      const float weight = coverage(dx, dy);
      if (weight >= 1.0f)
        pixel = addSaturating(pixel, ink.full);
      else if (weight > 0.0f)
        pixel = addSaturating(pixel, ink.packed(weight));
    });
    return;
  }

  // A small disc adds exactly its area, the parts outside the clip counted too. Its box touches
  // the clip and spans a dozen pixels at most, so its corner converts to integers safely.
  const int boxLeft = static_cast<int>(left);
  const int boxTop = static_cast<int>(top);
  const int columns = static_cast<int>(right - left) + 1;
  const int rows = static_cast<int>(bottom - top) + 1;
  const float area = std::numbers::pi_v<float> * radius * radius;

  // The ramp gains or loses area on the pixel grid: keep the inside full and scale the edge, or,
  // when the inside alone is more than the area, scale everything.
  std::array<float, kMaxSmallSpan * kMaxSmallSpan> ramped;  // filled only when rampShare > 0
  float fullWeight = 0.0f;
  float edgeWeight = 0.0f;
  if (rampShare > 0.0f) {
    float inside = 0.0f;
    float edge = 0.0f;
    for (int row = 0; row < rows; ++row) {
      const float dy = static_cast<float>(boxTop + row) + 0.5f - centreY;
      for (int column = 0; column < columns; ++column) {
        const float weight = coverage(static_cast<float>(boxLeft + column) + 0.5f - centreX, dy);
        ramped[row * kMaxSmallSpan + column] = weight;
        if (weight >= 1.0f)
          inside += 1.0f;
        else
          edge += weight;
      }
    }
    if (area >= inside && edge > 0.0f) {
      fullWeight = rampShare;
      edgeWeight = rampShare * (area - inside) / edge;
    } else if (inside + edge > 0.0f) {
      fullWeight = rampShare * area / (inside + edge);
      edgeWeight = fullWeight;
    }
  }

  // The block's weight is the product of one profile per axis; each profile sums to 1 over the
  // pixels and keeps the centre, wherever the disc lies.
  std::array<float, kMaxSmallSpan> profileX;  // filled only when blockShare > 0
  std::array<float, kMaxSmallSpan> profileY;
  if (blockShare > 0.0f) {
    for (int column = 0; column < columns; ++column)
      profileX[column] =
          blockProfile(static_cast<float>(boxLeft + column) + 0.5f - centreX, blockWidth);
    for (int row = 0; row < rows; ++row)
      profileY[row] = blockProfile(static_cast<float>(boxTop + row) + 0.5f - centreY, blockWidth);
  }
  const float blockWeight = blockShare * area;

  eachPixel([&](std::uint32_t& pixel, int i, int j, float, float) {
    const int column = i - boxLeft;
    const int row = j - boxTop;
    float weight = 0.0f;
    if (blockShare > 0.0f)
      weight = blockWeight * profileX[column] * profileY[row];
    if (rampShare > 0.0f) {
      const float ramp = ramped[row * kMaxSmallSpan + column];
      weight += ramp >= 1.0f ? fullWeight : ramp * edgeWeight;
    }
    if (weight > 0.0f)
      pixel = addSaturating(pixel, ink.packed(weight));
  });
}

}  // namespace kvinstaller
