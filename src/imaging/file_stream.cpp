/*
 * Wraps a C stdio file in CFileStream and turns every stdio failure into a negative status through
 * ErrnoToResult. That function passes on each errno value in kNamedErrors negated and folds any
 * other value into kFileUnnamedError. Read, Write and Seek answer kFileNotOpen when no file is
 * open. Open, Read, Write and Seek clear errno before the stdio call, so a value left over from
 * earlier code is never reported.
 */
#include "imaging/file_stream.h"

#include <cerrno>

// The error numbers a stream result passes on, negated; any other is
// kFileUnnamedError.
constexpr int kNamedErrors[] = {
    EPERM, ENOENT, ESRCH, EINTR, EIO, ENXIO, E2BIG, ENOEXEC, EBADF, ECHILD, EAGAIN, ENOMEM, EACCES,
    EFAULT, EBUSY, EEXIST, EXDEV, ENODEV, ENOTDIR, EISDIR, EINVAL, ENFILE, EMFILE, ENOTTY, EFBIG, ENOSPC,
    ESPIPE, EROFS, EMLINK, EPIPE, EDOM, ERANGE, EDEADLK, ENAMETOOLONG, ENOLCK, ENOSYS, ENOTEMPTY, EILSEQ,
};

int32_t ErrnoToResult(int error) {
  // This is a linear scan of the table. An errno of 0 is not in the table, so it maps to
  // kFileUnnamedError.
  for (const int named : kNamedErrors) {
    if (error == named) return -error;
  }
  return kFileUnnamedError;
}

int32_t ErrnoToResult() { return ErrnoToResult(errno); }

int32_t CFileStream::Open(const char* path, bool readOnly, bool create) {
  if (path == nullptr) return kImagingBadArgument;
  // Writable without create uses "r+b", so the file must already exist. Create uses "w+b", which
  // truncates an existing file to zero length.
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
  if (buffer == nullptr) return kImagingBadArgument;
  if (m_file == nullptr) return kFileNotOpen;
  errno = 0;
  size_t got = std::fread(buffer, 1, size, m_file);
  if (count != nullptr) *count = static_cast<uint32_t>(got);
  // A short count at end of file still counts as success, and *count tells the caller how much
  // arrived. Any other shortfall is reported from errno.
  if (got == size || std::feof(m_file)) return 0;
  return ErrnoToResult();
}

int32_t CFileStream::Write(const uint8_t* buffer, uint32_t size, uint32_t* count) {
  if (buffer == nullptr) return kImagingBadArgument;
  if (m_file == nullptr) return kFileNotOpen;
  errno = 0;
  size_t put = std::fwrite(buffer, 1, size, m_file);
  if (count != nullptr) *count = static_cast<uint32_t>(put);
  return put == size ? 0 : ErrnoToResult();
}

int32_t CFileStream::Seek(int32_t offset, uint32_t origin, uint32_t* position) {
  if (m_file == nullptr) return kFileNotOpen;
  // Origin 1 means the current position and 2 means the end. Every other value, not only 0, means
  // the start.
  int whence = origin == 1 ? SEEK_CUR : (origin == 2 ? SEEK_END : SEEK_SET);
  errno = 0;
  if (std::fseek(m_file, offset, whence) != 0) return ErrnoToResult();
  // The position is written only after a successful seek, and it is cut to 32 bits.
  if (position != nullptr) *position = static_cast<uint32_t>(std::ftell(m_file));
  return 0;
}
