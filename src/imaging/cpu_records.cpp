/*
 * Reads processor identity through CPUID, either live through caller-supplied hooks or replayed
 * from an array of dumped records, and derives a vendor id, a processor class, cache records and a
 * brand string from it. CCpuidSource hides which of the two answers, so the class and cache logic
 * runs unchanged on both. CCacheSink and CDumpSink either fill a caller's array or only count, so
 * a caller counts first, allocates, then fills. The pinning helpers move the thread to one
 * processor for a walk and restore its affinity afterwards.
 */
#include "imaging/cpu_records.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kExtendedBase = 0x80000000u;

bool Bit(uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }

// Where CPUID answers come from: the processor (through the hooks) or a
// dump. Leaves 2 and 4 are asked for by occurrence: the subleaf argument
// counts the executions (leaf 2) or subleaves (leaf 4) of one walk, which a
// dump holds in record order.
class CCpuidSource {
public:
  virtual ~CCpuidSource() = default;
  // Fills regs as eax, ebx, ecx, edx; both implementations zero them first, so callers may read
  // them even after a false return.
  virtual bool Query(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) = 0;
  virtual bool Probe(CpuProbe probe) = 0;
};

class CHookSource : public CCpuidSource {
public:
  explicit CHookSource(const CpuIdentityHooks& hooks) : m_hooks(hooks) {}
  bool Query(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    // Leaf 2 always goes to the processor with subleaf 0, since each repetition is the same
    // request; zeroing again after a failure drops anything the hook wrote before failing.
    if (!m_hooks.probes.cpuid || !m_hooks.probes.cpuid(leaf, leaf == 2 ? 0 : subleaf, regs)) {
      regs[0] = regs[1] = regs[2] = regs[3] = 0;
      return false;
    }
    return true;
  }
  bool Probe(CpuProbe probe) override { return m_hooks.probes.probe && m_hooks.probes.probe(probe); }

private:
  const CpuIdentityHooks& m_hooks;
};

class CDumpSource : public CCpuidSource {
public:
  // Null records act as an empty dump, so every query fails.
  CDumpSource(const CpuidRecord* records, uint32_t count) : m_records(records), m_count(records ? count : 0) {}
  bool Query(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    const bool byOccurrence = leaf == 2 || leaf == 4;
    uint32_t seen = 0;
    for (uint32_t i = FindCpuidRecord(m_records, m_count, 0, leaf); i != kNoCpuidRecord;
         i = FindCpuidRecord(m_records, m_count, i + 1, leaf)) {
      const CpuidRecord& r = m_records[i];
      // For leaves 2 and 4 the subleaf counts matching records: subleaf 1 of leaf 2 is the second
      // leaf-2 record in the array, whatever subleaf it stores.
      if (byOccurrence ? seen++ == subleaf : r.subleaf == subleaf) {
        regs[0] = r.eax;
        regs[1] = r.ebx;
        regs[2] = r.ecx;
        regs[3] = r.edx;
        return true;
      }
    }
    return false;
  }
  // A dump carries no probe outcomes.
  bool Probe(CpuProbe) override { return false; }

private:
  const CpuidRecord* m_records;
  uint32_t m_count;
};

// Leaf 0's eax, the highest basic leaf, goes to highest (0 on failure), and its other three
// registers name the vendor.
uint32_t VendorOf(CCpuidSource& source, uint32_t* highest) {
  uint32_t r[4];
  if (!source.Query(0, 0, r)) {
    if (highest) *highest = 0;
    return kCpuVendorUnknown;
  }
  if (highest) *highest = r[0];
  return CpuVendorIdFromRegisters(r[1], r[2], r[3]);
}

bool ExtendedEdx(CCpuidSource& source, uint32_t* edx) {
  uint32_t r[4];
  *edx = 0;
  // Leaf 0x80000001 is read only when the highest extended leaf, eax of 0x80000000, reaches it;
  // edx stays 0 otherwise.
  if (!source.Query(kExtendedBase, 0, r) || r[0] < kExtendedBase + 1) return false;
  if (!source.Query(kExtendedBase + 1, 0, r)) return false;
  *edx = r[3];
  return true;
}

// ---- processor class ----------------------------------------------------------

uint32_t IntelClassFromCpuid(uint32_t eax, uint32_t ecx, uint32_t edx) {
  // Tests run in order and the first that decides wins: cmov and mmx set but sse2 clear gives 7
  // with sse and 5 without; only with sse2 do ecx bit 9 and the family field matter.
  const bool cmov = Bit(edx, 15), mmx = Bit(edx, 23), sse = Bit(edx, 25), sse2 = Bit(edx, 26);
  if (!cmov) return mmx ? 2 : 0;
  if (!mmx) return 1;
  if (!sse2) return sse ? 7 : 5;
  if (Bit(ecx, 9)) return 16;
  const bool family6 = ((eax >> 8) & 0xF) == 6;
  const bool sse3 = Bit(ecx, 0);
  if (family6) return sse3 ? 11 : 9;
  return sse3 ? 10 : 8;
}

uint32_t IntelClassFromProbes(CCpuidSource& s) {
  // Without leaf 1 a similar ladder is climbed by probe instructions; a source with no probe hook
  // reports every probe as absent, giving 0.
  if (!s.Probe(CpuProbe::CmovFpu)) return s.Probe(CpuProbe::Emms) ? 2 : 0;
  if (!s.Probe(CpuProbe::Emms)) return 1;
  if (!s.Probe(CpuProbe::PminubMmx)) return 5;
  if (!s.Probe(CpuProbe::Xorps) || !s.Probe(CpuProbe::Xorpd)) return 7;
  if (!s.Probe(CpuProbe::PabsbXmm)) return 8;
  return 16;
}

