/*
 * Works out which x86 instruction sets this process may use. CpuFeaturesRaw turns CPUID leaves 1
 * and 0x80000001 into the feature word; FilterByOsSupport first adds the sets each claimed one
 * implies, then keeps a bit only when its probe instruction runs; CpuFeatures joins both and
 * passes LongMode and MultiThreadedCore through unprobed. Each probe runs under RunGuarded, whose
 * SIGILL handler jumps back out of a faulting instruction. The hooks let the same decisions run on
 * faked CPUID answers and probe outcomes, while the AVX builds are decided apart from the word,
 * from leaf 7 and XCR0.
 */
#include "platform/cpu_probe.h"

#include <cpuid.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <mutex>

namespace {

// ---- illegal-instruction guard ----------------------------------------------

// One guarded probe at a time in the process: the SIGILL disposition is
// process-wide, so installing and restoring it must not interleave.
std::mutex g_guardMutex;
// The SIGILL action in force before RunGuarded installed its own; the handler forwards signals not
// raised by a probe to it, and RunGuarded puts it back.
struct sigaction g_hostAction;
// Thread-local, so a SIGILL raised on another thread during a probe is not jumped into this
// thread's stack; set only while a probe routine runs.
thread_local sigjmp_buf* t_probeJump = nullptr;

void OnIllegalInstruction(int signal, siginfo_t* info, void* context) {
  sigjmp_buf* jump = t_probeJump;
  // siglongjmp restores the signal mask saved by sigsetjmp(jump, 1), so SIGILL is not left blocked
  // after the jump.
  if (jump != nullptr) siglongjmp(*jump, 1);
  // Not raised by a probe: hand it on to the handler the host had installed.
  if (g_hostAction.sa_flags & SA_SIGINFO) {
    // A siginfo-style host handler gets the original three arguments; a null one drops the signal.
    if (g_hostAction.sa_sigaction != nullptr) g_hostAction.sa_sigaction(signal, info, context);
    return;
  }
  if (g_hostAction.sa_handler == SIG_DFL || g_hostAction.sa_handler == SIG_IGN) {
    // Returning re-executes the faulting instruction under the default
    // action, which ends the process as it would have without us.
    ::signal(SIGILL, SIG_DFL);
    return;
  }
  // A plain host handler receives only the signal number.
  g_hostAction.sa_handler(signal);
}

int RunGuarded(void (*routine)()) {
  std::lock_guard<std::mutex> lock(g_guardMutex);
  struct sigaction action {};
  action.sa_sigaction = OnIllegalInstruction;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // If the guard cannot be installed the probe counts as not completed, so its feature is dropped
  // rather than risked.
  if (sigaction(SIGILL, &action, &g_hostAction) != 0) return 0;
  sigset_t illegal, previousMask;
  sigemptyset(&illegal);
  sigaddset(&illegal, SIGILL);
  // A blocked SIGILL could not reach the handler, so it is unblocked for the probe and the
  // thread's old mask is put back afterwards.
  pthread_sigmask(SIG_UNBLOCK, &illegal, &previousMask);

  sigjmp_buf jump;
  // volatile so its value is reliable after siglongjmp; it stays 0 when the probe faulted.
  volatile int completed = 0;
  t_probeJump = &jump;
  if (sigsetjmp(jump, 1) == 0) {
    routine();
    completed = 1;
  }
  // Cleared before the host's action is restored, so a later SIGILL on this thread takes the
  // forwarding path.
  t_probeJump = nullptr;

  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  // Restored last, after the mask, leaving the process's handler as it was found.
  sigaction(SIGILL, &g_hostAction, nullptr);
  return completed;
}

// ---- probes -----------------------------------------------------------------

void ProbeCmovFpu() {
  asm volatile(
      "xorl %%eax, %%eax\n\t"
      "cmpl $1, %%eax\n\t"
      "cmovb %%eax, %%eax\n\t"
      "fldz\n\t"
      "fld1\n\t"
      "fcmovb %%st(1), %%st\n\t"
      "fcomip %%st(1), %%st\n\t"
      "fstp %%st(0)\n\t" ::
          : "eax", "cc", "st", "st(1)");
}
void ProbeEmms() { asm volatile("emms"); }
void ProbeFemms() { asm volatile("femms"); }
// Probes that touch MMX registers end with EMMS (or FEMMS) so the x87 stack is usable again
// afterwards.
void ProbePminubMmx() { asm volatile("pminub %%mm1, %%mm0\n\temms" ::: "mm0", "mm1"); }
void ProbePi2fw() { asm volatile("psubd %%mm0, %%mm0\n\tpi2fw %%mm0, %%mm1\n\tfemms" ::: "mm0", "mm1"); }
void ProbeXorps() { asm volatile("xorps %%xmm0, %%xmm0" ::: "xmm0"); }
void ProbeXorpd() { asm volatile("xorpd %%xmm0, %%xmm0" ::: "xmm0"); }
void ProbeHaddps() { asm volatile("haddps %%xmm0, %%xmm0" ::: "xmm0"); }
void ProbePaddqMmx() { asm volatile("paddq %%mm0, %%mm0\n\temms" ::: "mm0"); }
void ProbePabsbXmm() { asm volatile("pabsb %%xmm0, %%xmm0" ::: "xmm0"); }
void ProbePabsbMmx() { asm volatile("pabsb %%mm0, %%mm0\n\temms" ::: "mm0"); }
void ProbePminubXmm() { asm volatile("pminub %%xmm0, %%xmm0" ::: "xmm0"); }
void ProbePcmpgtq() { asm volatile("pcmpgtq %%xmm0, %%xmm0" ::: "xmm0"); }
void ProbePopcnt() { asm volatile("xorl %%eax, %%eax\n\tpopcnt %%eax, %%eax" ::: "eax", "cc"); }
void ProbeCrc32() { asm volatile("xorl %%eax, %%eax\n\tcrc32l %%eax, %%eax" ::: "eax"); }
void ProbePminubMmxAlone() { asm volatile("pminub %%mm0, %%mm0\n\temms" ::: "mm0"); }

// The x87 environment of the FISTTP probe: stored by the probe, reloaded by
// its guard whatever the outcome.
struct X87Environment {
  // 28 bytes is the 32-bit layout FNSTENV stores.
  uint8_t bytes[28];
};
thread_local X87Environment t_x87Environment;

// Saves the environment, clears the low five bits of the control word (the exception masks),
// converts pi with FISTTP, then reinitialises and reloads the saved environment.
void ProbeFisttp() {
  X87Environment* environment = &t_x87Environment;
  uint16_t control = 0;
  int32_t scratch = 0;
  asm volatile(
      "fnstenv (%[env])\n\t"
      "fninit\n\t"
      "fnstcw %[cw]\n\t"
      "andw $0xFFE0, %[cw]\n\t"
      "fldcw %[cw]\n\t"
      "fldpi\n\t"
      "fisttpl %[scratch]\n\t"
      "fninit\n\t"
      "fldenv (%[env])\n\t"
      : [cw] "+m"(control), [scratch] "=m"(scratch)
      : [env] "r"(environment)
      : "memory", "st");
}

int RunFisttpProbe() {
  // Stored and reloaded at once so the buffer holds a valid environment even if the probe faults
  // before its own FNSTENV.
  t_x87Environment = X87Environment{};
  asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(t_x87Environment));
  int completed = RunGuarded(ProbeFisttp);
  // Reloaded whatever happened, so a probe cut short between FNINIT and FLDENV still leaves the
  // x87 state as it was.
  asm volatile("fldenv %0" ::"m"(t_x87Environment));
  return completed;
}

