/*
 * Checks that DiscSplatter adds soft-edged discs into an 8-bit premultiplied pixel buffer. Each
 * splat's alpha total should match the disc's physical area times 255, within rounding. Its alpha
 * centroid should match the dot's centre, mapped through the target's scale and origin. Channels
 * add and saturate independently, writes stay inside the clip rectangle, and dots with NaN,
 * infinite, zero or negative values are skipped. Each test builds a PixelImage, takes a
 * PixelTarget from it, splats, then reads totals, centroids or single pixels.
 */
#include "interface/DiscSplatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "support/PixelImage.h"

namespace {

using kvinstaller::DiscSplatter;
using kvinstaller::Dot;
using kvinstaller::PremultipliedColor;
using kvtest::PixelImage;

// Premultiplied full white, so every channel receives the same coverage.
constexpr PremultipliedColor kWhite{1.0f, 1.0f, 1.0f, 1.0f};
// kAlpha is the channel index passed to PixelImage::channel and total for the alpha channel.
constexpr int kAlpha = 3;

// Splats a single dot as a one-element span, so each test sees one disc.
void splatOne(const visage::PixelTarget& target, Dot dot,
              const PremultipliedColor& color = kWhite) {
  DiscSplatter(target).splat({&dot, 1}, 1.0f, color);
}

// Counts pixels that differ from zero in any channel.
int touchedPixels(const PixelImage& image) {
  int count = 0;
  for (std::uint32_t pixel : image.pixels)
    count += pixel != 0 ? 1 : 0;
  return count;
}

// What 8-bit rounding may do to a splat's total: half a step on every touched pixel, and a step
// for the pixels rounded away to nothing.
double roundingSlack(const PixelImage& image) {
  // For example, 10 touched pixels give 0.5 × 10 + 1 = 6 units of slack.
  return 0.5 * touchedPixels(image) + 1.0;
}

// Energy-weighted centre of the alpha channel, in pixel-centre coordinates.
std::pair<double, double> centroid(const PixelImage& image) {
  // Alpha-weighted mean, taking pixel i's centre at i + 0.5.
  double sum = 0.0;
  double x = 0.0;
  double y = 0.0;
  for (int j = 0; j < image.height; ++j) {
    for (int i = 0; i < image.width; ++i) {
      const double value = PixelImage::channel(image.pixels[j * image.width + i], kAlpha);
      sum += value;
      x += value * (i + 0.5);
      y += value * (j + 0.5);
    }
  }
  return {x / sum, y / sum};
}

TEST(DiscSplatter, EachDiscAddsItsAreaTimesTheColor) {
  struct Row {
    float diameter;
    float scale;
    float x;
    float y;
  };
  const Row rows[] = {
      {0.3f, 1.0f, 20.0f, 20.0f},  {0.8f, 1.0f, 20.37f, 19.81f}, {1.5f, 1.0f, 20.5f, 20.5f},
      {3.0f, 1.0f, 20.13f, 20.9f}, {7.5f, 1.0f, 20.0f, 20.25f},  {9.0f, 1.0f, 19.6f, 20.45f},
      {20.0f, 1.0f, 20.3f, 20.7f}, {4.0f, 2.0f, 10.2f, 10.1f},   {0.4f, 2.0f, 10.05f, 9.9f},
  };
  // For each row, the expected area is in physical pixels: diameter 4 at scale 2 gives radius 4,
  // area 16π ≈ 50.3, so an alpha total of about 12818.
  for (const Row& row : rows) {
    PixelImage image(40, 40);
    splatOne(image.target(row.scale), {row.x, row.y, row.diameter});
    const double radius = 0.5 * row.diameter * row.scale;
    const double area = std::numbers::pi * radius * radius;
    const auto where = ::testing::Message() << "diameter " << row.diameter << " scale " << row.scale;
    // Rounding, plus 1 % for the large discs' sampling of the ramp.
    const double total = image.total(kAlpha);
    EXPECT_NEAR(total, area * 255.0, roundingSlack(image) + 0.01 * area * 255.0) << where;
    for (int channel = 0; channel < 3; ++channel)
      EXPECT_EQ(image.total(channel), total) << where << " channel " << channel;
    const auto [cx, cy] = centroid(image);
    // The centroid may drift 0.03 pixels plus a share of the rounding slack relative to the total.
    const double off = 0.03 + 1.5 * roundingSlack(image) / total;
    EXPECT_NEAR(cx, row.x * row.scale, off) << where;
    EXPECT_NEAR(cy, row.y * row.scale, off) << where;
  }
}

TEST(DiscSplatter, FullCoverageAddsThePremultipliedColorInPixelOrder) {
  PixelImage image(20, 20);
  splatOne(image.target(), {10.0f, 10.0f, 8.0f}, {0.5f, 0.25f, 0.125f, 0.5f});
  // Full coverage gives 0.5 × 255 = 127.5, rounded to 0x80 for alpha and red; 0.25 gives 0x40 and
  // 0.125 gives 0x20.
  EXPECT_EQ(image.at(10, 10), 0x80804020u);
  EXPECT_EQ(image.at(8, 11), 0x80804020u);
  EXPECT_EQ(image.at(0, 0), 0u);
  // The edge ramps down rather than stopping hard.
  const int edge = PixelImage::channel(image.at(13, 10), kAlpha);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 0x80);
}

