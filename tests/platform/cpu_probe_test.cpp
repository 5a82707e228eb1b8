/*
 * Tests CPU feature detection: the feature word of the processor running the tests, that detection
 * leaves the x87 control word and environment as it found them, the SIGILL guard TryProbe, and the
 * hook-driven path. FakeProcessor answers CPUID per leaf and makes chosen instruction probes
 * fault, recording each probe tried, so a test can show which flags survive when the hardware or
 * system refuses an instruction. The extended predicates Avx2Usable, Avx512BwUsable and
 * Avx512VnniUsable are checked against tables of leaf-1 ECX, leaf-7 and XCR0 values. Each table
 * row drops one requirement.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/cpu_probe.h"
#include "support/test_labels.h"

namespace {

using namespace CpuFeatureFlags;

// A processor of our own making: CPUID answers per leaf and a set of probes
// that fault.
struct FakeProcessor {
  // Register answers per leaf, copied into regs by index; the tests put the highest leaf in slot
  // 0, EBX counts in slot 1 and the EDX feature bits in slot 3.
  std::map<uint32_t, std::array<uint32_t, 4>> leaves;
  std::set<CpuProbe> faulting;
  // Every probe attempt in the order it was made, faulting or not, so a test can show that a chain
  // stopped early.
  std::vector<CpuProbe> tried;

  CpuProbeHooks Hooks() {
    CpuProbeHooks hooks;
    // The subleaf is ignored, and a leaf with no entry answers all zeros while still reporting
    // success, so an unset leaf reads as "no features" rather than as a failed query.
    hooks.cpuid = [this](uint32_t leaf, uint32_t, uint32_t regs[4]) {
      auto it = leaves.find(leaf);
      if (it == leaves.end()) {
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
        return true;
      }
      for (int i = 0; i < 4; ++i) regs[i] = it->second[i];
      return true;
    };
    // Answers false for a probe listed in faulting, which the detector treats as the instruction
    // having faulted.
    hooks.probe = [this](CpuProbe probe) {
      tried.push_back(probe);
      return faulting.count(probe) == 0;
    };
    return hooks;
  }
};

constexpr uint32_t kEdxMmx = 1u << 23, kEdxSse = 1u << 25, kEdxFxsr = 1u << 24, kEdxSse2 = 1u << 26;
constexpr uint32_t kExt3dNow = 1u << 31, kExtLongMode = 1u << 29;

VOX_TEST_LABEL(CpuProbe, threads);
TEST(CpuProbe, ThisProcessor) {
  // Two calls must give the same word, so the result does not vary between calls.
  const uint32_t word = CpuFeatures();
  EXPECT_EQ(word, CpuFeatures());
  // Every x86-64 processor has these.
  EXPECT_EQ(word & (Mmx | IntegerSse | Sse | Sse2), Mmx | IntegerSse | Sse | Sse2);
  EXPECT_EQ(word & 0x20000u, 0u);
  // The feature word uses only its low 20 bits.
  EXPECT_EQ(word & ~0xFFFFFu, 0u);
  // Even on this processor, FilterByOsSupport clears LongMode and MultiThreadedCore from the raw
  // word.
  EXPECT_EQ(FilterByOsSupport(CpuFeaturesRaw()) & (LongMode | MultiThreadedCore), 0u);
}

TEST(CpuProbe, X87StateUntouched) {
  uint16_t before = 0, after = 0;
  // fnstcw stores the x87 control word before and after detection so any change to rounding or
  // exception masks would show.
  asm volatile("fnstcw %0" : "=m"(before));
  (void)CpuFeatures();
  asm volatile("fnstcw %0" : "=m"(after));
  EXPECT_EQ(before, after);
  // Environment: tag word all empty (no register left on the stack).
  uint8_t env[28];
  // fnstenv writes the 28-byte environment and masks x87 exceptions, so fldenv reloads it at once.
  // Bytes 8 and 9 hold the tag word, where 0xFFFF means every register is empty.
  asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
  EXPECT_EQ(env[8] | (env[9] << 8), 0xFFFF);
}

// Atomic because it is incremented from inside a signal handler.
std::atomic<int> g_hostHandlerCalls{0};
void HostHandler(int) { g_hostHandlerCalls.fetch_add(1); }
// ud2 always raises SIGILL, which lets TryProbe show it can catch a fault.
void Faulting() { asm volatile("ud2"); }
void Completing() {}

TEST(CpuProbe, GuardReportsTheFaultAndRestoresTheHostHandler) {
  struct sigaction host {}, previous {};
  host.sa_handler = HostHandler;
  sigemptyset(&host.sa_mask);
  // A host handler is installed first so the test can show that TryProbe puts it back, rather than
  // the default action.
  ASSERT_EQ(sigaction(SIGILL, &host, &previous), 0);

  EXPECT_EQ(TryProbe(Faulting), 0);
  EXPECT_EQ(TryProbe(Completing), 1);
  // A null function counts as a fault: 0, as for Faulting.
  EXPECT_EQ(TryProbe(nullptr), 0);

  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGILL, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, HostHandler);
  // Raising SIGILL by hand proves the restored handler really runs: the count goes from 0 to 1.
  raise(SIGILL);
  EXPECT_EQ(g_hostHandlerCalls.load(), 1);
  // Puts back whatever handler the process had before the test.
  sigaction(SIGILL, &previous, nullptr);
}

// Four threads each make 50 faulting and 50 completing probes at once, 4 × 50 = 200 of each. A
// fault charged to the wrong thread's probe would change one of the two totals.
TEST(CpuProbe, GuardIsSafeAcrossThreads) {
  std::atomic<int> faults{0}, completions{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        faults += TryProbe(Faulting) == 0;
        completions += TryProbe(Completing) == 1;
      }
      (void)CpuFeatures();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 200);
  EXPECT_EQ(completions.load(), 200);
}

// CPUID claims SSE and SSE2, but xorps and xorpd fault. Only flags that need no XMM register
// remain: Mmx, IntegerSse and Sse2Mmx.
TEST(CpuProbe, XmmStateNotEnabled) {
  FakeProcessor cpu;
  cpu.leaves[0] = {1, 0, 0, 0};
  cpu.leaves[1] = {0, 0, 0, kEdxMmx | kEdxSse | kEdxFxsr | kEdxSse2};
  cpu.faulting = {CpuProbe::Xorps, CpuProbe::Xorpd};
  const uint32_t word = CpuFeatures(cpu.Hooks());
  EXPECT_EQ(word, Mmx | IntegerSse | Sse2Mmx);
}

TEST(CpuProbe, ThreeDNowWithoutMmxExtensions) {
  FakeProcessor cpu;
  cpu.leaves[0] = {1, 0, 0, 0};
  cpu.leaves[1] = {0, 0, 0, kEdxMmx};
  // The extended leaf 0x80000000 reports 0x80000001 as its highest, so that leaf is read for the
  // 3DNow and long-mode bits.
  cpu.leaves[0x80000000u] = {0x80000001u, 0, 0, 0};
  cpu.leaves[0x80000001u] = {0, 0, 0, kExt3dNow | kExtLongMode};
  // pminub on MMX registers faults, so IntegerSse is not claimed even though the extended leaf
  // supplies Amd3dNow and LongMode.
  cpu.faulting = {CpuProbe::PminubMmx};
  EXPECT_EQ(CpuFeatures(cpu.Hooks()), Mmx | Amd3dNow | LongMode);
  // The XMM chain ended at the first failure.
  for (CpuProbe p : cpu.tried) EXPECT_NE(p, CpuProbe::Xorps);
}

// The highest standard leaf is 0, so leaf 1 is never read. The raw word holds only Amd3dNow from
// the extended leaf, yet CpuFeatures also reports Mmx and IntegerSse when no probe faults.
TEST(CpuProbe, HighestLeafZeroWithThreeDNow) {
  FakeProcessor cpu;
  cpu.leaves[0] = {0, 0, 0, 0};
  cpu.leaves[0x80000000u] = {0x80000001u, 0, 0, 0};
  cpu.leaves[0x80000001u] = {0, 0, 0, kExt3dNow};
  EXPECT_EQ(CpuFeaturesRaw(cpu.Hooks()), Amd3dNow);
  EXPECT_EQ(CpuFeatures(cpu.Hooks()), Mmx | IntegerSse | Amd3dNow);
}

TEST(CpuProbe, FailedLeafZeroGivesNothing) {
  CpuProbeHooks hooks;
  // Leaf 0 fails although EAX is written with 7. A result of 0 shows that register contents from a
  // failed query are not used.
  hooks.cpuid = [](uint32_t, uint32_t, uint32_t regs[4]) {
    regs[0] = 7;
    return false;
  };
  hooks.probe = [](CpuProbe) { return true; };
  EXPECT_EQ(CpuFeatures(hooks), 0u);
}

TEST(CpuProbe, LogicalProcessorsPerCore) {
  FakeProcessor cpu;
  // Leaf 4 EAX bits 26–31 hold the core count minus one, so 3 << 26 gives 3 + 1 = 4 cores.
  cpu.leaves[4] = {(3u << 26), 0, 0, 0};  // four cores
  const CpuProbeHooks hooks = cpu.Hooks();
  const uint32_t htt = 1u << 28;
  // The logical count sits in EBX bits 16–23. 4 logical on 4 cores gives 1; 8 gives 8 / 4 = 2;
  // with bit 28 clear the answer is 1. With highest leaf 3, leaf 4 is not read and all 8 are taken
  // per core. A count of 0 gives 1.
  EXPECT_EQ(LogicalProcessorsPerCore(4, 4u << 16, htt, hooks), 1u);  // count equals cores
  EXPECT_EQ(LogicalProcessorsPerCore(4, 8u << 16, htt, hooks), 2u);
  EXPECT_EQ(LogicalProcessorsPerCore(4, 8u << 16, 0, hooks), 1u);   // bit 28 clear
  EXPECT_EQ(LogicalProcessorsPerCore(3, 8u << 16, htt, hooks), 8u);  // no leaf 4
  EXPECT_EQ(LogicalProcessorsPerCore(4, 0, htt, hooks), 1u);

  // Through the full detector: 4 logical processors on 4 cores sets no MultiThreadedCore, and 8
  // sets it.
  cpu.leaves[0] = {4, 0, 0, 0};
  cpu.leaves[1] = {0, 4u << 16, 0, htt | kEdxMmx};
  EXPECT_EQ(CpuFeaturesRaw(cpu.Hooks()) & MultiThreadedCore, 0u);
  cpu.leaves[1] = {0, 8u << 16, 0, htt | kEdxMmx};
  EXPECT_NE(CpuFeatures(cpu.Hooks()) & MultiThreadedCore, 0u);
}

TEST(CpuProbe, FullClaimOnAWorkingProcessor) {
  FakeProcessor cpu;
  cpu.leaves[0] = {1, 0, 0, 0};
  // Leaf 1 sets several ECX and EDX bits and no probe faults. The expected word is a fixed mask
  // minus the four flags that need the extended leaves or a logical count, neither given here.
  cpu.leaves[1] = {0, 0, (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 23),
                   (1u << 0) | (1u << 15) | kEdxMmx | kEdxSse | kEdxFxsr | kEdxSse2};
  EXPECT_EQ(CpuFeatures(cpu.Hooks()), 0xDFFFBu & ~(Amd3dNow | Amd3dNowExt | LongMode | MultiThreadedCore));
  // A failing SSSE3 probe ends the XMM chain but the MMX companions are
  // still tried on MMX registers.
  cpu.faulting = {CpuProbe::PabsbXmm};
  const uint32_t word = CpuFeatures(cpu.Hooks());
  EXPECT_EQ(word & (Ssse3 | Sse41 | Sse42), 0u);
  EXPECT_EQ(word & (Ssse3Mmx | Sse41Mmx | Sse2Mmx | Sse3 | Popcnt | Crc32 | Fisttp),
            Ssse3Mmx | Sse41Mmx | Sse2Mmx | Sse3 | Popcnt | Crc32 | Fisttp);
}

}  // namespace

// CPUID leaf 1 ECX, leaf 7 EBX and XCR0 as one processor and system would give them.
struct ExtendedBuildCase {
  // Names the row in a failure message.
  const char* what;
  uint32_t leaf1Ecx, leaf7Ebx;
  uint64_t xcr0;
  // The predicate's expected answer for this row.
  bool usable;
};

// Avx2Usable needs the AVX2 bit in leaf 7 EBX, both leaf-1 ECX bits in kOsXsaveAvx, and XCR0
// showing that the system saves YMM state. Each row after "everything" removes one of these.
TEST(CpuProbe, Avx2NeedsTheInstructionsAndTheSystemsRegisterState) {
  constexpr uint32_t kOsXsaveAvx = (1u << 27) | (1u << 28);
  constexpr uint32_t kAvx2 = 1u << 5;
  const ExtendedBuildCase cases[] = {
      {"everything", kOsXsaveAvx, kAvx2, 0x7, true},
      {"no AVX2 bit", kOsXsaveAvx, 0, 0x7, false},
      {"system saves no YMM state", kOsXsaveAvx, kAvx2, 0x3, false},
      {"no OSXSAVE", 1u << 28, kAvx2, 0x7, false},
      {"no AVX", 1u << 27, kAvx2, 0x7, false},
  };
  for (const ExtendedBuildCase& c : cases) EXPECT_EQ(Avx2Usable(c.leaf1Ecx, c.leaf7Ebx, c.xcr0), c.usable) << c.what;
  // CpuHasAvx2 asks the processor and must give the same answer each time.
  EXPECT_EQ(CpuHasAvx2(), CpuHasAvx2());  // asked once, stable
}

// Avx512BwUsable also needs the F, BW and VL bits and the XCR0 bits for the mask and upper ZMM
// state. The "no AVX2" row shows it builds on the AVX2 check.
TEST(CpuProbe, Avx512BwNeedsAvx2TheThreeBitsAndTheMaskAndZmmState) {
  constexpr uint32_t kOsXsaveAvx = (1u << 27) | (1u << 28);
  constexpr uint32_t kAvx2 = 1u << 5;
  constexpr uint32_t kF = 1u << 16, kBw = 1u << 30, kVl = 1u << 31;
  const ExtendedBuildCase cases[] = {
      {"everything", kOsXsaveAvx, kAvx2 | kF | kBw | kVl, 0xE7, true},
      {"no BW", kOsXsaveAvx, kAvx2 | kF | kVl, 0xE7, false},
      {"no VL", kOsXsaveAvx, kAvx2 | kF | kBw, 0xE7, false},
      {"no F", kOsXsaveAvx, kAvx2 | kBw | kVl, 0xE7, false},
      {"system saves no upper ZMM halves", kOsXsaveAvx, kAvx2 | kF | kBw | kVl, 0xA7, false},
      {"system saves no YMM state", kOsXsaveAvx, kAvx2 | kF | kBw | kVl, 0xE3, false},
      {"no AVX2", kOsXsaveAvx, kF | kBw | kVl, 0xE7, false},
  };
  for (const ExtendedBuildCase& c : cases) EXPECT_EQ(Avx512BwUsable(c.leaf1Ecx, c.leaf7Ebx, c.xcr0), c.usable) << c.what;
  // On the test machine, AVX-512BW being usable implies AVX2 is.
  if (CpuHasAvx512Bw()) {
    EXPECT_TRUE(CpuHasAvx2());
  }
}

TEST(CpuProbe, Avx512VnniNeedsAvx512BwAndItsOwnBit) {
  constexpr uint32_t kOsXsaveAvx = (1u << 27) | (1u << 28);
  constexpr uint32_t kBw = (1u << 5) | (1u << 16) | (1u << 30) | (1u << 31);  // AVX2, F, BW, VL
  // The VNNI bit only counts in leaf 7 ECX. The same bit in EBX, as in the third row, is refused.
  constexpr uint32_t kVnni = 1u << 11;
  struct {
    const char* what;
    uint32_t leaf7Ebx, leaf7Ecx;
    uint64_t xcr0;
    bool usable;
  } const cases[] = {
      {"everything", kBw, kVnni, 0xE7, true},
      {"no VNNI bit", kBw, 0, 0xE7, false},
      {"VNNI bit in EBX instead of ECX", kBw | kVnni, 0, 0xE7, false},
      {"no BW", kBw & ~(1u << 30), kVnni, 0xE7, false},
      {"system saves no upper ZMM halves", kBw, kVnni, 0xA7, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Avx512VnniUsable(kOsXsaveAvx, c.leaf7Ebx, c.leaf7Ecx, c.xcr0), c.usable) << c.what;
  }
  if (CpuHasAvx512Vnni()) {
    EXPECT_TRUE(CpuHasAvx512Bw());
  }
}