uint32_t AmdClassFromCpuid(CCpuidSource& s, uint32_t edx) {
  const bool cmov = Bit(edx, 15), mmx = Bit(edx, 23);
  uint32_t ext = 0;
  // When extended leaf 0x80000001 answers, its edx bits 31 and 30 refine the result; otherwise
  // only leaf-1 edx bits 15, 23 and 26 are used.
  if (ExtendedEdx(s, &ext)) {
    if (!mmx) return 0;
    const bool now3d = Bit(ext, 31);
    if (cmov) {
      if (!now3d) return 3;
      return Bit(ext, 30) ? 13 : 4;
    }
    return now3d ? 4 : 3;
  }
  if (!cmov) return mmx ? 3 : 0;
  if (!mmx) return 0;
  return Bit(edx, 26) ? 14 : 3;
}

uint32_t AmdClassFromProbes(CCpuidSource& s) {
  if (!s.Probe(CpuProbe::Emms)) return 0;
  if (!s.Probe(CpuProbe::Femms)) return 3;
  if (!s.Probe(CpuProbe::CmovFpu)) return 4;
  if (!s.Probe(CpuProbe::PminubMmx) || !s.Probe(CpuProbe::Pi2fw)) return 4;
  if (!s.Probe(CpuProbe::Xorps) || !s.Probe(CpuProbe::Xorpd)) return 13;
  return 14;
}

uint32_t CyrixClassFromCpuid(uint32_t edx) {
  if (!Bit(edx, 15) || !Bit(edx, 23)) return 0;
  if (Bit(edx, 26)) return 8;
  return Bit(edx, 25) ? 7 : 6;
}

uint32_t CyrixClassFromProbes(CCpuidSource& s) {
  if (!s.Probe(CpuProbe::CmovFpu) || !s.Probe(CpuProbe::Emms)) return 0;
  if (!s.Probe(CpuProbe::PminubMmx)) return 6;
  return s.Probe(CpuProbe::Xorps) && s.Probe(CpuProbe::Xorpd) ? 8 : 7;
}

uint32_t ClassOf(CCpuidSource& s) {
  uint32_t r0[4];
  // No leaf-0 answer gives class 0; a vendor other than the three handled here is always
  // classified by Intel's probe ladder, even when leaf 1 is available.
  if (!s.Query(0, 0, r0)) return 0;
  const uint32_t vendor = CpuVendorIdFromRegisters(r0[1], r0[2], r0[3]);
  uint32_t r1[4] = {0, 0, 0, 0};
  const bool cpuid = r0[0] >= 1 && s.Query(1, 0, r1);
  switch (vendor) {
    case kCpuVendorIntel: return cpuid ? IntelClassFromCpuid(r1[0], r1[2], r1[3]) : IntelClassFromProbes(s);
    case kCpuVendorAmd: return cpuid ? AmdClassFromCpuid(s, r1[3]) : AmdClassFromProbes(s);
    case kCpuVendorCyrix: return cpuid ? CyrixClassFromCpuid(r1[3]) : CyrixClassFromProbes(s);
    default: return IntelClassFromProbes(s);
  }
}

// ---- caches -------------------------------------------------------------------

// Collects cache records up to a capacity (or only counts them when the
// records are null).
class CCacheSink {
public:
  CCacheSink(CacheRecord* records, uint32_t capacity) : m_records(records), m_capacity(capacity) {}
  // With records, additions beyond capacity are dropped and Count stops at capacity; with null
  // records every addition is counted.
  void Add(const CacheRecord& record) {
    if (m_records == nullptr) {
      ++m_count;
    } else if (m_count < m_capacity) {
      m_records[m_count++] = record;
    }
  }
  uint32_t Count() const { return m_count; }

private:
  CacheRecord* m_records;
  uint32_t m_capacity;
  uint32_t m_count = 0;
};

struct Leaf2Descriptor {
  uint8_t code;
  uint8_t kind;
  uint8_t level;
  uint16_t line;
  uint16_t sector;
  uint16_t sizeKb;  // thousands of micro-operations for trace caches
  uint8_t ways;
};

