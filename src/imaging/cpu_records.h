// Processor identification: vendor, a coarse processor class, caches,
// the brand string, the logical-processor check and a raw dump of the
// CPUID leaves. Nothing in the engine calls it; it is a utility on top of
// the processor-feature probe. Every operation that executes CPUID has a
// twin taking hooks, through which tests play processors this machine is
// not.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

// One CPUID answer of a dump; 32 bytes.
struct CpuidRecord {
  uint32_t valid;  // 1 filled, 0 empty
  uint32_t leaf;
  uint32_t subleaf;
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
  uint32_t reserved;  // stays 0
};
static_assert(sizeof(CpuidRecord) == 32);

enum CacheKind : uint8_t {
  kCacheEmpty = 0,
  kCacheData = 1,
  kCacheInstruction = 2,
  kCacheTrace = 3,
  kCacheUnified = 4,
};

// Attr1 to Attr3 carry per source: Intel leaves 2 and 4 and Cyrix 0, 1, 0;
// AMD 1, 1 and the lines per tag.
struct CacheRecord {
  uint8_t kind;
  uint8_t level;  // 1 to 3
  uint8_t ways;   // 255 fully associative
  uint8_t attr1;
  uint8_t attr2;
  uint8_t attr3;
  uint32_t size;        // bytes
  uint32_t lineSize;    // bytes
  uint32_t sectorSize;  // bytes; 0 when not sectored
};

// Vendor ids; kCpuVendorUnknown when none matches.
enum CpuVendor : uint32_t {
  kCpuVendorIntel = 0,
  kCpuVendorAmd = 1,
  kCpuVendorCyrix = 2,
  kCpuVendorCentaur = 3,
  kCpuVendorTransmeta = 4,
  kCpuVendorNsc = 5,
  kCpuVendorUmc = 6,
  kCpuVendorSis = 7,
  kCpuVendorNexGen = 8,
  kCpuVendorRise = 9,
  kCpuVendorUnknown = 10,
};

constexpr uint32_t kNoCpuidRecord = 0xFFFFFFFFu;

// CPUID answers and probes (the feature probe's hooks) and the calling
// thread's affinity.
struct CpuIdentityHooks {
  CpuProbeHooks probes;
  std::function<bool(CpuMask&)> getAffinity;
  std::function<bool(const CpuMask&)> setAffinity;
  std::function<CpuMask()> systemProcessors;
  std::function<void()> yield;
};
const CpuIdentityHooks& NativeCpuIdentityHooks();

