// The entry results voxavatar.h promises for the audio formats and sample
// sizes, the host output buffer and phoneme mode, as a host meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/session_support.h"
#include "voxavatar.h"

using namespace session_support;

namespace {

void CountAudio(const void*, uint32_t bytes, void* user) { *static_cast<uint64_t*>(user) += bytes; }

// Sets the entries on ctx and answers their results.
std::vector<int32_t> SetAll(koHandle ctx, std::vector<koParameter> entries) {
  koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
  EXPECT_EQ(koSetParameters(ctx, &list), 0);
  std::vector<int32_t> results;
  for (const koParameter& entry : entries) results.push_back(entry.result);
  return results;
}

// Input formats 2 to 9 name codecs the engine does not have. -10301 (5)
// counts as applied; -10302 leaves the input-audio group unapplied. Either
// way keys 5 to 8 of later calls, which apply the group again, answer the
// same until key 5 is set to 0.
TEST(DocumentedCodes, InputAudioFormats) {
  const struct {
    uintptr_t id;
    int32_t result;
    int32_t later;  // keys 6 to 8 set afterwards
  } cases[] = {{0, 0, 0},
               {1, KO_ERR_INVALID_VALUE, 0},
               {2, KO_ERR_MISSING, KO_ERR_MISSING},
               {3, KO_ERR_MISSING, KO_ERR_MISSING},
               {4, KO_ERR_MISSING, KO_ERR_MISSING},
               {5, KO_ERR_FORMAT, KO_ERR_FORMAT},
               {6, KO_ERR_MISSING, KO_ERR_MISSING},
               {7, KO_ERR_MISSING, KO_ERR_MISSING},
               {8, KO_ERR_MISSING, KO_ERR_MISSING},
               {9, KO_ERR_MISSING, KO_ERR_MISSING},
               {10, KO_ERR_INVALID_VALUE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("key 5 = " + std::to_string(c.id));
    CSessionHost host;
    EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_INPUT_AUDIO_FORMAT, c.id)}), std::vector<int32_t>{c.result});
    koParameter bits[] = {Param(0, 16)};
    koParameters bitsList{1, bits};
    const std::vector<int32_t> later =
        SetAll(host.ctx, {Param(KO_KEY_INPUT_CHANNELS, 1), Param(KO_KEY_INPUT_RATE, 8000),
                          PointerParam(KO_KEY_INPUT_SAMPLE_FORMAT, &bitsList)});
    EXPECT_EQ(later, (std::vector<int32_t>{c.later, c.later, c.later}));
    EXPECT_EQ(bits[0].result, c.later);
    if (c.later != 0) {
      EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_INPUT_AUDIO_FORMAT, 0)}), std::vector<int32_t>{0});
      EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_INPUT_CHANNELS, 1)}), std::vector<int32_t>{0});
    }
  }
  // PCM without channels is refused when applied, and stays so until key 6
  // is set again.
  CSessionHost host;
  EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_INPUT_CHANNELS, 0)}), std::vector<int32_t>{KO_ERR_INVALID_VALUE});
  EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_INPUT_RATE, 16000)}), std::vector<int32_t>{KO_ERR_INVALID_VALUE});
  EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_INPUT_AUDIO_FORMAT, 0)}), std::vector<int32_t>{KO_ERR_INVALID_VALUE});
  EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_INPUT_CHANNELS, 1)}), std::vector<int32_t>{0});
}

