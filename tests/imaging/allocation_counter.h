// Every allocation of the test process counted, heap and pages alike (the
// image library's and its decoders' included): how many there were and the
// most bytes held at once since counting started. The cost tests decide
// pictures by these counts, never by time.
#pragma once

#include <cstdint>

struct AllocationCount {
  uint64_t allocations = 0;  // blocks and mappings taken
  uint64_t peakBytes = 0;    // most bytes held at once beyond those held at the start
};

// Whether this build counts at all (not with a sanitizer's own allocator).
bool AllocationsCounted();
void StartCountingAllocations();
AllocationCount CountedAllocations();
