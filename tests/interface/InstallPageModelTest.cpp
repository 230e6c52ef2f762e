/*
 * Checks the install page's animation model through its pure functions, feeding each one fixed
 * times, states and page widths and comparing against worked values. The model pieces covered are
 * the 24-bit xorshift generator, the fixed particle set, the per-state value table with its
 * fade-in, the depth class and perspective factor, and computeParticleFrame, which sorts every
 * particle into eight layers of dots with per-layer colours. splatParticleLayers, which paints
 * those layers, is checked by the total light it adds. Each test builds its own particle set; a
 * DepthLayers object reused across calls shows that frames refill their storage in place.
 */
#include "interface/InstallPageModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "support/PixelImage.h"

namespace {

using kvinstaller::DepthLayers;
using kvinstaller::Dot;
using kvinstaller::InstallPageState;
using kvinstaller::Particle;
using kvinstaller::ParticleFrame;
using kvinstaller::StateValues;

// Steps to the adjacent float toward 2v+1, which lies above v only when v > -1: after(1.15f) is
// the next float up, but after(-2.1f) is the next float below -2.1.
float after(float value) {
  return std::nextafter(value, 2.0f * value + 1.0f);
}

// Copies the particle's raw bytes, so Particle must be exactly 14 floats with no padding for the
// rows' field indices to line up.
std::array<float, 14> fields(const Particle& particle) {
  std::array<float, 14> result;
  std::memcpy(result.data(), &particle, sizeof(Particle));
  return result;
}

std::size_t dotCount(const DepthLayers& layers) {
  std::size_t count = 0;
  for (const auto& layer : layers)
    count += layer.size();
  return count;
}

// Pins the generator's exact step and the range of its output.
TEST(InstallPageRandom, StepsAsXorshiftAndReturnsTheTop24Bits) {
  kvinstaller::Random random{1};
  // 1 → 1 ^ (1 << 13) = 0x2001 → unchanged by >> 17 → 0x2001 ^ (0x2001 << 5) = 0x42021.
  EXPECT_EQ(random.draw(), 0x420 * 0x1.0p-24f);
  EXPECT_EQ(random.state, 0x42021u);
  // The all-ones seed gives the largest state; 24 bits times 2^-24 can reach at most 1 - 2^-24, so
  // every draw stays below 1.
  kvinstaller::Random high{0xFFFFFFFFu};
  for (int i = 0; i < 1000; ++i) {
    const float value = high.draw();
    ASSERT_GE(value, 0.0f);
    ASSERT_LT(value, 1.0f);
  }
}

// Expected fields worked out apart from this code, step by step in single precision.
TEST(InstallPageParticles, SetIsFixedAndFollowsTheDrawOrder) {
  // The 900 sphere particles come first, then the 260 free ones; index 900 is the first free
  // particle.
  const auto particles = kvinstaller::makeParticles();
  ASSERT_EQ(particles.size(), 1160u);
  ASSERT_EQ(kvinstaller::kSphereParticles, 900);
  ASSERT_EQ(kvinstaller::kFreeParticles, 260);

  struct Row {
    std::size_t index;
    std::array<float, 14> fields;
  };
  // Rows sit at both ends of each group, including the 899/900 boundary, so a change in draw order
  // shifts at least one of them.
  const Row rows[] = {
      {0,
       {0.047126729f, 0.99888891f, 0.0f, -0.624940455f, -0.182948932f, 0.758932829f,
        -0.758089602f, 0.0357660204f, -0.615624249f, -0.212197065f, 0.035024859f, 2.31674147f,
        2.47600794f, 1.0f}},
      {1,
       {-0.0601558015f, 0.99666667f, 0.0551076531f, -0.129760906f, -0.0344714411f, 0.990945935f,
        -0.989542425f, -0.0524603277f, -0.131402031f, 0.028058039f, 0.0761088207f, 1.24322367f,
        0.45301345f, 1.0f}},
      {899,
       {-0.0358241573f, -0.99888885f, 0.0306215212f, -0.420830339f, 0.571160674f, -0.704753399f,
        -0.686480522f, 0.0381336622f, 0.440824091f, -0.577030718f, 0.0480422266f, 1.6989615f,
        3.57483006f, 1.0f}},
      {900,
       {0.147090867f, 0.111122563f, -0.982861161f, 0.900377095f, 0.324265838f, 0.290125489f,
        -0.350947797f, 0.92762053f, 0.0523556657f, -0.116682559f, 0.0f, 0.393858492f,
        0.379969209f, 1.0180974f}},
      {1159,
       {0.785183966f, -0.103547066f, -0.610544086f, -0.449287057f, -0.552312195f, 0.70220542f,
        0.409922272f, 0.277050883f, 0.480189025f, -0.72431004f, 0.0f, -0.570439637f, 6.02515221f,
        1.00330591f}},
  };
  for (const Row& row : rows) {
    const auto actual = fields(particles[row.index]);
    for (int field = 0; field < 14; ++field)
      EXPECT_NEAR(actual[field], row.fields[field], 2e-6f)
          << "particle " << row.index << " field " << field;
  }

  // A second build must match byte for byte: the set does not vary between calls.
  const auto again = kvinstaller::makeParticles();
  EXPECT_EQ(std::memcmp(again.data(), particles.data(), particles.size() * sizeof(Particle)), 0);

  // Starts above any unit vector's y, so the first sphere particle passes; sphere y then falls
  // strictly, from about 0.9989 at index 0 to about -0.9989 at 899.
  float previousY = 2.0f;
  for (std::size_t i = 0; i < particles.size(); ++i) {
    const Particle& p = particles[i];
    const bool onSphere = i < 900;
    const float length = std::hypot(p.direction.x, p.direction.y, p.direction.z);
    ASSERT_NEAR(length, 1.0f, 1e-5f) << "particle " << i;
    ASSERT_NEAR(std::hypot(p.axis.x, p.axis.y, p.axis.z), 1.0f, 1e-5f) << "particle " << i;
    if (onSphere) {
      ASSERT_LT(p.direction.y, previousY) << "particle " << i;
      previousY = p.direction.y;
      ASSERT_GE(p.wobble, 0.035f);
      ASSERT_LT(p.wobble, 0.105f);
      ASSERT_GE(p.speed, 0.8f);
      ASSERT_LT(p.speed, 2.4f);
      ASSERT_EQ(p.scale, 1.0f);
    } else {
      ASSERT_EQ(p.wobble, 0.0f);
      ASSERT_GE(std::fabs(p.speed), 0.2f);
      ASSERT_LT(std::fabs(p.speed), 0.7f);
      ASSERT_GE(p.scale, 1.0f);
      ASSERT_LT(p.scale, 1.14f);
    }
  }
}

// Each row gives a state, its clock c in seconds since the outcome, and the fade-in, and lists
// every value stateValues must return.
TEST(InstallPageStates, TableAtChosenTimes) {
  struct Row {
    InstallPageState state;
    float c;
    float fadeIn;
    StateValues expected;  // red, sphere, spin, spread, alpha, textAlpha, done
  };
  const auto S = InstallPageState::Succeeded;
  const auto F = InstallPageState::Failed;
  // The first Running row uses c = 5 to show that Running ignores c; its text alpha follows the
  // fade-in of 0.4.
  const Row rows[] = {
      {InstallPageState::Running, 5.0f, 0.4f, {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.4f, false}},
      {InstallPageState::Running, 0.0f, 1.0f, {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, false}},
      // Success: spins up and shrinks to a point in 0.8 s, fades 0.8 … 1.15 s, text 0.8 … 1.2 s.
      {S, 0.0f, 1.0f, {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, false}},
      {S, 0.4f, 1.0f, {0.0f, 0.875f, 0.5f, 0.0f, 1.0f, 0.0f, false}},
      {S, 0.8f, 1.0f, {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, false}},
      {S, 1.0f, 1.0f, {0.0f, 0.0f, 1.0f, 0.0f, 1.0f - 0.2f / 0.35f, 0.5f, false}},
      {S, after(1.15f), 1.0f, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.875f, false}},
      {S, 1.2f, 1.0f, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, false}},
      {S, after(1.2f), 1.0f, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, true}},
      // Failure: reddens and flares in 0.3 s, flies out and fades until 1.4 s.
      {F, 0.0f, 1.0f, {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, false}},
      {F, 0.15f, 1.0f, {0.5f, 0.94f, 0.0f, 0.0f, 1.2f, 0.0f, false}},
      {F, 0.3f, 1.0f, {1.0f, 0.88f, 0.0f, 0.0f, 1.4f, 0.0f, false}},
      {F, 0.85f, 1.0f, {1.0f, 0.88f, 0.0f, 0.75f, 0.3f, 0.25f, false}},
      {F, 1.4000001f, 1.0f, {1.0f, 0.88f, 0.0f, 1.0f, 0.0f, 1.0f, false}},
      {F, after(1.4000001f), 1.0f, {1.0f, 0.88f, 0.0f, 1.0f, 0.0f, 1.0f, true}},
  };
  // Compares every field, so a single wrong value names its state and time.
  for (const Row& row : rows) {
    const StateValues actual = kvinstaller::stateValues(row.state, row.c, row.fadeIn);
    const auto where = ::testing::Message() << "state " << static_cast<int>(row.state) << " c "
                                            << row.c;
    EXPECT_NEAR(actual.red, row.expected.red, 1e-6f) << where;
    EXPECT_NEAR(actual.sphere, row.expected.sphere, 1e-6f) << where;
    EXPECT_NEAR(actual.spin, row.expected.spin, 1e-6f) << where;
    EXPECT_NEAR(actual.spread, row.expected.spread, 1e-6f) << where;
    EXPECT_NEAR(actual.alpha, row.expected.alpha, 1e-6f) << where;
    EXPECT_NEAR(actual.textAlpha, row.expected.textAlpha, 1e-6f) << where;
    EXPECT_EQ(actual.done, row.expected.done) << where;
  }
  // Alpha is exactly 0 once the fade is over, so no dot is drawn.
  EXPECT_EQ(kvinstaller::stateValues(S, after(1.15f), 1.0f).alpha, 0.0f);
  // 1.4000001f is already past the failure fade, so alpha must be exactly 0, not merely near it.
  EXPECT_EQ(kvinstaller::stateValues(F, 1.4000001f, 1.0f).alpha, 0.0f);
}