// Each case runs one guarded routine; only FISTTP goes through its environment wrapper.
bool NativeProbe(CpuProbe probe) {
  switch (probe) {
    case CpuProbe::CmovFpu: return RunGuarded(ProbeCmovFpu) != 0;
    case CpuProbe::Emms: return RunGuarded(ProbeEmms) != 0;
    case CpuProbe::Femms: return RunGuarded(ProbeFemms) != 0;
    case CpuProbe::PminubMmx: return RunGuarded(ProbePminubMmx) != 0;
    case CpuProbe::Pi2fw: return RunGuarded(ProbePi2fw) != 0;
    case CpuProbe::Xorps: return RunGuarded(ProbeXorps) != 0;
    case CpuProbe::Xorpd: return RunGuarded(ProbeXorpd) != 0;
    case CpuProbe::Haddps: return RunGuarded(ProbeHaddps) != 0;
    case CpuProbe::Fisttp: return RunFisttpProbe() != 0;
    case CpuProbe::PaddqMmx: return RunGuarded(ProbePaddqMmx) != 0;
    case CpuProbe::PabsbXmm: return RunGuarded(ProbePabsbXmm) != 0;
    case CpuProbe::PabsbMmx: return RunGuarded(ProbePabsbMmx) != 0;
    case CpuProbe::PminubXmm: return RunGuarded(ProbePminubXmm) != 0;
    case CpuProbe::Pcmpgtq: return RunGuarded(ProbePcmpgtq) != 0;
    case CpuProbe::Popcnt: return RunGuarded(ProbePopcnt) != 0;
    case CpuProbe::Crc32: return RunGuarded(ProbeCrc32) != 0;
    case CpuProbe::PminubMmxAlone: return RunGuarded(ProbePminubMmxAlone) != 0;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

// CPUID itself cannot fault in 64-bit user mode, so it runs unguarded.
bool NativeCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  // The count form passes the subleaf in ECX; leaves that ignore it give the same answer.
  __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
  return true;
}

// Registers read as zero whether the query failed or no cpuid hook was set.
bool QueryLeaf(const CpuProbeHooks& hooks, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (!hooks.cpuid || !hooks.cpuid(leaf, subleaf, regs)) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    return false;
  }
  return true;
}

