// The build levels of the processor-feature point, from the plain builds
// up, for tests and benchmarks: each with what the processor needs to run
// it and the test mask (CCpuFeatureMask) that holds every dispatcher at it.
// A level the processor lacks is skipped, never failed.
#pragma once

#include <cstdint>

#include "platform/cpu_dispatch.h"

namespace cpu_levels {

struct Level {
  const char* name;
  uint64_t needs;
  uint64_t mask;
};

constexpr Level kPlain{"plain", 0, kCpuPlainBuildsOnly};
constexpr Level kSse2{"sse2", CpuFeatureFlags::Sse2, kCpuFeatureWordBuilds};
constexpr Level kAvx2{"avx2", CpuBuildFlags::Avx2, kSse2.mask | CpuBuildFlags::Avx2};
constexpr Level kAvx512{"avx512", CpuBuildFlags::Avx512Bw, kAvx2.mask | CpuBuildFlags::Avx512Bw};
constexpr Level kAvx512Vnni{"avx512vnni", CpuBuildFlags::Avx512Vnni, kAvx512.mask | CpuBuildFlags::Avx512Vnni};
// Whatever this processor runs fastest: no mask.
constexpr Level kFastest{"fastest", 0, kCpuAllBuilds};

// True when this processor runs the level.
inline bool Runs(const Level& level) { return (ProcessorFeatures() & level.needs) == level.needs; }

}  // namespace cpu_levels
