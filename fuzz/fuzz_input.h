// The fuzz input read as a stream of choices: bytes, words and pointer-sized
// values, 0 once it runs out.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzInput {
  const uint8_t* data;
  size_t size;
  uint32_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  uint32_t U32() { return Byte() | (Byte() << 8) | (Byte() << 16) | (Byte() << 24); }
  uintptr_t Word() { return U32() | (uintptr_t{U32()} << 32); }
};
