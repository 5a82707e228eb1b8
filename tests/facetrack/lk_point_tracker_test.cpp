/*
 * Checks the pyramidal point tracker. A tracker comes from CreateLkPointTracker and is sized by
 * Init with a picture size and level count. BuildPyramids then takes both frames over a region
 * given as x from, x to, y from, y to. Only after that does TrackPoints move each point, starting
 * from its guess. Results overwrite the points and their states.
 */
#include "facetrack/lk_point_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

class LkPointTrackerTest : public ::testing::Test {
protected:
  // Values are clamped to 0..255 and rounded to the nearest integer.
  void Paint(CImageBuffer& image, int32_t w, int32_t h, const std::function<double(double, double)>& f) {
    image.Create(w, h, 4);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) image.Row(y)[x] = static_cast<uint8_t>(std::lround(std::clamp(f(x, y), 0.0, 255.0)));
    }
  }
  // Every tracker made here has three pyramid levels.
  std::unique_ptr<CLkPointTracker> Tracker(int32_t w, int32_t h) {
    std::unique_ptr<CLkPointTracker> t = CreateLkPointTracker();
    EXPECT_EQ(t->Init(w, h, 3, &allocator), LkInitStatus::Ok);
    return t;
  }
  CAlignedAllocator allocator;
};

// Saddles at two scales: corners for the window at every pyramid level.
double Texture(double x, double y) {
  return 128 + 45 * std::sin(0.45 * x) * std::sin(0.45 * y + 0.5) + 55 * std::sin(0.16 * x + 0.3) * std::sin(0.16 * y);
}

TEST_F(LkPointTrackerTest, RecoversASubPixelShift) {
  CImageBuffer previous(&allocator), current(&allocator);
  Paint(previous, 176, 144, Texture);
  // Current shows at (x, y) what previous shows at (x - 0.4, y + 0.3), so content moves by +0.4 in
  // x and -0.3 in y.
  Paint(current, 176, 144, [](double x, double y) { return Texture(x - 0.4, y + 0.3); });
  auto tracker = Tracker(176, 144);
  // The six points, from (60, 50) to (110, 85), lie inside this region.
  const int32_t region[4] = {30, 150, 20, 120};
  tracker->BuildPyramids(&previous, &current, region);
  LkPoint points[6], guesses[6];
  for (int i = 0; i < 6; ++i) {
    points[i] = {LK_TRACKED, 60.0f + 10.0f * i, 50.0f + 7.0f * i};
    // Guesses start at the old positions, so the whole shift has to be found.
    guesses[i] = points[i];
  }
  EXPECT_EQ(tracker->TrackPoints(9, points, guesses, 6), 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(points[i].state, LK_TRACKED) << i;
    EXPECT_NEAR(points[i].x, 60.0f + 10.0f * i + 0.4f, 0.05f) << i;
    EXPECT_NEAR(points[i].y, 50.0f + 7.0f * i - 0.3f, 0.05f) << i;
  }
}

TEST_F(LkPointTrackerTest, LostPointIsNeitherMovedNorExamined) {
  CImageBuffer previous(&allocator), current(&allocator);
  Paint(previous, 176, 144, Texture);
  Paint(current, 176, 144, Texture);
  auto tracker = Tracker(176, 144);
  const int32_t region[4] = {0, 175, 0, 143};
  tracker->BuildPyramids(&previous, &current, region);
  LkPoint point = {LK_LOST, 80.0f, 60.0f};
  // The guess differs from the point, so any write would show.
  LkPoint guess = {LK_TRACKED, 90.0f, 70.0f};
  tracker->TrackPoints(9, &point, &guess, 1);
  EXPECT_EQ(point.state, LK_LOST);
  EXPECT_EQ(point.x, 80.0f);
  EXPECT_EQ(point.y, 60.0f);
}