constexpr Leaf2Descriptor kLeaf2Caches[] = {
    {0x06, kCacheInstruction, 1, 32, 0, 8, 4},   {0x08, kCacheInstruction, 1, 32, 0, 16, 4},
    {0x15, kCacheInstruction, 1, 32, 0, 16, 4},  {0x09, kCacheInstruction, 1, 64, 0, 32, 4},
    {0x30, kCacheInstruction, 1, 64, 0, 32, 8},  {0x77, kCacheInstruction, 1, 64, 0, 16, 4},
    {0x0A, kCacheData, 1, 32, 0, 8, 2},          {0x0C, kCacheData, 1, 32, 0, 16, 4},
    {0x10, kCacheData, 1, 32, 0, 16, 4},         {0x0D, kCacheData, 1, 64, 0, 16, 4},
    {0x0E, kCacheData, 1, 64, 0, 24, 6},         {0x2C, kCacheData, 1, 64, 0, 32, 8},
    {0x60, kCacheData, 1, 64, 0, 16, 8},         {0x66, kCacheData, 1, 64, 0, 8, 4},
    {0x67, kCacheData, 1, 64, 0, 16, 4},         {0x68, kCacheData, 1, 64, 0, 32, 4},
    {0x70, kCacheTrace, 1, 0, 0, 12, 8},         {0x71, kCacheTrace, 1, 0, 0, 16, 8},
    {0x72, kCacheTrace, 1, 0, 0, 32, 8},         {0x73, kCacheTrace, 1, 0, 0, 64, 8},
    {0x1A, kCacheUnified, 2, 64, 0, 96, 6},      {0x21, kCacheUnified, 2, 64, 0, 512, 8},
    {0x48, kCacheUnified, 2, 64, 0, 3072, 12},   {0x49, kCacheUnified, 2, 64, 0, 4096, 16},
    {0x4E, kCacheUnified, 2, 64, 0, 6144, 24},   {0x78, kCacheUnified, 2, 64, 0, 1024, 8},
    {0x7D, kCacheUnified, 2, 64, 0, 2048, 8},    {0x7F, kCacheUnified, 2, 64, 0, 512, 2},
    {0x80, kCacheUnified, 2, 64, 0, 512, 8},     {0x86, kCacheUnified, 2, 64, 0, 512, 8},
    {0x87, kCacheUnified, 2, 64, 0, 1024, 8},    {0x39, kCacheUnified, 2, 64, 64, 128, 4},
    {0x3A, kCacheUnified, 2, 64, 64, 192, 6},    {0x3B, kCacheUnified, 2, 64, 64, 128, 2},
    {0x3C, kCacheUnified, 2, 64, 64, 256, 4},    {0x3D, kCacheUnified, 2, 64, 64, 384, 6},
    {0x3E, kCacheUnified, 2, 64, 64, 384, 6},    {0x79, kCacheUnified, 2, 64, 128, 128, 8},
    {0x7A, kCacheUnified, 2, 64, 128, 256, 8},   {0x7B, kCacheUnified, 2, 64, 128, 512, 8},
    {0x7C, kCacheUnified, 2, 64, 128, 1024, 8},  {0x41, kCacheUnified, 2, 32, 0, 128, 4},
    {0x42, kCacheUnified, 2, 32, 0, 256, 4},     {0x43, kCacheUnified, 2, 32, 0, 512, 4},
    {0x44, kCacheUnified, 2, 32, 0, 1024, 4},    {0x45, kCacheUnified, 2, 32, 0, 2048, 4},
    {0x82, kCacheUnified, 2, 32, 0, 256, 8},     {0x83, kCacheUnified, 2, 32, 0, 512, 8},
    {0x84, kCacheUnified, 2, 32, 0, 1024, 8},    {0x85, kCacheUnified, 2, 32, 0, 2048, 8},
    {0x7E, kCacheUnified, 2, 128, 0, 256, 8},    {0x22, kCacheUnified, 3, 64, 128, 512, 4},
    {0x23, kCacheUnified, 3, 64, 128, 1024, 8},  {0x25, kCacheUnified, 3, 64, 128, 2048, 8},
    {0x29, kCacheUnified, 3, 64, 128, 4096, 8},  {0x46, kCacheUnified, 3, 64, 0, 4096, 4},
    {0x47, kCacheUnified, 3, 64, 0, 8192, 8},    {0x4A, kCacheUnified, 3, 64, 0, 6144, 12},
    {0x4B, kCacheUnified, 3, 64, 0, 8192, 16},   {0x4C, kCacheUnified, 3, 64, 0, 12288, 12},
    {0x4D, kCacheUnified, 3, 64, 0, 16384, 16},  {0x88, kCacheUnified, 3, 64, 0, 2048, 4},
    {0x89, kCacheUnified, 3, 64, 0, 4096, 4},    {0x8A, kCacheUnified, 3, 64, 0, 8192, 4},
    {0xD0, kCacheUnified, 3, 64, 0, 512, 4},     {0xD1, kCacheUnified, 3, 64, 0, 1024, 4},
    {0xD2, kCacheUnified, 3, 64, 0, 2048, 4},    {0xD6, kCacheUnified, 3, 64, 0, 1024, 8},
    {0xD7, kCacheUnified, 3, 64, 0, 2048, 8},    {0xD8, kCacheUnified, 3, 64, 0, 4096, 8},
    {0xDC, kCacheUnified, 3, 64, 0, 1536, 12},   {0xDD, kCacheUnified, 3, 64, 0, 3072, 12},
    {0xDE, kCacheUnified, 3, 64, 0, 6144, 12},   {0xE2, kCacheUnified, 3, 64, 0, 2048, 16},
    {0xE3, kCacheUnified, 3, 64, 0, 4096, 16},   {0xE4, kCacheUnified, 3, 64, 0, 8192, 16},
    {0xEA, kCacheUnified, 3, 64, 0, 12288, 24},  {0xEB, kCacheUnified, 3, 64, 0, 18432, 24},
    {0xEC, kCacheUnified, 3, 64, 0, 24576, 24},  {0x8D, kCacheUnified, 3, 128, 0, 3072, 12},
};

// TLB descriptors and 0x40 (no cache of that level) are not in the table,
// so they give no record.
void DecodeLeaf2Descriptor(uint8_t code, CCacheSink& sink) {
  // Searched linearly by code; only the first matching entry is used.
  for (const Leaf2Descriptor& d : kLeaf2Caches) {
    if (d.code != code) continue;
    CacheRecord r{};
    r.kind = d.kind;
    r.level = d.level;
    r.ways = d.ways;
    r.attr2 = 1;
    // Sizes are stored in bytes: a sizeKb of 512 becomes 524288.
    r.size = uint32_t{d.sizeKb} * 1024;
    r.lineSize = d.line;
    r.sectorSize = d.sector;
    if (r.size != 0 && r.level >= 1 && r.level <= 3 && r.kind != kCacheEmpty) sink.Add(r);
    return;
  }
}

void CachesFromLeaf2(CCpuidSource& s, CCacheSink& sink) {
  uint32_t r[4];
  if (!s.Query(2, 0, r)) return;
  // The low byte of the first eax says how many times leaf 2 must run; 0 or 255 ends the walk with
  // no records.
  const uint32_t executions = r[0] & 0xFF;
  if (executions < 1 || executions > 254) return;
  for (uint32_t i = 0; i < executions; ++i) {
    // The first answer is reused for execution 0; a later failed query stops the walk but keeps
    // the records already added.
    if (i > 0 && !s.Query(2, i, r)) return;
    for (int reg = 0; reg < 4; ++reg) {
      // A register with bit 31 set or all zero is skipped, and eax's low byte is the repeat count
      // rather than a descriptor, so byte 0 of register 0 is never decoded.
      if (Bit(r[reg], 31) || r[reg] == 0) continue;
      for (int byte = reg == 0 ? 1 : 0; byte < 4; ++byte) {
        DecodeLeaf2Descriptor(static_cast<uint8_t>(r[reg] >> (8 * byte)), sink);
      }
    }
  }
}

