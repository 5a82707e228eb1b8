// Real speech at other rates and layouts, converted by the pipeline and by
// sox as an independent reference. The two resamplers differ in their
// filters, so levels, spectra and short-window waveforms are compared, not
// bits. Inputs are made at test time with flite and sox, and the tests skip
// when either tool is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio_test_util.h"
#include "common/audio_pipeline.h"
#include "voxavatar.h"

namespace {

namespace fs = std::filesystem;

bool HasTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

// Speech blocks as the analyzer would see them.
class CSampleCollector final : public CAudioBlockAnalyzer {
public:
  explicit CSampleCollector(std::vector<int16_t>* out) : m_out(out) {}
  void AttachDefaultMap() override {}
  void StartSession(int32_t, LipSyncMode) override {}
  bool ProcessFrame(const int16_t* samples) override {
    m_out->insert(m_out->end(), samples, samples + 64);
    return (++m_blocks % 5) == 0;
  }
  void Reset() override {}
  const VisemeList* GetVisemes() const override { return nullptr; }
  const VisemeList* Flush() override { return nullptr; }

private:
  std::vector<int16_t>* m_out;
  int32_t m_blocks = 0;
};

// Mean power per 250 Hz band over 256-sample frames of 8 kHz audio, in dB.
std::vector<double> BandLevels(const std::vector<int16_t>& s) {
  constexpr int kFrame = 256, kBands = 16;
  std::vector<double> power(kBands, 1e-9);
  std::vector<double> window(kFrame), cosine(kFrame), sine(kFrame);
  for (int n = 0; n < kFrame; ++n) {
    window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFrame);
    cosine[n] = std::cos(2.0 * std::numbers::pi * n / kFrame);
    sine[n] = std::sin(2.0 * std::numbers::pi * n / kFrame);
  }
  std::vector<double> frame(kFrame);
  for (size_t start = 0; start + kFrame <= s.size(); start += kFrame) {
    for (int n = 0; n < kFrame; ++n) frame[n] = window[n] * s[start + n];
    for (int bin = 1; bin < kFrame / 2; ++bin) {
      double re = 0.0, im = 0.0;
      for (int n = 0; n < kFrame; ++n) {
        const int k = (bin * n) % kFrame;
        re += frame[n] * cosine[k];
        im -= frame[n] * sine[k];
      }
      power[bin * kBands / (kFrame / 2)] += re * re + im * im;
    }
  }
  for (double& p : power) p = 10.0 * std::log10(p);
  return power;
}

