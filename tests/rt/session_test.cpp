// The session loop on its own, over recording stages: start, the audio
// clock, the stop sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/parameter_store.h"
#include "rt/fake_engine_ports.h"
#include "rt/session.h"
#include "support/log_capture.h"

namespace {

// Every 128-byte block completes a list carrying the voice-activity viseme.
class CBlockAudio final : public CFakeAudio {
public:
  using CFakeAudio::CFakeAudio;
  // Records the mode and frame rate the session passes in and resets the block count; returning
  // startResult lets a test make starting fail.
  int32_t Start(LipSyncMode m, float f, koAudioCallback, void*, koAudioCallback, void*) override {
    mode = m;
    fps = f;
    blocks = 0;
    return startResult;
  }
  // Takes exactly one 128-byte block per call and reports KO_NEED_MORE_DATA for anything shorter,
  // so the session has to loop: for 8 × 128 + 10 bytes it consumes 1024 and leaves the 10-byte
  // tail.
  int32_t ProcessAudio(const uint8_t*, uint32_t size, uint32_t* consumed) override {
    *consumed = 0;
    if (size < 128) return KO_NEED_MORE_DATA;
    *consumed = 128;
    ++blocks;
    return 0;
  }
  // Counted so the closing test can check that the session stops audio exactly once.
  int32_t Stop() override {
    ++stops;
    return 0;
  }
  // The completed-block count that the frame times follow in these tests; each accepted block adds
  // one.
  uint32_t BlockCounter() const override { return blocks; }
  const VisemeList* GetVisemes() const override { return &list; }

  LipSyncMode mode = LipSyncMode::Phoneme;
  float fps = 0.0f;
  int32_t startResult = 0;
  uint32_t blocks = 0;
  int stops = 0;
  VisemeList list{VisemeEvent{0, 16, 0.5f, 1}};
};

// Renders nothing, notes the frame times and stops after a few frames.
class CFrameRenderer final : public CFakeRenderer {
public:
  using CFakeRenderer::CFakeRenderer;
  void SetTime(uint32_t time) override { times.push_back(time); }
  void RunEvent(const char* name) override { events.emplace_back(name); }
  int32_t RenderFrame() override { return 0; }
  int32_t CopyFrame(uint8_t*) override { return 0; }
  int32_t GetFrameSize(uint32_t* bytes) const override {
    *bytes = 4;
    return 0;
  }
  void Stop() override { stopped = true; }
  // Reports stopped only from the third call after Stop, because the && skips the increment until
  // stopped is set; in the closing test three more frames render after the last one.
  bool IsStopped() override { return stopped && ++framesSinceStop >= 3; }

  std::vector<uint32_t> times;
  std::vector<std::string> events;
  bool stopped = false;
  int framesSinceStop = 0;
};

class CFrameVideo final : public CFakeVideoOutput {
public:
  using CFakeVideoOutput::CFakeVideoOutput;
  FrameDelivery DeliverFrame(CFrameSource& frame, const HeadPose&, uint32_t, uint32_t) override {
    uint32_t bytes = 0;
    EXPECT_EQ(frame.GetFrameSize(&bytes), 0);
    EXPECT_EQ(frame.CopyFrame(picture), 0);
    ++delivered;
    return {};
  }

  uint8_t picture[4] = {};
  int delivered = 0;
};

class SessionLoop : public ::testing::Test {
protected:
  // The downcasts reach the recording fields of the stages that Make built. The rate of 15 fps is
  // set before any Process call because the first call starts audio with it.
  SessionLoop() : stages(fakes.Make<CFrameRenderer, CFrameVideo, CBlockAudio>()) {
    renderer = static_cast<CFrameRenderer*>(fakes.renderer);
    video = static_cast<CFrameVideo*>(fakes.video);
    audio = static_cast<CBlockAudio*>(fakes.audio);
    store.Params().videoFps = 15.0f;
  }

  // Declaration order matters: members are built in this order, so fakes exists before stages is
  // made from it, and stages exists before session takes it.
  FakePorts fakes;
  CEnginePorts stages;
  COutputFile outputFile;
  CParameterStore store{nullptr};
  CSession session{stages, outputFile, store};
  CFrameRenderer* renderer = nullptr;
  CFrameVideo* video = nullptr;
  CBlockAudio* audio = nullptr;
};

TEST_F(SessionLoop, StartRendersFrameZeroAndFramesFollowTheBlockClock) {
  store.Params().animationQueue.emplace_back("wave");
  std::vector<uint8_t> bytes(8 * 128 + 10);
  uint32_t consumed = 0;
  EXPECT_EQ(session.Process(bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed), KO_NEED_MORE_DATA);
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(consumed, 8u * 128);
  EXPECT_EQ(audio->mode, LipSyncMode::SpeechLevel);
  EXPECT_EQ(audio->fps, 15.0f);
  // 15 fps: block 5 (40 ms) is the first that rounds to frame 1.
  EXPECT_EQ(renderer->times, (std::vector<uint32_t>{0, 40}));
  EXPECT_EQ(video->delivered, 2);
  // At 8 ms per block, blocks 1 to 4 end at 8 to 32 ms, under half of a 66.67 ms frame, and stay
  // on frame 0. Blocks 5 to 8 end at 40 to 64 ms and round to frame 1, so two frames render in
  // all.
  EXPECT_EQ(session.CurrentFrame(), 1u);
  // The queued animation plays at frame 0 and only there.
  EXPECT_EQ(renderer->events, std::vector<std::string>{"wave"});
  // The queued name is taken out of the store when it plays.
  EXPECT_TRUE(store.Params().animationQueue.empty());
}

TEST_F(SessionLoop, TheClosingCallPlaysStopFramesAndEnds) {
  std::vector<uint8_t> bytes(128);
  ASSERT_EQ(session.Process(bytes.data(), 128, nullptr), 0);
  LogCapture capture(0);
  EXPECT_EQ(session.CurrentFrame(), 0u);
  // A call with no data and size 0 is the closing call: it stops the renderer, plays stop frames,
  // stops audio, ends the session and returns 0.
  EXPECT_EQ(session.Process(nullptr, 0, nullptr), 0);
  EXPECT_FALSE(session.Active());
  EXPECT_TRUE(renderer->stopped);
  // Stop frames follow the last frame until the avatar has stopped, at the
  // truncated times of frames 1, 2 and 3 of 66.67 ms.
  EXPECT_EQ(renderer->times, (std::vector<uint32_t>{0, 66, 133, 200}));
  EXPECT_EQ(video->delivered, 4);
  EXPECT_EQ(audio->stops, 1);
  EXPECT_TRUE(capture.HasAt(0, "internal audio buffer is empty\n"));
  EXPECT_TRUE(capture.HasAt(0, "...session finished\n"));
}

TEST_F(SessionLoop, AFailedStartLeavesNoSession) {
  audio->startResult = KO_ERR_OUT_OF_MEMORY;
  LogCapture capture(0);
  std::vector<uint8_t> bytes(256);
  uint32_t consumed = 0;
  // Start fails before any block is processed, so nothing is consumed and no frame time is set;
  // the error code comes back unchanged.
  EXPECT_EQ(session.Process(bytes.data(), 256, &consumed), KO_ERR_OUT_OF_MEMORY);
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(consumed, 0u);
  EXPECT_TRUE(capture.HasAt(1, "starting failed [-10305]\n"));
  EXPECT_TRUE(renderer->times.empty());
}

}  // namespace