void CachesFromLeaf4(CCpuidSource& s, CCacheSink& sink) {
  // Subleaves are read in order until type 0, a failed query or kMaxCpuidSubleaves ends the walk;
  // types 4 and above are skipped without ending it.
  for (uint32_t sub = 0; sub < kMaxCpuidSubleaves; ++sub) {
    uint32_t r[4];
    if (!s.Query(4, sub, r)) return;
    const uint32_t type = r[0] & 0x1F;
    if (type == 0) return;
    if (type >= 4) continue;
    static constexpr uint8_t kKinds[4] = {kCacheEmpty, kCacheData, kCacheInstruction, kCacheUnified};
    const uint64_t ways = ((r[1] >> 22) & 0x3FF) + 1;
    const uint64_t line = (r[1] & 0xFFF) + 1;
    // Every factor is stored minus one: ways field 7, line field 63, the ebx bits 12 to 21 field 0
    // and ecx 63 give 8 * 64 * 1 * 64 = 32768 bytes. The product is kept in 64 bits and clamped to
    // UINT32_MAX.
    const uint64_t size = ways * line * (((r[1] >> 12) & 0x3FF) + 1) * (uint64_t{r[2]} + 1);
    CacheRecord record{};
    record.kind = kKinds[type];
    record.level = static_cast<uint8_t>((r[0] >> 5) & 7);
    // The record's byte holds up to 255 ways; the largest counts saturate.
    record.ways = static_cast<uint8_t>(std::min<uint64_t>(ways, 255));
    record.attr2 = 1;
    record.size = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
    record.lineSize = static_cast<uint32_t>(line);
    sink.Add(record);
  }
}

uint8_t AmdWays(uint32_t code) {
  static constexpr uint8_t kWays[16] = {0, 1, 2, 0, 4, 0, 8, 0, 16, 0, 32, 48, 64, 96, 128, 255};
  // Only the code's low four bits index the table.
  return kWays[code & 0xF];
}

CacheRecord AmdFirstLevel(uint32_t reg, uint8_t kind) {
  CacheRecord r{};
  r.kind = kind;
  r.level = 1;
  // The cast keeps bits 16 to 23 for ways; the top byte is the size in kilobytes and the low byte
  // the line size.
  r.ways = static_cast<uint8_t>(reg >> 16);
  r.attr1 = 1;
  r.attr2 = 1;
  r.attr3 = static_cast<uint8_t>(reg >> 8);
  r.size = (reg >> 24) * 1024;
  r.lineSize = reg & 0xFF;
  return r;
}

// AMD's extended leaves. Counting takes the size fields that are not 0;
// recording takes the registers that are not 0.
void CachesFromAmd(CCpuidSource& s, CCacheSink& sink, bool counting) {
  uint32_t r[4];
  if (!s.Query(kExtendedBase, 0, r)) return;
  const uint32_t highest = r[0];
  // Nothing is recorded unless the extended range reaches 0x80000005; the second-level leaf
  // 0x80000006 needs the range to reach it too.
  if (highest < kExtendedBase + 5) return;
  uint32_t l1[4];
  if (s.Query(kExtendedBase + 5, 0, l1)) {
    if (counting ? (l1[2] >> 24) != 0 : l1[2] != 0) sink.Add(AmdFirstLevel(l1[2], kCacheData));
    if (counting ? (l1[3] >> 24) != 0 : l1[3] != 0) sink.Add(AmdFirstLevel(l1[3], kCacheInstruction));
  }
  uint32_t l2[4];
  if (highest >= kExtendedBase + 6 && s.Query(kExtendedBase + 6, 0, l2)) {
    const uint32_t c = l2[2];
    if (counting ? (c >> 16) != 0 : c != 0) {
      CacheRecord rec{};
      rec.kind = kCacheUnified;
      rec.level = 2;
      rec.ways = AmdWays(c >> 12);
      rec.attr1 = 1;
      rec.attr2 = 1;
      rec.attr3 = static_cast<uint8_t>((c >> 8) & 0xF);
      // Bits 16 to 31 hold the size in kilobytes, bits 12 to 15 a ways code, bits 8 to 11 go to
      // attr3, and the low byte is the line size.
      rec.size = (c >> 16) * 1024;
      rec.lineSize = c & 0xFF;
      sink.Add(rec);
    }
  }
}

void CachesOf(CCpuidSource& s, CCacheSink& sink, bool counting) {
  uint32_t highest = 0;
  switch (VendorOf(s, &highest)) {
    case kCpuVendorIntel:
      // ClassOf queries leaves 0 and 1 again; only class 16 or above with leaf 4 present reads
      // leaf 4, other Intel processors fall back to leaf 2 descriptors, and vendors other than
      // Intel, AMD and Cyrix give no records.
      if (highest >= 4 && ClassOf(s) >= 16) {
        CachesFromLeaf4(s, sink);
      } else if (highest >= 2) {
        CachesFromLeaf2(s, sink);
      }
      break;
    case kCpuVendorAmd: CachesFromAmd(s, sink, counting); break;
    case kCpuVendorCyrix: {
      uint32_t r1[4];
      // A failed query leaves r1 zeroed, which yields the 16 KB record.
      s.Query(1, 0, r1);
      CacheRecord rec{};
      rec.kind = kCacheUnified;
      rec.level = 1;
      rec.ways = 4;
      rec.attr2 = 1;
      rec.size = (Bit(r1[3], 23) ? 64u : 16u) * 1024;
      rec.lineSize = 32;
      sink.Add(rec);
      break;
    }
    default: break;
  }
}

uint32_t CountCachesOf(CCpuidSource& s) {
  CCacheSink sink(nullptr, 0);
  CachesOf(s, sink, true);
  return sink.Count();
}

uint32_t CacheRecordsOf(CCpuidSource& s, CacheRecord* records, uint32_t capacity,
                        void (*collect)(CCpuidSource&, CCacheSink&)) {
  if (records == nullptr) return 0;
  // Unused slots are zeroed so that, with size 0, they sort to the end and are not counted in the
  // result.
  std::fill_n(records, capacity, CacheRecord{});
  CCacheSink sink(records, capacity);
  collect(s, sink);
  // The sort covers the whole capacity; the return counts only the records with a nonzero size.
  return SortCacheRecords(records, capacity);
}

void CollectAll(CCpuidSource& s, CCacheSink& sink) { CachesOf(s, sink, false); }