// Best normalised correlation of a's window with b within +-maxLag samples.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t start, size_t length,
                       int maxLag) {
  double best = -1.0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    if (static_cast<long>(start) + lag < 0 || start + lag + length > b.size() || start + length > a.size()) continue;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < length; ++i) {
      const double x = a[start + i], y = b[start + lag + i];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    if (aa > 0.0 && bb > 0.0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

struct ReferenceCase {
  uint32_t rate;
  uint32_t channels;
  const char* encoding;  // "s16", "s8" or "f32"
};

class AudioReferenceTest : public testing::TestWithParam<ReferenceCase> {
protected:
  static void SetUpTestSuite() {
    s_ready = HasTool("sox") && HasTool("flite");
    if (!s_ready) return;
    // One folder per process: CTest runs each case as its own process, in
    // parallel, and they must not rewrite each other's files.
    s_dir = fs::path(VOX_BINARY_DIR) / "audio_reference" / std::to_string(getpid());
    fs::create_directories(s_dir);
    const fs::path speech = s_dir / "speech.wav";
    s_ready = RunTool("flite -voice slt -t \"Five quick brown foxes jump over the lazy dog, while a gentle "
                  "breeze whistles through the tall green trees.\" -o " + speech.string());
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    if (!s_dir.empty()) fs::remove_all(s_dir, ignored);
  }

  static inline bool s_ready = false;
  static inline fs::path s_dir;
};

TEST_P(AudioReferenceTest, MatchesSoxInLevelSpectrumAndWaveform) {
  if (!s_ready) GTEST_SKIP() << "sox or flite not available";
  const ReferenceCase c = GetParam();
  const std::string tag = std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" + c.encoding;
  const fs::path source = s_dir / ("in_" + tag + ".raw");
  const fs::path reference = s_dir / ("ref_" + tag + ".raw");
  const std::string soxEncoding = std::string(c.encoding) == "s8" ? "-e signed-integer -b 8" : "-e signed-integer -b 16";
  std::string remix = "remix";
  for (uint32_t ch = 0; ch < c.channels; ++ch) remix += " 1";
  ASSERT_TRUE(RunTool("sox " + (s_dir / "speech.wav").string() + " -t raw -r " + std::to_string(c.rate) + " " +
                  soxEncoding + " " + source.string() + " " + remix + " vol 0.8"));
  const std::string inputOptions = "-t raw -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " +
                             soxEncoding;
  ASSERT_TRUE(RunTool("sox " + inputOptions + " " + source.string() + " -t raw -r 8000 -c 1 -e signed-integer -b 16 " +
                  reference.string()));

  std::vector<uint8_t> input = ReadAll(source);
  uint32_t bits = std::string(c.encoding) == "s8" ? 8 : 16;
  if (std::string(c.encoding) == "f32") {
    // Floats on the 32-bit integer scale, from the 16-bit samples.
    const auto samples = AsSamples(input);
    input.assign(samples.size() * 4, 0);
    for (size_t i = 0; i < samples.size(); ++i) {
      const float f = static_cast<float>(samples[i]) * 65536.0f;
      std::memcpy(&input[4 * i], &f, 4);
    }
    bits = 32;
  }
  const std::vector<int16_t> expected = AsSamples(ReadAll(reference));
  ASSERT_GT(expected.size(), 8000u);

  std::vector<int16_t> ours;
  CAudioPipeline pipeline(std::make_unique<CSampleCollector>(&ours));
  CAudioFormat format;
  format.channels = c.channels;
  format.rate = c.rate;
  format.bitsPerSample = bits;
  ASSERT_EQ(pipeline.SetInputFormat(kAudioFormatPcm, format), KO_OK);
  pipeline.Start(LipSyncMode::SpeechLevel, 25.0f, nullptr, nullptr, nullptr, nullptr);
  size_t at = 0;
  while (at < input.size()) {
    uint32_t consumed = 0;
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(input.size() - at, 3001));
    const int32_t r = pipeline.ProcessAudio(input.data() + at, size, &consumed);
    ASSERT_TRUE(r == KO_OK || r == KO_NEED_MORE_DATA);
    at += consumed;
    if (consumed == 0) break;  // only a partial frame is left
  }
  uint32_t none = 0;
  for (int i = 0; i < 10 && pipeline.ProcessAudio(nullptr, 0, &none) == KO_OK; ++i) {
  }

  // Same duration within a block or two (the clock's block rounding).
  EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(expected.size()), 0.015 * expected.size() + 128);
  const size_t length = std::min(ours.size(), expected.size());

  const double ourLevel = 20.0 * std::log10(audiotest::Rms(ours, 0, length));
  const double soxLevel = 20.0 * std::log10(audiotest::Rms(expected, 0, length));
  EXPECT_NEAR(ourLevel, soxLevel, 0.75);

  const auto ourBands = BandLevels(std::vector<int16_t>(ours.begin(), ours.begin() + length));
  const auto soxBands = BandLevels(std::vector<int16_t>(expected.begin(), expected.begin() + length));
  const double peak = *std::max_element(soxBands.begin(), soxBands.end());
  for (int band = 1; band < 12; ++band) {  // 250 Hz to 3 kHz, where both filters pass
    if (soxBands[band] < peak - 45.0) continue;
    EXPECT_NEAR(ourBands[band], soxBands[band], 3.5) << "band " << band * 250 << " Hz";
  }

  // Short windows line up with the reference to a small lag: the two
  // filters' delays differ, and at rates whose blocks come out a sample
  // short the padding shifts the waveform by a sample every few blocks.
  constexpr size_t kWindow = 256;
  std::vector<double> scores;
  for (size_t start = kWindow; start + kWindow + 64 < length; start += kWindow) {
    if (audiotest::Rms(expected, start, start + kWindow) < 500.0) continue;  // pauses
    scores.push_back(BestCorrelation(ours, expected, start, kWindow, 48));
  }
  ASSERT_GE(scores.size(), 10u);
  std::sort(scores.begin(), scores.end());
  const double median = scores[scores.size() / 2], low = scores[scores.size() / 10];
  RecordProperty("median_correlation", std::to_string(median));
  EXPECT_GT(median, 0.97);
  EXPECT_GT(low, 0.85);
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioReferenceTest,
                         testing::Values(ReferenceCase{16000, 1, "s16"}, ReferenceCase{11025, 1, "s16"},
                                         ReferenceCase{22050, 2, "s16"}, ReferenceCase{44100, 2, "s16"},
                                         ReferenceCase{48000, 2, "s16"}, ReferenceCase{48000, 1, "s8"},
                                         ReferenceCase{44100, 6, "f32"}, ReferenceCase{96000, 2, "s16"},
                                         ReferenceCase{5512, 1, "s16"}),
                         [](const testing::TestParamInfo<ReferenceCase>& info) {
                           return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.channels) +
                                  "ch_" + info.param.encoding;
                         });

}  // namespace