// The fade-in is linear over 0.25 s and then held: 0.1 / 0.25 = 0.4, 0.2499 / 0.25 = 0.9996, and
// any later time gives 1.
TEST(InstallPageStates, FadeInOverTheFirstQuarterSecond) {
  const std::pair<float, float> rows[] = {{0.0f, 0.0f}, {0.1f, 0.4f}, {0.2499f, 0.9996f},
                                          {0.25f, 1.0f}, {30.0f, 1.0f}};
  for (const auto& [t, fade] : rows)
    EXPECT_NEAR(kvinstaller::fadeInAt(t), fade, 1e-6f) << "t " << t;
}

// The size factor matches 0.18 + 0.22k with k clamped to [0, 1]: 0.26 gives 0.2372 and 0.99 gives
// 0.3978. Layers are not evenly spaced: 0.26 is still layer 0, while 0.27 is layer 1.
TEST(InstallPageProjection, DepthClassEdges) {
  struct Row {
    float k;
    int layer;
    float sizeFactor;
  };
  const Row rows[] = {
      {-0.01f, 0, 0.18f},     {-5.0f, 0, 0.18f},  {0.0f, 0, 0.18f},     {0.26f, 0, 0.2372f},
      {0.27f, 1, 0.2394f},    {0.5f, 2, 0.29f},   {0.99f, 7, 0.3978f},  {1.0f, 7, 0.4f},
      {after(1.0f), 7, 0.4f}, {3.0f, 7, 0.4f},
  };
  for (const Row& row : rows) {
    const auto depth = kvinstaller::depthClass(row.k);
    EXPECT_EQ(depth.layer, row.layer) << "k " << row.k;
    EXPECT_NEAR(depth.sizeFactor, row.sizeFactor, 1e-6f) << "k " << row.k;
  }
}