// Runs one collector without the vendor dispatch, for the dump readers that choose leaf 2 or leaf
// 4 directly.
uint32_t CountWith(CCpuidSource& s, void (*collect)(CCpuidSource&, CCacheSink&)) {
  CCacheSink sink(nullptr, 0);
  collect(s, sink);
  return sink.Count();
}

// ---- dump ---------------------------------------------------------------------

// Fills records up to a capacity, or counts them when the records are null.
// A failed query leaves its place for the next one.
class CDumpSink {
public:
  CDumpSink(CpuidRecord* records, uint32_t capacity) : m_records(records), m_capacity(capacity) {}
  // Queries and stores; false when the query failed.
  bool Take(CCpuidSource& s, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    // A full sink refuses before querying, so a filled array costs no further queries; with null
    // records the sink is never full.
    if (Full()) return false;
    if (!s.Query(leaf, subleaf, regs)) return false;
    // Leaf 2 is stored with subleaf 0 whatever the execution number, which is why CDumpSource
    // looks leaf 2 up by occurrence.
    if (m_records != nullptr) m_records[m_count] = CpuidRecord{1, leaf, leaf == 2 ? 0 : subleaf, regs[0], regs[1],
                                                               regs[2], regs[3], 0};
    ++m_count;
    return true;
  }
  bool Full() const { return m_records != nullptr && m_count >= m_capacity; }
  uint32_t Count() const { return m_count; }

private:
  CpuidRecord* m_records;
  uint32_t m_capacity;
  uint32_t m_count = 0;
};

void WalkBasicLeaves(CCpuidSource& s, CDumpSink& sink, uint32_t highest) {
  uint32_t r[4];
  uint32_t leaf1[4] = {0, 0, 0, 0};
  // leaf1 keeps the leaf-1 answer for the bit-18 test below and stays zero when leaf 1 failed.
  if (sink.Take(s, 1, 0, r)) std::copy(r, r + 4, leaf1);
  // Leaves above the highest one answer with some other leaf's data, so
  // they are not dumped. Leaf 2 repeats as often as its first answer says.
  if (highest >= 2 && !sink.Full() && s.Query(2, 0, r) && (r[0] & 0xFF) != 0) {
    const uint32_t executions = r[0] & 0xFF;
    for (uint32_t i = 0; i < executions && !sink.Full(); ++i) sink.Take(s, 2, i, r);
  }
  if (highest >= 3 && Bit(leaf1[3], 18)) sink.Take(s, 3, 0, r);
  for (uint32_t sub = 0; highest >= 4 && sub < kMaxCpuidSubleaves && !sink.Full(); ++sub) {
    // Each subleaf is queried once to test its type and again by Take; type 0 ends the list and is
    // not stored.
    if (!s.Query(4, sub, r) || (r[0] & 0x1F) == 0) break;
    sink.Take(s, 4, sub, r);
  }
  // Leaves 5 through 10 are dumped once each, as far as the highest basic leaf allows.
  for (uint32_t leaf = 5; leaf <= std::min<uint32_t>(highest, 10); ++leaf) sink.Take(s, leaf, 0, r);
  // Leaf 11 is walked only when its first subleaf has a nonzero low half of ebx and a nonzero
  // level type in ecx bits 8 to 15; the walk ends at the first subleaf whose level type is 0.
  if (highest >= 11 && s.Query(11, 0, r) && (r[1] & 0xFFFF) != 0 && ((r[2] >> 8) & 0xFF) != 0) {
    for (uint32_t sub = 0; sub < kMaxCpuidSubleaves && !sink.Full(); ++sub) {
      if (!s.Query(11, sub, r) || ((r[2] >> 8) & 0xFF) == 0) break;
      sink.Take(s, 11, sub, r);
    }
  }
  if (highest >= 12) sink.Take(s, 12, 0, r);
  if (highest >= 13) {
    // Subleaves 0 and 1 of leaf 13 are always taken; from subleaf 2 on, an ecx of 0 ends the list.
    sink.Take(s, 13, 0, r);
    sink.Take(s, 13, 1, r);
    for (uint32_t sub = 2; sub < kMaxCpuidSubleaves && !sink.Full(); ++sub) {
      if (!s.Query(13, sub, r) || r[2] == 0) break;
      sink.Take(s, 13, sub, r);
    }
  }
}

uint32_t Dump(CCpuidSource& s, CpuidRecord* records, uint32_t capacity) {
  if (records != nullptr) std::fill_n(records, capacity, CpuidRecord{});
  CDumpSink sink(records, capacity);
  uint32_t r[4];
  // Without a leaf-0 answer nothing else is dumped and the result is 0.
  if (!sink.Take(s, 0, 0, r)) return 0;
  const uint32_t highest = r[0];
  if (highest != 0) WalkBasicLeaves(s, sink, highest);
  // The extended range is dumped only when eax of 0x80000000 is itself an extended leaf number,
  // and never past kMaxExtendedLeaves beyond the base.
  if (s.Query(kExtendedBase, 0, r) && r[0] >= kExtendedBase) {
    const uint32_t top = std::min(r[0], kExtendedBase + kMaxExtendedLeaves);
    sink.Take(s, kExtendedBase, 0, r);
    for (uint32_t leaf = kExtendedBase + 1; leaf <= top && !sink.Full(); ++leaf) sink.Take(s, leaf, 0, r);
  }
  // Counting mode counts exactly the queries that succeed, so CountCpuidRecords gives the size
  // DumpCpuid needs when the processor answers the same way twice.
  return sink.Count();
}

// ---- pinning ------------------------------------------------------------------

