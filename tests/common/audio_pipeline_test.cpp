#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "audio_test_util.h"
#include "common/audio_pipeline.h"
#include "voxavatar.h"

namespace {

using audiotest::Tone;

// What the pipeline did to its analyzer, kept outside it so the test can
// read it after the pipeline took ownership.
struct AnalyzerRecord {
  std::vector<std::string> calls;
  std::vector<int16_t> samples;
  int32_t listEvery = 0;  // ProcessFrame answers 0 on every n-th block
  int32_t blocks = 0;
};

class CRecordingAnalyzer final : public CAudioBlockAnalyzer {
public:
  explicit CRecordingAnalyzer(AnalyzerRecord* record) : m_record(record) {}
  void AttachDefaultMap() override { m_record->calls.push_back("AttachDefaultMap"); }
  void StartSession(int32_t fps, LipSyncMode mode) override {
    m_record->calls.push_back("StartSession " + std::to_string(fps) +
                              (mode == LipSyncMode::Phoneme ? " phoneme" : " speech level"));
  }
  bool ProcessFrame(const int16_t* samples) override {
    m_record->samples.insert(m_record->samples.end(), samples, samples + 64);
    ++m_record->blocks;
    return m_record->listEvery > 0 && m_record->blocks % m_record->listEvery == 0;
  }
  void Reset() override { m_record->calls.push_back("Reset"); }
  const VisemeList* GetVisemes() const override { return nullptr; }
  const VisemeList* Flush() override { return nullptr; }

private:
  AnalyzerRecord* m_record;
};

// Everything a callback was handed, with the zero-length calls counted.
struct CallbackRecord {
  std::vector<uint8_t> bytes;
  int32_t calls = 0;
  int32_t emptyCalls = 0;
  static void Take(const void* data, uint32_t size, void* user) {
    auto* self = static_cast<CallbackRecord*>(user);
    ++self->calls;
    if (size == 0) ++self->emptyCalls;
    const auto* p = static_cast<const uint8_t*>(data);
    if (size > 0) self->bytes.insert(self->bytes.end(), p, p + size);
  }
};

CAudioFormat Pcm(uint32_t channels, uint32_t rate, uint32_t bits) {
  CAudioFormat f;
  f.channels = channels;
  f.rate = rate;
  f.bitsPerSample = bits;
  return f;
}

class AudioPipelineTest : public testing::Test {
protected:
  AudioPipelineTest() : pipeline(std::make_unique<CRecordingAnalyzer>(&record)) {}

  void SetInput(uint32_t channels, uint32_t rate, uint32_t bits) {
    CAudioFormat f = Pcm(channels, rate, bits);
    ASSERT_EQ(pipeline.SetInputFormat(kAudioFormatPcm, f), KO_OK);
  }
  void StartSession(LipSyncMode mode = LipSyncMode::SpeechLevel) {
    pipeline.Start(mode, 25.0f, output.calls >= 0 && withOutput ? CallbackRecord::Take : nullptr, &output,
                   CallbackRecord::Take, &input);
  }
  // Feeds one host chunk as the session does: again after every completed
  // list, until the pipeline wants more. Returns the bytes taken.
  uint32_t Feed(const uint8_t* data, uint32_t size) {
    uint32_t total = 0;
    while (total < size) {  // size 0 would mean the end of the session
      uint32_t consumed = 0;
      const int32_t r = pipeline.ProcessAudio(data + total, size - total, &consumed);
      EXPECT_TRUE(r == KO_OK || r == KO_NEED_MORE_DATA) << r;
      total += consumed;
      if (r != KO_OK) break;
    }
    return total;
  }
  // Streams a buffer in the given chunk sizes (cycled), the host passing the
  // bytes not taken again at the front of its next chunk; then flushes.
  void Stream(const std::vector<uint8_t>& audio, const std::vector<uint32_t>& chunks) {
    size_t at = 0, pending = 0;
    for (size_t i = 0; at + pending < audio.size(); ++i) {
      const size_t size = std::min<size_t>(pending + chunks[i % chunks.size()], audio.size() - at);
      const uint32_t taken = Feed(audio.data() + at, static_cast<uint32_t>(size));
      at += taken;
      pending = size - taken;
      ASSERT_LT(i, 10000000u);
    }
    Flush();
  }
  // Drains as the session's closing call does; returns the calls it took.
  int32_t Flush() {
    uint32_t consumed = 1;
    int32_t calls = 1;
    for (; calls < 100 && pipeline.ProcessAudio(nullptr, 0, &consumed) == KO_OK; ++calls) EXPECT_EQ(consumed, 0u);
    drainCalls = calls;
    return calls;
  }

