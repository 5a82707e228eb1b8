/*
 * Exercises the CPUID record functions against FakeCpu, a scripted processor whose hooks answer
 * CPUID queries from a table, report probe outcomes and hold a thread affinity that the code under
 * test may narrow and must restore. Each test fills a FakeCpu, passes its Hooks() to a live-query
 * function such as CpuClass, CountCaches or DumpCpuid, and checks the numbers that come back. The
 * dump tests then feed the resulting CpuidRecord array to the FromDump readers and compare their
 * answers with the live ones. The pinned tests check that work runs only when the affinity spans
 * every system processor, and the last test runs the default overloads on the real machine.
 */
#include "imaging/cpu_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Regs = std::array<uint32_t, 4>;

// Copies four characters in memory order, as CPUID returns text, so Word("Genu") equals the
// register that holds those letters.
uint32_t Word(const char* four) {
  uint32_t w;
  std::memcpy(&w, four, 4);
  return w;
}

// A processor played from a table of CPUID answers, with probe outcomes and
// an affinity of its own. Leaf 1's EBX may depend on the processor the
// caller is pinned to (its initial APIC id).
struct FakeCpu {
  // Keyed by (leaf, subleaf); the registers are in EAX, EBX, ECX, EDX order.
  std::map<std::pair<uint32_t, uint32_t>, Regs> leaves;
  std::set<CpuProbe> probes;
  std::set<uint32_t> failing;  // leaves whose query faults
  // system is what the machine reports; current is the thread affinity, read by getAffinity and
  // replaced by setAffinity.
  CpuMask system{0, 1, 2, 3};
  CpuMask current{0, 1, 2, 3};
  // Processors that reject a single-processor pin.
  std::set<uint32_t> refusesPinning;
  // Processor to the initial APIC id that leaf 1 reports in EBX bits 24..31 while the thread is
  // pinned there.
  std::map<uint32_t, uint32_t> apicIdOf;
  // Counts setAffinity calls, so tests can show that the affinity was never touched.
  int setCalls = 0;
  std::vector<uint32_t> queried;

  // Leaf 0 gives the highest standard leaf in EAX and spreads the twelve characters over EBX, EDX,
  // ECX, so the middle four go into regs[3] and the last four into regs[2].
  void Vendor(const char* name, uint32_t highest) {
    leaves[{0, 0}] = {highest, Word(name), Word(name + 8), Word(name + 4)};
  }
  void Leaf(uint32_t leaf, Regs regs, uint32_t subleaf = 0) { leaves[{leaf, subleaf}] = regs; }

  // The lambdas capture this, so the FakeCpu must outlive the hooks. Edits made after Hooks() are
  // seen by hooks already built, which the pinning test relies on.
  CpuIdentityHooks Hooks() {
    CpuIdentityHooks h;
    h.probes.cpuid = [this](uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
      queried.push_back(leaf);
      // A faulting leaf returns false before any lookup and leaves regs unwritten.
      if (failing.count(leaf)) return false;
      auto it = leaves.find({leaf, subleaf});
      // A missing subleaf falls back to subleaf 0, so one entry answers every subleaf; a missing
      // leaf answers all zeros.
      if (it == leaves.end()) it = leaves.find({leaf, 0});
      Regs r = it == leaves.end() ? Regs{0, 0, 0, 0} : it->second;
      // Applies only while pinned to exactly one processor with a known id. For example, current
      // {1} with apicIdOf[1] = 2 keeps EBX's low 24 bits and puts 2 in the top byte.
      if (leaf == 1 && current.size() == 1 && apicIdOf.count(current[0])) {
        r[1] = (r[1] & 0x00FFFFFFu) | (apicIdOf[current[0]] << 24);
      }
      std::copy(r.begin(), r.end(), regs);
      return true;
    };
    h.probes.probe = [this](CpuProbe p) { return probes.count(p) != 0; };
    h.getAffinity = [this](CpuMask& mask) {
      mask = current;
      return true;
    };
    h.setAffinity = [this](const CpuMask& mask) {
      ++setCalls;
      // Only single-processor masks can be refused, so restoring a wider mask always succeeds.
      if (mask.size() == 1 && refusesPinning.count(mask[0])) return false;
      current = mask;
      return true;
    };
    h.systemProcessors = [this] { return system; };
    h.yield = [] {};
    return h;
  }
};

// Leaf 1 EDX feature bits, then ECX bits, then the family field in EAX bits 8..11.
constexpr uint32_t kCmov = 1u << 15, kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kHtt = 1u << 28;
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9;
constexpr uint32_t kFamily6 = 6u << 8, kFamilyF = 0xFu << 8;

