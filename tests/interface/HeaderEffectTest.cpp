#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interface/HeaderEffect.h"

namespace {

using kvinstaller::HeaderEffect;
using visage::ShaderContext;
namespace fx = kvinstaller::headereffect;

int largestChannelDifference(std::uint32_t a, std::uint32_t b) {
  int largest = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  }
  return largest;
}

std::vector<std::uint32_t> renderFrame(const HeaderEffect& effect, const ShaderContext& context) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(context.width) * context.height);
  for (int y = 0; y < context.height; ++y) {
    effect.renderRow(context, y, 0, context.width, pixels.data() + static_cast<std::size_t>(y) * context.width);
  }
  return pixels;
}

std::string describe(const ShaderContext& context) {
  return std::to_string(context.width) + "x" + std::to_string(context.height) + " at T = " +
         std::to_string(context.time);
}

// Full rows from the fast effect against the plain evaluation at sampled pixels, for both kernels.
TEST(HeaderEffect, MatchesReferenceWithinOneLevel) {
  const ShaderContext contexts[] = {
      {600, 216, 0.0f}, {600, 216, 10.0f}, {600, 216, 100.0f},
      {333, 121, 0.0f}, {333, 121, 10.0f}, {333, 121, 100.0f},
  };
  std::mt19937 random(7);
  for (const int lanes : {16, 8, 4}) {
    HeaderEffect effect(lanes);
    for (const ShaderContext& context : contexts) {
      effect.prepare(context);
      std::vector<std::uint32_t> row(static_cast<std::size_t>(context.width));
      std::vector<int> rows = {0, context.height - 1};
      for (int i = 0; i < 10; ++i) rows.push_back(static_cast<int>(random() % context.height));
      for (const int y : rows) {
        effect.renderRow(context, y, 0, context.width, row.data());
        std::vector<int> columns = {0, context.width - 1};
        for (int i = 0; i < 30; ++i) columns.push_back(static_cast<int>(random() % context.width));
        for (const int x : columns) {
          const std::uint32_t expected = fx::referencePixel(x, y, context.width, context.height, context.time);
          ASSERT_LE(largestChannelDifference(row[x], expected), 1)
              << describe(context) << ", pixel " << x << "," << y << ", lanes " << effect.lanes() << ": " << std::hex
              << row[x] << " vs " << expected;
          ASSERT_EQ(row[x] >> 24, 0xFFu) << "opaque";
        }
      }
    }
  }
}

// A span of a row is the same pixels as in the whole row: a cropped quad shows its part unchanged.
TEST(HeaderEffect, SpansOfARowMatchTheWholeRow) {
  HeaderEffect effect;
  const ShaderContext context{333, 121, 10.0f};
  effect.prepare(context);
  const int y = 60;
  std::vector<std::uint32_t> whole(static_cast<std::size_t>(context.width));
  effect.renderRow(context, y, 0, context.width, whole.data());
  const struct {
    int x0;
    int x1;
  } spans[] = {{0, 1}, {3, 20}, {7, 8}, {100, 109}, {320, 333}, {5, 5}};
  for (const auto& span : spans) {
    std::vector<std::uint32_t> part(static_cast<std::size_t>(span.x1 - span.x0) + 1, 0xDEADBEEFu);
    effect.renderRow(context, y, span.x0, span.x1, part.data());
    for (int x = span.x0; x < span.x1; ++x) {
      ASSERT_EQ(part[x - span.x0], whole[x]) << "span [" << span.x0 << ", " << span.x1 << "), pixel " << x;
    }
    EXPECT_EQ(part.back(), 0xDEADBEEFu) << "span [" << span.x0 << ", " << span.x1 << ") wrote past its end";
  }
}

// The kernels run the same operations, so their images agree to the bit.
TEST(HeaderEffect, KernelsAgreeToTheBit) {
  HeaderEffect portable(4);
  ASSERT_EQ(portable.lanes(), 4);
  for (const int lanes : {16, 8}) {
    HeaderEffect wider(lanes);
    EXPECT_LE(wider.lanes(), lanes);
    for (const float time : {0.0f, 100.0f}) {
      const ShaderContext context{203, 73, time};
      wider.prepare(context);
      portable.prepare(context);
      EXPECT_EQ(renderFrame(wider, context), renderFrame(portable, context))
          << describe(context) << ", " << wider.lanes() << " lanes";
    }
  }
}

// Rows rendered on several threads at once give the image of one thread.
TEST(HeaderEffect, RowsMayRunConcurrently) {
  HeaderEffect effect;
  const ShaderContext context{240, 86, 37.5f};
  effect.prepare(context);
  const std::vector<std::uint32_t> expected = renderFrame(effect, context);
  std::vector<std::uint32_t> pixels(expected.size());
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int y = k; y < context.height; y += 4) {
        effect.renderRow(context, y, 0, context.width, pixels.data() + static_cast<std::size_t>(y) * context.width);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(pixels, expected);
}

