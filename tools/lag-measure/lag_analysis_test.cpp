#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lag_analysis.h"

namespace {

// Audio at 8000 Hz: a 1 kHz tone in each [start, end) ms, silence elsewhere.
std::vector<double> ToneAudio(double totalMs, const std::vector<SoundSegment>& tones) {
  std::vector<double> samples(static_cast<size_t>(totalMs * 8), 0.0);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double ms = static_cast<double>(i) / 8.0;
    for (const SoundSegment& t : tones)
      if (ms >= t.startMs && ms < t.endMs) samples[i] = 0.5 * std::sin(2.0 * M_PI * 1000.0 * ms / 1000.0 + 0.3);
  }
  return samples;
}

// A 24 x 16 picture of mid gray; the mouth (8 x 4 pixels at 8, 10) dark while
// open; an eye (4 x 2 at 2, 2) dark in a few frames (blinks).
Y4mLuma Clip(size_t frames, const std::vector<bool>& open, const std::vector<bool>& blink) {
  Y4mLuma clip;
  clip.width = 24;
  clip.height = 16;
  for (size_t n = 0; n < frames; ++n) {
    std::vector<uint8_t> luma(24 * 16, 128);
    for (uint32_t y = 10; y < 14; ++y)
      for (uint32_t x = 8; x < 16; ++x)
        if (open[n]) luma[y * 24 + x] = 20;
    for (uint32_t y = 2; y < 4; ++y)
      for (uint32_t x = 2; x < 6; ++x)
        if (blink[n]) luma[y * 24 + x] = 20;
    clip.frames.push_back(luma);
  }
  return clip;
}

TEST(LagMeasure, PowerPerMillisecondAndSoundStretches) {
  const std::vector<double> power = PowerPerMs(ToneAudio(3000, {{600, 1400}, {1500, 1700}, {2400, 3000}}), 8000);
  ASSERT_EQ(power.size(), 3000u);
  EXPECT_EQ(power[0], 0.0);
  EXPECT_NEAR(power[1000], 0.125, 0.01);  // a sine's mean square: half its peak squared
  // The 100 ms gap is joined; the stretches keep the tones' own edges.
  const std::vector<SoundSegment> segments = FindSoundSegments(power);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].startMs, 600);
  EXPECT_EQ(segments[0].endMs, 1700);
  EXPECT_EQ(segments[1].startMs, 2400);
  EXPECT_EQ(segments[1].endMs, 3000);
  // A click is no sound.
  EXPECT_TRUE(FindSoundSegments(PowerPerMs(ToneAudio(1000, {{500, 510}}), 8000)).empty());
}

TEST(LagMeasure, MouthBoxIsWhereSpeechChangesThePicture) {
  std::vector<bool> open(50, false), blink(50, false);
  for (size_t n = 10; n < 40; ++n) open[n] = true;
  blink[5] = blink[30] = true;
  const Y4mLuma clip = Clip(50, open, blink);
  const MouthBox box = FindMouthBox(clip);
  // A box of 4 x 1 pixels (a sixth and a tenth of the frame) inside the mouth.
  EXPECT_EQ(box.width, 4u);
  EXPECT_EQ(box.height, 1u);
  EXPECT_GE(box.x, 8u);
  EXPECT_LE(box.x + box.width, 16u);
  EXPECT_GE(box.y, 10u);
  EXPECT_LE(box.y + box.height, 14u);
  const std::vector<double> opening = MouthOpening(clip, MouthBox{8, 10, 16, 8});  // cut at the frame's edge
  EXPECT_EQ(opening[0], 0.0);
  EXPECT_DOUBLE_EQ(opening[20], 32.0 / 96.0);  // the mouth in a box cut to 16 x 6 pixels
}