// The rows match 3 / (3 + q), with q held at -2.1: q = -1 gives 3/2 = 1.5, and q = -2.1 gives 3 /
// 0.9 ≈ 3.3333. Anything lower keeps that value.
TEST(InstallPageProjection, PerspectiveIsHeldBelowMinus2Point1) {
  const std::pair<float, float> rows[] = {
      {3.0f, 0.5f},         {0.0f, 1.0f},         {-1.0f, 1.5f},        {-2.0f, 3.0f},
      {-2.1f, 3.3333333f},  {-2.5f, 3.3333333f},  {-3.0f, 3.3333333f},  {-50.0f, 3.3333333f},
  };
  for (const auto& [q, p] : rows)
    EXPECT_NEAR(kvinstaller::perspectiveFactor(q), p, 1e-6f) << "q " << q;
  // after(-2.1f) lies just below -2.1, so it checks that the hold begins exactly at -2.1.
  EXPECT_NEAR(kvinstaller::perspectiveFactor(after(-2.1f)), 3.0f / 0.9f, 1e-5f);
}

// Dots of particles 0 and 1159 worked out apart from this code; within a layer the dots keep the
// particles' order, so they are the first and the last dot of their layers.
TEST(InstallPageFrame, ProjectsEveryParticleIntoItsLayer) {
  // Per row: the time and state, the per-layer dot counts, and the first and last dots with the
  // layers they fall in.
  struct Row {
    double t;
    InstallPageState state;
    float c;
    float width;
    std::array<std::size_t, 8> counts;
    int firstLayer;
    Dot first;
    int lastLayer;
    Dot last;
  };
  // Each row's eight counts add up to 1160, one dot per particle; the success row at c = 0.4 on a
  // 500-wide page is the only one with a dot in layer 7.
  const Row rows[] = {
      {1.0, InstallPageState::Running, 0.0f, 600.0f, {265, 265, 186, 150, 125, 121, 48, 0}, 1,
       {306.185181f, 351.123962f, 1.30828857f}, 5, {388.524109f, 290.04599f, 2.96288919f}},
      {3.0, InstallPageState::Failed, 0.6f, 600.0f, {263, 273, 181, 152, 115, 124, 52, 0}, 1,
       {304.583588f, 405.704773f, 1.2039274f}, 4, {551.719421f, 530.606323f, 3.58787775f}},
      {2.0, InstallPageState::Succeeded, 0.4f, 500.0f, {263, 270, 192, 137, 127, 120, 50, 1}, 1,
       {251.709564f, 284.115784f, 1.12906563f}, 3, {333.229065f, 235.008926f, 1.74309027f}},
  };
  // One layers object serves every row, so each frame must clear what the previous row left.
  const auto particles = kvinstaller::makeParticles();
  DepthLayers layers;
  for (const Row& row : rows) {
    kvinstaller::computeParticleFrame(particles, row.t, row.state, row.c, row.width, layers);
    const auto where = ::testing::Message() << "t " << row.t;
    for (int b = 0; b < 8; ++b)
      EXPECT_EQ(layers[b].size(), row.counts[b]) << where << " layer " << b;
    ASSERT_FALSE(layers[row.firstLayer].empty()) << where;
    ASSERT_FALSE(layers[row.lastLayer].empty()) << where;
    // The first dot of its layer is particle 0, and the last dot of its layer is particle 1159.
    const Dot& first = layers[row.firstLayer].front();
    const Dot& last = layers[row.lastLayer].back();
    EXPECT_NEAR(first.x, row.first.x, 1e-3f) << where;
    EXPECT_NEAR(first.y, row.first.y, 1e-3f) << where;
    EXPECT_NEAR(first.size, row.first.size, 1e-5f) << where;
    EXPECT_NEAR(last.x, row.last.x, 1e-3f) << where;
    EXPECT_NEAR(last.y, row.last.y, 1e-3f) << where;
    EXPECT_NEAR(last.size, row.last.size, 1e-5f) << where;
  }

  // A frame refills the layers rather than adding to them, in the room they already have.
  std::array<const Dot*, 8> storage;
  // Records each layer's buffer, then repeats the last row's frame, so every layer needs exactly
  // the room it already has; unchanged pointers show that nothing was reallocated.
  for (int b = 0; b < 8; ++b)
    storage[b] = layers[b].data();
  kvinstaller::computeParticleFrame(particles, 2.0, InstallPageState::Succeeded, 0.4f, 500.0f,
                                    layers);
  EXPECT_EQ(dotCount(layers), 1160u);
  for (int b = 0; b < 8; ++b)
    EXPECT_EQ(layers[b].data(), storage[b]) << "layer " << b;
}