// Runs work on the lowest processor of the calling thread's affinity and
// restores the affinity; 0 when the thread may not run everywhere.
template <class Work>
uint32_t OnFirstProcessor(const CpuIdentityHooks& hooks, Work work) {
  if (!hooks.getAffinity || !hooks.setAffinity || !hooks.systemProcessors) return 0;
  CpuMask saved;
  // The work runs only when the thread's affinity covers every system processor; anything narrower
  // returns 0 without changing the affinity.
  if (!hooks.getAffinity(saved) || saved != hooks.systemProcessors()) return 0;
  bool pinned = false;
  for (uint32_t cpu : saved) {
    // The thread is pinned to the first processor, in the mask's iteration order, that accepts a
    // one-processor affinity.
    if (hooks.setAffinity(CpuMask{cpu})) {
      pinned = true;
      break;
    }
  }
  // Yielding after the change lets the scheduler move the thread before the work starts; the saved
  // affinity is restored whether or not pinning worked.
  if (hooks.yield) hooks.yield();
  const uint32_t result = pinned ? work() : 0;
  hooks.setAffinity(saved);
  if (hooks.yield) hooks.yield();
  return result;
}

// The brand string from the dump, leading spaces dropped; its length.
uint32_t BrandString(const CpuidRecord* records, uint32_t count, char out[49]) {
  char text[64] = {};
  uint32_t at = FindCpuidRecord(records, count, 0, kExtendedBase);
  // The brand leaves are read only when 0x80000000 reports 0x80000004 or more. Each is searched
  // after the previous record, so they must follow it in order; a missing one leaves the rest of
  // the text zero.
  if (at != kNoCpuidRecord && records[at].eax >= kExtendedBase + 4) {
    for (uint32_t part = 0; part < 3; ++part) {
      at = FindCpuidRecord(records, count, at + 1, kExtendedBase + 2 + part);
      if (at == kNoCpuidRecord) break;
      const uint32_t regs[4] = {records[at].eax, records[at].ebx, records[at].ecx, records[at].edx};
      // Each leaf gives 16 bytes in eax, ebx, ecx, edx order, 48 in all; text is 64 zeroed bytes,
      // so the string is always terminated.
      std::memcpy(text + 16 * part, regs, 16);
    }
  }
  const char* start = text;
  while (*start == ' ') ++start;
  // strnlen caps the length at 48, so out needs 49 bytes for the text and its terminator.
  const uint32_t length = static_cast<uint32_t>(strnlen(start, 48));
  if (out != nullptr) {
    std::memcpy(out, start, length);
    out[length] = '\0';
  }
  return length;
}

}  // namespace

const CpuIdentityHooks& NativeCpuIdentityHooks() {
  // The function-local static is built once, on the first call; these hooks serve every overload
  // that takes no hooks.
  static const CpuIdentityHooks hooks{NativeCpuProbeHooks(), GetThreadAffinity, SetThreadAffinity,
                                      SystemProcessors, YieldProcessor};
  return hooks;
}

int CpuidSupported() { return CpuidIdFlagToggles(); }

int CpuidVendorString(char out[16], const CpuIdentityHooks& hooks) {
  if (out == nullptr) return 0;
  CHookSource s(hooks);
  uint32_t r[4];
  const bool ok = s.Query(0, 0, r);
  // The vendor's twelve characters come from ebx, edx, ecx in that order, followed by four zero
  // bytes; on failure Query leaves all zeros, so out is an empty string.
  const uint32_t words[4] = {r[1], r[3], r[2], 0};
  std::memcpy(out, words, 16);
  return ok ? 1 : 0;
}
int CpuidVendorString(char out[16]) { return CpuidVendorString(out, NativeCpuIdentityHooks()); }

int CpuidExtendedFeatures(uint32_t* edx, const CpuIdentityHooks& hooks) {
  CHookSource s(hooks);
  uint32_t value = 0;
  const bool ok = ExtendedEdx(s, &value);
  if (edx != nullptr) *edx = value;
  return ok ? 1 : 0;
}
int CpuidExtendedFeatures(uint32_t* edx) { return CpuidExtendedFeatures(edx, NativeCpuIdentityHooks()); }

uint32_t CpuVendorId(const char* vendor) {
  static constexpr const char* kVendors[10] = {"GenuineIntel", "AuthenticAMD", "CyrixInstead", "CentaurHauls",
                                               "GenuineTMx86", "Geode by NSC", "UMC UMC UMC ", "SiS SiS SiS ",
                                               "NexGenDriven", "RiseRiseRise"};
  if (vendor == nullptr) return kCpuVendorUnknown;
  for (uint32_t id = 0; id < 10; ++id) {
    // Exactly 12 bytes are compared, so vendor needs no terminator; the id is the string's
    // position in kVendors.
    if (std::memcmp(vendor, kVendors[id], 12) == 0) return id;
  }
  return kCpuVendorUnknown;
}

uint32_t CpuVendorIdFromRegisters(uint32_t ebx, uint32_t ecx, uint32_t edx) {
  // Same register order as the vendor string: ebx, edx, ecx.
  const uint32_t words[3] = {ebx, edx, ecx};
  char vendor[12];
  std::memcpy(vendor, words, 12);
  return CpuVendorId(vendor);
}

uint32_t CpuVendorIdGuarded(const CpuIdentityHooks& hooks) {
  char vendor[16];
  return CpuidVendorString(vendor, hooks) ? CpuVendorId(vendor) : kCpuVendorUnknown;
}
uint32_t CpuVendorIdGuarded() { return CpuVendorIdGuarded(NativeCpuIdentityHooks()); }

int CpuidLeaf1(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx, const CpuIdentityHooks& hooks) {
  CHookSource s(hooks);
  uint32_t r[4] = {0, 0, 0, 0};
  // Leaf 1 is read only when leaf 0 reports it; any failure sets all four outputs to 0, and null
  // outputs are skipped.
  bool ok = s.Query(0, 0, r) && r[0] >= 1 && s.Query(1, 0, r);
  if (!ok) r[0] = r[1] = r[2] = r[3] = 0;
  if (eax) *eax = r[0];
  if (ebx) *ebx = r[1];
  if (ecx) *ecx = r[2];
  if (edx) *edx = r[3];
  return ok ? 1 : 0;
}
int CpuidLeaf1(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  return CpuidLeaf1(eax, ebx, ecx, edx, NativeCpuIdentityHooks());
}