  AnalyzerRecord record;
  CallbackRecord input, output;
  bool withOutput = false;
  int32_t drainCalls = 0;
  CAudioPipeline pipeline;
};

TEST_F(AudioPipelineTest, StartsAnalysisAndResetsInOrder) {
  EXPECT_EQ(record.calls, std::vector<std::string>{"AttachDefaultMap"});
  record.calls.clear();
  EXPECT_EQ(pipeline.Start(LipSyncMode::Phoneme, 29.97f, nullptr, nullptr, nullptr, nullptr), KO_OK);
  EXPECT_EQ(record.calls, (std::vector<std::string>{"Reset", "StartSession 29 phoneme"}));
  record.calls.clear();
  pipeline.Start(LipSyncMode::SpeechLevel, 15.0f, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(record.calls, (std::vector<std::string>{"Reset", "StartSession 15 speech level"}));
  record.calls.clear();
  EXPECT_EQ(pipeline.Stop(), KO_OK);
  EXPECT_EQ(record.calls, std::vector<std::string>{"Reset"});
}

TEST_F(AudioPipelineTest, SpeechFormatIsCutStraightFromTheCallersBytes) {
  SetInput(1, 8000, 16);
  StartSession();
  const auto audio = Tone(8000, 1, 16, 500, 300.0, 0.5);
  uint32_t consumed = 0;
  EXPECT_EQ(pipeline.ProcessAudio(audio.data(), 1000, &consumed), KO_NEED_MORE_DATA);
  EXPECT_EQ(consumed, 896u);
  EXPECT_EQ(pipeline.BlockCounter(), 7u);
  EXPECT_EQ(0, std::memcmp(record.samples.data(), audio.data(), 896));
  // Odd start address: the block is copied, not read misaligned.
  EXPECT_EQ(pipeline.ProcessAudio(audio.data() + 1, 129, &consumed), KO_NEED_MORE_DATA);
  EXPECT_EQ(consumed, 128u);
  EXPECT_EQ(0, std::memcmp(record.samples.data() + 7 * 64, audio.data() + 1, 128));
  // The tail under one block is never taken, not even by a flush.
  EXPECT_EQ(pipeline.ProcessAudio(audio.data(), 0, &consumed), KO_NEED_MORE_DATA);
  EXPECT_EQ(pipeline.BlockCounter(), 8u);
}

TEST_F(AudioPipelineTest, StopsAtTheBlockThatCompletesAList) {
  SetInput(1, 8000, 16);
  StartSession();
  record.listEvery = 4;
  const auto audio = Tone(8000, 1, 16, 500, 300.0, 0.5);
  uint32_t consumed = 0;
  EXPECT_EQ(pipeline.ProcessAudio(audio.data(), 1000, &consumed), KO_OK);
  EXPECT_EQ(consumed, 512u);
  EXPECT_EQ(pipeline.ProcessAudio(audio.data() + 512, 488, &consumed), KO_NEED_MORE_DATA);
  EXPECT_EQ(consumed, 384u);
  EXPECT_EQ(pipeline.BlockCounter(), 7u);

  // With a converter the call also stops there; the converter keeps what it
  // already took, and *consumed says so.
  SetInput(2, 44100, 16);
  StartSession();
  record.blocks = 0;
  const auto stereo = Tone(44100, 2, 16, 353 * 10, 300.0, 0.5);
  EXPECT_EQ(pipeline.ProcessAudio(stereo.data(), static_cast<uint32_t>(stereo.size()), &consumed), KO_OK);
  EXPECT_EQ(pipeline.BlockCounter(), 4u);
  EXPECT_EQ(consumed, 1412u * 5);  // the fifth block waits in the converter
}

TEST_F(AudioPipelineTest, FortyFourKiloHertzStereoMakesABlockPer353Frames) {
  SetInput(2, 44100, 16);
  StartSession();
  const auto audio = Tone(44100, 2, 16, 4000, 440.0, 0.5);
  uint32_t consumed = 0;
  EXPECT_EQ(pipeline.ProcessAudio(audio.data(), 1411, &consumed), KO_NEED_MORE_DATA);
  EXPECT_EQ(consumed, 1408u);
  EXPECT_EQ(pipeline.BlockCounter(), 0u);
  EXPECT_EQ(pipeline.ProcessAudio(audio.data() + 1408, 1412 * 2 + 3, &consumed), KO_NEED_MORE_DATA);
  EXPECT_EQ(consumed, 1412u * 2);
  EXPECT_EQ(pipeline.BlockCounter(), 2u);
}

TEST_F(AudioPipelineTest, FlushPadsTheLastBlockWithItsLastSample) {
  SetInput(1, 16000, 16);
  StartSession();
  const auto audio = Tone(16000, 1, 16, 256 + 50, 440.0, 0.5);
  Stream(audio, {100000});
  ASSERT_EQ(pipeline.BlockCounter(), 3u);
  // 50 source samples give 25; the other 39 copy the 25th.
  for (int i = 25; i < 64; ++i) EXPECT_EQ(record.samples[2 * 64 + i], record.samples[2 * 64 + 24]);
}

struct Layout {
  uint32_t channels, bits;
};

// Every accepted layout at a spread of rates: one second of audio fed in
// awkward chunk sizes gives the block count the converter's block size
// implies (one more for the flushed tail), and the tone arrives at 8 kHz.
TEST_F(AudioPipelineTest, EveryLayoutAndRateGivesTheExpectedBlocks) {
  const uint32_t rates[] = {5512, 5700, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
  const Layout layouts[] = {{1, 8}, {1, 16}, {1, 32}, {2, 8}, {2, 16}, {2, 32}, {3, 16}, {5, 8}, {6, 32}, {8, 16}};
  for (uint32_t rate : rates) {
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << layout.channels << " ch, " << layout.bits << " bits");
      record = AnalyzerRecord{};
      SetInput(layout.channels, rate, layout.bits);
      StartSession();
      const auto audio = Tone(rate, layout.channels, layout.bits, rate, 500.0, 0.5);
      Stream(audio, {997, 3, 4096, 1, 333});
      const CAudioConverter& conv = pipeline.InputConverter();
      uint32_t expected;
      if (conv.IsBuilt()) {
        const uint32_t frames = rate, per = static_cast<uint32_t>(conv.BlockFrames());
        expected = frames / per + (frames % per ? 1 : 0);
      } else {
        expected = rate * 2 / 128;
      }
      EXPECT_EQ(pipeline.BlockCounter(), expected);
      // Whole source frames per block make the clock run up to 1.3% off
      // at the lowest rates (a block is 44 or 45 frames there).
      EXPECT_NEAR(pipeline.BlockCounter(), 125.0, 2.5);
      ASSERT_EQ(record.samples.size(), static_cast<size_t>(pipeline.BlockCounter()) * 64);
      const double full = layout.bits == 8 ? 0.5 * 32512 : 0.5 * 32767;
      // Blocks that come out short are padded with their last sample, which
      // roughens the tone where that happens on most blocks.
      const bool padded = conv.IsBuilt() && conv.BlockFrames() * conv.Up() < 63.5 * conv.Down();
      EXPECT_NEAR(audiotest::ToneLevel(record.samples, 1000, 1256, 500.0, 8000.0), full,
                  (padded ? 0.15 : 0.05) * full);
    }
  }
}

TEST_F(AudioPipelineTest, ChunkingDoesNotChangeWhatTheAnalyzerSees) {
  SetInput(3, 22050, 32);
  const auto audio = Tone(22050, 3, 32, 22050 / 2, 700.0, 0.7);
  StartSession();
  Stream(audio, {static_cast<uint32_t>(audio.size())});
  const auto whole = record.samples;
  // A fresh pipeline: the resampler's history carries across sessions.
  AnalyzerRecord other;
  CAudioPipeline second(std::make_unique<CRecordingAnalyzer>(&other));
  CAudioFormat f = Pcm(3, 22050, 32);
  ASSERT_EQ(second.SetInputFormat(kAudioFormatPcm, f), KO_OK);
  second.Start(LipSyncMode::SpeechLevel, 25.0f, nullptr, nullptr, nullptr, nullptr);
  size_t at = 0;
  for (uint32_t chunk : {1u, 5u, 11u, 12u, 13u, 4095u, 7u}) {
    for (int repeat = 0; repeat < 50 && at < audio.size(); ++repeat) {
      const uint32_t size = static_cast<uint32_t>(std::min<size_t>(chunk, audio.size() - at));
      uint32_t consumed = 0;
      ASSERT_EQ(second.ProcessAudio(audio.data() + at, size, &consumed), KO_NEED_MORE_DATA);
      EXPECT_EQ(consumed, size - size % 12);  // whole frames only
      at += consumed;
    }
  }
  uint32_t consumed = 0;
  ASSERT_EQ(second.ProcessAudio(audio.data() + at, static_cast<uint32_t>(audio.size() - at), &consumed),
            KO_NEED_MORE_DATA);
  ASSERT_EQ(second.ProcessAudio(nullptr, 0, &consumed), KO_NEED_MORE_DATA);
  EXPECT_EQ(other.samples, whole);
}

TEST_F(AudioPipelineTest, HugeChunkRunsThroughInOneCall) {
  SetInput(2, 48000, 16);
  StartSession();
  const auto audio = Tone(48000, 2, 16, 48000 * 20, 440.0, 0.3);
  uint32_t consumed = 0;
  EXPECT_EQ(pipeline.ProcessAudio(audio.data(), static_cast<uint32_t>(audio.size()), &consumed), KO_NEED_MORE_DATA);
  EXPECT_EQ(consumed, audio.size());
  EXPECT_EQ(pipeline.BlockCounter(), 20u * 125 - 1);  // the last full block waits for room
  Flush();
  EXPECT_EQ(pipeline.BlockCounter(), 20u * 125);
}

TEST_F(AudioPipelineTest, RefusedFormatsLeaveTheInputNotReady) {
  struct Case {
    int32_t id;
    CAudioFormat format;
    int32_t result;
  };
  const Case cases[] = {
      {1, Pcm(1, 8000, 16), KO_ERR_FORMAT},      {5, Pcm(1, 8000, 16), KO_ERR_FORMAT},
      {2, Pcm(1, 8000, 16), KO_ERR_MISSING},     {4, Pcm(1, 8000, 16), KO_ERR_MISSING},
      {8, Pcm(1, 8000, 16), KO_ERR_MISSING},     {9, Pcm(1, 8000, 16), KO_ERR_MISSING},
      {10, Pcm(1, 8000, 16), KO_ERR_NOT_SUPPORTED}, {0, Pcm(1, 5513, 16), KO_ERR_FORMAT},
      {0, Pcm(2, 44101, 16), KO_ERR_FORMAT},     {0, Pcm(0, 8000, 16), KO_ERR_INVALID_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " rate " << c.format.rate);
    SetInput(2, 44100, 16);
    CAudioFormat f = c.format;
    EXPECT_EQ(pipeline.SetInputFormat(c.id, f), c.result);
    if (c.id == 1 || c.id == 10) {  // refused by the normaliser: nothing changed
      EXPECT_TRUE(pipeline.InputReady());
      continue;
    }
    EXPECT_FALSE(pipeline.InputReady());
    uint32_t consumed = 5;
    const uint8_t bytes[256] = {};
    EXPECT_EQ(pipeline.ProcessAudio(bytes, 256, &consumed), KO_ERR_NOT_READY);
    EXPECT_EQ(consumed, 0u);
  }
  // Setting the same PCM format again rebuilds nothing.
  SetInput(2, 44100, 16);
  const CAudioConverter* before = &pipeline.InputConverter();
  SetInput(2, 44100, 16);
  EXPECT_TRUE(pipeline.InputReady());
  EXPECT_EQ(before->BlockFrames(), 353);
}

TEST_F(AudioPipelineTest, OutputFormatIdsAndTheDeliveryBlock) {
  SetInput(1, 8000, 16);
  CAudioFormat f = Pcm(2, 44100, 24);
  ASSERT_EQ(pipeline.SetOutputFormat(kAudioFormatPcm, f), KO_OK);
  EXPECT_EQ(f.channels, 1u);
  EXPECT_EQ(f.bitsPerSample, 16u);
  withOutput = true;
  StartSession();
  const auto audio = Tone(8000, 1, 16, 800, 440.0, 0.5);
  Feed(audio.data(), 256);
  const CAudioConverter& out = pipeline.OutputConverter();
  EXPECT_EQ(out.Up(), 441);
  EXPECT_EQ(out.Down(), 80);
  EXPECT_EQ(out.BlockFrames(), 64);
  EXPECT_EQ(out.BlockSamples(), 353);
  EXPECT_EQ(output.bytes.size(), 706u * 2);

  struct Case {
    int32_t id;
    uint32_t rate;
    int32_t result;
  };
  for (const Case& c : {Case{1, 8000, KO_ERR_FORMAT}, Case{2, 8000, KO_ERR_FORMAT}, Case{3, 8000, KO_ERR_FORMAT},
                        Case{6, 8000, KO_ERR_FORMAT}, Case{4, 8000, KO_ERR_MISSING}, Case{5, 8000, KO_ERR_MISSING},
                        Case{7, 8000, KO_ERR_MISSING}, Case{8, 8000, KO_ERR_MISSING}, Case{9, 8000, KO_ERR_MISSING},
                        Case{11, 8000, KO_ERR_NOT_SUPPORTED}}) {
    CAudioFormat g = Pcm(1, c.rate, 16);
    EXPECT_EQ(pipeline.SetOutputFormat(c.id, g), c.result) << c.id;
    if (c.id != 1 && c.id != 11) {  // the normaliser's refusals change nothing
      EXPECT_TRUE(pipeline.OutputFormat().SameLayout(SpeechAudioFormat())) << c.id;
    }
  }
  // A rate the input cannot be resampled to falls back to the speech format.
  SetInput(1, 44100, 16);
  CAudioFormat g = Pcm(1, 5512, 16);
  EXPECT_EQ(pipeline.SetOutputFormat(kAudioFormatPcm, g), KO_ERR_FORMAT);
  EXPECT_EQ(pipeline.OutputFormat().rate, 8000u);
}

TEST_F(AudioPipelineTest, SameFormatOutputGetsTheBytesUnchanged) {
  SetInput(1, 8000, 16);
  CAudioFormat f = Pcm(1, 8000, 16);
  ASSERT_EQ(pipeline.SetOutputFormat(kAudioFormatPcm, f), KO_OK);
  withOutput = true;
  StartSession();
  const auto audio = Tone(8000, 1, 16, 1000, 440.0, 0.5);
  Stream(audio, {1000, 77});
  const std::vector<uint8_t> taken(audio.begin(), audio.begin() + (audio.size() / 128) * 128);
  EXPECT_EQ(output.bytes, taken);
  EXPECT_EQ(input.bytes, taken);
  EXPECT_EQ(input.emptyCalls, 2);  // the flush delivers twice
  EXPECT_EQ(output.emptyCalls, 0);
  EXPECT_EQ(pipeline.OutputSampleCounter(), taken.size() / 2);
}

TEST_F(AudioPipelineTest, ConvertedOutputMatchesAStandaloneConverter) {
  SetInput(2, 44100, 16);
  CAudioFormat f = Pcm(1, 22050, 16);
  ASSERT_EQ(pipeline.SetOutputFormat(kAudioFormatPcm, f), KO_OK);
  withOutput = true;
  StartSession();
  // 31 full blocks and a flushed one: the last block completes a list, so
  // the drain takes two calls.
  record.listEvery = 4;
  const auto audio = Tone(44100, 2, 16, 44100 / 4, 440.0, 0.5);
  Stream(audio, {5000, 1, 3, 999});
  // The input callback saw every host byte once, in order.
  EXPECT_EQ(input.bytes, std::vector<uint8_t>(audio.begin(), audio.end()));
  // Every drain call flushes the delivery twice.
  EXPECT_EQ(drainCalls, 2);
  EXPECT_EQ(input.emptyCalls, 2 * drainCalls);

  CAudioConverter reference;
  ASSERT_EQ(reference.Init(44100, 4, 2, static_cast<int32_t>(std::lround(22050 * 64.0 / 44100)) * 2, 22050, 1),
            KO_OK);
  std::vector<uint8_t> expected;
  std::vector<int16_t> piece(4096);
  for (size_t at = 0; at < audio.size();) {
    uint32_t consumed = 0, produced = 0;
    reference.Convert(audio.data() + at, static_cast<int32_t>(audio.size() - at), piece.data(), 8192, &consumed,
                      &produced);
    const auto* p = reinterpret_cast<const uint8_t*>(piece.data());
    expected.insert(expected.end(), p, p + produced);
    at += consumed;
  }
  for (uint32_t produced = 1; produced > 0;) {
    reference.Flush(piece.data(), 8192, &produced);
    const auto* p = reinterpret_cast<const uint8_t*>(piece.data());
    expected.insert(expected.end(), p, p + produced);
  }
  EXPECT_EQ(output.bytes, expected);
  EXPECT_NEAR(static_cast<double>(output.bytes.size()), 22050 / 4 * 2, 64);
}

TEST_F(AudioPipelineTest, AnOutputPairThatCannotBeConvertedOnlyStopsTheDelivery) {
  SetInput(1, 8000, 16);
  CAudioFormat f = Pcm(1, 44100, 16);
  ASSERT_EQ(pipeline.SetOutputFormat(kAudioFormatPcm, f), KO_OK);
  SetInput(1, 5512, 16);  // 5512 to 44100 Hz does not fit the resampler
  withOutput = true;
  StartSession();
  const auto audio = Tone(5512, 1, 16, 5512, 440.0, 0.5);
  Stream(audio, {1000});
  EXPECT_EQ(pipeline.BlockCounter(), 126u);  // speech analysis goes on
  EXPECT_EQ(input.calls, 0);
  EXPECT_EQ(output.calls, 0);
  EXPECT_FALSE(pipeline.OutputReady());
}

TEST_F(AudioPipelineTest, WithoutAnOutputCallbackNothingIsDelivered) {
  SetInput(2, 44100, 16);
  StartSession();  // input callback set, output callback not
  const auto audio = Tone(44100, 2, 16, 4000, 440.0, 0.5);
  Stream(audio, {1000});
  EXPECT_EQ(input.calls, 0);
  EXPECT_EQ(output.calls, 0);
}

}  // namespace