TEST(CpuVendor, NamesMapToIds) {
  const char* names[] = {"GenuineIntel", "AuthenticAMD", "CyrixInstead", "CentaurHauls", "GenuineTMx86",
                         "Geode by NSC", "UMC UMC UMC ", "SiS SiS SiS ", "NexGenDriven", "RiseRiseRise"};
  // Ids 0..9 follow the table order. Any other name gives 10, including one that differs only in
  // its last character, and so does null.
  for (uint32_t id = 0; id < 10; ++id) EXPECT_EQ(CpuVendorId(names[id]), id) << names[id];
  EXPECT_EQ(CpuVendorId("UMC UMC UMC!"), 10u);
  EXPECT_EQ(CpuVendorId("HygonGenuine"), 10u);
  EXPECT_EQ(CpuVendorId(nullptr), 10u);
  // Registers are passed in EBX, ECX, EDX order, which is why "ntel" comes before "ineI".
  EXPECT_EQ(CpuVendorIdFromRegisters(Word("Genu"), Word("ntel"), Word("ineI")), 0u);

  FakeCpu cpu;
  cpu.Vendor("AuthenticAMD", 1);
  char text[16];
  // Returns 1, with the twelve characters followed by four zero bytes.
  ASSERT_EQ(CpuidVendorString(text, cpu.Hooks()), 1);
  EXPECT_EQ(std::string(text, 12), "AuthenticAMD");
  EXPECT_EQ(Word(text + 12), 0u);
  EXPECT_EQ(CpuVendorIdGuarded(cpu.Hooks()), 1u);
  // When leaf 0 faults, the guarded lookup yields the unknown id 10 instead of failing.
  cpu.failing.insert(0);
  EXPECT_EQ(CpuVendorIdGuarded(cpu.Hooks()), 10u);
}

TEST(CpuVendor, LeafOneAndExtendedFeatures) {
  FakeCpu cpu;
  // A highest leaf of 0 puts leaf 1 out of range, so the call returns 0 and zeroes all four
  // outputs even though the table holds leaf 1.
  cpu.Vendor("GenuineIntel", 0);
  cpu.Leaf(1, {1, 2, 3, 4});
  uint32_t a = 9, b = 9, c = 9, d = 9;
  EXPECT_EQ(CpuidLeaf1(&a, &b, &c, &d, cpu.Hooks()), 0);
  EXPECT_EQ(a + b + c + d, 0u);
  cpu.Vendor("GenuineIntel", 1);
  EXPECT_EQ(CpuidLeaf1(&a, &b, &c, &d, cpu.Hooks()), 1);
  EXPECT_EQ(d, 4u);

  uint32_t edx = 9;
  // The highest extended leaf 0x80000000 does not reach 0x80000001, so the call returns 0 and
  // zeroes edx.
  cpu.Leaf(0x80000000u, {0x80000000u, 0, 0, 0});
  cpu.Leaf(0x80000001u, {0, 0, 0, 0xABCD});
  EXPECT_EQ(CpuidExtendedFeatures(&edx, cpu.Hooks()), 0);
  EXPECT_EQ(edx, 0u);
  cpu.Leaf(0x80000000u, {0x80000001u, 0, 0, 0});
  EXPECT_EQ(ExtendedFeatureEdx(&edx, cpu.Hooks()), 1);
  EXPECT_EQ(edx, 0xABCDu);
}

// eax, ecx and edx are the leaf-1 registers; expected is the CpuClass result.
struct ClassCase {
  const char* vendor;
  uint32_t eax, ecx, edx;
  int64_t ext;  // -1: no extended leaf
  uint32_t expected;
};

TEST(CpuClass, FromCpuid) {
  // Family matters for the same features: the SSE2 set gives 9 on family 6 but 8 on family F, and
  // adding SSE3 gives 11 against 10. The second table group needs MMX, since CMOV alone gives 0,
  // while extended EDX bit 31 lifts 3 to 4 and bits 31 and 30 together give 13. The third group
  // needs CMOV with MMX.
  const ClassCase cases[] = {
      {"GenuineIntel", kFamily6, 0, 0, -1, 0},
      {"GenuineIntel", kFamily6, 0, kMmx, -1, 2},
      {"GenuineIntel", kFamily6, 0, kCmov, -1, 1},
      {"GenuineIntel", kFamily6, 0, kCmov | kMmx, -1, 5},
      {"GenuineIntel", kFamily6, 0, kCmov | kMmx | kSse, -1, 7},
      {"GenuineIntel", kFamily6, 0, kCmov | kMmx | kSse | kSse2, -1, 9},
      {"GenuineIntel", kFamily6, kSse3, kCmov | kMmx | kSse | kSse2, -1, 11},
      {"GenuineIntel", kFamilyF, 0, kCmov | kMmx | kSse | kSse2, -1, 8},
      {"GenuineIntel", kFamilyF, kSse3, kCmov | kMmx | kSse | kSse2, -1, 10},
      {"GenuineIntel", kFamily6, kSse3 | kSsse3, kCmov | kMmx | kSse | kSse2, -1, 16},
      {"AuthenticAMD", 0, 0, kCmov | kMmx, 0, 3},
      {"AuthenticAMD", 0, 0, kCmov | kMmx, int64_t{1u << 31}, 4},
      {"AuthenticAMD", 0, 0, kCmov | kMmx, int64_t{3u << 30}, 13},
      {"AuthenticAMD", 0, 0, kCmov, int64_t{3u << 30}, 0},
      {"AuthenticAMD", 0, 0, kMmx, int64_t{1u << 31}, 4},
      {"AuthenticAMD", 0, 0, kMmx, 0, 3},
      {"AuthenticAMD", 0, 0, kCmov | kMmx | kSse2, -1, 14},
      {"AuthenticAMD", 0, 0, kCmov | kMmx, -1, 3},
      {"AuthenticAMD", 0, 0, kMmx, -1, 3},
      {"AuthenticAMD", 0, 0, kCmov, -1, 0},
      {"CyrixInstead", 0, 0, kCmov | kMmx, -1, 6},
      {"CyrixInstead", 0, 0, kCmov | kMmx | kSse, -1, 7},
      {"CyrixInstead", 0, 0, kCmov | kMmx | kSse2, -1, 8},
      {"CyrixInstead", 0, 0, kMmx, -1, 0},
  };
  for (const ClassCase& c : cases) {
    FakeCpu cpu;
    cpu.Vendor(c.vendor, 1);
    cpu.Leaf(1, {c.eax, 0, c.ecx, c.edx});
    // With ext -1 the extended leaves stay unset, so 0x80000000 reads zeros and no extended leaf
    // is in range.
    if (c.ext >= 0) {
      cpu.Leaf(0x80000000u, {0x80000001u, 0, 0, 0});
      cpu.Leaf(0x80000001u, {0, 0, 0, static_cast<uint32_t>(c.ext)});
    }
    EXPECT_EQ(CpuClass(cpu.Hooks()), c.expected) << c.vendor << " edx " << std::hex << c.edx << " ext " << c.ext;
  }
}

