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

std::vector<std::uint32_t> renderPlainFrame(const ShaderContext& context) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < context.height; ++y) {
    for (int x = 0; x < context.width; ++x) {
      pixels.push_back(fx::referencePixel(x, y, context.width, context.height, context.time));
    }
  }
  return pixels;
}

// FNV-1a over the pixels' bytes, low byte first.
std::uint64_t digest(const std::vector<std::uint32_t>& pixels) {
  std::uint64_t hash = 14695981039346656037u;
  for (const std::uint32_t pixel : pixels) {
    for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((pixel >> shift) & 0xFF)) * 1099511628211u;
  }
  return hash;
}

double luminance(std::uint32_t pixel) {
  return 0.2126 * ((pixel >> 16) & 0xFF) + 0.7152 * ((pixel >> 8) & 0xFF) + 0.0722 * (pixel & 0xFF);
}

// Mean of |L(x + 1, y) - L(x, y)|: soft discs keep it low, seams, slivers and streaks raise it.
double meanLuminanceGradient(const std::vector<std::uint32_t>& pixels, int width) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < pixels.size(); ++i) {
    if ((i + 1) % static_cast<std::size_t>(width) == 0) continue;
    sum += std::fabs(luminance(pixels[i + 1]) - luminance(pixels[i]));
    ++count;
  }
  return sum / static_cast<double>(count);
}

struct FrameChange {
  double mean;       // mean |ΔL| over the frame
  double worstTile;  // the largest mean |ΔL| over one tile
};

FrameChange frameChange(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width,
                        int height, int tile) {
  FrameChange change{0.0, 0.0};
  for (int ty = 0; ty + tile <= height; ty += tile) {
    for (int tx = 0; tx + tile <= width; tx += tile) {
      double sum = 0.0;
      for (int y = ty; y < ty + tile; ++y) {
        for (int x = tx; x < tx + tile; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * width + x;
          sum += std::fabs(luminance(a[i]) - luminance(b[i]));
        }
      }
      change.mean += sum;
      change.worstTile = std::max(change.worstTile, sum / (tile * tile));
    }
  }
  change.mean /= static_cast<double>(width) * height;
  return change;
}

std::string describe(const ShaderContext& context) {
  return std::to_string(context.width) + "x" + std::to_string(context.height) + " at T = " +
         std::to_string(context.time);
}

