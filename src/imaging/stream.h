// Abstract byte stream: pictures load and save through it, the output-file
// sink writes through it.
#pragma once

#include <cstdint>

class CStream {
public:
  virtual ~CStream() = default;
  // Reads up to size bytes; 0 also when the data ended first (count says how
  // many came). -22 null buffer, -1014 nothing open.
  virtual int32_t Read(uint8_t* buffer, uint32_t size, uint32_t* count) = 0;
  // 0 when all size bytes were written. -22 null buffer, -1014 nothing open.
  virtual int32_t Write(const uint8_t* buffer, uint32_t size, uint32_t* count) = 0;
  // Origin 0 start, 1 current, 2 end (any other value counts as 0).
  virtual int32_t Seek(int32_t offset, uint32_t origin, uint32_t* position) = 0;
  virtual int32_t Flush() { return 0; }
};
