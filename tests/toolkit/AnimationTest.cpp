// The eased value over time, read from the test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "toolkit/Animation.h"

namespace {

TEST(Animation, ProgressFollowsTheClockAndReversesWhereItStands) {
  // With the clock frozen, time moves only through advance(), so each step's elapsed milliseconds
  // are exact.
  visage::Clock::freeze();
  visage::Animation<float> hover;
  EXPECT_EQ(hover.milliseconds(), 150);
  EXPECT_EQ(hover.lastUpdateMs(), 0);
  EXPECT_EQ(hover.update(), 0.0f) << "falling from rest stays at 0 however long since 0";

  struct Step {
    int target;  // 1: towards 1, 0: back, -1: keep
    int advanceMs;
    float progress;
  };
  // Over the 150 ms length, 30 ms towards 1 gives 0.2 and 45 more 0.5; reversing falls from where
  // it stands at the same rate, so 15 ms gives 0.4 and 30 more 0.2; 300 ms clamps at 1.
  const Step steps[] = {
      {1, 0, 0.0f},   {-1, 30, 0.2f},  {-1, 45, 0.5f}, {0, 15, 0.4f},
      {-1, 30, 0.2f}, {1, 300, 1.0f},  {-1, 1, 1.0f},  {0, 1000, 0.0f},
  };
  for (const Step& step : steps) {
    if (step.target >= 0)
      hover.target(step.target == 1);
    visage::Clock::advance(std::chrono::milliseconds(step.advanceMs));
    const float value = hover.update();
    EXPECT_FLOAT_EQ(hover.progress(), step.progress);
    const float t = hover.progress();
    EXPECT_EQ(value, std::sin(t * 3.14159265358979323846f / 2.0f)) << "t = " << t;
    EXPECT_EQ(hover.lastUpdateMs(), visage::Animation<float>::nowMs());
  }
  EXPECT_FALSE(hover.isAnimating());

  visage::Clock::advance(std::chrono::milliseconds(500));  // time before target() does not count
  hover.target(true);
  EXPECT_TRUE(hover.isAnimating());
  visage::Clock::advance(std::chrono::milliseconds(15));
  hover.update();
  // After the 1000 ms fall it starts from 0, and 15 ms of 150 is 0.1.
  EXPECT_FLOAT_EQ(hover.progress(), 0.1f);
  visage::Clock::resume();
}

}  // namespace