int ExtendedFeatureEdx(uint32_t* edx, const CpuIdentityHooks& hooks) { return CpuidExtendedFeatures(edx, hooks); }
int ExtendedFeatureEdx(uint32_t* edx) { return ExtendedFeatureEdx(edx, NativeCpuIdentityHooks()); }

uint32_t CpuClass(const CpuIdentityHooks& hooks) {
  CHookSource s(hooks);
  return ClassOf(s);
}
uint32_t CpuClass() { return CpuClass(NativeCpuIdentityHooks()); }

uint32_t InitialApicId(uint32_t leaf1Ebx, uint32_t leaf1Edx) {
  // Top byte of leaf-1 ebx when edx bit 28 is set, otherwise all ones.
  return Bit(leaf1Edx, 28) ? leaf1Ebx >> 24 : 0xFFFFFFFFu;
}

uint32_t LogicalProcessorStatus(uint32_t* logicalPerCore, uint32_t* physicalCount, const CpuIdentityHooks& hooks) {
  uint32_t logicalDummy = 0, physicalDummy = 0;
  if (logicalPerCore == nullptr) logicalPerCore = &logicalDummy;
  if (physicalCount == nullptr) physicalCount = &physicalDummy;
  // The outputs start as the system processor count and one logical processor per core, and keep
  // those values on the early returns.
  const CpuMask system = hooks.systemProcessors ? hooks.systemProcessors() : CpuMask{};
  const uint32_t processors = static_cast<uint32_t>(system.size());
  *physicalCount = processors;
  *logicalPerCore = 1;
  CHookSource s(hooks);
  uint32_t r0[4], r1[4];
  // Returns 0 when leaf 0 or leaf 1 cannot be read, leaf 0 reports no higher leaf, or edx bit 28
  // is clear.
  if (!s.Query(0, 0, r0) || r0[0] == 0 || !s.Query(1, 0, r1) || !Bit(r1[3], 28)) return 0;
  const uint32_t logical = LogicalProcessorsPerCore(r0[0], r1[1], r1[3], hooks.probes);
  *logicalPerCore = logical;
  uint32_t shift = 0;
  while (shift < 8 && (1u << shift) < logical) ++shift;
  const uint32_t coreMask = (0xFFu << shift) & 0xFFu;

  CpuMask saved;
  // Returns 4 when affinity cannot be read or set, or the thread is not allowed on every system
  // processor.
  if (!hooks.getAffinity || !hooks.setAffinity || !hooks.getAffinity(saved) || saved != system) return 4;
  bool secondSeen = false;
  // Every processor is visited in turn, skipping any that refuse the pin, and leaf 1 is read on
  // each.
  for (uint32_t cpu : saved) {
    if (!hooks.setAffinity(CpuMask{cpu})) continue;
    if (hooks.yield) hooks.yield();
    uint32_t r[4];
    s.Query(1, 0, r);
    if ((InitialApicId(r[1], r[3]) & ~coreMask & 0xFFu) != 0) secondSeen = true;
  }
  hooks.setAffinity(saved);
  if (hooks.yield) hooks.yield();
  // Results after the walk: 2 for one logical processor per core; 3 when there are fewer
  // processors than logical ones (the count reset to 1) or no second logical processor was seen;
  // otherwise 1 with the physical count divided down, so 8 processors at 2 each give 4.
  if (logical == 1) return 2;
  if (processors < logical) {
    *logicalPerCore = 1;
    return 3;
  }
  *physicalCount = processors / logical;
  return secondSeen ? 1 : 3;
}
uint32_t LogicalProcessorStatus(uint32_t* logicalPerCore, uint32_t* physicalCount) {
  return LogicalProcessorStatus(logicalPerCore, physicalCount, NativeCpuIdentityHooks());
}

uint32_t AddressAliasingMask(const CpuIdentityHooks& hooks) {
  CHookSource s(hooks);
  const uint32_t cls = ClassOf(s);
  uint32_t eax = 0;
  if (!CpuidLeaf1(&eax, nullptr, nullptr, nullptr, hooks)) return 0xFFFFFFFFu;
  // Only classes 8 and 10 with family field 0xF get a narrower mask, chosen by the model field;
  // every other case, including a failed leaf-1 read, returns all ones.
  if ((cls == 8 || cls == 10) && ((eax >> 8) & 0xF) == 0xF) {
    const uint32_t model = (eax >> 4) & 0xF;
    return model <= 2 ? 0xFFC0u : 0x3FFFC0u;
  }
  return 0xFFFFFFFFu;
}
uint32_t AddressAliasingMask() { return AddressAliasingMask(NativeCpuIdentityHooks()); }

uint32_t CountCaches(const CpuIdentityHooks& hooks) {
  CHookSource s(hooks);
  return CountCachesOf(s);
}
uint32_t CountCaches() { return CountCaches(NativeCpuIdentityHooks()); }

uint32_t GetCacheRecords(CacheRecord* records, uint32_t capacity, const CpuIdentityHooks& hooks) {
  CHookSource s(hooks);
  return CacheRecordsOf(s, records, capacity, CollectAll);
}
uint32_t GetCacheRecords(CacheRecord* records, uint32_t capacity) {
  return GetCacheRecords(records, capacity, NativeCpuIdentityHooks());
}

uint32_t SortCacheRecords(CacheRecord* records, uint32_t count) {
  if (records == nullptr) return 0;
  // Keys order records by level, then data, unified, instruction, trace, empty; a record of size 0
  // gets the largest key. For example L1 data is 5, L1 instruction 7 and L2 unified 11.
  auto key = [](const CacheRecord& r) -> uint32_t {
    if (r.size == 0) return 0xFFFFFFFFu;
    static constexpr uint32_t kRank[5] = {4, 0, 2, 3, 1};  // empty, data, instruction, trace, unified
    return uint32_t{r.level} * 5 + (r.kind <= kCacheUnified ? kRank[r.kind] : 4);
  };
  // Selection sort from the back: each pass moves the largest key among the first pos + 1 records
  // to pos, leaving keys ascending. Records with equal keys may change their relative order.
  for (uint32_t pos = count; pos-- > 1;) {
    uint32_t best = pos;
    for (uint32_t i = pos; i-- > 0;) {
      if (key(records[i]) > key(records[best])) best = i;
    }
    std::swap(records[best], records[pos]);
  }
  uint32_t filled = 0;
  for (uint32_t i = 0; i < count; ++i) filled += records[i].size != 0;
  return filled;
}

