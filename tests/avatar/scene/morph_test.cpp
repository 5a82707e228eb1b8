/*
 * Exercises CMorphController over a three-vertex base uploaded to a software device record. Apply
 * writes the base plus the blend of each live channel's target into the record. It changes
 * positions only and leaves uv and colour alone. Channels are made by SetWeight or SetupChannel
 * and matched by name in any letter case. Advance steps a playing channel toward its limits,
 * looping or bouncing as set up. A channel whose target is missing or removed ends stopped. A
 * closing test checks CHiResTimer's tick conversions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "avatar/morph_controller.h"
#include "avatar/render/software_device.h"

namespace {

class Morph : public ::testing::Test {
protected:
  void SetUp() override {
    // Each base vertex is x, y, z, colour, u, v; vertex 2 stays untouched by every target below.
    base = {{0, 0, 0, 0xFFFFFFFF, 0.1f, 0.2f}, {1, 1, 1, 0xFFFFFFFF, 0.3f, 0.4f}, {5, 5, 5, 0xFFFFFFFF, 0, 0}};
    record.vertexCount = 3;
    ASSERT_EQ(device.SetVertices(base.data(), &record), 0);
    // The record must hold vertices before the controller takes the base, since Apply writes into
    // the record.
    ASSERT_EQ(morph.SetBaseVertices(base.data()), 0);
  }
  void TearDown() override { device.ClearMeshRecord(&record); }
  void AddTarget(const char* name, uint16_t vertex, float x, float y, float z) {
    const MorphRecord r{vertex, x, y, z};
    ASSERT_EQ(morph.AddTarget(name, &r, 1), 0);
  }
  const MeshVertex& Out(int i) { return record.vertices[i]; }

  CSoftwareRenderDevice device{0, 0};
  MeshRecord record;
  std::vector<MeshVertex> base;
  // Declared last, so device and record exist when the controller is built with their addresses.
  CMorphController morph{&device, &record};
};

TEST_F(Morph, WithoutChannelsTheOutputIsTheBase) {
  // A target alone does nothing: only a channel with a weight pulls vertices toward it.
  AddTarget("0", 1, 9, 9, 9);
  ASSERT_EQ(morph.Apply(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Out(i).x, base[i].x);
    EXPECT_EQ(Out(i).u, base[i].u);
  }
}

TEST_F(Morph, OneChannelMovesByItsWeight) {
  AddTarget("0", 1, 3, 5, -1);
  ASSERT_EQ(morph.SetWeight("0", "open", 1.0f), 0);
  ASSERT_EQ(morph.Apply(), 0);
  EXPECT_FLOAT_EQ(Out(1).x, 3);
  EXPECT_FLOAT_EQ(Out(1).y, 5);
  EXPECT_FLOAT_EQ(Out(1).z, -1);
  EXPECT_EQ(Out(1).v, 0.4f);
  EXPECT_EQ(Out(0).x, 0);
  // The same channel in another letter case is reused.
  ASSERT_EQ(morph.SetWeight("0", "OPEN", 0.5f), 0);
  ASSERT_EQ(morph.Apply(), 0);
  EXPECT_FLOAT_EQ(Out(1).x, 2);
  EXPECT_FLOAT_EQ(Out(1).y, 3);
  EXPECT_FLOAT_EQ(Out(1).z, 0);
}

// From base (0, 0, 0), target a is 2 away and b is 1 away. Weighting each by its length gives (2 *
// (2, 0, 0) + 1 * (0, 1, 0)) / 3 = (4/3, 1/3, 0).
TEST_F(Morph, TwoChannelsAverageWeightedByLength) {
  AddTarget("a", 0, 2, 0, 0);
  AddTarget("b", 0, 0, 1, 0);
  ASSERT_EQ(morph.SetWeight("a", "one", 1.0f), 0);
  ASSERT_EQ(morph.SetWeight("b", "two", 1.0f), 0);
  ASSERT_EQ(morph.Apply(), 0);
  EXPECT_FLOAT_EQ(Out(0).x, 4.0f / 3);
  EXPECT_FLOAT_EQ(Out(0).y, 1.0f / 3);
  EXPECT_FLOAT_EQ(Out(0).z, 0);
}

TEST_F(Morph, MissingTargetLeavesTheChannelStopped) {
  // The failed call still creates the channel, which is why FindChannel finds it below.
  EXPECT_EQ(morph.SetWeight("nope", "ch", 1.0f), 10);
  ASSERT_NE(morph.FindChannel("ch"), nullptr);
  EXPECT_EQ(morph.FindChannel("ch")->state, MCS_STOPPED);
  ASSERT_EQ(morph.Apply(), 0);
  EXPECT_EQ(Out(1).x, 1);
  EXPECT_EQ(morph.SetWeight(nullptr, "ch", 1), 3);
  // A channel whose target goes away is stopped by the next update.
  AddTarget("t", 1, 2, 2, 2);
  ASSERT_EQ(morph.SetWeight("t", "ch", 1.0f), 0);
  ASSERT_EQ(morph.RemoveTarget("t"), 0);
  // Apply notices the target is gone, stops the channel and resets its value to 0.
  ASSERT_EQ(morph.Apply(), 0);
  EXPECT_EQ(morph.FindChannel("ch")->state, MCS_STOPPED);
  EXPECT_EQ(morph.FindChannel("ch")->value, 0);
}

TEST_F(Morph, TargetsNamingVerticesOutsideTheMeshAreRefused) {
  const MorphRecord outside{3, 0, 0, 0};
  // Index 3 is past the three vertices; an empty list or a null name also gives 3.
  EXPECT_EQ(morph.AddTarget("x", &outside, 1), 3);
  EXPECT_EQ(morph.AddTarget("x", &outside, 0), 3);
  EXPECT_EQ(morph.AddTarget(nullptr, &outside, 1), 3);
  EXPECT_EQ(morph.AddChannel("c"), 0);
  // Channel names compare without case, so "C" duplicates "c" and gives 12.
  EXPECT_EQ(morph.AddChannel("C"), 12);
}

struct PlayCase {
  uint8_t loop, bounce;
  uint32_t stateAfter;
  float valueAfter, directionAfter;
};

class MorphPlayback : public Morph, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(MorphPlayback, ForwardChannelPassingItsLimit) {
  const PlayCase& c = GetParam();
  AddTarget("t", 1, 2, 2, 2);
  // 100 ms to the full limit of 1 with bounce, 50 ms without.
  ASSERT_EQ(morph.SetupChannel("t", "ch", 100, 100.0f, c.loop, c.bounce, 0, 1), 0);
  MorphChannel* ch = morph.FindChannel("ch");
  ASSERT_EQ(morph.Play("ch"), 0);
  EXPECT_EQ(ch->state, MCS_PLAYING);
  // Zeroing lastAdvance gives the 500 step a fixed starting point instead of the moment Play ran.
  ch->lastAdvance = 0;
  morph.Advance(ch, 500);
  EXPECT_EQ(ch->state, c.stateAfter);
  EXPECT_FLOAT_EQ(ch->value, c.valueAfter);
  // EXPECT_EQ compares floats with ==, so -0.0f and 0.0f count as equal here, and the held cases'
  // sign is not checked.
  EXPECT_EQ(ch->direction, c.directionAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, MorphPlayback,
                         ::testing::Values(PlayCase{0, 0, MCS_HELD, 0.0f, 0.0f},
                                           PlayCase{0, 1, MCS_HELD, 1.0f, -0.0f},
                                           PlayCase{1, 0, MCS_PLAYING, 0.0f, 1.0f},
                                           PlayCase{1, 1, MCS_PLAYING, 1.0f, -1.0f}));

TEST_F(Morph, ReversePlaybackRunsDownToZero) {
  AddTarget("t", 1, 2, 2, 2);
  ASSERT_EQ(morph.SetupChannel("t", "ch", 100, 50.0f, 0, 1, 2, 2), 0);
  MorphChannel* ch = morph.FindChannel("ch");
  EXPECT_EQ(ch->state, MCS_PLAYING);
  // This setup starts playing at once, at 0.5. After 60 it is at 0.2, a fall of 0.005 per unit,
  // and the next step clamps it at 0 and holds.
  EXPECT_FLOAT_EQ(ch->value, 0.5f);
  ch->lastAdvance = 0;
  morph.Advance(ch, 60);
  EXPECT_FLOAT_EQ(ch->value, 0.2f);
  morph.Advance(ch, 200);
  EXPECT_EQ(ch->state, MCS_HELD);
  EXPECT_EQ(ch->value, 0);
  EXPECT_EQ(morph.Pause("missing"), 10);
  EXPECT_EQ(morph.StopAll(), 0);
  EXPECT_EQ(ch->state, MCS_STOPPED);
}

TEST(HiResTimer, CountsMilliseconds) {
  CHiResTimer timer;
  const uint64_t a = timer.NowMs();
  EXPECT_GE(timer.NowMs(), a);
  EXPECT_EQ(timer.ElapsedTicks(), 0);
  // 5000 ticks are 5 ms and 5000 us, so here a tick converts as one microsecond.
  EXPECT_EQ(timer.TicksToMilliseconds(5000), 5);
  EXPECT_EQ(timer.TicksToMicroseconds(5000), 5000);
}

}  // namespace
