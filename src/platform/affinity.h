// Processor affinity and the processors online, for code that must run a
// query on one particular processor. The affinity is the calling thread's:
// pinning it leaves the host's other threads where they are.
#pragma once

#include <cstdint>
#include <vector>

// Processor numbers in ascending order.
using CpuMask = std::vector<uint32_t>;

// The processors the calling thread may run on; false when unknown.
bool GetThreadAffinity(CpuMask& mask);
// Restricts the calling thread to the processors of the mask.
bool SetThreadAffinity(const CpuMask& mask);
// The processors online, numbered from 0.
CpuMask SystemProcessors();
// Gives up the rest of the time slice.
void YieldProcessor();
// 1 when bit 21 (ID) of the flags register can be toggled, so that CPUID
// exists; the flags are restored.
int CpuidIdFlagToggles();
