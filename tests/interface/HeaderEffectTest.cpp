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

// A tear is a straight cut through a disc: across it the luminance steps by kSeamStep levels or
// more from one pixel to the next, at least kSeamContrast times as much as on either side (a soft
// disc edge spreads its step over several pixels), along kSeamRun pixels or more.
constexpr double kSeamStep = 3.0;
constexpr double kSeamContrast = 3.0;
constexpr int kSeamRun = 6;

// Pixels on vertical seams: runs of rows in which one column boundary makes the same sharp step.
int verticalSeamPixels(const std::vector<double>& luma, int width, int height) {
  int pixels = 0;
  for (int x = 1; x + 2 < width; ++x) {
    int run = 0;
    int sign = 0;
    for (int y = 0; y <= height; ++y) {
      int step = 0;
      if (y < height) {
        const double* row = luma.data() + static_cast<std::size_t>(y) * width;
        const double across = row[x + 1] - row[x];
        const double beside = std::max(std::fabs(row[x] - row[x - 1]), std::fabs(row[x + 2] - row[x + 1]));
        if (std::fabs(across) >= kSeamStep && std::fabs(across) >= kSeamContrast * beside) step = across > 0 ? 1 : -1;
      }
      if (step != 0 && step == sign) {
        ++run;
        continue;
      }
      if (run >= kSeamRun) pixels += run;
      run = step != 0 ? 1 : 0;
      sign = step;
    }
  }
  return pixels;
}

// Pixels on vertical and horizontal seams.
int seamPixels(const std::vector<double>& luma, int width, int height) {
  std::vector<double> turned(luma.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      turned[static_cast<std::size_t>(x) * height + y] = luma[static_cast<std::size_t>(y) * width + x];
    }
  }
  return verticalSeamPixels(luma, width, height) + verticalSeamPixels(turned, height, width);
}

// Where a user looks: the middle 300 x 132 pixels of the background of a window 600 wide, between
// the band and the bottom of the header, halfway across.
constexpr int kCentreX0 = 150;
constexpr int kCentreY0 = 84;
constexpr int kCentreWidth = 300;
constexpr int kCentreHeight = 132;

int centreSeamPixels(HeaderEffect& effect, float time) {
  const ShaderContext context{600, 300, time};
  effect.prepare(context);
  std::vector<std::uint32_t> row(kCentreWidth);
  std::vector<double> luma;
  luma.reserve(static_cast<std::size_t>(kCentreWidth) * kCentreHeight);
  for (int y = kCentreY0; y < kCentreY0 + kCentreHeight; ++y) {
    effect.renderRow(context, y, kCentreX0, kCentreX0 + kCentreWidth, row.data());
    for (const std::uint32_t pixel : row) luma.push_back(luminance(pixel));
  }
  return seamPixels(luma, kCentreWidth, kCentreHeight);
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

// Frames rendered before the swirl was made to settle: until the phase starts braking, at one
// second, they look exactly as they always did, in the fast kernels (at the quad's size at display
// scale 1) and in the plain evaluation.
TEST(HeaderEffect, FramesBeforeTheBrakeAreUnchanged) {
  const struct {
    float time;
    std::uint64_t fast;   // 600 x 300
    std::uint64_t plain;  // 120 x 43
  } frames[] = {
      {0.0f, 0xbff09ef6ed1efbc1u, 0x01da9b62764a55ebu},
      {0.5f, 0x64933f91c7fea9a6u, 0x8a26433b9a680408u},
      {0.75f, 0x71a1b50dbb7599d5u, 0x6cc0fae6b05a0ee5u},
      {1.0f, 0xdbc994fd6664df56u, 0xb195eb7cb3bc537bu},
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
  for (int quarter = 2; quarter <= 16; ++quarter) times.push_back(0.25f * static_cast<float>(quarter) - 0.5f * step);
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

// The swirl phase rises as it always did, then brakes into its rest, which it never passes and
// never leaves: there is no overshoot to take back. Its rate and its acceleration change smoothly:
// a kink in either would jolt the discs near the axis.
TEST(HeaderEffect, SwirlPhaseEasesIntoItsRest) {
  const float rest = fx::frameConstants(600.0f).phase;
  EXPECT_GT(rest, 0.0f);
  EXPECT_LE(rest, 1.4f);
  constexpr float kStep = 1.0f / 64.0f;
  const auto phaseAt = [](int step) { return fx::frameConstants(static_cast<float>(step) * kStep).phase; };
  for (int i = 0; i <= 120 * 64; ++i) {
    ASSERT_LE(phaseAt(i), rest) << "T = " << static_cast<float>(i) * kStep;
    if (i > 0) {
      ASSERT_GE(phaseAt(i), phaseAt(i - 1)) << "T = " << static_cast<float>(i) * kStep;
    }
  }
  EXPECT_EQ(fx::frameConstants(86400.0f).phase, rest);
  // Over one step h a smooth brake changes the rate by at most 0.27 h^2 (6.4e-5) and the
  // acceleration by at most 0.53 h^3 (2e-6 with the rounding); a jump of the rate by 0.02, or a rate
  // that falls linearly (its acceleration jumps by 0.175), gives more than the bounds.
  for (int i = 1; i <= 8 * 64; ++i) {
    const float rateChange = phaseAt(i + 1) - 2.0f * phaseAt(i) + phaseAt(i - 1);
    const float accelerationChange = phaseAt(i + 2) - 3.0f * phaseAt(i + 1) + 3.0f * phaseAt(i) - phaseAt(i - 1);
    EXPECT_LE(std::fabs(rateChange), 1e-4f) << "T = " << static_cast<float>(i) * kStep;
    EXPECT_LE(std::fabs(accelerationChange), 1e-5f) << "T = " << static_cast<float>(i) * kStep;
  }
}

// While the swirl settled, its shear once tore the discs in the middle of the header into blocks
// and strips: 494 seam pixels at T = 9 s, where the resting swirl shows 36 to 247. Now no frame
// shows more seams than the resting swirl does at its worst over one whole focus cycle: neither
// during the settling nor after minutes or a day.
TEST(HeaderEffect, SettlingTearsNoMoreDiscsThanTheRest) {
  const float rest = fx::frameConstants(600.0f).phase;
  const float focusCycle = 6.28318531f / 0.13f;
  HeaderEffect effect;
  std::vector<float> times;
  std::vector<int> seams;
  float restReached = -1.0f;
  for (int i = 0; i <= 240; ++i) {
    const float time = 0.5f * static_cast<float>(i);
    times.push_back(time);
    seams.push_back(centreSeamPixels(effect, time));
    // The rest starts where the phase takes its resting value for good.
    if (fx::frameConstants(time).phase != rest) {
      restReached = -1.0f;
    } else if (restReached < 0.0f) {
      restReached = time;
    }
  }
  ASSERT_GE(restReached, 0.0f) << "the swirl rests within two minutes";
  ASSERT_LE(restReached + focusCycle, times.back()) << "and one whole focus cycle later";
  int steady = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i] >= restReached && times[i] <= restReached + focusCycle) steady = std::max(steady, seams[i]);
  }
  for (const float time : {600.0f, 86400.0f}) {
    times.push_back(time);
    seams.push_back(centreSeamPixels(effect, time));
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_LE(seams[i], steady) << "T = " << times[i] << ": " << seams[i] << " seam pixels, at rest at most "
                                << steady;
  }
}

}  // namespace