uint32_t CountCpuidRecords(const CpuIdentityHooks& hooks) {
  CHookSource s(hooks);
  return Dump(s, nullptr, 0);
}
uint32_t CountCpuidRecords() { return CountCpuidRecords(NativeCpuIdentityHooks()); }

uint32_t DumpCpuid(CpuidRecord* records, uint32_t capacity, const CpuIdentityHooks& hooks) {
  // A null or zero-sized array is refused here, so counting goes through CountCpuidRecords only.
  if (records == nullptr || capacity == 0) return 0;
  CHookSource s(hooks);
  return Dump(s, records, capacity);
}
uint32_t DumpCpuid(CpuidRecord* records, uint32_t capacity) {
  return DumpCpuid(records, capacity, NativeCpuIdentityHooks());
}

uint32_t DumpCpuidOnFirstProcessor(CpuidRecord** out, CpuidRecordAllocator allocate,
                                   const CpuIdentityHooks& hooks) {
  // *out stays null whenever the work does not run, the count is 0 or allocation fails.
  if (out == nullptr || allocate == nullptr) return 0;
  *out = nullptr;
  return OnFirstProcessor(hooks, [&]() -> uint32_t {
    const uint32_t count = CountCpuidRecords(hooks);
    if (count == 0) return 0;
    // The caller's allocator supplies the block, and *out is set before the dump, so the caller
    // owns the block even when fewer records come back.
    auto* block = static_cast<CpuidRecord*>(allocate(size_t{count} * sizeof(CpuidRecord)));
    if (block == nullptr) return 0;
    *out = block;
    return DumpCpuid(block, count, hooks);
  });
}
uint32_t DumpCpuidOnFirstProcessor(CpuidRecord** out, CpuidRecordAllocator allocate) {
  return DumpCpuidOnFirstProcessor(out, allocate, NativeCpuIdentityHooks());
}

uint32_t CountCachesOnFirstProcessor(const CpuIdentityHooks& hooks) {
  return OnFirstProcessor(hooks, [&] { return CountCaches(hooks); });
}
uint32_t CountCachesOnFirstProcessor() { return CountCachesOnFirstProcessor(NativeCpuIdentityHooks()); }

uint32_t GetCacheRecordsOnFirstProcessor(CacheRecord* records, const CpuIdentityHooks& hooks) {
  if (records == nullptr) return 0;
  // Capacity is the counting pass's result, so records must hold at least as many entries as
  // CountCachesOnFirstProcessor reports.
  return OnFirstProcessor(hooks, [&] { return GetCacheRecords(records, CountCaches(hooks), hooks); });
}
uint32_t GetCacheRecordsOnFirstProcessor(CacheRecord* records) {
  return GetCacheRecordsOnFirstProcessor(records, NativeCpuIdentityHooks());
}

uint32_t FindCpuidRecord(const CpuidRecord* records, uint32_t count, uint32_t first, uint32_t leaf) {
  if (records == nullptr) return kNoCpuidRecord;
  // A first at or past count finds nothing; records not marked valid are passed over.
  for (uint32_t i = first; i < count; ++i) {
    if (records[i].valid != 0 && records[i].leaf == leaf) return i;
  }
  return kNoCpuidRecord;
}

uint32_t CpuVendorIdFromDump(const CpuidRecord* records, uint32_t count) {
  // The vendor comes from the first valid leaf-0 record and is unknown without one, just as
  // MaxLeafFromDump gives 0.
  const uint32_t at = FindCpuidRecord(records, count, 0, 0);
  return at == kNoCpuidRecord ? kCpuVendorUnknown
                              : CpuVendorIdFromRegisters(records[at].ebx, records[at].ecx, records[at].edx);
}

uint32_t MaxLeafFromDump(const CpuidRecord* records, uint32_t count) {
  const uint32_t at = FindCpuidRecord(records, count, 0, 0);
  return at == kNoCpuidRecord ? 0 : records[at].eax;
}

uint32_t BrandStringLength(const CpuidRecord* records, uint32_t count) {
  return BrandString(records, count, nullptr);
}

uint32_t CopyBrandString(char* out, const CpuidRecord* records, uint32_t count) {
  if (out == nullptr) return 0;
  return BrandString(records, count, out);
}

uint32_t CountCachesFromDump(const CpuidRecord* records, uint32_t count) {
  // Dump readers run the same vendor dispatch and collectors as the live ones, with leaves 2 and 4
  // answered by occurrence.
  CDumpSource s(records, count);
  return CountCachesOf(s);
}

uint32_t GetCacheRecordsFromDump(const CpuidRecord* records, uint32_t count, CacheRecord* out, uint32_t capacity) {
  CDumpSource s(records, count);
  return CacheRecordsOf(s, out, capacity, CollectAll);
}

uint32_t CountCachesLeaf2FromDump(const CpuidRecord* records, uint32_t count) {
  CDumpSource s(records, count);
  // Only the leaf-2 collector runs, whatever vendor the dump names.
  return CountWith(s, CachesFromLeaf2);
}

uint32_t CountCachesLeaf4FromDump(const CpuidRecord* records, uint32_t count) {
  CDumpSource s(records, count);
  return CountWith(s, CachesFromLeaf4);
}

uint32_t GetCacheRecordsLeaf2FromDump(const CpuidRecord* records, uint32_t count, CacheRecord* out,
                                      uint32_t capacity) {
  CDumpSource s(records, count);
  return CacheRecordsOf(s, out, capacity, CachesFromLeaf2);
}

uint32_t GetCacheRecordsLeaf4FromDump(const CpuidRecord* records, uint32_t count, CacheRecord* out,
                                      uint32_t capacity) {
  CDumpSource s(records, count);
  return CacheRecordsOf(s, out, capacity, CachesFromLeaf4);
}
