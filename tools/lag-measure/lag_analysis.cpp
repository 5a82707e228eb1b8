/*
 * Turns a decoded clip into lag figures along two paths that meet in MeasureLag. On the video
 * side, FindMouthBox picks a fixed-size box where pixels turn dark in the most frames, and
 * MouthOpening then gives each frame's dark share inside that box. On the audio side, PowerPerMs
 * reduces samples to mean power per millisecond, and MeasureLag passes that to FindSoundSegments
 * itself. MeasureLag needs both series from the same clip plus the frame period in ms. PrefixSums
 * and MeanOver serve both the sound stretches and the per-period audio level, and no function
 * keeps state between calls.
 */
#include "lag_analysis.h"

#include <algorithm>
#include <cmath>

namespace {

// Strictly below kDarkLevel, so a luma of exactly 80 is not dark.
bool Dark(uint8_t luma) { return luma < kDarkLevel; }

// Prefix sums: sum[i] holds values[0] + ... + values[i - 1].
std::vector<double> PrefixSums(const std::vector<double>& values) {
  // One slot more than values, with sums[0] staying 0, so any window [first, last) is sums[last] -
  // sums[first] with no special case at the start.
  std::vector<double> sums(values.size() + 1, 0.0);
  for (size_t i = 0; i < values.size(); ++i) sums[i + 1] = sums[i] + values[i];
  return sums;
}

// Mean of values[first, last), cut to the values there are.
double MeanOver(const std::vector<double>& sums, int64_t first, int64_t last) {
  const int64_t n = static_cast<int64_t>(sums.size()) - 1;
  // Windows hanging over either end are shortened: with 100 values, first -5 and last 5 give the
  // mean of values[0] to values[4]. An empty or inverted window gives 0.
  first = std::clamp<int64_t>(first, 0, n);
  last = std::clamp<int64_t>(last, 0, n);
  return last > first ? (sums[last] - sums[first]) / static_cast<double>(last - first) : 0.0;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  // Nearest rank, rounded: 50 values at share 0.98 give 48.02 + 0.5, cut to index 48, the second
  // largest. The vector is a copy, so sorting leaves the caller's order alone.
  const size_t i = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

// Pearson correlation of x and y over n pairs; 0 when either is constant.
double Correlation(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = std::min(x.size(), y.size());
  // Fewer than two pairs give 0, and values past the shorter vector's end are ignored.
  if (n < 2) return 0.0;
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

}  // namespace

MouthBox FindMouthBox(const Y4mLuma& video) {
  const uint32_t w = video.width, h = video.height;
  // The box size is fixed before any search: a 24 x 16 frame gives 4 x 1. Without a second frame,
  // or with an empty frame, the box is returned at the origin.
  MouthBox best{0, 0, std::max(1u, w / 6), std::max(1u, h / 10)};
  if (video.frames.size() < 2 || w == 0 || h == 0) return best;
  const size_t pixels = static_cast<size_t>(w) * h;
  std::vector<uint32_t> counts(pixels, 0);
  // Pixels near the first frame's dark ones (the pupils, dark hair) are left
  // out: the idle head motion moves those edges by a few pixels.
  std::vector<uint8_t> restDark(pixels, 0), nearDark(pixels, 0);
  for (size_t i = 0; i < pixels; ++i) restDark[i] = Dark(video.frames[0][i]);
  // Each dark pixel of the first frame marks a square of side 2 x reach + 1 (9 pixels) around it,
  // cut at the frame's edges.
  const int64_t reach = kRestDarkReach;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      if (!restDark[y * w + x]) continue;
      for (int64_t yy = std::max<int64_t>(0, y - reach); yy <= std::min<int64_t>(h - 1, y + reach); ++yy)
        for (int64_t xx = std::max<int64_t>(0, x - reach); xx <= std::min<int64_t>(w - 1, x + reach); ++xx)
          nearDark[yy * w + xx] = 1;
    }
  // counts[i] becomes the number of frames, the first included, in which pixel i is dark and
  // outside every marked square.
  for (const std::vector<uint8_t>& frame : video.frames)
    for (size_t i = 0; i < pixels; ++i) counts[i] += Dark(frame[i]) && !nearDark[i];
  // Summed-area table, one row and column of zeros in front.
  std::vector<uint64_t> area((static_cast<size_t>(w) + 1) * (h + 1), 0);
  // The entry at (y + 1, x + 1) holds the sum of counts over rows 0 to y and columns 0 to x, built
  // from its three already filled neighbours by inclusion and exclusion.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      area[(y + 1) * (w + 1) + x + 1] = counts[static_cast<size_t>(y) * w + x] + area[y * (w + 1) + x + 1] +
                                        area[(y + 1) * (w + 1) + x] - area[y * (w + 1) + x];
  // Starting at 0 with a strict comparison keeps the first window among equals, scanning top down
  // and left to right. If no pixel ever counted, the box stays at the origin.
  uint64_t bestSum = 0;
  for (uint32_t y = 0; y + best.height <= h; ++y) {
    for (uint32_t x = 0; x + best.width <= w; ++x) {
      const uint32_t x1 = x + best.width, y1 = y + best.height;
      const uint64_t sum = area[y1 * (w + 1) + x1] - area[y * (w + 1) + x1] - area[y1 * (w + 1) + x] +
                           area[y * (w + 1) + x];
      if (sum > bestSum) {
        bestSum = sum;
        best.x = x;
        best.y = y;
      }
    }
  }
  return best;
}

std::vector<double> MouthOpening(const Y4mLuma& video, const MouthBox& box) {
  std::vector<double> opening(video.frames.size(), 0.0);
  // All zeros when there are no frames or the box starts outside the frame; otherwise the box is
  // cut at the right and bottom edges.
  if (video.frames.empty() || box.x >= video.width || box.y >= video.height) return opening;
  const uint32_t x1 = std::min(video.width, box.x + box.width);
  const uint32_t y1 = std::min(video.height, box.y + box.height);
  // Box 8,10,16,8 on a 24 x 16 frame is cut to 16 x 6 = 96 pixels, so 32 dark pixels give 32/96.
  const double pixels = static_cast<double>(x1 - box.x) * (y1 - box.y);
  for (size_t n = 0; n < video.frames.size(); ++n) {
    uint64_t dark = 0;
    for (uint32_t y = box.y; y < y1; ++y)
      for (uint32_t x = box.x; x < x1; ++x) {
        const size_t i = static_cast<size_t>(y) * video.width + x;
        dark += Dark(video.frames[n][i]);
      }
    opening[n] = pixels > 0 ? static_cast<double>(dark) / pixels : 0.0;
  }
  return opening;
}

std::vector<double> PowerPerMs(const std::vector<double>& samples, uint32_t rate) {
  if (rate == 0 || samples.empty()) return {};
  // Only whole milliseconds count: 8004 samples at 8000 Hz give 1000 ms, and the loop stops at
  // sample 8000. At 44100 Hz a millisecond holds 44 or 45 samples, and each is divided by its own
  // count.
  const uint64_t ms = static_cast<uint64_t>(samples.size()) * 1000 / rate;
  std::vector<double> power(ms, 0.0);
  std::vector<uint32_t> counts(ms, 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint64_t k = static_cast<uint64_t>(i) * 1000 / rate;
    if (k >= ms) break;  // a last, partial millisecond is left out
    power[k] += samples[i] * samples[i];
    ++counts[k];
  }
  for (size_t k = 0; k < ms; ++k)
    if (counts[k] != 0) power[k] /= counts[k];
  return power;
}

std::vector<SoundSegment> FindSoundSegments(const std::vector<double>& powerMs) {
  const std::vector<double> sums = PrefixSums(powerMs);
  const int64_t n = static_cast<int64_t>(powerMs.size());
  std::vector<double> level(powerMs.size());
  double peak = 0;
  for (int64_t k = 0; k < n; ++k) {
    // Mean power over the 10 ms [k - 5, k + 5), shortened at the ends.
    level[k] = MeanOver(sums, k - 5, k + 5);
    peak = std::max(peak, level[k]);
  }
  std::vector<SoundSegment> segments;
  if (peak <= 0) return segments;
  // 35 dB below the peak: peak x 10^-3.5, about 0.00032 of it.
  const double floor = peak * std::pow(10.0, -kSoundRangeDb / 10.0);
  for (int64_t k = 0; k < n;) {
    if (level[k] <= floor) {
      ++k;
      continue;
    }
    int64_t end = k;
    while (end < n && level[end] > floor) ++end;
    // next is where the scan resumes, since the trimming moves k and end.
    const int64_t next = end;
    // The 10 ms reach a little past the sound; its edges are the first and
    // last milliseconds that are loud themselves.
    while (k < end && powerMs[k] <= floor) ++k;
    while (end > k && powerMs[end - 1] <= floor) --end;
    // A tone over 600 to 1400 ms keeps the smoothed level above the floor from 596 to 1404, and
    // trimming gives 600 and 1400. If only neighbours were loud, nothing is left and the stretch
    // is skipped.
    if (end == k) {
      k = next;
      continue;
    }
    // The gap runs from the previous trimmed end, and a gap of exactly kJoinGapMs is not joined.
    // Joining comes before the length check, so a short burst inside the gap lengthens the
    // previous stretch instead of being dropped.
    if (!segments.empty() && static_cast<double>(k) - segments.back().endMs < kJoinGapMs)
      segments.back().endMs = static_cast<double>(end);
    else
      segments.push_back({static_cast<double>(k), static_cast<double>(end)});
    k = next;
  }
  std::vector<SoundSegment> kept;
  for (const SoundSegment& s : segments)
    if (s.endMs - s.startMs >= kMinSoundMs) kept.push_back(s);
  return kept;
}

LagFigures MeasureLag(const std::vector<double>& opening, double framePeriodMs, const std::vector<double>& powerMs) {
  LagFigures figures;
  // A NaN or non-positive frame period fails this test and gives the defaults: no segments and
  // lags of 0.
  if (opening.empty() || !(framePeriodMs > 0) || powerMs.empty()) return figures;
  figures.openLevel = kOpenShare * Percentile(opening, 0.98);
  const int64_t frames = static_cast<int64_t>(opening.size());
  auto open = [&](int64_t n) { return n >= 0 && n < frames && opening[n] > figures.openLevel; };
  // The frame on screen at a given ms is floor(ms / period): 800 ms at 40 ms a frame is frame 20.
  auto frameAt = [&](double ms) { return static_cast<int64_t>(std::floor(ms / framePeriodMs)); };

  const std::vector<SoundSegment> segments = FindSoundSegments(powerMs);
  for (size_t i = 0; i < segments.size(); ++i) {
    SegmentLag lag;
    lag.sound = segments[i];
    const double start = lag.sound.startMs, end = lag.sound.endMs;
    // The first stretch counts as preceded, and the last as followed, by enough quiet. Tones at
    // 600 to 1000 and 1300 to 1800 leave only 300 ms, so the first gets no offset and the second
    // no onset.
    const double quietBefore = i == 0 ? start + kQuietMs : start - segments[i - 1].endMs;
    const double quietAfter = i + 1 == segments.size() ? kQuietMs : segments[i + 1].startMs - end;
    // Onset: from a shut frame shown 100 ms before the sound, the first open one.
    const int64_t shut = frameAt(start - 100.0);
    if (quietBefore >= kQuietMs && shut >= 0 && shut < frames && !open(shut)) {
      for (int64_t n = shut + 1; n < frames && n <= frameAt(end + 1000.0); ++n) {
        if (open(n)) {
          lag.hasOnset = true;
          lag.onsetMs = static_cast<double>(n) * framePeriodMs - start;
          break;
        }
      }
    }
    // Offset: back from a shut frame well after the sound, the last open one.
    const bool last = i + 1 == segments.size();
    // The frame checked for being shut is the one shown 1000 ms after the end, or 100 ms before
    // the next stretch if that comes sooner. It must lie after the frame shown at the end.
    const int64_t after = last ? std::min(frameAt(end + 1000.0), frames - 1)
                               : frameAt(std::min(end + 1000.0, segments[i + 1].startMs - 100.0));
    if (quietAfter >= kQuietMs && after < frames && after > frameAt(end) && !open(after)) {
      for (int64_t n = after - 1; n >= frameAt(start) && n >= 0; --n) {
        if (open(n)) {
          lag.hasOffset = true;
          // Measured to the next frame's display time: open frame 40 at 40 ms a frame gives 1640 -
          // 1400 = 240.
          lag.offsetMs = static_cast<double>(n + 1) * framePeriodMs - end;
          break;
        }
      }
    }
    figures.segments.push_back(lag);
  }

  // Audio level per frame period from each millisecond, in dB above a floor
  // 40 dB below the loudest.
  const std::vector<double> sums = PrefixSums(powerMs);
  // audioMs counts the windows [t, t + period) that fit. With fewer than two, xcorrMs and xcorrR
  // stay 0.
  const int64_t period = std::max<int64_t>(1, std::llround(framePeriodMs));
  const int64_t audioMs = static_cast<int64_t>(powerMs.size()) - period + 1;
  if (audioMs < 2) return figures;
  std::vector<double> level(audioMs);
  double peak = 0;
  for (int64_t t = 0; t < audioMs; ++t) peak = std::max(peak, level[t] = MeanOver(sums, t, t + period));
  if (peak <= 0) return figures;
  // Clamped to the floor, silence maps to 0 dB and the loudest window to 40 dB.
  const double floor = peak * 1e-4;
  for (double& v : level) v = 10.0 * std::log10(std::max(v, floor) / floor);

  // Below any coefficient, so the first lag tried is always taken. Ties keep the earlier lag, and
  // if every r is 0 the result is -kLeadMs.
  figures.xcorrR = -2.0;
  std::vector<double> x, y;
  for (int lagMs = -kLeadMs; lagMs <= kLagMs; ++lagMs) {
    x.clear();
    y.clear();
    for (int64_t t = 0; t < audioMs; ++t) {
      // Pairs whose frame falls outside the clip are dropped, so different lags use different
      // numbers of pairs.
      const int64_t n = frameAt(static_cast<double>(t + lagMs));
      if (n < 0 || n >= frames) continue;
      x.push_back(level[t]);
      y.push_back(opening[n]);
    }
    const double r = Correlation(x, y);
    if (r > figures.xcorrR) {
      figures.xcorrR = r;
      figures.xcorrMs = lagMs;
    }
  }
  return figures;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t m = values.size() / 2;
  // Even counts average the middle two, so {3, 1, 2, 10} gives 2.5.
  return values.size() % 2 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}