TEST_F(LkPointTrackerTest, FlatPatchIsLostAtTheTopLevel) {
  CImageBuffer previous(&allocator), current(&allocator);
  // A constant picture has no gradient anywhere, giving the patch nothing to solve.
  Paint(previous, 176, 144, [](double, double) { return 90.0; });
  Paint(current, 176, 144, [](double, double) { return 90.0; });
  auto tracker = Tracker(176, 144);
  const int32_t region[4] = {0, 175, 0, 143};
  tracker->BuildPyramids(&previous, &current, region);
  // A constant picture stays constant in every level.
  EXPECT_EQ(tracker->CurrentLevel(2)->Row(10)[10], 90);
  LkPoint point = {LK_TRACKED, 80.0f, 60.0f};
  LkPoint guess = {LK_TRACKED, 83.0f, 61.0f};
  tracker->TrackPoints(9, &point, &guess, 1);
  EXPECT_EQ(point.state, LK_LOST);
  // The guess comes back unchanged from the level where the point was lost.
  EXPECT_EQ(point.x, 83.0f);
  EXPECT_EQ(point.y, 61.0f);
}

TEST_F(LkPointTrackerTest, PoorButCorrelatedMatchKeepsThePoint) {
  // Stripes along y: the match is ill-defined along the stripes (a small
  // eigenvalue, poor quality) but the patches correlate.
  auto stripes = [](double x, double y) { return 128 + 60 * std::sin(0.5 * x) + 0.6 * std::sin(0.2 * y); };
  CImageBuffer previous(&allocator), current(&allocator);
  Paint(previous, 176, 144, stripes);
  Paint(current, 176, 144, stripes);
  auto tracker = Tracker(176, 144);
  const int32_t region[4] = {0, 175, 0, 143};
  tracker->BuildPyramids(&previous, &current, region);
  LkPoint point = {LK_TRACKED, 88.0f, 72.0f};
  // Point and guess share one record.
  tracker->TrackPoints(9, &point, &point, 1);
  EXPECT_EQ(point.state, LK_TRACKED);
  EXPECT_NEAR(point.x, 88.0f, 0.1f);
}

TEST_F(LkPointTrackerTest, LevelBelowFivePixelsIsNotRebuilt) {
  CImageBuffer previous(&allocator), current(&allocator);
  Paint(previous, 16, 16, [](double, double) { return 200.0; });
  Paint(current, 16, 16, [](double, double) { return 200.0; });
  // 16 x 16 is large enough for both reductions.
  auto tracker = Tracker(16, 16);
  const int32_t region[4] = {0, 15, 0, 15};
  tracker->BuildPyramids(&previous, &current, region);
  // Levels 1 (8 x 8) and 2 (4 x 4) come from sources of 16 and 8 pixels.
  EXPECT_EQ(tracker->CurrentLevel(1)->Row(0)[0], 200);
  EXPECT_EQ(tracker->CurrentLevel(2)->Row(0)[0], 200);
  auto tiny = Tracker(8, 8);
  CImageBuffer a(&allocator), b(&allocator);
  Paint(a, 8, 8, [](double, double) { return 50.0; });
  Paint(b, 8, 8, [](double, double) { return 50.0; });
  const int32_t small[4] = {0, 7, 0, 7};
  tiny->BuildPyramids(&a, &b, small);
  EXPECT_EQ(tiny->CurrentLevel(1)->Row(0)[0], 50);
  // Level 1 is 4 x 4: too small to reduce, level 2 keeps its zeros.
  EXPECT_EQ(tiny->CurrentLevel(2)->Row(0)[0], 0);
}

TEST_F(LkPointTrackerTest, InitRefusesBadLevelCounts) {
  std::unique_ptr<CLkPointTracker> t = CreateLkPointTracker();
  // Zero levels is refused and leaves Levels at 0.
  EXPECT_EQ(t->Init(176, 144, 0, &allocator), LkInitStatus::Refused);
  EXPECT_EQ(t->Levels(), 0);
  EXPECT_EQ(t->Init(176, 144, 3, &allocator), LkInitStatus::Ok);
  // The window grows with the picture: 7 at 176 x 144, 13 at 320 x 240.
  EXPECT_EQ(t->WindowSize(), 7);
  EXPECT_EQ(t->Init(320, 240, 3, &allocator), LkInitStatus::Ok);
  EXPECT_EQ(t->WindowSize(), 13);
}

}  // namespace