bool Bit(uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }

using namespace CpuFeatureFlags;

}  // namespace

// A function-local static, so every caller shares one pair of hooks bound to the real processor.
const CpuProbeHooks& NativeCpuProbeHooks() {
  static const CpuProbeHooks hooks{NativeCpuid, NativeProbe};
  return hooks;
}

// A null routine counts as not completed, without touching the signal disposition.
int TryProbe(void (*routine)()) { return routine == nullptr ? 0 : RunGuarded(routine); }

int CpuidGuarded(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  return CpuidGuardedSubleaf(leaf, 0, eax, ebx, ecx, edx);
}

int CpuidGuardedSubleaf(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx,
                        uint32_t* edx) {
  uint32_t regs[4];
  int ok = QueryLeaf(NativeCpuProbeHooks(), leaf, subleaf, regs) ? 1 : 0;
  // Any output pointer may be null and is then skipped; the others get zero when the query failed.
  if (eax) *eax = regs[0];
  if (ebx) *ebx = regs[1];
  if (ecx) *ecx = regs[2];
  if (edx) *edx = regs[3];
  return ok;
}

uint32_t LogicalProcessorsPerCore(uint32_t highestLeaf, uint32_t leaf1Ebx, uint32_t leaf1Edx,
                                  const CpuProbeHooks& hooks) {
  // Leaf 1 EDX bit 28 is HTT; without it one logical processor per core is assumed.
  if (!Bit(leaf1Edx, 28)) return 1;
  // EBX bits 16 to 23 count logical processors per package; leaf 4 EAX bits 26 to 31 plus one
  // count cores, so 16 over 7+1 gives 2.
  uint32_t count = (leaf1Ebx >> 16) & 0xFF;
  uint32_t regs[4];
  if (highestLeaf >= 4 && QueryLeaf(hooks, 4, 0, regs)) count /= ((regs[0] >> 26) & 0x3F) + 1;
  // A zero field or quotient becomes 1, so the result is never below 1.
  return count == 0 ? 1 : count;
}

uint32_t LogicalProcessorsPerCore(uint32_t highestLeaf, uint32_t leaf1Ebx, uint32_t leaf1Edx) {
  return LogicalProcessorsPerCore(highestLeaf, leaf1Ebx, leaf1Edx, NativeCpuProbeHooks());
}

