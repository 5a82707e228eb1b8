#include "platform/cpu_dispatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_labels.h"

namespace {

// The flags the kernel reports for the first processor, as a set.
std::set<std::string> SystemCpuFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  }
  return {};
}

VOX_TEST_LABEL(CpuDispatch, threads);
// The word and the newer builds agree with what the kernel says this
// processor and system run (it hides the AVX flags when it does not save
// their registers), and each newer build implies the older ones.
TEST(CpuDispatch, ProcessorFeaturesAreTheWordAndTheNewerBuilds) {
  const std::set<std::string> flags = SystemCpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  auto has = [&flags](std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (flags.count(name) == 0) return false;
    return true;
  };
  struct Case {
    uint64_t bit;
    std::initializer_list<const char*> needs;
  };
  const Case cases[] = {
      {CpuFeatureFlags::Mmx, {"mmx"}},
      {CpuFeatureFlags::Sse, {"sse"}},
      {CpuFeatureFlags::Sse2, {"sse2"}},
      {CpuFeatureFlags::Sse3, {"pni"}},
      {CpuFeatureFlags::Ssse3, {"ssse3"}},
      {CpuFeatureFlags::Sse41, {"sse4_1"}},
      {CpuFeatureFlags::Sse42, {"sse4_2"}},
      {CpuBuildFlags::Avx2, {"avx", "avx2"}},
      {CpuBuildFlags::Avx512Bw, {"avx2", "avx512f", "avx512bw", "avx512vl"}},
      {CpuBuildFlags::Avx512Vnni, {"avx512f", "avx512bw", "avx512vl", "avx512_vnni"}},
  };
  const uint64_t features = ProcessorFeatures();
  for (const Case& c : cases) {
    std::string names;
    for (const char* name : c.needs) names += std::string(name) + " ";
    EXPECT_EQ((features & c.bit) != 0, has(c.needs)) << std::hex << c.bit << ": " << names;
  }
  // Every x86-64 processor runs SSE2, so the SSE2 builds are what runs.
  EXPECT_EQ(features & CpuFeatureFlags::Sse2, CpuFeatureFlags::Sse2);
  const uint64_t ladder[] = {CpuFeatureFlags::Mmx, CpuFeatureFlags::Sse, CpuFeatureFlags::Sse2, CpuBuildFlags::Avx2,
                             CpuBuildFlags::Avx512Bw, CpuBuildFlags::Avx512Vnni};
  for (size_t k = 1; k < std::size(ladder); ++k) {
    if (features & ladder[k]) {
      EXPECT_NE(features & ladder[k - 1], 0u) << std::hex << ladder[k];
    }
  }
  // No bit above the builds the dispatchers know.
  EXPECT_EQ(features >> 35, 0u);
  // Unmasked, the dispatchers see all of it, on any thread.
  EXPECT_EQ(DispatchFeatures(), features);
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
