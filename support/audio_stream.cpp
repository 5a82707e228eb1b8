#include "support/audio_stream.h"

#include <algorithm>
#include <vector>

StreamOutcome StreamAudio(const uint8_t* data, uint64_t size, uint32_t chunkBytes, const AudioSink& sink,
                          const AudioProgress& progress) {
  StreamOutcome outcome;
  if (chunkBytes == 0) chunkBytes = 1;
  std::vector<uint8_t> buffer;  // unconsumed bytes, then the next chunk
  uint64_t position = 0;
  while (position < size || !buffer.empty()) {
    const uint64_t fresh = std::min<uint64_t>(chunkBytes, size - position);
    buffer.insert(buffer.end(), data + position, data + position + fresh);
    position += fresh;
    const uint32_t length = static_cast<uint32_t>(buffer.size());

    uint32_t consumed = 0;
    const int32_t status = sink(buffer.data(), length, &consumed);
    ++outcome.calls;
    if (status < 0) {
      outcome.status = status;
      return outcome;
    }
    consumed = std::min(consumed, length);  // never trust a count beyond what was given
    outcome.taken += consumed;
    buffer.erase(buffer.begin(), buffer.begin() + consumed);
    if (progress) progress(outcome.taken);
    // No new bytes and nothing taken: the rest is a tail the engine keeps
    // waiting on; it cannot be completed, so it is left out.
    if (consumed == 0 && buffer.size() > kStallBytes) {
      outcome.status = kStreamStalled;
      return outcome;
    }
    if (fresh == 0 && consumed == 0) {
      outcome.dropped = buffer.size();
      break;
    }
  }
  uint32_t consumed = 0;
  outcome.status = sink(nullptr, 0, &consumed);
  outcome.closed = true;
  return outcome;
}