TEST(LagMeasure, LagsAtOneFramePerMillisecond) {
  // The mouth open exactly 200 ms after each tone.
  const std::vector<SoundSegment> tones = {{600, 1400}, {2400, 3000}};
  std::vector<bool> open(4000, false), blink(4000, false);
  for (const SoundSegment& t : tones)
    for (size_t n = static_cast<size_t>(t.startMs) + 200; n < static_cast<size_t>(t.endMs) + 200; ++n) open[n] = true;
  const Y4mLuma clip = Clip(4000, open, blink);
  const LagFigures f = MeasureLag(MouthOpening(clip, FindMouthBox(clip)), 1.0, PowerPerMs(ToneAudio(4000, tones), 8000));
  ASSERT_EQ(f.segments.size(), 2u);
  for (const SegmentLag& s : f.segments) {
    EXPECT_TRUE(s.hasOnset);
    EXPECT_EQ(s.onsetMs, 200);
    EXPECT_TRUE(s.hasOffset);
    EXPECT_EQ(s.offsetMs, 200);
  }
  EXPECT_EQ(f.xcorrMs, 200);
  EXPECT_GT(f.xcorrR, 0.99);
}

TEST(LagMeasure, LagsAtTwentyFiveFramesPerSecond) {
  // Frame n is shown from 40 n ms; it shows the mouth open when the sound
  // was on 180 to 220 ms earlier: frames 20 to 40 and 65 to 80.
  const std::vector<SoundSegment> tones = {{600, 1400}, {2400, 3000}};
  std::vector<bool> open(100, false), blink(100, false);
  for (size_t n = 0; n < 100; ++n)
    for (const SoundSegment& t : tones)
      if (n * 40.0 >= t.startMs + 180 && n * 40.0 < t.endMs + 220) open[n] = true;
  const Y4mLuma clip = Clip(100, open, blink);
  const LagFigures f = MeasureLag(MouthOpening(clip, FindMouthBox(clip)), 40.0, PowerPerMs(ToneAudio(4000, tones), 8000));
  ASSERT_EQ(f.segments.size(), 2u);
  EXPECT_EQ(f.segments[0].onsetMs, 200);   // frame 20 at 800 ms
  EXPECT_EQ(f.segments[0].offsetMs, 240);  // frame 41 at 1640 ms
  EXPECT_EQ(f.segments[1].onsetMs, 200);   // frame 65 at 2600 ms
  EXPECT_EQ(f.segments[1].offsetMs, 240);  // frame 81 at 3240 ms
  EXPECT_GE(f.xcorrMs, 180);
  EXPECT_LE(f.xcorrMs, 240);
}

TEST(LagMeasure, OnsetsNeedAShutMouthAndOffsetsQuietAfter) {
  // The second tone follows the first after 300 ms of quiet, and the mouth
  // never shuts in between: neither that onset nor the first offset counts.
  const std::vector<SoundSegment> tones = {{600, 1000}, {1300, 1800}};
  std::vector<bool> open(3000, false), blink(3000, false);
  for (size_t n = 800; n < 2000; ++n) open[n] = true;
  const Y4mLuma clip = Clip(3000, open, blink);
  const LagFigures f = MeasureLag(MouthOpening(clip, FindMouthBox(clip)), 1.0, PowerPerMs(ToneAudio(3000, tones), 8000));
  ASSERT_EQ(f.segments.size(), 2u);
  EXPECT_TRUE(f.segments[0].hasOnset);
  EXPECT_EQ(f.segments[0].onsetMs, 200);
  EXPECT_FALSE(f.segments[0].hasOffset);
  EXPECT_FALSE(f.segments[1].hasOnset);
  EXPECT_TRUE(f.segments[1].hasOffset);
  EXPECT_EQ(f.segments[1].offsetMs, 200);
}

TEST(LagMeasure, EmptyInputsGiveNoFigures) {
  const LagFigures f = MeasureLag({}, 40.0, {});
  EXPECT_TRUE(f.segments.empty());
  EXPECT_EQ(f.xcorrMs, 0);
  EXPECT_TRUE(PowerPerMs({0.5, 0.5}, 0).empty());
  EXPECT_EQ(Median({}), 0.0);
  EXPECT_EQ(Median({3, 1, 2, 10}), 2.5);
}

}  // namespace