// Input accepted but not taken: format 5, or a rate the resampler cannot
// bring to 8000 Hz. The context is ready, the session starts (frame 0), and
// the first audio is refused as not ready; key 7 then reads the 8000 Hz in
// effect, yet 8000 Hz audio is not taken either: the refused value stays
// stored until the key that carried it is set again.
TEST(DocumentedCodes, InputThatIsNotTaken) {
  const struct {
    uint32_t key;
    uintptr_t value;
    uintptr_t mend;  // a value of the same key that the engine takes
  } cases[] = {{KO_KEY_INPUT_AUDIO_FORMAT, 5, 0}, {KO_KEY_INPUT_RATE, 5513, 8000}, {KO_KEY_INPUT_RATE, 44101, 8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " = " + std::to_string(c.value));
    CSessionHost host;
    ASSERT_EQ(host.Configure(SessionSettings{}), 0);
    EXPECT_EQ(SetAll(host.ctx, {Param(c.key, c.value)}), std::vector<int32_t>{KO_ERR_FORMAT});
    koParameter rate = Param(KO_KEY_INPUT_RATE, 0);
    koParameters readList{1, &rate};
    ASSERT_EQ(koGetParameters(host.ctx, &readList), 0);
    EXPECT_EQ(rate.value, 8000u);
    EXPECT_EQ(host.Feed(SpeechAudio(200), 1600), KO_ERR_NOT_READY);
    EXPECT_EQ(host.counter.frames, 1u);
    // Another input key set again applies the group with the refused value.
    EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_INPUT_CHANNELS, 1)}), std::vector<int32_t>{KO_ERR_FORMAT});
    EXPECT_EQ(host.Feed(SpeechAudio(200), 1600), KO_ERR_NOT_READY);
    EXPECT_EQ(SetAll(host.ctx, {Param(c.key, c.mend)}), std::vector<int32_t>{0});
    EXPECT_GE(host.Feed(SpeechAudio(200), 1600), 0);
    EXPECT_GT(host.counter.frames, 1u);
  }
}

// Output formats are applied only with an output-audio callback: -10301
// falls back to 8000 Hz mono 16-bit PCM (key 19 still reads the rate asked
// for) and counts as applied; -10302 leaves the output-audio group
// unapplied, which keeps the context not ready.
TEST(DocumentedCodes, OutputAudioFormats) {
  const struct {
    uintptr_t id;
    uintptr_t rate;
    int32_t result;
  } cases[] = {{0, 44100, 0},
               {0, 5513, KO_ERR_FORMAT},  // not reachable from 8000 Hz input
               {1, 8000, KO_ERR_INVALID_VALUE},
               {2, 8000, KO_ERR_FORMAT},
               {3, 8000, KO_ERR_FORMAT},
               {4, 8000, KO_ERR_MISSING},
               {5, 8000, KO_ERR_MISSING},
               {6, 8000, KO_ERR_FORMAT},
               {7, 8000, KO_ERR_MISSING},
               {8, 8000, KO_ERR_MISSING},
               {9, 8000, KO_ERR_INVALID_VALUE}};
  for (const auto& c : cases) {
    SCOPED_TRACE("key 16 = " + std::to_string(c.id) + " at " + std::to_string(c.rate) + " Hz");
    CSessionHost host;
    ASSERT_EQ(host.Configure(SessionSettings{}), 0);
    uint64_t delivered = 0;
    const std::vector<int32_t> results =
        SetAll(host.ctx, {Param(KO_KEY_OUTPUT_AUDIO_FORMAT, c.id), Param(KO_KEY_OUTPUT_RATE, c.rate),
                          PointerParam(KO_KEY_OUTPUT_AUDIO_CALLBACK, reinterpret_cast<void*>(&CountAudio)),
                          PointerParam(KO_KEY_OUTPUT_AUDIO_USER_DATA, &delivered)});
    EXPECT_EQ(results[0], c.result);
    const int32_t fed = host.Feed(SpeechAudio(200), 1600);
    if (c.result == KO_ERR_MISSING) EXPECT_EQ(fed, KO_ERR_NOT_READY);
    else EXPECT_GE(fed, 0);
    if (c.result == KO_ERR_FORMAT) {
      // The 8000 Hz input passes unchanged: 200 ms of it.
      EXPECT_EQ(delivered, 3200u);
      koParameter rate = Param(KO_KEY_OUTPUT_RATE, 0);
      koParameters readList{1, &rate};
      ASSERT_EQ(koGetParameters(host.ctx, &readList), 0);
      EXPECT_EQ(rate.value, c.rate);
    }
  }
}

