// The context's input and output audio groups over the real audio pipeline.
#include <gtest/gtest.h>

#include <vector>

#include "common/audio_lipsync.h"
#include "rt/context_fixture.h"
#include "support/log_capture.h"

using namespace paramgroup;

namespace {

class ContextAudio : public ContextFixture {
protected:
  ContextAudio() {
    Build([](CEnginePorts& ports) { ports.audio = CreateLipSyncAudio(); });
  }
};

TEST_F(ContextAudio, PcmInputIsNormalisedAndReadBackAsInEffect) {
  std::vector<koParameter> bits{Entry(0, 16)};
  koParameters bitsList = List(bits);
  std::vector<koParameter> entries{Entry(5, 0), Entry(6, 10), Entry(7, 4000), Entry(8, Ptr(&bitsList))};
  Set(entries);
  for (const koParameter& e : entries) EXPECT_EQ(e.result, 0) << "key " << e.key;
  EXPECT_EQ(context->Dirty().InputAudio, 0u);
  EXPECT_EQ(Read(6), 8u);     // at most 8 channels
  EXPECT_EQ(Read(7), 5512u);  // the lowest rate
  // The request changed, so the output format is applied again.
  EXPECT_EQ(context->Dirty().OutputAudio & kOutFormat, kOutFormat);
}

TEST_F(ContextAudio, CodedInputIsRefusedAndStaysDirty) {
  LogCapture capture(0);
  std::vector<koParameter> entries{Entry(5, 2), Entry(25, 0)};
  Set(entries);
  EXPECT_EQ(entries[0].result, KO_ERR_MISSING);
  EXPECT_TRUE(capture.HasAt(2, "setting input audio parameters error [-10302]\n"));
  EXPECT_EQ(context->Dirty().InputAudio & kInFormat, kInFormat);
  EXPECT_FALSE(context->IsInitialised());
  // Back to PCM: applied, and the context becomes ready.
  std::vector<koParameter> pcm{Entry(5, 0)};
  Set(pcm);
  EXPECT_EQ(pcm[0].result, 0);
  EXPECT_TRUE(context->IsInitialised());
}

void NoAudio(const void*, uint32_t, void*) {}

TEST_F(ContextAudio, OutputFormatNeedsAnOutputCallback) {
  std::vector<koParameter> entries{Entry(16, 0), Entry(18, 2), Entry(19, 44100)};
  Set(entries);
  // No output-audio callback: the format waits, and does not block readiness.
  EXPECT_EQ(context->Dirty().OutputAudio & kOutChannels, kOutChannels);
  std::vector<koParameter> callback{Entry(22, reinterpret_cast<uintptr_t>(&NoAudio))};
  Set(callback);
  EXPECT_EQ(callback[0].result, 0);
  EXPECT_EQ(context->Dirty().OutputAudio, 0u);
  EXPECT_EQ(Read(18), 1u);  // output is always mono
  EXPECT_EQ(Read(19), 44100u);
  // A coded output without an encoder counts as applied at 8 kHz mono.
  std::vector<koParameter> coded{Entry(16, 2)};
  Set(coded);
  EXPECT_EQ(coded[0].result, KO_ERR_FORMAT);
  EXPECT_EQ(context->Dirty().OutputAudio, 0u);
}

}  // namespace
