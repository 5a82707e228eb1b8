// Clocks: a monotonic one for intervals and the wall clock for log lines.
#pragma once

#include <cstddef>
#include <cstdint>

// Monotonic time since an arbitrary start.
uint64_t SteadyMilliseconds();
uint64_t SteadyMicroseconds();

// Local time of day as "%H:%M:%S" into text (at least 9 bytes) and the
// milliseconds of the current second.
void LocalTimeOfDay(char* text, size_t capacity, uint32_t* milliseconds);