// A highest leaf of 0 hides leaf 1, so each class here comes from the probe outcomes alone.
TEST(CpuClass, FromProbesWithoutLeafOne) {
  using P = CpuProbe;
  struct Case {
    const char* vendor;
    std::set<CpuProbe> probes;
    uint32_t expected;
  };
  const std::set<CpuProbe> all = {P::CmovFpu, P::Emms, P::PminubMmx, P::Xorps, P::Xorpd, P::PabsbXmm, P::Femms, P::Pi2fw};
  const Case cases[] = {
      {"GenuineIntel", {}, 0},
      {"GenuineIntel", {P::Emms}, 2},
      {"GenuineIntel", {P::CmovFpu}, 1},
      {"GenuineIntel", {P::CmovFpu, P::Emms}, 5},
      {"GenuineIntel", {P::CmovFpu, P::Emms, P::PminubMmx, P::Xorps}, 7},
      {"GenuineIntel", {P::CmovFpu, P::Emms, P::PminubMmx, P::Xorps, P::Xorpd}, 8},
      {"GenuineIntel", all, 16},
      {"CentaurHauls", all, 16},
      {"AuthenticAMD", {}, 0},
      {"AuthenticAMD", {P::Emms}, 3},
      {"AuthenticAMD", {P::Emms, P::Femms}, 4},
      {"AuthenticAMD", {P::Emms, P::Femms, P::CmovFpu, P::PminubMmx}, 4},
      {"AuthenticAMD", {P::Emms, P::Femms, P::CmovFpu, P::PminubMmx, P::Pi2fw}, 13},
      {"AuthenticAMD", all, 14},
      {"CyrixInstead", {P::Emms}, 0},
      {"CyrixInstead", {P::CmovFpu, P::Emms}, 6},
      {"CyrixInstead", {P::CmovFpu, P::Emms, P::PminubMmx}, 7},
      {"CyrixInstead", all, 8},
  };
  for (const Case& c : cases) {
    FakeCpu cpu;
    cpu.Vendor(c.vendor, 0);
    cpu.probes = c.probes;
    EXPECT_EQ(CpuClass(cpu.Hooks()), c.expected) << c.vendor << " " << c.probes.size();
  }
  // An unknown vendor takes the probe chain even with leaf 1 present.
  FakeCpu unknown;
  unknown.Vendor("SomethingNew", 1);
  unknown.Leaf(1, {kFamily6, 0, kSse3 | kSsse3, kCmov | kMmx | kSse | kSse2});
  unknown.probes = {P::CmovFpu, P::Emms};
  EXPECT_EQ(CpuClass(unknown.Hooks()), 5u);
  // Leaf 0 faults, so not even the vendor is known and the class is 0.
  FakeCpu silent;
  silent.failing.insert(0);
  EXPECT_EQ(CpuClass(silent.Hooks()), 0u);
}

TEST(CpuClass, ApicIdAndAliasingMask) {
  // The top byte of EBX is used only when the HTT bit is set in EDX; otherwise the result is all
  // ones.
  EXPECT_EQ(InitialApicId(0x05000000u, kHtt), 5u);
  EXPECT_EQ(InitialApicId(0x05000000u, 0), 0xFFFFFFFFu);
  struct Case {
    uint32_t eax, ecx, expected;
  };
  const uint32_t sse2 = kCmov | kMmx | kSse | kSse2;
  // EAX carries the family and the model (bits 4..7). Family F with model 1 or 2 gives 0xFFC0 and
  // model 3 gives 0x3FFFC0, while family 6, or family F with SSSE3, gives all ones.
  for (const Case& c : {Case{kFamilyF | (1u << 4), 0, 0xFFC0u}, Case{kFamilyF | (3u << 4), 0, 0x3FFFC0u},
                        Case{kFamilyF | (2u << 4), kSse3, 0xFFC0u}, Case{kFamily6, 0, 0xFFFFFFFFu},
                        Case{kFamilyF, kSsse3, 0xFFFFFFFFu}}) {
    FakeCpu cpu;
    cpu.Vendor("GenuineIntel", 1);
    cpu.Leaf(1, {c.eax, 0, c.ecx, sse2});
    EXPECT_EQ(AddressAliasingMask(cpu.Hooks()), c.expected) << std::hex << c.eax;
  }
}

