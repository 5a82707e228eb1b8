// The one place processor-specific builds are chosen from. Every dispatcher
// (the pixel converters, the renderer's span fills, the face detector's
// networks, speech scoring and decoding, the warp path) asks
// DispatchFeatures() when it chooses, and nothing else: so one test mask
// forces every one of them down to a lower build, on every thread.
//
// The word is probed once (the load-time globals ask first) and kept: the
// processors of one system are taken to be alike, so asking again could
// only repeat the answer.
#pragma once

#include <cstdint>

#include "platform/cpu_probe.h"

// Builds newer than the feature word knows, as bits above its 32, so that
// the word's own bits stay exactly as CpuFeatures() gives them.
namespace CpuBuildFlags {
constexpr uint64_t Avx2 = uint64_t{1} << 32;
constexpr uint64_t Avx512Bw = uint64_t{1} << 33;    // AVX-512 F, BW and VL
constexpr uint64_t Avx512Vnni = uint64_t{1} << 34;  // all that and VNNI
}  // namespace CpuBuildFlags

// Masks for CCpuFeatureMask: only the plain builds; the feature word's
// builds (MMX to SSE2) and none newer; everything the processor runs.
constexpr uint64_t kCpuPlainBuildsOnly = 0;
constexpr uint64_t kCpuFeatureWordBuilds = 0xFFFFFFFFu;
constexpr uint64_t kCpuAllBuilds = ~uint64_t{0};

// What this processor and system run, asked once: CpuFeatures() in the low
// 32 bits, CpuBuildFlags above. The test mask does not apply.
uint64_t ProcessorFeatures();

// What the dispatchers choose by: ProcessorFeatures() narrowed by the test
// mask. Never holds a bit the processor lacks.
uint64_t DispatchFeatures();
// Its feature-word half (0x01 MMX, 0x08 integer SSE, 0x20 SSE, 0x40 SSE2, ...).
inline uint32_t DispatchFeatureWord() { return static_cast<uint32_t>(DispatchFeatures()); }
// True when every bit of `bits` is there.
inline bool DispatchHas(uint64_t bits) { return (DispatchFeatures() & bits) == bits; }

// The test mask, for tests and benchmarks: while alive, every dispatcher on
// every thread sees only the features in `allowed` (within any mask already
// in force), so it runs the build those allow. It can only take builds
// away, never grant one the processor lacks. Masks nest; each restores the
// one before it. Library code never sets one.
class CCpuFeatureMask {
public:
  explicit CCpuFeatureMask(uint64_t allowed);
  ~CCpuFeatureMask();
  CCpuFeatureMask(const CCpuFeatureMask&) = delete;
  CCpuFeatureMask& operator=(const CCpuFeatureMask&) = delete;

private:
  uint64_t m_previous;
};