// Full rows from the fast effect against the plain evaluation at sampled pixels, for both kernels.
TEST(HeaderEffect, MatchesReferenceWithinOneLevel) {
  const ShaderContext contexts[] = {
      {600, 216, 0.0f}, {600, 216, 10.0f}, {600, 216, 100.0f},
      {333, 121, 0.0f}, {333, 121, 10.0f}, {333, 121, 100.0f}, {333, 121, 86400.0f},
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
  const auto missesCylinder = [](kvinstaller::Vector3 rd) {
    for (int i = 0; i < fx::kMarchSteps; ++i) {
      const float t = fx::kMarchStart + (static_cast<float>(i) + 0.5f) * fx::kMarchStep;
      const kvinstaller::Vector3 p{t * rd.x, t * rd.y, fx::kCameraZ + t * rd.z};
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
    const kvinstaller::Vector2 c = fx::pixelCoordinates(x, 0, context.width, context.height);
    const kvinstaller::Vector2 uv = fx::screenUv(c, context.width, context.height);
    if (!missesCylinder(fx::rayDirection(uv))) continue;
    const std::uint32_t hazeAlone = fx::packColor(fx::finishColor(fx::haze(uv, frame), {0.0f, 0.0f, 0.0f}, c));
    EXPECT_EQ(fx::referencePixel(x, 0, context.width, context.height, context.time), hazeAlone) << "pixel " << x;
    EXPECT_LE(largestChannelDifference(row[x], hazeAlone), 1) << "pixel " << x;
    ++checked;
  }
  ASSERT_GT(checked, 0) << "no ray of the top row misses the cylinder";

  // The middle of the quad looks into the cylinder, where discs do add light.
  const kvinstaller::Vector2 middle = fx::screenUv(fx::pixelCoordinates(20, 200, context.width, context.height), context.width,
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

// Frames rendered before the swirl was made to settle: the first eight seconds look exactly as
// they always did, in the fast kernels (at the quad's size at display scale 1) and in the plain
// evaluation.
TEST(HeaderEffect, FirstEightSecondsAreUnchanged) {
  const struct {
    float time;
    std::uint64_t fast;   // 600 x 300
    std::uint64_t plain;  // 120 x 43
  } frames[] = {
      {0.0f, 0xbff09ef6ed1efbc1u, 0x01da9b62764a55ebu},  {2.5f, 0x3e66a6c666091a63u, 0x345da5624525891au},
      {5.25f, 0x497cb5d236a08e3fu, 0x2b25b77f461d9155u}, {7.75f, 0x7d727edde315af20u, 0x1ebc3ac34d313291u},
      {8.0f, 0x781a09fc77d5a488u, 0xcdfb32916f3a78bau},
  };
  HeaderEffect effect;
  for (const auto& frame : frames) {
    const ShaderContext context{600, 300, frame.time};
    effect.prepare(context);
    EXPECT_EQ(digest(renderFrame(effect, context)), frame.fast) << describe(context) << ", " << effect.lanes()
                                                                << " lanes";
    EXPECT_EQ(digest(renderPlainFrame({120, 43, frame.time})), frame.plain) << "plain, T = " << frame.time;
  }
}

// The swirl once sheared the lattice without bound: discs were cut by seams within seconds and were
// streaks after minutes. Now the image statistic stays where it is in the first seconds, for good.
TEST(HeaderEffect, DiscsStayDiscsForAsLongAsTheWindowIsOpen) {
  HeaderEffect effect;
  const auto gradientAt = [&](float time) {
    const ShaderContext context{600, 216, time};
    effect.prepare(context);
    return meanLuminanceGradient(renderFrame(effect, context), context.width);
  };
  const double early = gradientAt(3.0f);
  for (const float time : {600.0f, 86400.0f}) {
    const double later = gradientAt(time);
    EXPECT_LE(later, 1.5 * early) << "T = " << time << ": " << later << " against " << early << " at T = 3";
    EXPECT_GE(later, early / 1.5) << "T = " << time << ": " << later << " against " << early << " at T = 3";
  }
}

// Frames 1/24 s apart differ little everywhere: through the whole settling of the swirl, at every
// other second from 8 s on, and where the turn and the rise wrap around.
TEST(HeaderEffect, MotionIsContinuous) {
  const float step = 1.0f / 24.0f;
  std::vector<float> times;  // the earlier frame of each pair
  for (int second = 8; second <= 44; second += 2) times.push_back(static_cast<float>(second) - 0.5f * step);
  bool turnWrapped = false;
  bool riseWrapped = false;
  for (int i = 0; i < 24 * 3600 && !(turnWrapped && riseWrapped); ++i) {
    const float time = static_cast<float>(i) * step;
    const fx::FrameConstants now = fx::frameConstants(time);
    const fx::FrameConstants next = fx::frameConstants(time + step);
    if (!turnWrapped && next.turn < now.turn - 1.0f) {
      times.push_back(time);
      turnWrapped = true;
    }
    if (!riseWrapped && next.rise < now.rise - 1.0f) {
      times.push_back(time);
      riseWrapped = true;
    }
  }
  ASSERT_TRUE(turnWrapped && riseWrapped) << "within the first hour";

  HeaderEffect effect;
  for (const float time : times) {
    const ShaderContext now{600, 216, time};
    const ShaderContext next{600, 216, time + step};
    effect.prepare(now);
    const std::vector<std::uint32_t> first = renderFrame(effect, now);
    effect.prepare(next);
    const FrameChange change = frameChange(first, renderFrame(effect, next), now.width, now.height, 24);
    // Smooth motion keeps these under 3 and 30; a new field of discs gives about 20 and 60.
    EXPECT_LE(change.mean, 4.0) << "T = " << time;
    EXPECT_LE(change.worstTile, 40.0) << "T = " << time;
  }
}

}  // namespace
