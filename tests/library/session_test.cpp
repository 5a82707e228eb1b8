// Sessions through the exported functions, over the library's real stages
// and the generated avatar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/session_support.h"
#include "support/log_capture.h"
#include "support/test_labels.h"

using namespace session_support;

namespace {

uint32_t ConvertedBytes(int32_t format, uint32_t w, uint32_t h) {
  switch (format) {
    case 0: return (w * 24 + 31) / 32 * 4 * h;
    case 1: return w * 4 * h;
    default: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  }
}

VOX_TEST_LABEL(Session, threads);
TEST(Session, FrameCountFollowsTheAudioClock) {
  // Viseme lists complete once per output period; each renders the frame
  // trunc(ms * fps * 0.001 + 0.5) of its audio time, after frame 0 at the start.
  struct Case {
    float fps;
    int32_t format;
    uint32_t width, height, milliseconds, dataFrames;
  } cases[] = {
      {15.0f, 2, 176, 144, 1000, 15}, {25.0f, 2, 176, 144, 1000, 26}, {25.0f, 0, 176, 144, 2000, 51},
      {15.0f, 1, 128, 96, 600, 10},   {10.0f, 0, 177, 145, 1000, 11}, {25.0f, 2, 177, 145, 520, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " fps, format " + std::to_string(c.format) + ", " +
                 std::to_string(c.milliseconds) + " ms");
    CSessionHost host;
    SessionSettings settings;
    settings.fps = c.fps;
    settings.format = c.format;
    settings.width = c.width;
    settings.height = c.height;
    ASSERT_EQ(host.Configure(settings), 0);
    LogCapture capture(0);
    ASSERT_GE(host.Feed(SpeechAudio(c.milliseconds), 1600), 0);
    EXPECT_EQ(host.counter.frames, c.dataFrames);
    EXPECT_EQ(host.counter.lastBytes, ConvertedBytes(c.format, c.width, c.height));
    EXPECT_TRUE(capture.HasAt(0, "session started\n"));
    // The closing call renders at least one stop frame and ends the session.
    ASSERT_EQ(host.Close(), 0);
    EXPECT_GT(host.counter.frames, c.dataFrames);
    EXPECT_TRUE(capture.HasAt(0, "[stop] signal received\n"));
    EXPECT_TRUE(capture.HasAt(0, "...session finished\n"));
  }
}

TEST(Session, StartRendersFrameZeroAndEachSessionStartsAgain) {
  CSessionHost host;
  ASSERT_EQ(host.Configure(SessionSettings{}), 0);
  const std::vector<uint8_t> audio = SpeechAudio(1000);
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    LogCapture capture(0);
    host.counter.frames = 0;
    uint32_t consumed = 0;
    // 1000 bytes: seven blocks taken, the tail is the host's to send again.
    EXPECT_EQ(koProcessAudioData(host.ctx, audio.data(), 1000, &consumed), KO_NEED_MORE_DATA);
    EXPECT_EQ(consumed, 896u);
    EXPECT_EQ(host.counter.frames, 1u);
    EXPECT_TRUE(capture.HasAt(0, "[start] signal received..."));
    EXPECT_TRUE(capture.HasAt(0, "session started\n"));
    EXPECT_EQ(host.Close(), 0);
    EXPECT_GE(host.counter.frames, 2u);
    EXPECT_TRUE(capture.HasAt(0, "internal audio buffer is empty\n"));
  }
  // Outside a session, a call without audio is refused.
  EXPECT_EQ(host.Close(), KO_ERR_MISSING);
}

TEST(Session, AStreamShortOfWholeBlocksReachesTheCallbacksWhole) {
  struct Bytes {
    std::vector<uint8_t> bytes;
    uint32_t emptyCalls = 0;
    static void Take(const void* data, uint32_t size, void* user) {
      auto* self = static_cast<Bytes*>(user);
      const auto* p = static_cast<const uint8_t*>(data);
      if (size == 0) ++self->emptyCalls;
      if (size > 0) self->bytes.insert(self->bytes.end(), p, p + size);
    }
  } input, output;
  CSessionHost host;
  ASSERT_EQ(host.Configure(SessionSettings{}), 0);
  std::vector<koParameter> entries = {PointerParam(20, reinterpret_cast<void*>(&Bytes::Take)),
                                      PointerParam(21, &input),
                                      PointerParam(22, reinterpret_cast<void*>(&Bytes::Take)),
                                      PointerParam(23, &output)};
  koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
  ASSERT_EQ(koSetParameters(host.ctx, &list), 0);
  for (const koParameter& entry : entries) ASSERT_EQ(entry.result, 0) << entry.key;
  // 1000.5 blocks of 8 kHz 16-bit mono in chunks of 300 bytes: the last 64
  // bytes are no block's worth and are never taken by an audio call.
  const std::vector<uint8_t> audio = SpeechAudio(8004);
  ASSERT_EQ(audio.size() % 128, 64u);
  EXPECT_EQ(host.Feed(audio, 300), KO_NEED_MORE_DATA);
  EXPECT_EQ(input.bytes.size(), audio.size() - 64);
  EXPECT_EQ(host.Close(), 0);
  // The closing call analysed and delivered them.
  EXPECT_EQ(input.bytes, audio);
  EXPECT_EQ(output.bytes, audio);  // the output format is the input's
  EXPECT_EQ(input.emptyCalls, 2u);
}

