/*
 * Manages a session's optional output file and a byte stream over it. ApplyName and ApplyType
 * close whatever is open and reset the file state. When a name is set, Open creates the file and
 * then ends with a refusal. Close ends a session. COutputFileStream forwards reads, writes and
 * seeks to a file object it borrows, and CopyTo pumps bytes from that file into another stream in
 * bounded chunks.
 */
#include "common/output_file.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "voxavatar.h"

int32_t COutputFileStream::Read(uint8_t* buffer, uint32_t size, uint32_t* count) {
  return m_pFile->Read(buffer, size, count);
}

int32_t COutputFileStream::Write(const uint8_t* buffer, uint32_t size, uint32_t* count) {
  return m_pFile->Write(buffer, size, count);
}

int32_t COutputFileStream::Seek(int32_t offset, uint32_t origin, uint32_t* position) {
  return m_pFile->Seek(offset, origin, position);
}

int32_t COutputFileStream::CopyTo(CStream* destination, uint32_t count, uint32_t* countRead,
                                  uint32_t* countWritten) {
  if (destination == nullptr) return -1001;
  if (count == 0) return 0;
  // The buffer is the smaller of count and kCopyChunk. For example, count 100000 gives one
  // 65536-byte buffer, used for a pass of 65536 and then one of 34464.
  std::vector<uint8_t> chunk(std::min(count, kCopyChunk));
  uint32_t totalRead = 0;
  uint32_t totalWritten = 0;
  int32_t result = 0;
  while (count > 0) {
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(chunk.size()));
    uint32_t got = 0;
    // Only the got bytes actually read are passed to Write, while count goes down by the requested
    // n.
    result = m_pFile->Read(chunk.data(), n, &got);
    totalRead += got;
    // A failed read still adds its partial count to totalRead, and result carries the failure out
    // of the loop.
    if (result < 0) break;
    uint32_t put = 0;
    result = destination->Write(chunk.data(), got, &put);
    totalWritten += put;
    if (result < 0) break;
    count -= n;
  }
  // The totals are reported after a failure as well as after success.
  if (countRead != nullptr) *countRead = totalRead;
  if (countWritten != nullptr) *countWritten = totalWritten;
  return result;
}

COutputFile::~COutputFile() {
  // Stream first: it refers to the file object.
  m_pStream.reset();
  m_pFile.reset();
}

int32_t COutputFile::ApplyName(const char* name) {
  // Closes before the file object is replaced, so an open file is closed through the object that
  // opened it.
  Close();
  m_name = name != nullptr ? name : "";
  // The old object is dropped even for an empty name, so HasFile turns false and Open then does
  // nothing.
  m_pFile.reset();
  if (m_name.empty()) return 0;
  m_pFile.reset(new (std::nothrow) CFileStream());
  if (!m_pFile) {
    VOX_LOG(kLogError, "out of memory\n");
    return KO_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

void COutputFile::ApplyType(uint32_t type) {
  Close();
  m_type = type;
}

int32_t COutputFile::Open() {
  // No name is set: there is nothing to create and Open reports success.
  if (!m_pFile) return 0;
  Close();
  if (m_pFile->Open(m_name.c_str(), false, true) < 0) {
    VOX_LOG(kLogError, "file [%s] create error\n", m_name.c_str());
    return KO_ERR_INVALID_VALUE;
  }
  m_pStream.reset(new (std::nothrow) COutputFileStream(m_pFile.get()));
  if (!m_pStream) {
    // Closes the file it just created, so a failed allocation leaves no file open.
    m_pFile->Close();
    VOX_LOG(kLogError, "out of memory\n");
    return KO_ERR_OUT_OF_MEMORY;
  }
  // No file type has a writer in the real-time engine: the created file
  // stays empty and the session is refused.
  m_pFile->Close();
  VOX_LOG(kLogError, "invalid file type [%d]\n", static_cast<int32_t>(m_type));
  return KO_ERR_NOT_SUPPORTED;
}

void COutputFile::Close() {
  // Works without a file object; the stream is dropped in either case.
  if (m_pFile) m_pFile->Close();
  m_pStream.reset();
}
