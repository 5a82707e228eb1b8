#include "platform/cpu_dispatch.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/test_labels.h"

namespace {

VOX_TEST_LABEL(CpuDispatch, threads);
TEST(CpuDispatch, ProcessorFeaturesAreTheWordAndTheNewerBuilds) {
  const uint64_t features = ProcessorFeatures();
  EXPECT_EQ(static_cast<uint32_t>(features), CpuFeatures());
  EXPECT_EQ((features & CpuBuildFlags::Avx2) != 0, CpuHasAvx2());
  EXPECT_EQ((features & CpuBuildFlags::Avx512Bw) != 0, CpuHasAvx512Bw());
  EXPECT_EQ((features & CpuBuildFlags::Avx512Vnni) != 0, CpuHasAvx512Vnni());
  EXPECT_EQ(features >> 35, 0u);
  EXPECT_EQ(DispatchFeatures(), features);
  EXPECT_EQ(DispatchFeatureWord(), CpuFeatures());
}

TEST(CpuDispatch, MasksNarrowNestAndRestore) {
  const uint64_t all = ProcessorFeatures();
  {
    CCpuFeatureMask word(kCpuFeatureWordBuilds);
    EXPECT_EQ(DispatchFeatures(), all & 0xFFFFFFFFu);
    EXPECT_FALSE(DispatchHas(CpuBuildFlags::Avx2));
    {
      CCpuFeatureMask mmx(CpuFeatureFlags::Mmx | CpuBuildFlags::Avx2);
      // Within the outer mask: AVX2 stays away.
      EXPECT_EQ(DispatchFeatures(), all & CpuFeatureFlags::Mmx);
      {
        CCpuFeatureMask everything(kCpuAllBuilds);  // grants nothing back
        EXPECT_EQ(DispatchFeatures(), all & CpuFeatureFlags::Mmx);
      }
      {
        CCpuFeatureMask plain(kCpuPlainBuildsOnly);
        EXPECT_EQ(DispatchFeatures(), 0u);
        EXPECT_EQ(DispatchFeatureWord(), 0u);
        EXPECT_TRUE(DispatchHas(0));
      }
      EXPECT_EQ(DispatchFeatures(), all & CpuFeatureFlags::Mmx);
    }
    EXPECT_EQ(DispatchFeatures(), all & 0xFFFFFFFFu);
  }
  EXPECT_EQ(DispatchFeatures(), all);
}

// The mask is the process's: a dispatcher on another thread (the tracker's
// worker, say) sees it too.
TEST(CpuDispatch, OtherThreadsSeeTheMask) {
  uint64_t seen = ~uint64_t{0};
  {
    CCpuFeatureMask plain(kCpuPlainBuildsOnly);
    std::thread([&seen] { seen = DispatchFeatures(); }).join();
  }
  EXPECT_EQ(seen, 0u);
  std::thread([&seen] { seen = DispatchFeatures(); }).join();
  EXPECT_EQ(seen, ProcessorFeatures());
}

}  // namespace
