/*
 * Checks the speech front end in parts: the filter bank that spreads spectrum bins over bands, the
 * FFT magnitudes, the scoring helpers, template and level adaptation, parameter clamping, and the
 * per-frame decision with its hang-over. Most tests push 64-sample blocks through AnalyzeFrame,
 * which puts the newest record at Frame(0), and then call ClassifyFrame. Others set a record's
 * scores by hand and call DecideFrame and ApplyHangOver. Records age along a ring of ten, so a
 * frame reaches Frame(6) six calls later and Frame(9) nine calls later, where the hang-over tests
 * read the final class.
 */
#include <gtest/gtest.h>

#include "speech/speech_test_support.h"

#include <cmath>
#include <random>
#include <vector>

#include "speech/speech_front_end.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A front end as the recognizer leaves it in the engine: defaults, then the
// built-in templates.
struct FrontEnd : CSpeechFrontEnd {
  // Init's defaults come first and the built-in templates after, so tests can compare the
  // templates against BuiltInBackgroundTemplate and BuiltInSpeechTemplate.
  FrontEnd() {
    Init();
    ResetTemplates();
  }
  // Runs one 64-sample block through analysis and classification; the four outputs are dropped.
  void Feed(const int16_t* block) {
    uint32_t out[4];
    AnalyzeFrame(block);
    ClassifyFrame(out);
  }
};

}  // namespace

// A bin's position is its band index plus its weight. 500 Hz is bin 16 below, so bins are 31.25 Hz
// wide and bin 32 is 1 kHz, the end of the linear part at 0.476806 bands per bin.
TEST(FilterBank, PositionsRunLinearlyToOneKilohertzThenRise) {
  const FilterBank& bank = GetFilterBank();
  double last = -1.0;
  for (uint32_t k = 0; k < kSpectrumBins; ++k) {
    const double position = bank.BandIndex(k) + bank.Weight(k);
    EXPECT_GT(position, last) << k;
    last = position;
    if (k <= 32) {
      EXPECT_NEAR(position, 0.476806 * k, 2e-4) << k;
    }
  }
  EXPECT_EQ(bank.BandIndex(128), 32u);
  EXPECT_FLOAT_EQ(bank.Weight(128), 0.88531f);
  EXPECT_EQ(bank.BandIndex(45), 19u);
  EXPECT_FLOAT_EQ(bank.Weight(45), 0.00028f);
}

TEST(FilterBank, BinSplitsBetweenItsBandAndTheOneBelow) {
  const FilterBank& bank = GetFilterBank();
  struct Case { uint32_t bin; uint32_t upper; float upperShare; };
  // bin 0 has no band below; bins 120..127 lie above the last band; bin 128 is never summed.
  const Case cases[] = {{0, 0, 0.0f}, {2, 0, 0.95361f}, {16, 7, 0.62889f}, {64, 23, 0.29414f},
                        {119, 31, 0.81725f}, {125, 32, 0.53655f}, {128, 32, 0.0f}};
  // The upper band's share is the bin's fractional position: bin 2 sits at 2 × 0.476806 = 0.95361
  // and bin 16 at 7.62889. Band 0 has nothing below it, so bins 0 and 2 lose the rest. For bins
  // above the last band only the lower share reaches band 31, for example 1 − 0.53655 = 0.46345
  // for bin 125.
  for (const Case& c : cases) {
    float mag[kSpectrumBins] = {};
    mag[c.bin] = 1.0f;
    float bands[kBandCount];
    bank.Apply(mag, bands);
    for (uint32_t b = 0; b < kBandCount; ++b) {
      float expect = 0.0f;
      if (c.bin < 128) {
        if (b == c.upper) expect = c.upperShare;
        if (c.upper > 0 && b == c.upper - 1) expect = 1.0f - c.upperShare;
      }
      EXPECT_FLOAT_EQ(bands[b], expect) << "bin " << c.bin << " band " << b;
    }
  }
}

