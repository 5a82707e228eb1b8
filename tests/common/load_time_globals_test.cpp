#include "common/load_time_globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/default_visemes.h"
#include "facetrack/gabor_kernels.h"
#include "platform/cpu_dispatch.h"
#include "platform/logger.h"
#include "speech/feature_transform.h"
#include "speech/speech_front_end.h"
#include "speech/viseme_map.h"

namespace {

// Each global is checked through what the engine does with it, not by
// asking its getter a second time: a global that is built twice, or that the
// engine reads from somewhere else, shows up as an effect that is missing.

TEST(LoadTimeGlobals, EachIsBuiltOnceAndIsTheOneTheEngineReads) {
  const LoadTimeGlobals first = BuildLoadTimeGlobals();
  const LoadTimeGlobals second = BuildLoadTimeGlobals();
  EXPECT_EQ(second.logger, first.logger);
  EXPECT_EQ(second.defaultVisemeMap, first.defaultVisemeMap);
  EXPECT_EQ(second.featureTables, first.featureTables);
  EXPECT_EQ(second.filterBank, first.filterBank);
  EXPECT_EQ(second.cpuFeatures, first.cpuFeatures);
  EXPECT_EQ(second.gaborSigma, first.gaborSigma);
}

TEST(LoadTimeGlobals, TheEnginesLogLinesReachTheLoggerBuiltAtLoad) {
  const LoadTimeGlobals g = BuildLoadTimeGlobals();
  ASSERT_NE(g.logger, nullptr);
  struct Sink {
    static void Line(int32_t level, const char* text, uint32_t length, void* user) {
      static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(level) + std::string(text, length));
    }
  };
  std::vector<std::string> lines;
  g.logger->SetFunction(&Sink::Line, &lines, kLogError);
  // The way every engine file logs.
  VOX_LOG(kLogError, "globals probe %d\n", 7);
  VOX_LOG(kLogProgress, "below the level\n");
  g.logger->SetFunction(nullptr, nullptr, kLogCritical);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("globals probe 7"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].rfind(std::to_string(kLogError), 0), 0u) << lines[0];
}

TEST(LoadTimeGlobals, TheEnginesDefaultVisemesFillTheMapBuiltAtLoad) {
  const LoadTimeGlobals g = BuildLoadTimeGlobals();
  ASSERT_NE(g.defaultVisemeMap, nullptr);
  ASSERT_NE(FillDefaultVisemes(), DefaultVisemesFill::Failed);
  EXPECT_GT(g.defaultVisemeMap->Rows(), 0u);
  EXPECT_GT(g.defaultVisemeMap->Columns(), 0u);
}

TEST(LoadTimeGlobals, TheSpeechFrontEndsBandsComeFromTheFilterBankBuiltAtLoad) {
  const LoadTimeGlobals g = BuildLoadTimeGlobals();
  ASSERT_NE(g.filterBank, nullptr);
  CSpeechFrontEnd frontEnd;
  ASSERT_EQ(frontEnd.Init(), 0);
  // A few blocks of a chirp: every band gets energy.
  std::vector<int16_t> block(kBlockSamples);
  uint32_t n = 0;
  for (int b = 0; b < 6; ++b) {
    for (int16_t& s : block) {
      const double t = n++ / 8000.0;
      s = static_cast<int16_t>(8000.0 * std::sin(2 * 3.141592653589793 * (100.0 + 1800.0 * t) * t * 2));
    }
    frontEnd.AnalyzeFrame(block.data());
  }
  const SpeechFrameRecord& frame = frontEnd.Frame(0);
  float bands[kBandCount];
  g.filterBank->Apply(frame.magnitudes, bands);
  for (uint32_t i = 0; i < kBandCount; ++i) EXPECT_EQ(std::max(bands[i], 1e-20f), frame.bands[i]) << i;
}

TEST(LoadTimeGlobals, TheDispatchersSeeTheFeatureWordProbedAtLoad) {
  const LoadTimeGlobals g = BuildLoadTimeGlobals();
  EXPECT_EQ(DispatchFeatureWord(), g.cpuFeatures);
  EXPECT_NE(g.cpuFeatures & CpuFeatureFlags::Sse2, 0u);  // every x86-64 processor
}

TEST(LoadTimeGlobals, TheGaborKernelsAreBuiltWithTheWidthSetAtLoad) {
  const LoadTimeGlobals g = BuildLoadTimeGlobals();
  ASSERT_GT(g.gaborSigma, 0.0);
  CGaborKernelBank bank;
  bank.BuildKernels();
  // 21 at scale 0 for the width the library sets.
  EXPECT_EQ(bank.kernelSize[0], GaborKernelSize(g.gaborSigma, 0));
  EXPECT_EQ(bank.kernelSize[0], 21);
}

}  // namespace