namespace {

TEST(AudioPipeline, TheContextWordsTravelWithTheFormat) {
  CAudioPipeline pipeline;
  CAudioFormat format;
  format.channels = 2;
  format.rate = 44100;
  format.bitsPerSample = 12;
  format.setting = 7;
  format.settings[2] = 99;
  format.codecWord = 5;
  EXPECT_EQ(pipeline.NormalizeFormat(AudioDirection::Input, 0, format), KO_OK);
  EXPECT_EQ(format.bitsPerSample, 16u);
  EXPECT_EQ(format.bitRate, 16u * 2 * 44100);
  ASSERT_EQ(pipeline.SetInputFormat(0, format), KO_OK);
  const CAudioFormat back = pipeline.InputFormat();
  EXPECT_EQ(back.channels, 2u);
  EXPECT_EQ(back.rate, 44100u);
  EXPECT_EQ(back.setting, 7);
  EXPECT_EQ(back.settings[2], 99u);
  EXPECT_EQ(back.codecWord, 5u);
  EXPECT_TRUE(pipeline.InputReady());
  CAudioFormat out;
  out.rate = 44100;
  EXPECT_EQ(pipeline.SetOutputFormat(3, out), KO_ERR_FORMAT);
  CAudioFormat bad;
  EXPECT_EQ(pipeline.NormalizeFormat(AudioDirection::Output, 12, bad), KO_ERR_NOT_SUPPORTED);
}

}  // namespace