// A processor of the leaf-2 era: L1 data 8 KB, a 12K-micro-op trace cache
// and a sectored 256 KB second level, plus TLB descriptors.
FakeCpu Leaf2Cpu() {
  FakeCpu cpu;
  cpu.Vendor("GenuineIntel", 2);
  cpu.Leaf(1, {kFamilyF, 0, 0, kCmov | kMmx | kSse | kSse2});
  // EAX's low byte is the number of leaf-2 rounds, here one; the other bytes are descriptors.
  cpu.Leaf(2, {0x665B5001u, 0, 0x80000040u, 0x007A7000u});
  return cpu;
}

TEST(CpuCaches, IntelDescriptorsDecodeAndSort) {
  FakeCpu cpu = Leaf2Cpu();
  // Only cache descriptors are counted, so the TLB ones leave three.
  EXPECT_EQ(CountCaches(cpu.Hooks()), 3u);
  CacheRecord records[5];
  ASSERT_EQ(GetCacheRecords(records, 5, cpu.Hooks()), 3u);
  EXPECT_EQ(records[0].kind, kCacheData);
  EXPECT_EQ(records[0].size, 8u * 1024);
  EXPECT_EQ(records[0].ways, 4);
  EXPECT_EQ(records[0].lineSize, 64u);
  EXPECT_EQ(records[1].kind, kCacheTrace);
  EXPECT_EQ(records[1].size, 12u * 1024);
  // The trace cache record carries no line size.
  EXPECT_EQ(records[1].lineSize, 0u);
  EXPECT_EQ(records[2].kind, kCacheUnified);
  EXPECT_EQ(records[2].level, 2);
  EXPECT_EQ(records[2].size, 256u * 1024);
  EXPECT_EQ(records[2].sectorSize, 128u);
  EXPECT_EQ(records[2].attr1, 0);
  EXPECT_EQ(records[2].attr2, 1);
  EXPECT_EQ(records[3].size, 0u);  // cleared
  CacheRecord two[2];
  // A capacity of 2 truncates the result to the first two records.
  EXPECT_EQ(GetCacheRecords(two, 2, cpu.Hooks()), 2u);
  EXPECT_EQ(GetCacheRecords(nullptr, 2, cpu.Hooks()), 0u);
  // A leaf-2 count outside 1 to 254 gives no descriptors.
  cpu.Leaf(2, {0x665B5000u, 0, 0, 0x007A7000u});
  EXPECT_EQ(CountCaches(cpu.Hooks()), 0u);
}

FakeCpu Leaf4Cpu() {
  FakeCpu cpu;
  // A highest leaf of 0xB makes leaf 4 reachable.
  cpu.Vendor("GenuineIntel", 0xB);
  cpu.Leaf(1, {kFamily6, 0, kSse3 | kSsse3, kCmov | kMmx | kSse | kSse2});
  // EBX: ways - 1 in bits 22..31, partitions - 1 in 12..21, line - 1 in 0..11.
  auto ebx = [](uint32_t ways, uint32_t line) { return ((ways - 1) << 22) | (line - 1); };
  // EAX holds the type in bits 0..4 and the level in bits 5..7, so 0x21 is a level-1 data cache.
  // ECX is sets minus one, giving 8 ways x 64-byte lines x 64 sets = 32768 bytes.
  cpu.Leaf(4, {0x21, ebx(8, 64), 63, 0}, 0);        // L1 data 32 KB
  cpu.Leaf(4, {0x22, ebx(8, 64), 63, 0}, 1);        // L1 instruction 32 KB
  cpu.Leaf(4, {0x25, ebx(1, 64), 0, 0}, 2);         // type 5: skipped
  // 4 ways x 64 bytes x 1024 sets = 262144 bytes.
  cpu.Leaf(4, {0x43, ebx(4, 64), 1023, 0}, 3);      // L2 256 KB
  cpu.Leaf(4, {0x63, ebx(16, 64), 8191, 0}, 4);     // L3 8 MB
  // A type of zero ends the subleaf walk.
  cpu.Leaf(4, {0, 0, 0, 0}, 5);
  return cpu;
}

TEST(CpuCaches, IntelLeafFourDecodes) {
  FakeCpu cpu = Leaf4Cpu();
  // Four records, because subleaf 2's type 5 is skipped.
  EXPECT_EQ(CountCaches(cpu.Hooks()), 4u);
  CacheRecord records[8];
  ASSERT_EQ(GetCacheRecords(records, 8, cpu.Hooks()), 4u);
  EXPECT_EQ(records[0].kind, kCacheData);
  EXPECT_EQ(records[0].size, 32u * 1024);
  EXPECT_EQ(records[1].kind, kCacheInstruction);
  EXPECT_EQ(records[2].level, 2);
  EXPECT_EQ(records[2].size, 256u * 1024);
  EXPECT_EQ(records[3].level, 3);
  EXPECT_EQ(records[3].size, 8u * 1024 * 1024);
  EXPECT_EQ(records[3].ways, 16);
  // A processor that never ends its subleaves stops at the bound.
  for (uint32_t sub = 0; sub < 200; ++sub) cpu.Leaf(4, {0x21, 0, 0, 0}, sub);
  EXPECT_EQ(CountCaches(cpu.Hooks()), kMaxCpuidSubleaves);
}

