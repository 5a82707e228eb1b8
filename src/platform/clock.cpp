/*
 * Reads the steady clock for intervals and the realtime clock, turned into local time, for log
 * stamps.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

uint64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t SteadyMicroseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void LocalTimeOfDay(char* text, size_t capacity, uint32_t* milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  if (text != nullptr && capacity > 0) {
    // A buffer under 9 bytes makes strftime return 0, so the text is emptied rather than left half
    // written.
    if (strftime(text, capacity, "%H:%M:%S", &local) == 0) text[0] = '\0';
  }
  // Nanoseconds over a million: 999999999 gives 999.
  if (milliseconds != nullptr) *milliseconds = static_cast<uint32_t>(now.tv_nsec / 1000000);
}
