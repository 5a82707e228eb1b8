// Processor features: what CPUID claims, filtered by probe instructions that
// must actually execute here. A probe that raises an illegal-instruction
// signal drops its bit.
#pragma once

#include <cstdint>
#include <functional>

namespace CpuFeatureFlags {
constexpr uint32_t Mmx = 0x1;
constexpr uint32_t CmovFpu = 0x2;
constexpr uint32_t Amd3dNow = 0x4;
constexpr uint32_t IntegerSse = 0x8;
constexpr uint32_t Amd3dNowExt = 0x10;
constexpr uint32_t Sse = 0x20;
constexpr uint32_t Sse2 = 0x40;
constexpr uint32_t Sse3 = 0x80;
constexpr uint32_t Fisttp = 0x100;
constexpr uint32_t LongMode = 0x200;
constexpr uint32_t MultiThreadedCore = 0x400;
constexpr uint32_t Sse2Mmx = 0x800;
constexpr uint32_t Ssse3 = 0x1000;
constexpr uint32_t Ssse3Mmx = 0x2000;
constexpr uint32_t Sse41 = 0x4000;
constexpr uint32_t Sse41Mmx = 0x8000;
constexpr uint32_t Sse42 = 0x10000;
constexpr uint32_t Popcnt = 0x40000;
constexpr uint32_t Crc32 = 0x80000;
}  // namespace CpuFeatureFlags

// The probe instructions, one per feature test.
enum class CpuProbe {
  CmovFpu,      // CMOVB, FLDZ, FLD1, FCMOVB, FCOMIP, FSTP
  Emms,         // MMX
  Femms,        // 3DNow!
  PminubMmx,    // integer SSE on MMX registers
  Pi2fw,        // 3DNow! extensions
  Xorps,        // SSE
  Xorpd,        // SSE2
  Haddps,       // SSE3
  Fisttp,       // FISTTP of SSE3, x87 environment restored
  PaddqMmx,     // SSE2 integer on MMX registers
  PabsbXmm,     // SSSE3
  PabsbMmx,     // SSSE3 on MMX registers
  PminubXmm,    // SSE4.1 test (the SSE2 form of PMINUB)
  Pcmpgtq,      // SSE4.2
  Popcnt,
  Crc32,
  PminubMmxAlone,  // SSE4.1 companion test on MMX registers
};

// Where CPUID answers and probe outcomes come from; tests substitute fakes to
// play processors this machine is not.
struct CpuProbeHooks {
  // Returns false (registers 0) when the query itself faulted.
  std::function<bool(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])> cpuid;
  // True when the probe completed.
  std::function<bool(CpuProbe probe)> probe;
};

// The hooks of the real processor.
const CpuProbeHooks& NativeCpuProbeHooks();

uint32_t CpuFeatures();
uint32_t CpuFeatures(const CpuProbeHooks& hooks);
uint32_t CpuFeaturesRaw();
uint32_t CpuFeaturesRaw(const CpuProbeHooks& hooks);
uint32_t FilterByOsSupport(uint32_t claimed);
uint32_t FilterByOsSupport(uint32_t claimed, const CpuProbeHooks& hooks);

int CpuidGuarded(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
int CpuidGuardedSubleaf(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx,
                        uint32_t* edx);
uint32_t LogicalProcessorsPerCore(uint32_t highestLeaf, uint32_t leaf1Ebx, uint32_t leaf1Edx);
uint32_t LogicalProcessorsPerCore(uint32_t highestLeaf, uint32_t leaf1Ebx, uint32_t leaf1Edx,
                                  const CpuProbeHooks& hooks);

// Runs a routine under the illegal-instruction guard: 1 when it completed,
// 0 when it raised SIGILL. Thread-safe; the process's own SIGILL handler is
// back in place when it returns.
int TryProbe(void (*routine)());

// Builds newer than the feature word knows (AVX2 and its 256-bit registers).
// They sit outside the word so its bits stay as they are; callers pick such a
// build only when these say yes, and each must give the plain build's bytes.
// Pure decision from CPUID leaf 1 ECX, leaf 7 EBX and the XCR0 register.
bool Avx2Usable(uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint64_t xcr0);
// This processor and system, asked once.
bool CpuHasAvx2();
// AVX-512 with byte/word lanes and the 128/256-bit forms (F, BW, VL, on top of
// everything AVX2 needs) and a system that saves the mask and ZMM state.
bool Avx512BwUsable(uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint64_t xcr0);
bool CpuHasAvx512Bw();
// All of that and the VNNI word multiply-adds (CPUID leaf 7 ECX).
bool Avx512VnniUsable(uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint32_t leaf7Ecx, uint64_t xcr0);
bool CpuHasAvx512Vnni();