TEST(Session, RefusalsBeforeAndAtTheStart) {
  const std::vector<uint8_t> audio = SpeechAudio(100);
  {
    CSessionHost host;
    uint32_t consumed = 5;
    EXPECT_EQ(koProcessAudioData(host.ctx, audio.data(), 128, &consumed), KO_ERR_NOT_READY);
    EXPECT_EQ(consumed, 0u);
    ASSERT_EQ(host.Configure(SessionSettings{}), 0);
    EXPECT_EQ(koProcessAudioData(host.ctx, audio.data(), 0, &consumed), KO_ERR_MISSING);
    EXPECT_EQ(koProcessAudioData(host.ctx, nullptr, 128, &consumed), KO_ERR_MISSING);
    EXPECT_EQ(host.counter.frames, 0u);
  }
  {
    // Output format 3 has no converter (and so no frame callback may be set):
    // frame 0 is refused, yet the session runs, so the closing call is not a
    // refusal for missing audio.
    CSessionHost host;
    SessionSettings settings;
    settings.format = 3;
    EXPECT_EQ(host.Configure(settings, nullptr), KO_ERR_NOT_SUPPORTED);  // key 25 itself
    LogCapture capture(0);
    EXPECT_EQ(host.Feed(audio, 1600), KO_ERR_NOT_READY);
    EXPECT_TRUE(capture.HasAt(1, "image compressing error [-10303]\n"));
    EXPECT_EQ(host.Close(), KO_ERR_NOT_READY);
    EXPECT_EQ(host.counter.frames, 0u);
  }
}

TEST(Session, CallbacksCallingBackIntoTheContextAreRefused) {
  struct Reentry {
    koHandle ctx = nullptr;
    std::vector<int32_t> results;
    static void OnFrame(const void*, uint32_t, void* user) {
      auto* self = static_cast<Reentry*>(user);
      if (!self->results.empty()) return;
      koParameter entry = Param(25, 0);
      koParameters list{1, &entry};
      uint8_t bytes[128] = {};
      uint32_t consumed = 0;
      koImage image{};
      self->results = {koSetParameters(self->ctx, &list), koGetParameters(self->ctx, &list),
                       koProcessAudioData(self->ctx, bytes, sizeof bytes, &consumed),
                       koProcessAudioData(self->ctx, nullptr, 0, &consumed),
                       koProcessVideoData(self->ctx, bytes, sizeof bytes, &consumed),
                       koGetPreviewImage(self->ctx, &image)};
    }
  } reentry;
  CSessionHost host;
  reentry.ctx = host.ctx;
  ASSERT_EQ(host.Configure(SessionSettings{}, &Reentry::OnFrame, &reentry), 0);
  EXPECT_GE(host.Feed(SpeechAudio(200), 1600), 0);
  ASSERT_EQ(reentry.results.size(), 6u);
  for (int32_t r : reentry.results) EXPECT_EQ(r, KO_ERR_NOT_READY);
  // The session went on undisturbed.
  EXPECT_EQ(host.Close(), 0);
}

TEST(Session, SpeechLevelModeChangeEndsTheSession) {
  CSessionHost host;
  ASSERT_EQ(host.Configure(SessionSettings{}), 0);
  ASSERT_GE(host.Feed(SpeechAudio(300), 1600), 0);
  const uint32_t dataFrames = host.counter.frames;
  LogCapture capture(0);
  koParameter entry = Param(53, 2);  // applying the key at all ends the session
  koParameters list{1, &entry};
  EXPECT_EQ(koSetParameters(host.ctx, &list), 0);
  EXPECT_EQ(entry.result, 0);
  EXPECT_TRUE(capture.HasAt(0, "...session finished\n"));
  EXPECT_GT(host.counter.frames, dataFrames);
  EXPECT_EQ(host.Close(), KO_ERR_MISSING);
}