uint32_t CpuFeaturesRaw(const CpuProbeHooks& hooks) {
  uint32_t regs[4];
  // Without leaf 0 the word is 0: no feature at all.
  if (!QueryLeaf(hooks, 0, 0, regs)) return 0;
  const uint32_t highest = regs[0];
  uint32_t word = 0;
  uint32_t leaf1[4] = {0, 0, 0, 0};
  const bool haveLeaf1 = highest >= 1 && QueryLeaf(hooks, 1, 0, leaf1);
  if (haveLeaf1) {
    const uint32_t edx = leaf1[3], ecx = leaf1[2];
    // EDX bit 15 is CMOV and bit 0 the FPU; both must be set.
    if (Bit(edx, 15) && Bit(edx, 0)) word |= CmovFpu;
    // Each step needs the one before it; a missing feature ends the walk.
    do {
      if (!Bit(edx, 23)) break;
      word |= Mmx;
      // ECX bit 0 is SSE3, which brings FISTTP; the Sse3 bit itself waits until SSE2 is confirmed
      // below.
      if (Bit(ecx, 0)) word |= Fisttp;
      if (Bit(ecx, 23)) word |= Popcnt;
      if (!Bit(edx, 25)) break;
      word |= IntegerSse;
      if (!Bit(edx, 24)) break;
      word |= Sse;
      if (!Bit(edx, 26)) break;
      word |= Sse2 | Sse2Mmx;
      if (Bit(ecx, 0)) word |= Sse3;
      if (!Bit(ecx, 9)) break;
      word |= Ssse3 | Ssse3Mmx;
      if (!Bit(ecx, 19)) break;
      word |= Sse41 | Sse41Mmx;
      if (Bit(ecx, 20)) word |= Sse42 | Crc32;
    } while (false);
  }
  // The extended leaf is read only when leaf 0x80000000 reports it as available.
  if (QueryLeaf(hooks, 0x80000000u, 0, regs) && regs[0] >= 0x80000001u && QueryLeaf(hooks, 0x80000001u, 0, regs)) {
    const uint32_t edx = regs[3];
    // Bit 22 of this leaf is AMD's MMX extensions, which also grants IntegerSse even when leaf 1
    // lacked SSE.
    if (Bit(edx, 22)) word |= IntegerSse;
    if (Bit(edx, 31)) {
      word |= Amd3dNow;
      if (Bit(edx, 30)) word |= Amd3dNowExt;
    }
    // Bit 29 is long mode; CpuFeatures passes it through without a probe.
    if (Bit(edx, 29)) word |= LongMode;
  }
  // Set only when more than one logical processor shares a core.
  if (haveLeaf1 && LogicalProcessorsPerCore(highest, leaf1[1], leaf1[3], hooks) > 1) word |= MultiThreadedCore;
  return word;
}

uint32_t CpuFeaturesRaw() { return CpuFeaturesRaw(NativeCpuProbeHooks()); }