// At c = 0.8 the sphere factor is 0, so every dot collapses to the centre, with no dot removed
// yet.
TEST(InstallPageFrame, SuccessShrinksToTheCentreThenDrawsNoDots) {
  const auto particles = kvinstaller::makeParticles();
  DepthLayers layers;
  const float width = 400.0f;
  kvinstaller::computeParticleFrame(particles, 5.0, InstallPageState::Succeeded, 0.8f, width,
                                    layers);
  ASSERT_EQ(dotCount(layers), 1160u);
  // The centre lies at (50, 44) in units of width / 100, which is (200, 176) on a 400-wide page.
  const float centreY = 44.0f * (0.01f * width);
  for (const auto& layer : layers) {
    for (const Dot& dot : layer) {
      ASSERT_EQ(dot.x, 200.0f);
      ASSERT_EQ(dot.y, centreY);
    }
  }

  // Past 1.15 s the alpha is 0 and no dot is emitted, while the text alpha keeps rising to its cap
  // of 1.
  for (float c : {after(1.15f), 1.2f, 3.0f}) {
    const ParticleFrame frame = kvinstaller::computeParticleFrame(
        particles, 5.0, InstallPageState::Succeeded, c, width, layers);
    EXPECT_EQ(dotCount(layers), 0u) << "c " << c;
    EXPECT_EQ(frame.values.textAlpha, std::min(1.0f, (c - 0.8f) / 0.4f)) << "c " << c;
  }
  // Failure at 2 s is past its 1.4 s end, so the frame is empty and reports done.
  const ParticleFrame failedOut = kvinstaller::computeParticleFrame(
      particles, 5.0, InstallPageState::Failed, 2.0f, width, layers);
  EXPECT_EQ(dotCount(layers), 0u);
  EXPECT_TRUE(failedOut.values.done);
}