TEST(DiscSplatter, AddsAndSaturatesEachChannelOnItsOwn) {
  // The base 0xF0 channels take 0xF0 + 0x80 = 0x170 and clamp at 0xFF; the 0x20 channels become
  // 0xA0.
  PixelImage image(20, 20, 0x20F020F0u);
  splatOne(image.target(), {10.0f, 10.0f, 8.0f}, {0.5f, 0.5f, 0.5f, 0.5f});
  // 0x20 + 0x80 per channel, or held at 0xFF: no carry into the neighbouring channel.
  EXPECT_EQ(image.at(10, 10), 0xA0FFA0FFu);

  PixelImage twice(20, 20);
  DiscSplatter splatter(twice.target());
  const Dot dot{10.0f, 10.0f, 8.0f};
  splatter.splat({&dot, 1}, 1.0f, {0.4f, 0.4f, 0.4f, 0.4f});
  // 0.4 × 255 = 102 = 0x66; a second splat gives 204 = 0xCC, and a third would be 306, held at
  // 0xFF.
  EXPECT_EQ(twice.at(10, 10), 0x66666666u);
  splatter.splat({&dot, 1}, 1.0f, {0.4f, 0.4f, 0.4f, 0.4f});
  EXPECT_EQ(twice.at(10, 10), 0xCCCCCCCCu);
  splatter.splat({&dot, 1}, 1.0f, {0.4f, 0.4f, 0.4f, 0.4f});
  EXPECT_EQ(twice.at(10, 10), 0xFFFFFFFFu);
}

TEST(DiscSplatter, WritesOnlyInsideTheClipRectangle) {
  PixelImage image(48, 40);
  // Scale 2 with a physical origin of (3, −1), by the mapping that the logical-coordinates test
  // confirms.
  visage::PixelTarget target = image.target(2.0f, 3.0f, -1.0f);
  target.clipX0 = 10;
  target.clipY0 = 12;
  target.clipX1 = 30;
  target.clipY1 = 28;
  std::vector<Dot> dots;
  for (int j = -2; j < 24; ++j)
    for (int i = -2; i < 26; i += 3)
      dots.push_back({static_cast<float>(i), static_cast<float>(j), 0.3f + 0.4f * (i & 7)});
  // Two further dots carry extreme x, y and diameter values.
  dots.push_back({3.5f, 6.5f, 1000.0f});  // covers the whole image
  dots.push_back({-1.0e30f, 5.0f, 3.0f});
  dots.push_back({5.0f, 1.0e30f, 1.0e30f});
  // The 1000-unit disc covers every pixel, so each pixel inside the clip must end nonzero even at
  // colour 0.01 (about 2.55 per unit coverage).
  DiscSplatter(target).splat(dots, 3.2f, {0.01f, 0.01f, 0.01f, 0.01f});

  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 12 && y < 28;
      if (inside)
        EXPECT_NE(image.at(x, y), 0u) << x << ", " << y;
      else
        ASSERT_EQ(image.at(x, y), 0u) << x << ", " << y;
    }
  }
}