uint32_t FilterByOsSupport(uint32_t claimed, const CpuProbeHooks& hooks) {
  struct Closure {
    uint32_t present;
    uint32_t adds;
  };
  // One pass suffices: every row already adds all that the rows for its added sets would, so row
  // order does not change the outcome; claimed Sse3 alone becomes Sse3, Sse2Mmx, Sse2, Sse,
  // IntegerSse and Mmx.
  static constexpr Closure kClosure[] = {
      {Sse41Mmx, Ssse3Mmx | Sse2Mmx | IntegerSse | Mmx},
      {Ssse3Mmx, Sse2Mmx | IntegerSse | Mmx},
      {Sse2Mmx, IntegerSse | Mmx},
      {Sse42, Sse41Mmx | Sse41 | Ssse3Mmx | Ssse3 | Sse2Mmx | Sse3 | Sse2 | Sse | IntegerSse | Mmx},
      {Sse41, Sse41Mmx | Ssse3Mmx | Ssse3 | Sse2Mmx | Sse3 | Sse2 | Sse | IntegerSse | Mmx},
      {Ssse3, Ssse3Mmx | Sse2Mmx | Sse3 | Sse2 | Sse | IntegerSse | Mmx},
      {Sse3, Sse2Mmx | Sse2 | Sse | IntegerSse | Mmx},
      {Sse2, Sse2Mmx | Sse | IntegerSse | Mmx},
      {Sse, IntegerSse | Mmx},
      {Amd3dNowExt, Amd3dNow | IntegerSse | Mmx},
      {Amd3dNow, IntegerSse | Mmx},
      {IntegerSse, Mmx},
  };
  uint32_t set = claimed;
  for (const Closure& rule : kClosure) {
    if (set & rule.present) set |= rule.adds;
  }
  // With no probe hook every test fails and the result is 0.
  auto probe = [&](CpuProbe p) { return hooks.probe && hooks.probe(p); };
  auto has = [&](uint32_t bit) { return (set & bit) != 0; };

  uint32_t result = 0;
  // CMOV/FPU stands apart and is kept even when the MMX test then fails.
  if (has(CmovFpu) && probe(CpuProbe::CmovFpu)) result = CmovFpu;
  // Without a working EMMS nothing more is granted, not even FISTTP, POPCNT, CRC32 or 3DNow!.
  if (!has(Mmx) || !probe(CpuProbe::Emms)) return result;
  result |= Mmx;

  // XMM chain: the first failure ends it.
  auto grantCompanion = [&](uint32_t companion) {
    if (has(companion)) {
      result |= companion;
      set &= ~companion;
    }
  };
  do {
    if (!has(IntegerSse) || !probe(CpuProbe::PminubMmx)) break;
    result |= IntegerSse;
    if (!has(Sse) || !probe(CpuProbe::Xorps)) break;
    result |= Sse;
    if (!has(Sse2) || !probe(CpuProbe::Xorpd)) break;
    result |= Sse2;
    grantCompanion(Sse2Mmx);
    // Without Sse3 claimed the chain stops; with it, a failed HADDPS drops only Sse3 and SSSE3 is
    // still tried.
    if (!has(Sse3)) break;
    if (probe(CpuProbe::Haddps)) result |= Sse3;
    if (!has(Ssse3) || !probe(CpuProbe::PabsbXmm)) break;
    result |= Ssse3;
    grantCompanion(Ssse3Mmx);
    if (!has(Sse41) || !probe(CpuProbe::PminubXmm)) break;
    result |= Sse41;
    grantCompanion(Sse41Mmx);
    if (has(Sse42) && probe(CpuProbe::Pcmpgtq)) result |= Sse42;
  } while (false);

  // Probed outside the chain, so these survive an SSE failure, but they still need MMX through the
  // early return.
  if (has(Fisttp) && probe(CpuProbe::Fisttp)) result |= Fisttp;
  if (has(Popcnt) && probe(CpuProbe::Popcnt)) result |= Popcnt;
  if (has(Crc32) && probe(CpuProbe::Crc32)) result |= Crc32;

  // Companion bits not granted above are tested on MMX registers.
  struct MmxStep {
    uint32_t bit;
    CpuProbe probe;
  };
  static constexpr MmxStep kMmxChain[] = {
      {Sse2Mmx, CpuProbe::PaddqMmx}, {Ssse3Mmx, CpuProbe::PabsbMmx}, {Sse41Mmx, CpuProbe::PminubMmxAlone}};
  // Only companions still in set arrive here, those whose XMM step failed or was never reached;
  // one not claimed is skipped, one that fails stops the rest.
  for (const MmxStep& step : kMmxChain) {
    if (!has(step.bit)) continue;
    if (!probe(step.probe)) break;
    result |= step.bit;
  }

  // The 3DNow! extensions are tried only after FEMMS confirms 3DNow! itself.
  if (has(Amd3dNow) && probe(CpuProbe::Femms)) {
    result |= Amd3dNow;
    if (has(Amd3dNowExt) && probe(CpuProbe::Pi2fw)) result |= Amd3dNowExt;
  }
  return result;
}

uint32_t FilterByOsSupport(uint32_t claimed) { return FilterByOsSupport(claimed, NativeCpuProbeHooks()); }

