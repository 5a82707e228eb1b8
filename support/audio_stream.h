// Streams audio to the engine in chunks with the consumed-count protocol:
// the engine says how many bytes of each call it took, and the bytes it did
// not take go again at the front of the next call; a call with size 0 closes
// the stream.
#pragma once

#include <cstdint>
#include <functional>

// One engine call: (data, size, consumed) -> status.
using AudioSink = std::function<int32_t(const uint8_t* data, uint32_t size, uint32_t* consumed)>;
// Told after each call: bytes of the input taken so far.
using AudioProgress = std::function<void(uint64_t taken)>;

// Status of a stream the engine stopped taking bytes from although more than
// kStallBytes were waiting (not an engine code).
inline constexpr int32_t kStreamStalled = -1;
inline constexpr uint32_t kStallBytes = 1u << 20;

struct StreamOutcome {
  int32_t status = 0;     // the first negative status, else the closing call's
  bool closed = false;    // the closing call was made
  uint64_t taken = 0;     // input bytes the engine took
  uint64_t dropped = 0;   // tail bytes the engine never took (less than one of its blocks)
  uint64_t calls = 0;     // calls with data
};

// chunkBytes new bytes per call (at least 1). Stops at the first negative
// status without closing; otherwise closes with a size-0 call at the end.
StreamOutcome StreamAudio(const uint8_t* data, uint64_t size, uint32_t chunkBytes, const AudioSink& sink,
                          const AudioProgress& progress = nullptr);
