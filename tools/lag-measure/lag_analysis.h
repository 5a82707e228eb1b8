// How far the mouth trails the sound in a rendered clip: mouth opening per
// video frame against audio energy, as onset lags, offset lags and the lag
// of the best cross-correlation.
#pragma once

#include <cstdint>
#include <vector>

#include "support/frame_writers.h"

// The mouth region in pixels.
struct MouthBox {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The mouth's opening is its dark cavity: pixels with a luma below this. The
// sample avatar's lips and skin stay above 90, its open mouth's inside is
// about 55 to 65; the idle head motion shifts the picture but not these levels.
inline constexpr int kDarkLevel = 80;

// The box of a sixth of the frame's width and a tenth of its height in which
// pixels turned dark in the most frames: where the mouth opens. Pixels within
// kRestDarkReach of a dark pixel of the first frame (the avatar at rest with
// its mouth shut: pupils, hair) do not count, so the idle head motion and
// blinks do not draw the box to the eyes.
inline constexpr int kRestDarkReach = 4;
MouthBox FindMouthBox(const Y4mLuma& video);
// Per frame, the share (0 to 1) of the box's pixels that are dark. The box
// is cut to the frame.
std::vector<double> MouthOpening(const Y4mLuma& video, const MouthBox& box);

// Mean square of the samples in each millisecond; sample i belongs to
// millisecond floor(i x 1000 / rate).
std::vector<double> PowerPerMs(const std::vector<double>& samples, uint32_t rate);

// A stretch of sound, in ms from the start of the audio.
struct SoundSegment {
  double startMs = 0;
  double endMs = 0;
};

// Sound: the 10 ms around a millisecond within kSoundRangeDb of the loudest
// 10 ms; a stretch begins and ends with a millisecond loud by itself. Gaps shorter than kJoinGapMs are joined (pauses inside a phrase),
// stretches shorter than kMinSoundMs are left out (clicks).
inline constexpr double kSoundRangeDb = 35.0;
inline constexpr uint32_t kJoinGapMs = 300;
inline constexpr uint32_t kMinSoundMs = 30;
std::vector<SoundSegment> FindSoundSegments(const std::vector<double>& powerMs);

// A frame shows the mouth open when its opening is above this share of the
// clip's 98th-percentile opening (a fully open mouth).
inline constexpr double kOpenShare = 0.2;
// Onsets and offsets are measured only across this much quiet, so that the
// mouth has shut in between.
inline constexpr double kQuietMs = 500.0;
// The cross-correlation searches lags from -kLeadMs to kLagMs.
inline constexpr int kLeadMs = 300;
inline constexpr int kLagMs = 600;

struct SegmentLag {
  SoundSegment sound;
  bool hasOnset = false;
  double onsetMs = 0;   // display time of the first open frame - start of the sound
  bool hasOffset = false;
  double offsetMs = 0;  // display time of the first shut frame after the last open one - end of the sound
};

struct LagFigures {
  std::vector<SegmentLag> segments;
  double openLevel = 0;  // the opening above which a frame counts as open
  int xcorrMs = 0;       // lag of the best correlation: the mouth at t + lag goes with the sound at t
  double xcorrR = 0;     // its correlation coefficient
};

// Frame n is shown from n x framePeriodMs; the audio's millisecond k is heard
// at k. The cross-correlation pairs the opening shown at t + lag with the
// audio level (dB, floored 40 dB below the loudest frame period) over the
// frame period from t.
LagFigures MeasureLag(const std::vector<double>& opening, double framePeriodMs, const std::vector<double>& powerMs);

// The median of the values; 0 for none.
double Median(std::vector<double> values);