TEST(DiscSplatter, LogicalCoordinatesMapThroughOriginAndScale) {
  PixelImage image(40, 40);
  // The dot at (5, 3.5) maps to 5 × 2 + 10 = 20 and 3.5 × 2 + 12 = 19.
  splatOne(image.target(2.0f, 10.0f, 12.0f), {5.0f, 3.5f, 3.0f});
  const auto [cx, cy] = centroid(image);
  EXPECT_NEAR(cx, 20.0, 0.02);
  EXPECT_NEAR(cy, 19.0, 0.02);
  // Diameter 3 at scale 2 gives radius 3 and area 9π.
  EXPECT_NEAR(image.total(kAlpha), std::numbers::pi * 9.0 * 255.0, 0.5 * touchedPixels(image));
}

TEST(DiscSplatter, SmallDiscsMoveWithoutFlicker) {
  for (float diameter : {0.6f, 0.9f, 1.5f, 2.5f}) {
    const double expected = std::numbers::pi * 0.25 * diameter * diameter * 255.0;
    double previousX = 0.0;
    // Thirteen steps move the dot 0.1 right and 0.05 down each, 1.2 pixels in all.
    for (int step = 0; step <= 12; ++step) {
      PixelImage image(16, 16);
      const float offset = 0.1f * static_cast<float>(step);
      splatOne(image.target(), {7.3f + offset, 7.8f + 0.5f * offset, diameter});
      const auto where = ::testing::Message() << "diameter " << diameter << " step " << step;
      // Only the rounding of the few touched pixels may change the total.
      const double total = image.total(kAlpha);
      EXPECT_NEAR(total, expected, roundingSlack(image)) << where;
      // The light moves along with the disc, never held on one pixel.
      const auto [cx, cy] = centroid(image);
      const double off = 0.04 + 1.5 * roundingSlack(image) / total;
      EXPECT_NEAR(cx, 7.3 + offset, off) << where;
      EXPECT_NEAR(cy, 7.8 + 0.5 * offset, off) << where;
      if (step > 0) {
        // Each 0.1 step must move the centroid by 0.03 to 0.17, never stalling or jumping.
        EXPECT_GT(cx - previousX, 0.03) << where;
        EXPECT_LT(cx - previousX, 0.17) << where;
      }
      previousX = cx;
    }
  }
}

TEST(DiscSplatter, SkipsDotsThatCannotBeDrawn) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  const Dot dots[] = {{nan, 5.0f, 2.0f},      {5.0f, nan, 2.0f},      {5.0f, 5.0f, nan},
                      {infinity, 5.0f, 2.0f}, {5.0f, 5.0f, infinity}, {5.0f, 5.0f, 0.0f},
                      {5.0f, 5.0f, -3.0f}};
  PixelImage image(10, 10);
  DiscSplatter(image.target()).splat(dots, 1.0f, kWhite);
  EXPECT_EQ(touchedPixels(image), 0);

  // An empty clip writes nothing either.
  visage::PixelTarget empty = image.target();
  // Setting clipX1 to clipX0 leaves a zero-width clip.
  empty.clipX1 = empty.clipX0;
  const Dot dot{5.0f, 5.0f, 4.0f};
  DiscSplatter(empty).splat({&dot, 1}, 1.0f, kWhite);
  EXPECT_EQ(touchedPixels(image), 0);
}

}  // namespace