TEST(CpuCaches, AmdAndCyrix) {
  FakeCpu amd;
  amd.Vendor("AuthenticAMD", 1);
  // The highest extended leaf 0x80000006 puts both cache leaves in range.
  amd.Leaf(0x80000000u, {0x80000006u, 0, 0, 0});
  // ECX of 0x80000005 describes the first-level data cache and EDX the instruction cache; ECX of
  // 0x80000006 describes the second level.
  amd.Leaf(0x80000005u, {0, 0, 0x20080140u, 0x40020140u});
  amd.Leaf(0x80000006u, {0, 0, 0x02006140u, 0});
  EXPECT_EQ(CountCaches(amd.Hooks()), 3u);
  CacheRecord records[4];
  ASSERT_EQ(GetCacheRecords(records, 4, amd.Hooks()), 3u);
  EXPECT_EQ(records[0].kind, kCacheData);
  EXPECT_EQ(records[0].size, 32u * 1024);
  EXPECT_EQ(records[0].ways, 8);
  EXPECT_EQ(records[0].attr1, 1);
  EXPECT_EQ(records[0].attr3, 1);
  EXPECT_EQ(records[1].kind, kCacheInstruction);
  EXPECT_EQ(records[1].size, 64u * 1024);
  EXPECT_EQ(records[1].ways, 2);
  EXPECT_EQ(records[2].kind, kCacheUnified);
  EXPECT_EQ(records[2].size, 512u * 1024);
  EXPECT_EQ(records[2].ways, 8);  // code 6
  EXPECT_EQ(records[2].lineSize, 64u);
  // A register without a size field is counted out but still recorded.
  amd.Leaf(0x80000006u, {0, 0, 0x00006140u, 0});
  EXPECT_EQ(CountCaches(amd.Hooks()), 2u);
  EXPECT_EQ(GetCacheRecords(records, 4, amd.Hooks()), 2u);

  FakeCpu cyrix;
  cyrix.Vendor("CyrixInstead", 1);
  cyrix.Leaf(1, {0, 0, 0, kMmx});
  // With no cache leaves set, this vendor still yields one unified record.
  ASSERT_EQ(GetCacheRecords(records, 4, cyrix.Hooks()), 1u);
  EXPECT_EQ(records[0].size, 64u * 1024);
  EXPECT_EQ(records[0].lineSize, 32u);
  EXPECT_EQ(records[0].kind, kCacheUnified);
  FakeCpu other;
  other.Vendor("RiseRiseRise", 1);
  // A vendor with no cache path yields no caches.
  EXPECT_EQ(CountCaches(other.Hooks()), 0u);
}

TEST(CpuCaches, SortPutsEmptyRecordsLast) {
  CacheRecord r[5] = {};
  r[0] = CacheRecord{kCacheUnified, 3, 16, 0, 1, 0, 8u << 20, 64, 0};
  r[1] = CacheRecord{};
  r[2] = CacheRecord{kCacheInstruction, 1, 8, 0, 1, 0, 32768, 64, 0};
  r[3] = CacheRecord{kCacheData, 1, 8, 0, 1, 0, 32768, 64, 0};
  r[4] = CacheRecord{kCacheUnified, 1, 8, 0, 1, 0, 65536, 64, 0};
  // The sort puts level 1 first, ordered data, unified, instruction, then the level-3 record, with
  // the empty record last. It returns the number of non-empty records.
  EXPECT_EQ(SortCacheRecords(r, 5), 4u);
  EXPECT_EQ(r[0].kind, kCacheData);
  EXPECT_EQ(r[1].kind, kCacheUnified);
  EXPECT_EQ(r[1].level, 1);
  EXPECT_EQ(r[2].kind, kCacheInstruction);
  EXPECT_EQ(r[3].level, 3);
  EXPECT_EQ(r[4].size, 0u);
  EXPECT_EQ(SortCacheRecords(nullptr, 5), 0u);
}

// A processor with every kind of leaf the dump walks.
FakeCpu DumpCpu() {
  // Starts from Leaf4Cpu's leaf-4 subleaves and raises the highest leaf to 0xD so that leaves 11
  // and 13 are walked.
  FakeCpu cpu = Leaf4Cpu();
  cpu.Vendor("GenuineIntel", 0xD);
  cpu.Leaf(1, {kFamily6, 0, kSse3 | kSsse3, kCmov | kMmx | kSse | kSse2 | (1u << 18)});
  // A round count of 3 in EAX's low byte makes the dump query leaf 2 three times.
  cpu.Leaf(2, {0x00000003u, 0, 0, 0});
  cpu.Leaf(11, {1, 2, 0x100, 0}, 0);
  cpu.Leaf(11, {4, 8, 0x201, 0}, 1);
  // The level type in ECX bits 8..15 is zero here, which ends leaf 11 after two subleaves.
  cpu.Leaf(11, {0, 0, 2, 0}, 2);
  cpu.Leaf(13, {7, 0, 0, 0}, 0);
  cpu.Leaf(13, {1, 0, 0, 0}, 1);
  cpu.Leaf(13, {256, 576, 1, 0}, 2);
  cpu.Leaf(13, {64, 960, 0, 0}, 3);
  cpu.Leaf(0x80000000u, {0x80000004u, 0, 0, 0});
  // The brand starts with two spaces, which the brand readers drop. The zero leaf 0x80000004 adds
  // nothing.
  cpu.Leaf(0x80000002u, {Word("  Fa"), Word("ke P"), Word("roce"), Word("ssor")});
  cpu.Leaf(0x80000003u, {Word(" at "), Word("3 GH"), Word("z\0\0\0"), 0});
  cpu.Leaf(0x80000004u, {0, 0, 0, 0});
  return cpu;
}