TEST(InstallPageFrame, LayerColors) {
  const auto particles = kvinstaller::makeParticles();
  DepthLayers layers;
  // Weights run linearly from 0.15 at layer 0 to 1.0 at layer 7.
  auto weight = [](int b) { return 0.85f * static_cast<float>(b) / 7.0f + 0.15f; };

  // Failure at 0.3 s: fully red and flaring to 1.4; the bright cores are held at 1.
  const ParticleFrame failed = kvinstaller::computeParticleFrame(
      particles, 4.0, InstallPageState::Failed, 0.3f, 600.0f, layers);
  for (int b = 0; b < 8; ++b) {
    EXPECT_NEAR(failed.glow[b].alpha, 0.14f * weight(b), 1e-6f) << "layer " << b;
    // The core is 0.85 × 1.4 × weight, capped at 1. Layer 6 gives 1.19 × 0.879 ≈ 1.046, so it is
    // capped; layer 5 gives 1.19 × 0.757 ≈ 0.901, which is not.
    const float core = b >= 6 ? 1.0f : 0.85f * 1.4f * weight(b);
    EXPECT_NEAR(failed.core[b].alpha, core, 1e-6f) << "layer " << b;
    EXPECT_NEAR(failed.glow[b].green, 0.12f, 1e-6f);
    EXPECT_NEAR(failed.glow[b].blue, 0.08f, 1e-6f);
    EXPECT_NEAR(failed.core[b].green, 0.55f, 1e-6f);
    EXPECT_NEAR(failed.core[b].blue, 0.5f, 1e-6f);
    EXPECT_EQ(failed.glow[b].red, 1.0f);
  }
  EXPECT_LT(failed.core[5].alpha, 1.0f);

  // Fading in: a tenth of a second after begin everything is at 0.4.
  const ParticleFrame early = kvinstaller::computeParticleFrame(
      particles, 0.1, InstallPageState::Running, 0.0f, 600.0f, layers);
  EXPECT_NEAR(early.fadeIn, 0.4f, 1e-6f);
  EXPECT_NEAR(early.values.textAlpha, 0.4f, 1e-6f);
  // The value 0.04 equals 0.1 × the layer-7 weight of 1 × the fade of 0.4; under failure, the same
  // 0.1 times an alpha of 1.4 gives the 0.14 per unit weight checked above.
  EXPECT_NEAR(early.glow[7].alpha, 0.04f, 1e-6f);
  EXPECT_NEAR(early.core[0].alpha, 0.85f * 0.15f * 0.4f, 1e-6f);
  // While running, the cores are white, with green and blue both 1.
  EXPECT_EQ(early.core[3].green, 1.0f);
  EXPECT_EQ(early.core[3].blue, 1.0f);
}