TEST(Fft, MagnitudesMatchDirectTransform) {
  FftTables tables;
  BuildFftTables(tables);
  // The window starts half a sample in: 0.54 − 0.46 cos(2π × 0.5 / 256) is the Hamming form taken
  // at n + 0.5.
  EXPECT_FLOAT_EQ(tables.window[0], static_cast<float>(0.54 - 0.46 * std::cos(2 * kPi * 0.5 / 256)));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  float x[256];
  for (float& v : x) v = dist(rng);
  float mag[kSpectrumBins];
  RealFftMagnitudes(tables, x, mag);
  // The reference is a direct DFT of the unwindowed input, so RealFftMagnitudes is checked without
  // the window. The tolerance is 1e-3 relative plus 1e-3 absolute.
  for (uint32_t k = 0; k < kSpectrumBins; ++k) {
    double re = 0, im = 0;
    for (uint32_t n = 0; n < 256; ++n) {
      re += x[n] * std::cos(2 * kPi * k * n / 256);
      im -= x[n] * std::sin(2 * kPi * k * n / 256);
    }
    EXPECT_NEAR(mag[k], std::hypot(re, im), 1e-3 * (1 + std::hypot(re, im)) ) << k;
  }
}

TEST(FrontEnd, SineLandsInTheBandsOfItsBin) {
  FrontEnd fe;
  std::vector<int16_t> block(64);
  for (int b = 0; b < 8; ++b) {
    // Sample index 64b + n keeps one continuous 500 Hz cosine across the eight blocks, at 8000
    // samples per second.
    for (int n = 0; n < 64; ++n) block[n] = static_cast<int16_t>(8000 * std::cos(2 * kPi * 500.0 * (64 * b + n) / 8000.0));
    fe.AnalyzeFrame(block.data());
  }
  const SpeechFrameRecord& f = fe.Frame(0);
  uint32_t best = 0;
  for (uint32_t k = 1; k < kSpectrumBins; ++k) if (f.magnitudes[k] > f.magnitudes[best]) best = k;
  EXPECT_EQ(best, 16u);  // 500 Hz is bin 16
  uint32_t loudest = 0;
  // Bin 16 sends 0.62889 of its magnitude to band 7 and 0.37111 to band 6, so band 7 is loudest
  // and band 6 beats band 8.
  for (uint32_t b = 1; b < kBandCount; ++b) if (f.bands[b] > f.bands[loudest]) loudest = b;
  EXPECT_EQ(loudest, 7u);
  EXPECT_GT(f.bands[6], f.bands[8]);
  float mean = 0;
  for (float v : f.logBands) mean += v;
  mean /= 32;
  // The centred log band is the log band minus the mean of all 32 log bands.
  EXPECT_NEAR(f.centredLogBands[7], f.logBands[7] - mean, 1e-4);
}

TEST(FrontEnd, SharedComputations) {
  // LinearRamp is clamped to [0, 1]: 2.5 in [2, 3] gives 0.5, and values outside the range give 0
  // or 1.
  EXPECT_FLOAT_EQ(LinearRamp(2.5f, 2.0f, 3.0f), 0.5f);
  EXPECT_FLOAT_EQ(LinearRamp(5.0f, 2.0f, 3.0f), 1.0f);
  EXPECT_FLOAT_EQ(LinearRamp(1.0f, 2.0f, 3.0f), 0.0f);
  // A collapsed range becomes one epsilon wide.
  EXPECT_FLOAT_EQ(LinearRamp(0.5f * kFloatEpsilon, 0.0f, 0.0f), 0.5f);
  const float a[3] = {1, 2, 3}, b[3] = {1, 2, 6};
  // The differences 0, 0 and 3 give sqrt(9 / 3) = sqrt 3.
  EXPECT_DOUBLE_EQ(RmsDistance(a, b, 3), std::sqrt(3.0));
  const float c[3] = {-1, 2, -3};
  EXPECT_FLOAT_EQ(SumAbs(c, 3), 6.0f);
}