uint32_t CpuFeatures(const CpuProbeHooks& hooks) {
  const uint32_t raw = CpuFeaturesRaw(hooks);
  // The filter drops LongMode and MultiThreadedCore, which have no probe, so they are taken from
  // the raw word.
  return FilterByOsSupport(raw, hooks) | (raw & (LongMode | MultiThreadedCore));
}

uint32_t CpuFeatures() { return CpuFeatures(NativeCpuProbeHooks()); }

bool Avx2Usable(uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint64_t xcr0) {
  constexpr uint32_t kOsXsave = 1u << 27;
  constexpr uint32_t kAvx = 1u << 28;
  constexpr uint32_t kAvx2 = 1u << 5;
  constexpr uint64_t kXmmYmmState = 0x6;  // the system saves both register halves
  // Both bits are needed; a processor claiming AVX without OSXSAVE fails here before XCR0 is
  // consulted.
  if ((leaf1Ecx & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) return false;
  if ((xcr0 & kXmmYmmState) != kXmmYmmState) return false;
  return (leaf7Ebx & kAvx2) != 0;
}

bool Avx512BwUsable(uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint64_t xcr0) {
  constexpr uint32_t kAvx512F = 1u << 16;
  constexpr uint32_t kAvx512Bw = 1u << 30;
  constexpr uint32_t kAvx512Vl = 1u << 31;
  constexpr uint64_t kOpmaskZmmState = 0xE0;  // k0-k7, upper ZMM0-15 halves, ZMM16-31
  if (!Avx2Usable(leaf1Ecx, leaf7Ebx, xcr0)) return false;
  if ((xcr0 & kOpmaskZmmState) != kOpmaskZmmState) return false;
  constexpr uint32_t kAll = kAvx512F | kAvx512Bw | kAvx512Vl;
  return (leaf7Ebx & kAll) == kAll;
}

bool Avx512VnniUsable(uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint32_t leaf7Ecx, uint64_t xcr0) {
  constexpr uint32_t kAvx512Vnni = 1u << 11;
  return Avx512BwUsable(leaf1Ecx, leaf7Ebx, xcr0) && (leaf7Ecx & kAvx512Vnni) != 0;
}

namespace {

// XGETBV exists whenever OSXSAVE is set, which Avx2Usable checks first.
uint64_t ReadXcr0() {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Asks the processor and system; `usable` decides from the four words.
bool ProbeExtendedBuild(bool (*usable)(uint32_t, uint32_t, uint32_t, uint64_t)) {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid fails for a leaf above the reported maximum; leaf 7 is needed, hence eax < 7
  // rejects.
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax < 7) return false;
  uint32_t leaf1Ecx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &leaf1Ecx, &edx)) return false;
  constexpr uint32_t kOsXsave = 1u << 27;
  // XGETBV faults without OSXSAVE, so this check must come before ReadXcr0 runs.
  if ((leaf1Ecx & kOsXsave) == 0) return false;
  uint32_t leaf7Ebx = 0, leaf7Ecx = 0;
  // Subleaf 0 of leaf 7 holds the feature bits the deciders read.
  __cpuid_count(7, 0, eax, leaf7Ebx, leaf7Ecx, edx);
  return usable(leaf1Ecx, leaf7Ebx, leaf7Ecx, ReadXcr0());
}

// The decisions that need no leaf 7 ECX bit.
template <bool (*kUsable)(uint32_t, uint32_t, uint64_t)>
bool WithoutLeaf7Ecx(uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint32_t, uint64_t xcr0) {
  // The leaf 7 ECX word is ignored, giving the three-word deciders the signature
  // ProbeExtendedBuild takes.
  return kUsable(leaf1Ecx, leaf7Ebx, xcr0);
}

}  // namespace

bool CpuHasAvx2() {
  // Asked once per process through a function-local static; later calls return the stored answer.
  static const bool has = ProbeExtendedBuild(WithoutLeaf7Ecx<Avx2Usable>);
  return has;
}

bool CpuHasAvx512Bw() {
  static const bool has = ProbeExtendedBuild(WithoutLeaf7Ecx<Avx512BwUsable>);
  return has;
}

bool CpuHasAvx512Vnni() {
  static const bool has = ProbeExtendedBuild(Avx512VnniUsable);
  return has;
}