int CpuidSupported();
// Leaf 0's EBX, EDX, ECX and a zero word into 16 bytes; 0 when the query
// failed.
int CpuidVendorString(char out[16]);
int CpuidVendorString(char out[16], const CpuIdentityHooks& hooks);
// 1 and leaf 0x80000001's EDX when that leaf exists, else 0 and 0.
int CpuidExtendedFeatures(uint32_t* edx);
int CpuidExtendedFeatures(uint32_t* edx, const CpuIdentityHooks& hooks);
// The vendor id of 12 vendor characters (null: unknown).
uint32_t CpuVendorId(const char* vendor);
uint32_t CpuVendorIdFromRegisters(uint32_t ebx, uint32_t ecx, uint32_t edx);
uint32_t CpuVendorIdGuarded();
uint32_t CpuVendorIdGuarded(const CpuIdentityHooks& hooks);
// Leaf 1 when the highest leaf reaches it: 1, else all outputs 0 and 0.
int CpuidLeaf1(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
int CpuidLeaf1(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx, const CpuIdentityHooks& hooks);
int ExtendedFeatureEdx(uint32_t* edx);
int ExtendedFeatureEdx(uint32_t* edx, const CpuIdentityHooks& hooks);

// Coarse class 0 to 16 (12 and 15 never) from vendor and features.
uint32_t CpuClass();
uint32_t CpuClass(const CpuIdentityHooks& hooks);
uint32_t InitialApicId(uint32_t leaf1Ebx, uint32_t leaf1Edx);
// 0 no logical processors to check, 1 several logical processors per core
// seen, 2 one logical processor per core, 3 none seen, 4 the thread may not
// run on every processor. Pins the calling thread to each processor in turn.
uint32_t LogicalProcessorStatus(uint32_t* logicalPerCore, uint32_t* physicalCount);
uint32_t LogicalProcessorStatus(uint32_t* logicalPerCore, uint32_t* physicalCount, const CpuIdentityHooks& hooks);
uint32_t AddressAliasingMask();
uint32_t AddressAliasingMask(const CpuIdentityHooks& hooks);

uint32_t CountCaches();
uint32_t CountCaches(const CpuIdentityHooks& hooks);
// Writes at most capacity records, sorted, empty ones last; returns the
// non-empty ones.
uint32_t GetCacheRecords(CacheRecord* records, uint32_t capacity);
uint32_t GetCacheRecords(CacheRecord* records, uint32_t capacity, const CpuIdentityHooks& hooks);
// Ascending by level, then data, unified, instruction, trace; empty last.
uint32_t SortCacheRecords(CacheRecord* records, uint32_t count);

uint32_t CountCpuidRecords();
uint32_t CountCpuidRecords(const CpuIdentityHooks& hooks);
uint32_t DumpCpuid(CpuidRecord* records, uint32_t capacity);
uint32_t DumpCpuid(CpuidRecord* records, uint32_t capacity, const CpuIdentityHooks& hooks);

// The pinned operations run on the lowest processor of the calling thread's
// affinity and restore it afterwards; 0 when the thread may not run on
// every processor. The dump's block comes from allocate (count x 32 bytes)
// and is freed by the caller with the matching release.
using CpuidRecordAllocator = void* (*)(size_t bytes);
uint32_t DumpCpuidOnFirstProcessor(CpuidRecord** out, CpuidRecordAllocator allocate);
uint32_t DumpCpuidOnFirstProcessor(CpuidRecord** out, CpuidRecordAllocator allocate, const CpuIdentityHooks& hooks);
uint32_t CountCachesOnFirstProcessor();
uint32_t CountCachesOnFirstProcessor(const CpuIdentityHooks& hooks);
uint32_t GetCacheRecordsOnFirstProcessor(CacheRecord* records);
uint32_t GetCacheRecordsOnFirstProcessor(CacheRecord* records, const CpuIdentityHooks& hooks);

// Reading a dump.
uint32_t FindCpuidRecord(const CpuidRecord* records, uint32_t count, uint32_t first, uint32_t leaf);
uint32_t CpuVendorIdFromDump(const CpuidRecord* records, uint32_t count);
uint32_t MaxLeafFromDump(const CpuidRecord* records, uint32_t count);
uint32_t BrandStringLength(const CpuidRecord* records, uint32_t count);
// Needs 49 bytes of output; returns the length copied (leading spaces
// dropped).
uint32_t CopyBrandString(char* out, const CpuidRecord* records, uint32_t count);
uint32_t CountCachesFromDump(const CpuidRecord* records, uint32_t count);
uint32_t GetCacheRecordsFromDump(const CpuidRecord* records, uint32_t count, CacheRecord* out, uint32_t capacity);
uint32_t CountCachesLeaf2FromDump(const CpuidRecord* records, uint32_t count);
uint32_t CountCachesLeaf4FromDump(const CpuidRecord* records, uint32_t count);
uint32_t GetCacheRecordsLeaf2FromDump(const CpuidRecord* records, uint32_t count, CacheRecord* out, uint32_t capacity);
uint32_t GetCacheRecordsLeaf4FromDump(const CpuidRecord* records, uint32_t count, CacheRecord* out, uint32_t capacity);

// Bounds of the walks that the processor's own answers would otherwise
// decide: subleaves per leaf and extended leaves past 0x80000000.
constexpr uint32_t kMaxCpuidSubleaves = 64;
constexpr uint32_t kMaxExtendedLeaves = 64;