TEST(CpuDump, WalksEveryLeafInOrder) {
  FakeCpu cpu = DumpCpu();
  const uint32_t count = CountCpuidRecords(cpu.Hooks());
  // 0, 1, 2 x3, 3, 4 x5, 5..10, 11 x2, 12, 13 x3, 0x80000000..0x80000004.
  EXPECT_EQ(count, 1u + 1 + 3 + 1 + 5 + 6 + 2 + 1 + 3 + 5);
  // Three spare records show that only count entries are written; the rest stay value-initialised
  // with valid 0.
  std::vector<CpuidRecord> records(count + 3);
  ASSERT_EQ(DumpCpuid(records.data(), count + 3, cpu.Hooks()), count);
  EXPECT_EQ(records[count].valid, 0u);
  EXPECT_EQ(records[0].leaf, 0u);
  EXPECT_EQ(records[2].leaf, 2u);
  EXPECT_EQ(records[4].leaf, 2u);
  EXPECT_EQ(records[5].leaf, 3u);
  EXPECT_EQ(records[10].leaf, 4u);
  EXPECT_EQ(records[10].subleaf, 4u);  // subleaf 2 (type 5) is dumped too
  // 1+1+3+1+5+6+2+1 = 20 records come before leaf 13.
  EXPECT_EQ(FindCpuidRecord(records.data(), count, 0, 13), 20u);
  EXPECT_EQ(records[22].subleaf, 2u);
  EXPECT_EQ(records[count - 1].leaf, 0x80000004u);
  EXPECT_EQ(records[0].valid, 1u);
  EXPECT_EQ(records[0].reserved, 0u);

  CpuidRecord one[3];
  // With a capacity of 1, only the leaf-0 record is written.
  EXPECT_EQ(DumpCpuid(one, 1, cpu.Hooks()), 1u);
  EXPECT_EQ(one[0].leaf, 0u);
  EXPECT_EQ(DumpCpuid(nullptr, 4, cpu.Hooks()), 0u);
  cpu.failing.insert(0);
  // When leaf 0 faults, nothing is dumped at all.
  EXPECT_EQ(DumpCpuid(one, 3, cpu.Hooks()), 0u);
}

TEST(CpuDump, FailedQueriesLeaveNoHoleAndWalksAreBounded) {
  FakeCpu cpu = DumpCpu();
  // A failed leaf is dropped instead of stored as invalid, so leaf 4 moves up to index 5 and every
  // record stays valid.
  cpu.failing.insert(3);
  const uint32_t count = CountCpuidRecords(cpu.Hooks());
  std::vector<CpuidRecord> records(count);
  ASSERT_EQ(DumpCpuid(records.data(), count, cpu.Hooks()), count);
  EXPECT_EQ(records[5].leaf, 4u);
  for (const CpuidRecord& r : records) EXPECT_EQ(r.valid, 1u);

  FakeCpu endless = DumpCpu();
  // Every leaf-13 subleaf answers non-zero and the extended maximum is all ones, so both walks
  // stop only at their bounds.
  for (uint32_t sub = 0; sub < 300; ++sub) endless.Leaf(13, {1, 1, 1, 0}, sub);
  endless.Leaf(0x80000000u, {0xFFFFFFFFu, 0, 0, 0});
  const uint32_t bounded = CountCpuidRecords(endless.Hooks());
  // Leaf 13 contributes kMaxCpuidSubleaves records, and the extended range contributes its base
  // leaf plus kMaxExtendedLeaves.
  EXPECT_EQ(bounded, 1u + 1 + 3 + 1 + 5 + 6 + 2 + 1 + kMaxCpuidSubleaves + 1 + kMaxExtendedLeaves);
}

