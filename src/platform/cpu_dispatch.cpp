/*
 * Keeps the processor's probed feature word and a process-wide atomic test mask that starts
 * allowing every build; DispatchFeatures ANDs the two.
 */
#include "platform/cpu_dispatch.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_mask{kCpuAllBuilds};

uint64_t Probe() {
  uint64_t features = CpuFeatures();
  if (CpuHasAvx2()) features |= CpuBuildFlags::Avx2;
  if (CpuHasAvx512Bw()) features |= CpuBuildFlags::Avx512Bw;
  if (CpuHasAvx512Vnni()) features |= CpuBuildFlags::Avx512Vnni;
  return features;
}

}  // namespace

uint64_t ProcessorFeatures() {
  // A function-local static, so Probe runs once even when threads race to it.
  static const uint64_t features = Probe();
  return features;
}

uint64_t DispatchFeatures() { return ProcessorFeatures() & g_mask.load(std::memory_order_relaxed); }

// Storing previous AND allowed means a nested mask can only narrow; the destructor restores the
// value seen at construction.
CCpuFeatureMask::CCpuFeatureMask(uint64_t allowed) : m_previous(g_mask.load()) { g_mask.store(m_previous & allowed); }

CCpuFeatureMask::~CCpuFeatureMask() { g_mask.store(m_previous); }
