#include "imaging/file_stream.h"

#include <cerrno>

int32_t ErrnoToResult(int error) {
  switch (error) {
    case EPERM: return -1;
    case ENOENT: return -2;
    case ESRCH: return -3;
    case EINTR: return -4;
    case EIO: return -5;
    case ENXIO: return -6;
    case E2BIG: return -7;
    case ENOEXEC: return -8;
    case EBADF: return -9;
    case ECHILD: return -10;
    case EAGAIN: return -11;
    case ENOMEM: return -12;
    case EACCES: return -13;
    case EFAULT: return -14;
    case EBUSY: return -16;
    case EEXIST: return -17;
    case EXDEV: return -18;
    case ENODEV: return -19;
    case ENOTDIR: return -20;
    case EISDIR: return -21;
    case EINVAL: return -22;
    case ENFILE: return -23;
    case EMFILE: return -24;
    case ENOTTY: return -25;
    case EFBIG: return -27;
    case ENOSPC: return -28;
    case ESPIPE: return -29;
    case EROFS: return -30;
    case EMLINK: return -31;
    case EPIPE: return -32;
    case EDOM: return -33;
    case ERANGE: return -34;
    case EDEADLK: return -35;
    case ENAMETOOLONG: return -36;
    case ENOLCK: return -37;
    case ENOSYS: return -38;
    case ENOTEMPTY: return -39;
    case EILSEQ: return -84;
    default: return -1000;
  }
}

int32_t ErrnoToResult() { return ErrnoToResult(errno); }

int32_t CFileStream::Open(const char* path, bool readOnly, bool create) {
  if (path == nullptr) return -22;
  const char* mode = readOnly ? "rb" : (create ? "w+b" : "r+b");
  errno = 0;
  m_file = std::fopen(path, mode);
  return m_file != nullptr ? 0 : ErrnoToResult();
}

int32_t CFileStream::Close() {
  if (m_file != nullptr) {
    std::fflush(m_file);
    std::fclose(m_file);
    m_file = nullptr;
  }
  return 0;
}

int32_t CFileStream::Read(uint8_t* buffer, uint32_t size, uint32_t* count) {
  if (buffer == nullptr) return -22;
  if (m_file == nullptr) return -1014;
  errno = 0;
  size_t got = std::fread(buffer, 1, size, m_file);
  if (count != nullptr) *count = static_cast<uint32_t>(got);
  if (got == size || std::feof(m_file)) return 0;
  return ErrnoToResult();
}

int32_t CFileStream::Write(const uint8_t* buffer, uint32_t size, uint32_t* count) {
  if (buffer == nullptr) return -22;
  if (m_file == nullptr) return -1014;
  errno = 0;
  size_t put = std::fwrite(buffer, 1, size, m_file);
  if (count != nullptr) *count = static_cast<uint32_t>(put);
  return put == size ? 0 : ErrnoToResult();
}

int32_t CFileStream::Seek(int32_t offset, uint32_t origin, uint32_t* position) {
  if (m_file == nullptr) return -1014;
  int whence = origin == 1 ? SEEK_CUR : (origin == 2 ? SEEK_END : SEEK_SET);
  errno = 0;
  if (std::fseek(m_file, offset, whence) != 0) return ErrnoToResult();
  if (position != nullptr) *position = static_cast<uint32_t>(std::ftell(m_file));
  return 0;
}