TEST(CpuDump, ReadersFindVendorLeafAndBrand) {
  FakeCpu cpu = DumpCpu();
  std::vector<CpuidRecord> records(64);
  const uint32_t count = DumpCpuid(records.data(), 64, cpu.Hooks());
  EXPECT_EQ(CpuVendorIdFromDump(records.data(), count), 0u);
  EXPECT_EQ(MaxLeafFromDump(records.data(), count), 0xDu);
  EXPECT_EQ(FindCpuidRecord(records.data(), count, 0, 0x12345u), kNoCpuidRecord);
  EXPECT_EQ(FindCpuidRecord(nullptr, count, 0, 0), kNoCpuidRecord);
  char brand[49];
  // "Fake Processor" is 14 characters from 0x80000002 once the leading spaces go, and " at 3 GHz"
  // adds 9, for 23. The buffer holds 48 brand bytes plus a terminator.
  EXPECT_EQ(BrandStringLength(records.data(), count), 23u);
  EXPECT_EQ(CopyBrandString(brand, records.data(), count), 23u);
  EXPECT_STREQ(brand, "Fake Processor at 3 GHz");

  // Without the later leaves the brand is what came before them; without
  // any it is empty.
  const uint32_t last = FindCpuidRecord(records.data(), count, 0, 0x80000002u);
  EXPECT_EQ(CopyBrandString(brand, records.data(), last + 1), 14u);
  EXPECT_STREQ(brand, "Fake Processor");
  EXPECT_EQ(CopyBrandString(brand, records.data(), last), 0u);
  EXPECT_STREQ(brand, "");
  // A null dump gives the unknown vendor 10, and an empty one gives a highest leaf of 0.
  EXPECT_EQ(CpuVendorIdFromDump(nullptr, 0), 10u);
  EXPECT_EQ(MaxLeafFromDump(records.data(), 0), 0u);
}

TEST(CpuDump, CacheTwinsReadTheDump) {
  // For each processor, the dump readers must match the live queries in count, size and kind.
  for (FakeCpu cpu : {Leaf2Cpu(), Leaf4Cpu(), DumpCpu()}) {
    const uint32_t count = CountCpuidRecords(cpu.Hooks());
    std::vector<CpuidRecord> dump(count);
    DumpCpuid(dump.data(), count, cpu.Hooks());
    cpu.queried.clear();
    EXPECT_EQ(CountCachesFromDump(dump.data(), count), CountCaches(cpu.Hooks()));
    CacheRecord direct[8], fromDump[8];
    const uint32_t n = GetCacheRecords(direct, 8, cpu.Hooks());
    ASSERT_EQ(GetCacheRecordsFromDump(dump.data(), count, fromDump, 8), n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(fromDump[i].size, direct[i].size);
      EXPECT_EQ(fromDump[i].kind, direct[i].kind);
    }
  }
  FakeCpu leaf2 = Leaf2Cpu();
  std::vector<CpuidRecord> dump(16);
  const uint32_t count = DumpCpuid(dump.data(), 16, leaf2.Hooks());
  EXPECT_EQ(CountCachesLeaf2FromDump(dump.data(), count), 3u);
  // The leaf-2 processor's highest leaf is 2, so the leaf-4 reader finds nothing.
  EXPECT_EQ(CountCachesLeaf4FromDump(dump.data(), count), 0u);
  CacheRecord records[4];
  EXPECT_EQ(GetCacheRecordsLeaf2FromDump(dump.data(), count, records, 4), 3u);
  FakeCpu leaf4 = Leaf4Cpu();
  // Reuses the same buffer; only count4 records are read back.
  const uint32_t count4 = DumpCpuid(dump.data(), 16, leaf4.Hooks());
  EXPECT_EQ(CountCachesLeaf4FromDump(dump.data(), count4), 4u);
  EXPECT_EQ(GetCacheRecordsLeaf4FromDump(dump.data(), count4, records, 4), 4u);
}

// Allocates with malloc, so every dump it backs is released with std::free.
void* AllocateRecords(size_t bytes) { return std::malloc(bytes); }

TEST(CpuPinned, NarrowAffinityGetsZeroAndIsLeftAlone) {
  FakeCpu cpu = Leaf2Cpu();
  // The affinity is narrower than the system's processors, so every pinned call returns 0 without
  // calling setAffinity.
  cpu.current = {1, 2};
  // A non-null sentinel shows that the output pointer is reset to null.
  CpuidRecord* records = reinterpret_cast<CpuidRecord*>(1);
  EXPECT_EQ(DumpCpuidOnFirstProcessor(&records, AllocateRecords, cpu.Hooks()), 0u);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(CountCachesOnFirstProcessor(cpu.Hooks()), 0u);
  CacheRecord caches[4];
  EXPECT_EQ(GetCacheRecordsOnFirstProcessor(caches, cpu.Hooks()), 0u);
  uint32_t logical = 0, physical = 0;
  cpu.Leaf(1, {kFamilyF, 0x00020000u, 0, kCmov | kMmx | kHtt});
  EXPECT_EQ(LogicalProcessorStatus(&logical, &physical, cpu.Hooks()), 4u);
  EXPECT_EQ(cpu.setCalls, 0);
  EXPECT_EQ(cpu.current, (CpuMask{1, 2}));
}

