// The output file a host may name for a session (file name and file type
// parameters). The real-time engine has no writer for any file type, so
// opening it at a session start creates the file and then refuses the
// session; the byte stream over it is what a writer would use.
#pragma once

#include <cstdint>
#include <memory>

#include "common/stream.h"
#include "imaging/file_stream.h"

// Byte stream over the context's file object; it does not own the file, the
// context closes it.
class COutputFileStream : public CStream {
public:
  static constexpr uint32_t kCopyChunk = 65536;

  explicit COutputFileStream(CFileStream* file) : m_pFile(file) {}
  ~COutputFileStream() override = default;

  int32_t Read(uint8_t* buffer, uint32_t size, uint32_t* count) override;
  int32_t Write(const uint8_t* buffer, uint32_t size, uint32_t* count) override;
  int32_t Seek(int32_t offset, uint32_t origin, uint32_t* position) override;
  // Reads count bytes from the file and writes them to destination, in passes
  // of at most kCopyChunk bytes. -1001 for a null destination; 0 for count 0;
  // else the first failure or 0. The totals are stored when asked for.
  int32_t CopyTo(CStream* destination, uint32_t count, uint32_t* countRead, uint32_t* countWritten);

private:
  CFileStream* m_pFile;
};

// The session-start step of an output file: closes the file and drops the
// old stream, creates (or truncates) the file at name, wraps it in a new
// COutputFileStream in *stream, then closes the file and refuses the session
// with -10307 ("invalid file type [%d]\n" with type), since the real-time
// engine has no writer for any type. -10304 ("file [%s] create error\n")
// when the file cannot be created, -10305 ("out of memory\n") when the
// stream cannot be made. The created file stays on disk, empty; the stream
// lives until the caller drops it at the next close.
int32_t OpenOutputFile(CFileStream& file, const char* name, int32_t type, std::unique_ptr<CStream>& stream);