TEST(FrontEnd, BurstScoreFollowsTheRatioOfTheMiddleThird) {
  struct Case { float outer, middle, expect; };
  const Case cases[] = {
      {1.0f, 3.0f, 0.0f},  // three times louder: a burst
      {1.0f, 2.5f, 0.5f},
      {1.0f, 2.0f, 1.0f},
      {1.0f, 1.0f, 1.0f},
      {0.0f, 1.0f, 0.0f},  // sound out of silence
      {0.0f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> s(512, c.outer);
    // Samples 170 to 341 form the middle third, alternating in sign at the middle level. Between
    // ratios 2 and 3 the score falls linearly, so 2.5 gives 0.5.
    for (int i = 170; i < 342; ++i) s[i] = (i % 2 ? -1.0f : 1.0f) * c.middle;
    EXPECT_NEAR(BurstScore(s.data()), c.expect, 1e-6) << c.outer << " " << c.middle;
  }
}

TEST(FrontEnd, PeriodicityOfPulsesNoiseAndSilence) {
  std::vector<float> pulses(512, 0.0f);
  for (int i = 0; i < 512; i += 60) pulses[i] = 1000.0f;  // 133 Hz
  EXPECT_GT(PeriodicityScore(pulses.data()), 0.95f);
  std::vector<float> zeros(512, 0.0f);
  EXPECT_EQ(PeriodicityScore(zeros.data()), 0.0f);
  std::mt19937 rng(3);
  std::normal_distribution<float> dist(0, 1000);
  std::vector<float> noise(512);
  for (float& v : noise) v = dist(rng);
  EXPECT_LT(PeriodicityScore(noise.data()), 0.9f);  // short lags still find some
}

TEST(FrontEnd, TemplateScoreRanksSpeechAboveBackground) {
  SpectralTemplates t;
  t.Init(BuiltInBackgroundTemplate(), BuiltInSpeechTemplate(), 0.5f, 0.035f, 1);
  // Speech scores 1 and background 0. The midpoint of the two templates scores 0.5, and a vector
  // below the background is clamped to 0.
  EXPECT_NEAR(t.Score(BuiltInSpeechTemplate()), 1.0f, 1e-6);
  EXPECT_EQ(t.Score(BuiltInBackgroundTemplate()), 0.0f);
  float mid[kBandCount], negative[kBandCount];
  for (uint32_t i = 0; i < kBandCount; ++i) {
    mid[i] = 0.5f * (BuiltInSpeechTemplate()[i] + BuiltInBackgroundTemplate()[i]);
    negative[i] = -1.0f;
  }
  EXPECT_NEAR(t.Score(mid), 0.5f, 1e-6);
  EXPECT_EQ(t.Score(negative), 0.0f);
  EXPECT_FLOAT_EQ(BuiltInSpeechTemplate()[6], 10.4368f);
  EXPECT_FLOAT_EQ(BuiltInBackgroundTemplate()[31], 7.3915f);
}

TEST(FrontEnd, TemplateUpdateMovesTheNearerTemplate) {
  SpectralTemplates t;
  float bg[kBandCount], sp[kBandCount], x[kBandCount];
  for (uint32_t i = 0; i < kBandCount; ++i) { bg[i] = 1.0f; sp[i] = 5.0f; x[i] = 6.0f; }
  t.Init(bg, sp, 0.5f, 0.1f, 1);
  t.Update(x);  // nearer the speech template and louder: full rate
  // x = 6 lies nearer speech at 5, so speech moves at the rate 0.1, to 5.1, while the background
  // moves at a hundredth of it, 0.001.
  EXPECT_FLOAT_EQ(t.Speech()[0], 0.9f * 5.0f + 0.1f * 6.0f);
  EXPECT_FLOAT_EQ(t.Background()[0], (1.0f - 0.001f) * 1.0f + 0.001f * 6.0f);
  for (uint32_t i = 0; i < kBandCount; ++i) x[i] = 0.5f;
  const float before = t.Background()[0];
  t.Update(x);  // nearer the background and quieter than it: full rate
  EXPECT_FLOAT_EQ(t.Background()[0], 0.9f * before + 0.1f * 0.5f);
  // First warm-up value sets both templates.
  t.Init(bg, sp, 0.5f, 0.1f, 1);
  t.WarmUpdate(x);
  EXPECT_EQ(t.Speech()[3], 0.5f);
  EXPECT_EQ(t.Background()[3], 0.5f);
}

TEST(FrontEnd, LevelFollowerGrowsThenTracks) {
  LevelFollower f;
  f.Init(0.0f, 0.0f, 0.5f, 0.1f, 1);
  // The first Grow sets both bounds to 2. Then 4 moves the upper bound halfway, to 3, and 0 moves
  // the lower bound halfway, to 1.
  f.Grow(2.0f);
  EXPECT_EQ(f.Lower(), 2.0f);
  EXPECT_EQ(f.Upper(), 2.0f);
  f.Grow(4.0f);
  EXPECT_EQ(f.Upper(), 3.0f);
  f.Grow(0.0f);
  EXPECT_EQ(f.Lower(), 1.0f);
  // Above the midpoint: upper by the slow rate, lower by 1% of it.
  f.Track(5.0f);
  // The midpoint of [1, 3] is 2 and 5 lies above it, so the upper bound moves at 0.1, to 3.2, and
  // the lower at 0.001.
  EXPECT_FLOAT_EQ(f.Upper(), 0.9f * 3.0f + 0.1f * 5.0f);
  EXPECT_FLOAT_EQ(f.Lower(), (1.0f - 0.001f) * 1.0f + 0.001f * 5.0f);
  // Inside the range and below the midpoint: lower by a tenth of the rate.
  const float lower = f.Lower();
  f.Track(1.5f);
  EXPECT_FLOAT_EQ(f.Lower(), (1.0f - 0.01f) * lower + 0.01f * 1.5f);
  const float seven[7] = {1, 1, 1, 1, 1, 1, 1};
  // Seven equal values weight to that value, so the result matches LinearRamp of 1.
  EXPECT_FLOAT_EQ(f.WeightedRamp(seven), LinearRamp(1.0f, f.Lower(), f.Upper()));
  LevelFollower off;
  // With the last Init argument 0, neither Grow nor Track moves the upper bound off 2.
  off.Init(1.0f, 2.0f, 0.5f, 0.1f, 0);
  off.Grow(10.0f);
  off.Track(10.0f);
  EXPECT_EQ(off.Upper(), 2.0f);
}

TEST(FrontEnd, ChangeHistoryKeepsTheLastSixty) {
  ChangeHistory h;
  h.Push(9.0f);
  for (int i = 0; i < 59; ++i) h.Push(1.0f);
  EXPECT_EQ(h.Max(), 9.0f);
  // The 9 is the oldest of sixty pushes; the sixty-first push drops it.
  h.Push(1.0f);
  EXPECT_EQ(h.Max(), 1.0f);
}

TEST(FrontEnd, ConfigureClampsAndDefaults) {
  SpeechFrontEndParams p;
  CSpeechFrontEnd::GetDefaultParams(&p);
  EXPECT_FLOAT_EQ(p.speechThreshold, 0.45f);
  EXPECT_FLOAT_EQ(p.voicedThreshold, 0.4f);
  EXPECT_FLOAT_EQ(p.templateRate, 0.035f);
  EXPECT_FLOAT_EQ(p.changeRate, 0.0001f);
  EXPECT_FLOAT_EQ(p.periodicityRate, 0.01f);
  EXPECT_EQ(p.hangOver + p.burstTest + p.changeTest, 3);
  p.speechThreshold = 0.0f;
  p.voicedThreshold = 5.0f;
  p.templateRate = -1.0f;
  p.changeRate = 2.0f;
  p.periodicityRate = std::nanf("");
  CSpeechFrontEnd fe;
  fe.Init();
  fe.Configure(&p, nullptr, 0);
  // Each out-of-range value is pulled into range: 0 becomes 0.01, 5 becomes 0.99, −1 becomes 0, 2
  // becomes 1, and NaN becomes 0.
  EXPECT_FLOAT_EQ(fe.Params().speechThreshold, 0.01f);
  EXPECT_FLOAT_EQ(fe.Params().voicedThreshold, 0.99f);
  EXPECT_EQ(fe.Params().templateRate, 0.0f);
  EXPECT_EQ(fe.Params().changeRate, 1.0f);
  EXPECT_EQ(fe.Params().periodicityRate, 0.0f);
  // Fresh records: six undecided, four settled silence, scores at 1.
  for (uint32_t k = 0; k < kFrontEndFrames; ++k) {
    EXPECT_EQ(fe.Frame(k).voicingClass, k < 6 ? kVoicingUndecided : kVoicingSilence);
    EXPECT_EQ(fe.Frame(k).speechScore, 1.0f);
  }
}

TEST(FrontEnd, NoSignalGivesClassZeroAndFreezesAdaptation) {
  FrontEnd fe;
  const std::vector<int16_t> zeros(64, 0);
  uint32_t out[4];
  for (int i = 0; i < 12; ++i) {
    fe.AnalyzeFrame(zeros.data());
    // All-zero input is already classed as no signal, with speech score 0, at analysis, before
    // classification.
    EXPECT_EQ(fe.Frame(0).voicingClass, kVoicingNoSignal);
    EXPECT_EQ(fe.Frame(0).speechScore, 0.0f);
    fe.ClassifyFrame(out);
  }
  EXPECT_EQ(out[1], kVoicingNoSignal);
  float bg[kBandCount], sp[kBandCount];
  FrontEndState before, after;
  fe.GetState(&before);
  // Nine loud blocks leave a silent frame in the ring: still no adaptation.
  const std::vector<int16_t> loud = Noise(64 * 10, 3000.0, 1);
  // After nine loud blocks the ten records still hold a zero frame. The tenth block pushes the
  // last zero frame out, and then the templates move.
  for (int i = 0; i < 9; ++i) fe.Feed(&loud[64 * i]);
  fe.GetState(&after);
  fe.GetTemplates(bg, sp);
  for (uint32_t i = 0; i < kBandCount; ++i) {
    EXPECT_EQ(bg[i], BuiltInBackgroundTemplate()[i]);
    EXPECT_EQ(sp[i], BuiltInSpeechTemplate()[i]);
  }
  EXPECT_EQ(after.periodicityLower, before.periodicityLower);
  EXPECT_EQ(after.changeUpper, before.changeUpper);
  fe.Feed(&loud[64 * 9]);
  fe.GetTemplates(bg, sp);
  bool moved = false;
  for (uint32_t i = 0; i < kBandCount; ++i) moved = moved || bg[i] != BuiltInBackgroundTemplate()[i] || sp[i] != BuiltInSpeechTemplate()[i];
  EXPECT_TRUE(moved);
}

TEST(FrontEnd, BurstPullsSpeechScoresToZero) {
  FrontEnd fe;
  const std::vector<int16_t> quiet = Noise(64 * 40, 100.0, 2);
  const std::vector<int16_t> loud = Noise(64 * 3, 8000.0, 3);
  for (int i = 0; i < 20; ++i) fe.Feed(&quiet[64 * i]);
  for (int i = 0; i < 3; ++i) fe.Feed(&loud[64 * i]);
  for (int i = 20; i < 22; ++i) fe.Feed(&quiet[64 * i]);
  fe.Feed(&quiet[64 * 22]);  // window now: quiet, quiet, loud x3, quiet x3
  // Frame 0 is the newest record, so Frame 3 holds the last loud block; the burst zeroes the
  // speech score of both.
  EXPECT_EQ(fe.Frame(0).burstScore, 0.0f);
  EXPECT_EQ(fe.Frame(0).speechScore, 0.0f);
  EXPECT_EQ(fe.Frame(3).speechScore, 0.0f);
}

// The decision and hang-over rules on hand-made frame sequences.
class HangOver : public ::testing::Test {
protected:
  void SetUp() override { fe.Init(); }
  // 'V' voiced speech, 'U' unvoiced speech, '.' quiet; returns the classes
  // leaving the front end, one per input frame, nine frames late.
  std::string Run(const std::string& frames) {
    std::string out;
    // Nine quiet frames of padding push every input frame out to Frame(9), and substr(9) drops the
    // nine outputs from before the input.
    const std::string padded = frames + std::string(9, '.');
    const std::vector<int16_t> zeros(64, 0);
    for (char c : padded) {
      fe.AnalyzeFrame(zeros.data());
      SpeechFrameRecord& f = fe.Frame(0);
      // Scores from the zero block are overwritten, and the class is reset to undecided, so
      // DecideFrame decides it from the hand-set values alone.
      f.voicingClass = kVoicingUndecided;
      f.speechFlag = c != '.';
      f.speechScore = c != '.' ? 0.9f : 0.1f;
      f.templateScore = f.speechScore;
      f.voicingScore = c == 'V' ? 0.9f : 0.1f;
      fe.DecideFrame();
      fe.ApplyHangOver();
      // Each class value indexes this string, which is how quiet frames read 1 and kept speech
      // reads U or V in the expectations.
      out += "01UV?"[fe.Frame(9).voicingClass];
    }
    return out.substr(9);
  }
  CSpeechFrontEnd fe;
};

TEST_F(HangOver, ShortVoicedRunsAreSilenceLongerOnesSurvive) {
  EXPECT_EQ(Run("....V....."), "1111111111");
  EXPECT_EQ(Run("....VV...."), "1111111111");
  EXPECT_EQ(Run("....VVV...."), "1111VVV1111");
}

TEST_F(HangOver, UnvoicedAfterLongPauseNeedsVoiceRightAfter) {
  const std::string pause(30, '.');
  // After thirty quiet frames, an unvoiced run on its own is dropped. One voiced frame right after
  // the first unvoiced one keeps the whole run.
  EXPECT_EQ(Run(pause + "UUUU...."), std::string(30, '1') + "11111111");
  EXPECT_EQ(Run(pause + "UVVV...."), std::string(30, '1') + "UVVV1111");
}

TEST_F(HangOver, QuietFrameNextToSpeechIsPromoted) {
  // A frame scoring above 0.8 x threshold just before a speech frame joins it.
  std::string out;
  const std::vector<int16_t> zeros(64, 0);
  for (int i = 0; i < 20; ++i) {
    fe.AnalyzeFrame(zeros.data());
    SpeechFrameRecord& f = fe.Frame(0);
    f.voicingClass = kVoicingUndecided;
    const bool speech = i >= 10 && i < 14;
    const bool nearly = i == 9;  // below the threshold but above 0.8 of it
    f.speechFlag = speech;
    // With the default threshold of 0.45, the score 0.4 lies between 0.8 × 0.45 = 0.36 and 0.45.
    f.speechScore = speech ? 0.9f : nearly ? 0.4f : 0.1f;
    f.templateScore = f.speechScore;
    f.voicingScore = 0.9f;
    fe.DecideFrame();
    fe.ApplyHangOver();
    // The promoted frame's voicing score of 0.9 makes it voiced rather than unvoiced.
    if (i == 9 + 6) {
      EXPECT_EQ(fe.Frame(6).voicingClass, kVoicingVoiced);  // frame 9 now at ring[6]
    }
  }
}

TEST(FrontEnd, VoicingExactlyAtThresholdIsUnvoiced) {
  CSpeechFrontEnd fe;
  fe.Init();
  // DecideFrame decides record 6. Voiced needs a score strictly above voicedThreshold, and a frame
  // without the speech flag is silence whatever its score.
  SpeechFrameRecord& f = fe.Frame(6);
  f.voicingClass = kVoicingUndecided;
  f.speechFlag = 1;
  f.voicingScore = fe.Params().voicedThreshold;
  fe.DecideFrame();
  EXPECT_EQ(f.voicingClass, kVoicingUnvoiced);
  f.voicingClass = kVoicingUndecided;
  f.voicingScore = std::nextafter(fe.Params().voicedThreshold, 1.0f);
  fe.DecideFrame();
  EXPECT_EQ(f.voicingClass, kVoicingVoiced);
  f.voicingClass = kVoicingUndecided;
  f.speechFlag = 0;
  fe.DecideFrame();
  EXPECT_EQ(f.voicingClass, kVoicingSilence);
}