TEST(CpuPinned, WorkRunsOnTheFirstProcessorThatAcceptsAndAffinityIsRestored) {
  FakeCpu cpu = Leaf2Cpu();
  // Processor 0 refuses the pin, so the work lands on processor 1.
  cpu.refusesPinning = {0};
  CpuMask during;
  CpuIdentityHooks hooks = cpu.Hooks();
  auto query = hooks.probes.cpuid;
  // The wrapper records the affinity in force at the moment of each query.
  hooks.probes.cpuid = [&](uint32_t leaf, uint32_t sub, uint32_t regs[4]) {
    during = cpu.current;
    return query(leaf, sub, regs);
  };
  CpuidRecord* records = nullptr;
  const uint32_t n = DumpCpuidOnFirstProcessor(&records, AllocateRecords, hooks);
  EXPECT_EQ(during, (CpuMask{1}));
  EXPECT_EQ(cpu.current, (CpuMask{0, 1, 2, 3}));
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(n, CountCpuidRecords(hooks));
  EXPECT_EQ(records[0].leaf, 0u);
  std::free(records);
  EXPECT_EQ(CountCachesOnFirstProcessor(hooks), 3u);
  CacheRecord caches[3];
  EXPECT_EQ(GetCacheRecordsOnFirstProcessor(caches, hooks), 3u);
  // A null output pointer, a null allocator and an allocator that returns null each give 0.
  EXPECT_EQ(DumpCpuidOnFirstProcessor(nullptr, AllocateRecords, hooks), 0u);
  EXPECT_EQ(DumpCpuidOnFirstProcessor(&records, nullptr, hooks), 0u);
  EXPECT_EQ(DumpCpuidOnFirstProcessor(&records, [](size_t) -> void* { return nullptr; }, hooks), 0u);
  // No processor accepts: the work is skipped, the affinity still restored.
  cpu.refusesPinning = {0, 1, 2, 3};
  EXPECT_EQ(CountCachesOnFirstProcessor(hooks), 0u);
  EXPECT_EQ(cpu.current, (CpuMask{0, 1, 2, 3}));
}

TEST(CpuPinned, LogicalProcessorStatusReadsEachProcessorsApicId) {
  FakeCpu cpu;
  cpu.Vendor("GenuineIntel", 1);
  // EBX bits 16..23 give the logical count per package, here 2.
  cpu.Leaf(1, {kFamilyF, 0x00020000u, 0, kCmov | kMmx | kHtt});  // two logical per package
  // Ids 0..3 pair up as (0,1) and (2,3), giving status 1 with two logical and two physical
  // processors, and the affinity is restored afterwards.
  cpu.apicIdOf = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  uint32_t logical = 0, physical = 0;
  EXPECT_EQ(LogicalProcessorStatus(&logical, &physical, cpu.Hooks()), 1u);
  EXPECT_EQ(logical, 2u);
  EXPECT_EQ(physical, 2u);
  EXPECT_EQ(cpu.current, (CpuMask{0, 1, 2, 3}));

  // With only even ids, no package shows a second logical processor: status 3.
  cpu.apicIdOf = {{0, 0}, {1, 2}, {2, 4}, {3, 6}};  // no second logical processor
  EXPECT_EQ(LogicalProcessorStatus(&logical, &physical, cpu.Hooks()), 3u);
  EXPECT_EQ(physical, 2u);

  // Eight logical processors is more than the four present, so the result falls back to 1 logical
  // and 4 physical.
  cpu.Leaf(1, {kFamilyF, 0x00080000u, 0, kCmov | kMmx | kHtt});  // eight, more than the processors
  EXPECT_EQ(LogicalProcessorStatus(&logical, &physical, cpu.Hooks()), 3u);
  EXPECT_EQ(logical, 1u);
  EXPECT_EQ(physical, 4u);

  cpu.Leaf(1, {kFamilyF, 0x00010000u, 0, kCmov | kMmx | kHtt});
  EXPECT_EQ(LogicalProcessorStatus(&logical, &physical, cpu.Hooks()), 2u);

  // With HTT clear the status is 0, with 1 logical processor and every processor counted as
  // physical.
  cpu.Leaf(1, {kFamilyF, 0x00020000u, 0, kCmov | kMmx});
  EXPECT_EQ(LogicalProcessorStatus(&logical, &physical, cpu.Hooks()), 0u);
  EXPECT_EQ(logical, 1u);
  EXPECT_EQ(physical, 4u);
}

// Runs the default overloads on the real processor, so the checks compare results with each other
// and not with fixed values.
TEST(CpuNative, RecordsOfThisMachineAgree) {
  EXPECT_EQ(CpuidSupported(), 1);
  const uint32_t count = CountCpuidRecords();
  ASSERT_GT(count, 0u);
  std::vector<CpuidRecord> records(count);
  ASSERT_EQ(DumpCpuid(records.data(), count), count);
  EXPECT_EQ(CpuVendorIdFromDump(records.data(), count), CpuVendorIdGuarded());
  char brand[49];
  EXPECT_EQ(CopyBrandString(brand, records.data(), count), BrandStringLength(records.data(), count));
  EXPECT_NE(brand[0], ' ');
  EXPECT_LE(CpuClass(), 16u);
  EXPECT_EQ(CountCachesFromDump(records.data(), count), CountCaches());

  CpuMask before, after;
  ASSERT_TRUE(GetThreadAffinity(before));
  CpuidRecord* pinned = nullptr;
  const uint32_t n = DumpCpuidOnFirstProcessor(&pinned, AllocateRecords);
  ASSERT_TRUE(GetThreadAffinity(after));
  EXPECT_EQ(before, after);
  // The pinned dump runs only when the thread may use every processor; either way the affinity
  // must read the same before and after.
  if (before == SystemProcessors()) {
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(n, count);
  } else {
    EXPECT_EQ(n, 0u);
  }
  std::free(pinned);
}

}  // namespace