// Key 45 names the host's buffer for converted frames. Until an output
// format (key 25 = 0 to 2) is applied there is no frame to size it by: the
// engine's own empty buffer answers out of memory, and a later call with
// key 25 applies it.
TEST(DocumentedCodes, HostOutputBufferBeforeAnOutputFormat) {
  CSessionHost host;
  EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_HOST_OUTPUT_BUFFER, 0)}),
            std::vector<int32_t>{KO_ERR_OUT_OF_MEMORY});
  EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_OUTPUT_VIDEO_FORMAT, 0), Param(KO_KEY_HOST_OUTPUT_BUFFER, 0)}),
            (std::vector<int32_t>{0, 0}));
}

// Once an output format 0 to 2 has been applied the engine holds a buffer of
// its own, and leaving key 25 for a format it cannot convert to keeps it:
// key 45 = null then finds that buffer and answers 0. Only a context whose
// own buffer was never made (none yet, or a host buffer in its place since)
// answers out of memory.
TEST(DocumentedCodes, HostOutputBufferAfterTheOutputFormatIsLeft) {
  const struct {
    uintptr_t applied;  // key 25 applied first
    uintptr_t later;    // key 25 set afterwards
    bool hostBuffer;    // a host buffer in key 45 in between
    int32_t result;     // of key 45 = null then
  } cases[] = {{0, 3, false, 0},
               {1, 5, false, 0},
               {2, 3, false, 0},
               {2, 5, false, 0},
               {2, 6, false, 0},
               {0, 5, true, KO_ERR_OUT_OF_MEMORY},
               {2, 3, true, KO_ERR_OUT_OF_MEMORY}};
  for (const auto& c : cases) {
    SCOPED_TRACE("key 25 = " + std::to_string(c.applied) + ", then " + std::to_string(c.later) +
                 (c.hostBuffer ? " with a host buffer" : ""));
    CSessionHost host;
    std::vector<uint8_t> buffer(176 * 144 * 4);
    EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_OUTPUT_VIDEO_FORMAT, c.applied)}), std::vector<int32_t>{0});
    EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_OUTPUT_VIDEO_FORMAT, c.later)}),
              std::vector<int32_t>{KO_ERR_NOT_SUPPORTED});
    if (c.hostBuffer) {
      EXPECT_EQ(SetAll(host.ctx, {PointerParam(KO_KEY_HOST_OUTPUT_BUFFER, buffer.data())}), std::vector<int32_t>{0});
    }
    EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_HOST_OUTPUT_BUFFER, 0)}), std::vector<int32_t>{c.result});
    // Either way frames flow again once key 25 is back at a format.
    EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_OUTPUT_VIDEO_FORMAT, 2), Param(KO_KEY_HOST_OUTPUT_BUFFER, 0)}),
              (std::vector<int32_t>{0, 0}));
  }
}

// A host buffer in key 45 is taken whatever key 25 holds, the default 3
// included; once key 25 is 0 to 2 the frames are converted into it and the
// frame callback receives its address. Only the engine's own buffer (null,
// above) has no frame size without an output format.
struct SeenFrames {
  std::vector<const void*> data;
  static void OnFrame(const void* frame, uint32_t, void* user) {
    static_cast<SeenFrames*>(user)->data.push_back(frame);
  }
};

TEST(DocumentedCodes, HostOutputBufferWhateverTheOutputFormat) {
  CSessionHost host;
  std::vector<uint8_t> buffer(176 * 144 * 4, 0xAB);
  EXPECT_EQ(SetAll(host.ctx, {PointerParam(KO_KEY_HOST_OUTPUT_BUFFER, buffer.data())}), std::vector<int32_t>{0});
  SeenFrames seen;
  ASSERT_EQ(host.Configure(SessionSettings{}, &SeenFrames::OnFrame, &seen), 0);  // key 25 = 2
  EXPECT_GE(host.Feed(SpeechAudio(400), 1600), 0);
  EXPECT_EQ(host.Close(), 0);
  ASSERT_GT(seen.data.size(), 5u);
  for (const void* frame : seen.data) EXPECT_EQ(frame, buffer.data());
  // The last 4:2:0 frame is in it; the rest of the buffer is untouched.
  const size_t frameBytes = 176 * 144 * 3 / 2;
  EXPECT_LT(std::count(buffer.begin(), buffer.begin() + frameBytes, 0xAB), static_cast<long>(frameBytes / 2));
  EXPECT_EQ(std::count(buffer.begin() + frameBytes, buffer.end(), 0xAB), static_cast<long>(buffer.size() - frameBytes));
}

