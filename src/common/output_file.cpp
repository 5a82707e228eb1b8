#include "common/output_file.h"

#include <algorithm>
#include <new>
#include <vector>

#include "logger.h"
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
  std::vector<uint8_t> chunk(std::min(count, kCopyChunk));
  uint32_t totalRead = 0;
  uint32_t totalWritten = 0;
  int32_t result = 0;
  while (count > 0) {
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(chunk.size()));
    uint32_t got = 0;
    result = m_pFile->Read(chunk.data(), n, &got);
    totalRead += got;
    if (result < 0) break;
    uint32_t put = 0;
    result = destination->Write(chunk.data(), got, &put);
    totalWritten += put;
    if (result < 0) break;
    count -= n;
  }
  if (countRead != nullptr) *countRead = totalRead;
  if (countWritten != nullptr) *countWritten = totalWritten;
  return result;
}

int32_t OpenOutputFile(CFileStream& file, const char* name, int32_t type, std::unique_ptr<CStream>& stream) {
  file.Close();
  stream.reset();
  if (file.Open(name, false, true) < 0) {
    VOX_LOG(2, "file [%s] create error\n", name != nullptr ? name : "");
    return KO_ERR_INVALID_VALUE;
  }
  stream.reset(new (std::nothrow) COutputFileStream(&file));
  if (!stream) {
    file.Close();
    VOX_LOG(2, "out of memory\n");
    return KO_ERR_OUT_OF_MEMORY;
  }
  // No file type has a writer in the real-time engine.
  file.Close();
  VOX_LOG(2, "invalid file type [%d]\n", type);
  return KO_ERR_NOT_SUPPORTED;
}