// Hashes of the frames a session delivers.
struct FrameHashes {
  std::vector<uint64_t> hashes;
  static void OnFrame(const void* data, uint32_t bytes, void* user) {
    uint64_t h = 1469598103934665603u;
    for (uint32_t i = 0; i < bytes; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211u;
    static_cast<FrameHashes*>(user)->hashes.push_back(h);
  }
};

// Key 53 = 0 ends a running session with its stop frames; the next session
// runs in phoneme mode: the sample avatar shows other mouth shapes than in
// speech-level mode on the same speech.
TEST(Session, PhonemeModeKeyEndsTheSessionAndTheNextRunsOnPhonemes) {
  const std::vector<uint8_t> speech = SpeechAudio(2000);
  SessionSettings settings;
  settings.avatarPath = std::string(VOX_SOURCE_DIR) + "/assets/sample.avatar";
  FrameHashes speechLevel, phonemes;
  {
    CSessionHost host;
    ASSERT_EQ(host.Configure(settings, &FrameHashes::OnFrame, &speechLevel), 0);
    ASSERT_GE(host.Feed(speech, 1600), 0);
    ASSERT_EQ(host.Close(), 0);
  }
  CSessionHost host;
  ASSERT_EQ(host.Configure(settings, &FrameHashes::OnFrame, &phonemes), 0);
  ASSERT_GE(host.Feed(SpeechAudio(300), 1600), 0);
  const size_t dataFrames = phonemes.hashes.size();
  {
    LogCapture capture(0);
    koParameter entry = Param(53, 0);
    koParameters list{1, &entry};
    EXPECT_EQ(koSetParameters(host.ctx, &list), 0);
    EXPECT_EQ(entry.result, 0);
    EXPECT_TRUE(capture.HasAt(0, "...session finished\n"));
    EXPECT_GT(phonemes.hashes.size(), dataFrames);
  }
  koParameter read = Param(53, 7);
  koParameters readList{1, &read};
  ASSERT_EQ(koGetParameters(host.ctx, &readList), 0);
  EXPECT_EQ(read.value, 0u);

  phonemes.hashes.clear();
  ASSERT_GE(host.Feed(speech, 1600), 0);
  ASSERT_EQ(host.Close(), 0);
  ASSERT_GT(phonemes.hashes.size(), 30u);
  ASSERT_GT(speechLevel.hashes.size(), 30u);
  // Frame 0 comes before any decision; later the mouth differs.
  EXPECT_EQ(phonemes.hashes[0], speechLevel.hashes[0]);
  size_t differing = 0;
  for (size_t i = 0; i < 30; ++i) differing += phonemes.hashes[i] != speechLevel.hashes[i];
  EXPECT_GT(differing, 8u) << differing << " of 30";
}

TEST(Session, PreviewSizesAndPixels) {
  struct Case {
    uint32_t width, height, quality, stride, padding;
  } cases[] = {{177, 31, 1, 532, 1}, {176, 144, 1, 528, 0}, {90, 64, 3, 272, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    CSessionHost host;
    SessionSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.quality = c.quality;
    ASSERT_EQ(host.Configure(settings), 0);
    // Before any session: the engine's buffer, filled.
    koImage image{};
    ASSERT_EQ(koGetPreviewImage(host.ctx, &image), 0);
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.stride, c.stride);
    EXPECT_EQ(image.padding, c.padding);
    // A host buffer is filled in place; its padding bytes are left alone.
    std::vector<uint8_t> mine(static_cast<size_t>(c.stride) * c.height, 0xCD);
    koImage hosted{0, 0, 0, 0, mine.data()};
    ASSERT_EQ(koGetPreviewImage(host.ctx, &hosted), 0);
    EXPECT_EQ(hosted.data, mine.data());
    EXPECT_EQ(std::memcmp(mine.data(), image.data, c.width * 3), 0);
    size_t written = 0;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width * 3; ++x) written += mine[y * c.stride + x] != 0xCD;
      for (uint32_t x = c.width * 3; x < c.stride; ++x) EXPECT_EQ(mine[y * c.stride + x], 0xCD);
    }
    EXPECT_GT(written, mine.size() / 2);
    EXPECT_EQ(koFreePreviewImage(&image), 0);
    EXPECT_EQ(image.data, nullptr);
  }
}

TEST(Session, PreviewAfterTheSizeGrowsOutsideASession) {
  CSessionHost host;
  ASSERT_EQ(host.Configure(SessionSettings{}), 0);
  ASSERT_GE(host.Feed(SpeechAudio(200), 1600), 0);
  ASSERT_EQ(host.Close(), 0);
  koParameter entries[] = {Param(27, 352), Param(28, 288)};
  koParameters list{2, entries};
  ASSERT_EQ(koSetParameters(host.ctx, &list), 0);
  koImage image{};
  ASSERT_EQ(koGetPreviewImage(host.ctx, &image), 0);
  EXPECT_EQ(image.stride, 1056u);
  EXPECT_EQ(koFreePreviewImage(&image), 0);
}

TEST(Session, PreviewDuringASessionLeavesTheSessionRunning) {
  CSessionHost host;
  SessionSettings settings;
  settings.quality = 2;
  ASSERT_EQ(host.Configure(settings), 0);
  const std::vector<uint8_t> audio = SpeechAudio(1000);
  ASSERT_GE(host.Feed(std::vector<uint8_t>(audio.begin(), audio.begin() + 8000), 1600), 0);
  const uint32_t before = host.counter.frames;
  koImage image{};
  ASSERT_EQ(koGetPreviewImage(host.ctx, &image), 0);
  EXPECT_EQ(host.counter.frames, before);  // the preview is not delivered as a frame
  EXPECT_EQ(koFreePreviewImage(&image), 0);
  ASSERT_GE(host.Feed(std::vector<uint8_t>(audio.begin() + 8000, audio.end()), 1600), 0);
  EXPECT_GT(host.counter.frames, before);
  EXPECT_EQ(host.Close(), 0);
}

}  // namespace