// Key 8's bits per sample are 8, 16 or 32. Any other count is refused in
// its sub-entry, not normalised: the key-8 entry answers 0, and the bits in
// use stay as they were.
TEST(DocumentedCodes, InputBitsPerSample) {
  const struct {
    uintptr_t bits;
    int32_t result;
    uint32_t inUse;  // after 8 bits were set first
  } cases[] = {{8, 0, 8},   {16, 0, 16}, {32, 0, 32}, {12, KO_ERR_INVALID_VALUE, 8}, {24, KO_ERR_INVALID_VALUE, 8},
               {0, KO_ERR_INVALID_VALUE, 8}, {64, KO_ERR_INVALID_VALUE, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE("bits " + std::to_string(c.bits));
    CSessionHost host;
    koParameter eight[] = {Param(0, 8)};
    koParameters eightList{1, eight};
    ASSERT_EQ(SetAll(host.ctx, {PointerParam(KO_KEY_INPUT_SAMPLE_FORMAT, &eightList)}), std::vector<int32_t>{0});
    ASSERT_EQ(eight[0].result, 0);
    koParameter bits[] = {Param(0, c.bits)};
    koParameters bitsList{1, bits};
    EXPECT_EQ(SetAll(host.ctx, {PointerParam(KO_KEY_INPUT_SAMPLE_FORMAT, &bitsList)}), std::vector<int32_t>{0});
    EXPECT_EQ(bits[0].result, c.result);
    koParameter read[] = {Param(0, 0)};
    koParameters readList{1, read};
    koParameter entry = PointerParam(KO_KEY_INPUT_SAMPLE_FORMAT, &readList);
    koParameters outer{1, &entry};
    ASSERT_EQ(koGetParameters(host.ctx, &outer), 0);
    EXPECT_EQ(entry.result, 0);
    EXPECT_EQ(read[0].result, 0);
    EXPECT_EQ(read[0].value, c.inUse);
  }
}

// Key 53 = 0 is phoneme mode, and sessions run in it.
TEST(DocumentedCodes, PhonemeModeIsAvailable) {
  CSessionHost host;
  SessionSettings settings;
  settings.speechLevel = 0;
  ASSERT_EQ(host.Configure(settings), 0);
  EXPECT_GE(host.Feed(SpeechAudio(1000), 1600), 0);
  EXPECT_EQ(host.Close(), 0);
  EXPECT_GT(host.counter.frames, 15u);
}

// Camera frames answer at the call whether they can be used: the default
// kind 3 (and 4 to 6) has no converter, and a byte count that is no whole
// number of frames of the kind and size set (a byte, a frame cut short, a
// frame of the size set before) is refused; nothing is taken then. Frames
// in either layout of each kind are taken whole, also where the two differ.
TEST(DocumentedCodes, CameraFrames) {
  CSessionHost host;
  ASSERT_EQ(host.Configure(SessionSettings{}), 0);
  std::vector<uint8_t> bytes(2 * 1366 * 768 * 4, 100);
  const auto push = [&](uint32_t size, uint32_t* consumed) {
    *consumed = 12345;
    return koProcessVideoData(host.ctx, bytes.data(), size, consumed);
  };
  uint32_t consumed = 0;
  EXPECT_EQ(push(176 * 144 * 3 / 2, &consumed), KO_ERR_FORMAT);
  EXPECT_EQ(consumed, 0u);
  for (uintptr_t kind : {4u, 6u}) {
    EXPECT_EQ(SetAll(host.ctx, {Param(KO_KEY_CAMERA_KIND, kind)}), std::vector<int32_t>{0});
    EXPECT_EQ(push(176 * 144 * 4, &consumed), KO_ERR_FORMAT);
  }
  const struct {
    uint32_t kind, w, h, rowAligned, packed;
  } cases[] = {
      {2, 178, 144, 268 * 144, 178 * 144 + 2 * 89 * 72},
      {2, 162, 120, 244 * 120, 162 * 120 * 3 / 2},
      {2, 1366, 768, 2050 * 768, 1366 * 768 * 3 / 2},
      {2, 177, 143, 266 * 143, 177 * 143 + 2 * 89 * 72},
      {0, 178, 144, 536 * 144, 534 * 144},
      {0, 1, 1, 4, 3},
      {1, 177, 143, 708 * 143, 708 * 143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " " << c.w << "x" << c.h);
    ASSERT_EQ(SetAll(host.ctx, {Param(KO_KEY_CAMERA_KIND, c.kind), Param(KO_KEY_CAMERA_WIDTH, c.w),
                                Param(KO_KEY_CAMERA_HEIGHT, c.h)}),
              (std::vector<int32_t>{0, 0, 0}));
    for (uint32_t size : {c.rowAligned, c.packed, 2 * c.packed}) {
      EXPECT_EQ(push(size, &consumed), 0) << size;
      EXPECT_EQ(consumed, size);
    }
    for (uint32_t size : {1u, c.packed - 1, c.rowAligned + c.packed / 2}) {
      if (c.w == 1) break;  // a 1 x 1 frame of 3 or 4 bytes has no shorter neighbour to refuse
      EXPECT_EQ(push(size, &consumed), KO_ERR_INVALID_VALUE) << size;
      EXPECT_EQ(consumed, 0u);
    }
  }
  // Frames of the size set before a change of size are refused.
  ASSERT_EQ(SetAll(host.ctx, {Param(KO_KEY_CAMERA_KIND, 2), Param(KO_KEY_CAMERA_WIDTH, 176),
                              Param(KO_KEY_CAMERA_HEIGHT, 144)}),
            (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(push(176 * 144 * 3 / 2, &consumed), 0);
  ASSERT_EQ(SetAll(host.ctx, {Param(KO_KEY_CAMERA_WIDTH, 320), Param(KO_KEY_CAMERA_HEIGHT, 240)}),
            (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(push(176 * 144 * 3 / 2, &consumed), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(push(320 * 240 * 3 / 2, &consumed), 0);
}

// Key 3 takes names of up to 4096 bytes, and at most 1024 of them wait for
// the next frame: beyond that the key answers -10307 until a frame has
// played the queue, so a host that queues without a session holds at most
// 4 MiB of names.
TEST(DocumentedCodes, AnimationQueueIsBounded) {
  CSessionHost host;
  ASSERT_EQ(host.Configure(SessionSettings{}), 0);
  const std::string longest(4096, 'a'), tooLong(4097, 'a');
  EXPECT_EQ(SetAll(host.ctx, {PointerParam(KO_KEY_PLAY_ANIMATION, tooLong.c_str())}),
            std::vector<int32_t>{KO_ERR_INVALID_VALUE});
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(SetAll(host.ctx, {PointerParam(KO_KEY_PLAY_ANIMATION, longest.c_str())}), std::vector<int32_t>{0})
        << i;
  EXPECT_EQ(SetAll(host.ctx, {PointerParam(KO_KEY_PLAY_ANIMATION, "on_Play"),
                              PointerParam(KO_KEY_PLAY_ANIMATION, longest.c_str())}),
            (std::vector<int32_t>{KO_ERR_NOT_SUPPORTED, KO_ERR_NOT_SUPPORTED}));
  // The session's first frame plays and empties the queue.
  EXPECT_GE(host.Feed(SpeechAudio(200), 1600), 0);
  EXPECT_EQ(SetAll(host.ctx, {PointerParam(KO_KEY_PLAY_ANIMATION, "on_Play")}), std::vector<int32_t>{0});
  EXPECT_EQ(host.Close(), 0);
}

}  // namespace
