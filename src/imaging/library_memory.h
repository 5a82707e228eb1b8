// The image library's memory (its pixel caches, strip and row buffers)
// through AcquireLargeMemory, so that decoding a large picture does not pay
// a page fault for every 4 KB of the buffers it fills.
#pragma once

#include <cstddef>
#include <cstdint>

// Installs the library's memory functions, plain and aligned; call before
// the library starts. Blocks it took elsewhere (before, or through a host's
// own use of the library) are still released as the heap's.
void RouteLibraryMemory();

// One run of work that holds the library's memory, on this thread while
// the object lives: the aligned blocks the library takes meanwhile (its
// pixel caches among them) are noted as this run's. A read that fails for
// memory in the middle of laying a picture out again loses the first
// layout: the library neither frees it nor takes it off its count, so every
// later picture would have that much less for the life of the process.
class CLibraryRun {
public:
  CLibraryRun();
  ~CLibraryRun();
  CLibraryRun(const CLibraryRun&) = delete;
  CLibraryRun& operator=(const CLibraryRun&) = delete;
  // The run failed; what it still holds once nothing is in flight was lost.
  void Failed();

private:
  uint64_t m_id;
  uint64_t m_outer;
};

// What failed runs may have lost of the library's count: the blocks they
// still held once nothing was in flight (released), and the blocks they
// were refused (none to be had), whose count some releases of the library
// take and never give back.
struct LostLibraryMemory {
  uint64_t released = 0;
  uint64_t refused = 0;
};

// Releases the blocks that failed runs still hold and forgets the blocks of
// the others; call only when no run is in flight (every picture of a run is
// gone with it).
LostLibraryMemory ReleaseLostLibraryBlocks();

// Makes the library's aligned blocks of at least `bytes` fail to allocate
// (0: none fail), as when the host's address space runs short; for tests.
void FailLibraryBlocksFrom(size_t bytes);