// The passes add each layer's dots with its colour: the page's total light is the sum of the
// discs' areas times their alphas (half faded in, so that hardly anything saturates).
TEST(InstallPageFrame, PassesAddEveryDiscOnce) {
  const auto particles = kvinstaller::makeParticles();
  DepthLayers layers;
  const ParticleFrame frame = kvinstaller::computeParticleFrame(
      particles, 0.125, InstallPageState::Running, 0.0f, 300.0f, layers);
  // Each dot's size is a diameter in logical pixels, so the core radius at scale 2 equals size.
  // The glow disc is 3.2 times wider, which scales its area by 3.2². The sum is expressed in alpha
  // bytes.
  double expected = 0.0;
  for (int b = 0; b < 8; ++b) {
    for (const Dot& dot : layers[b]) {
      const double core = 0.5 * dot.size * 2.0;  // radius in pixels at scale 2
      expected += std::numbers::pi * core * core *
                  (frame.core[b].alpha + 3.2 * 3.2 * frame.glow[b].alpha) * 255.0;
    }
  }
  // The 300-wide page at scale 2 fills this 600 × 600 image.
  kvtest::PixelImage image(600, 600);
  kvinstaller::splatParticleLayers(image.target(2.0f), layers, frame);
  const double alpha = image.total(3);
  // Allows 3% for antialiased disc edges and byte rounding.
  EXPECT_NEAR(alpha, expected, 0.03 * expected);
  // White light: every channel equals alpha in every pixel.
  for (std::uint32_t pixel : image.pixels) {
    const int a = kvtest::PixelImage::channel(pixel, 3);
    ASSERT_EQ(kvtest::PixelImage::channel(pixel, 0), a);
    ASSERT_EQ(kvtest::PixelImage::channel(pixel, 1), a);
    ASSERT_EQ(kvtest::PixelImage::channel(pixel, 2), a);
  }
  EXPECT_EQ(image.at(0, 0), 0u);
  EXPECT_EQ(image.at(599, 599), 0u);
  int lit = 0;
  // This 40 × 40 box sits around the sphere's centre at (300, 264) physical pixels, which is 44
  // units × 3 × 2 down; more than 400 of its 1600 pixels must be lit.
  for (int y = 244; y < 284; ++y)
    for (int x = 280; x < 320; ++x)
      lit += image.at(x, y) != 0 ? 1 : 0;
  EXPECT_GT(lit, 400);  // the middle of the sphere is well lit
}

}  // namespace