// Tables kept from earlier frames (the content has risen many cells since) give the image that
// fresh tables give.
TEST(HeaderEffect, LaterFramesMatchAFreshEffect) {
  HeaderEffect kept;
  for (const float time : {1.0f, 10.0f, 400.0f, 3000.0f, 2.0f}) {
    const ShaderContext context{160, 58, time};
    kept.prepare(context);
    HeaderEffect fresh;
    fresh.prepare(context);
    EXPECT_EQ(renderFrame(kept, context), renderFrame(fresh, context)) << describe(context);
  }
}

// A context other than the prepared one, an unprepared effect and a time too late for the tables
// all get the plain evaluation, not stale tables.
TEST(HeaderEffect, UnpreparedContextsGetThePlainEvaluation) {
  const ShaderContext prepared{96, 35, 10.0f};
  const ShaderContext asked[] = {{96, 35, 10.5f}, {97, 35, 10.0f}, {96, 34, 10.0f}, {96, 35, 2.0e6f}};
  HeaderEffect unprepared;
  for (const ShaderContext& context : asked) {
    HeaderEffect effect;
    effect.prepare(prepared);
    if (context.time > 1.0e6f) effect.prepare(context);
    for (const HeaderEffect* which : {&effect, &unprepared}) {
      std::vector<std::uint32_t> row(static_cast<std::size_t>(context.width));
      const int y = context.height / 3;
      which->renderRow(context, y, 0, context.width, row.data());
      for (int x = 0; x < context.width; x += 7) {
        ASSERT_EQ(row[x], fx::referencePixel(x, y, context.width, context.height, context.time))
            << describe(context) << ", pixel " << x;
      }
    }
  }
}

// In a tall quad the top rows look almost straight up, past the top of the cylinder: those rays
// pick up no disc and show the haze alone, tone-mapped and darkened towards the corners.
TEST(HeaderEffect, RayOutsideTheCylinderShowsHazeAlone) {
  const ShaderContext context{41, 401, 10.0f};
  const fx::FrameConstants frame = fx::frameConstants(context.time);
  const auto missesCylinder = [](fx::Vec3 rd) {
    for (int i = 0; i < fx::kMarchSteps; ++i) {
      const float t = fx::kMarchStart + (static_cast<float>(i) + 0.5f) * fx::kMarchStep;
      const fx::Vec3 p{t * rd.x, t * rd.y, fx::kCameraZ + t * rd.z};
      if (std::sqrt(p.x * p.x + p.z * p.z) <= fx::kCylinderRadius && std::fabs(p.y) <= fx::kCylinderHalfHeight) {
        return false;
      }
    }
    return true;
  };

  HeaderEffect effect;
  effect.prepare(context);
  std::vector<std::uint32_t> row(static_cast<std::size_t>(context.width));
  effect.renderRow(context, 0, 0, context.width, row.data());
  int checked = 0;
  for (int x = 0; x < context.width; ++x) {
    const fx::Vec2 c = fx::pixelCoordinates(x, 0, context.width, context.height);
    const fx::Vec2 uv = fx::screenUv(c, context.width, context.height);
    if (!missesCylinder(fx::rayDirection(uv))) continue;
    const std::uint32_t hazeAlone = fx::packColour(fx::finishColour(fx::haze(uv, frame), {0.0f, 0.0f, 0.0f}, c));
    EXPECT_EQ(fx::referencePixel(x, 0, context.width, context.height, context.time), hazeAlone) << "pixel " << x;
    EXPECT_LE(largestChannelDifference(row[x], hazeAlone), 1) << "pixel " << x;
    ++checked;
  }
  ASSERT_GT(checked, 0) << "no ray of the top row misses the cylinder";

  // The middle of the quad looks into the cylinder, where discs do add light.
  const fx::Vec2 middle = fx::screenUv(fx::pixelCoordinates(20, 200, context.width, context.height), context.width,
                                       context.height);
  EXPECT_FALSE(missesCylinder(fx::rayDirection(middle)));
}

TEST(HeaderEffect, FocusSwingsAboutEight) {
  const float quarter = 3.14159265f / 2.0f / 0.13f;
  const struct {
    float time;
    float focus;
  } cases[] = {{0.0f, 8.0f}, {quarter, 10.5f}, {3.0f * quarter, 5.5f}, {4.0f * quarter, 8.0f}};
  for (const auto& row : cases) {
    EXPECT_NEAR(fx::frameConstants(row.time).focus, row.focus, 1e-4f) << "T = " << row.time;
  }
  EXPECT_EQ(fx::frameConstants(0.0f).focus, 8.0f);
}

}  // namespace
