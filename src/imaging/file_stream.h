// Buffered file with status codes instead of exceptions; runtime failures
// come back as the negated Linux error number.
#pragma once

#include <cstdint>
#include <cstdio>

#include "imaging/imaging_status.h"

// Maps the current errno to a negative result (kFileUnnamedError when unmapped).
int32_t ErrnoToResult();
int32_t ErrnoToResult(int error);

class CFileStream {
public:
  CFileStream() = default;
  CFileStream(const char* path, bool readOnly, bool create) { Open(path, readOnly, create); }
  ~CFileStream() { Close(); }
  CFileStream(const CFileStream&) = delete;
  CFileStream& operator=(const CFileStream&) = delete;

  int32_t Open(const char* path, bool readOnly, bool create);
  int32_t Close();
  int32_t Read(uint8_t* buffer, uint32_t size, uint32_t* count);
  int32_t Write(const uint8_t* buffer, uint32_t size, uint32_t* count);
  int32_t Seek(int32_t offset, uint32_t origin, uint32_t* position);
  bool IsOpen() const { return m_file != nullptr; }

private:
  FILE* m_file = nullptr;
};
