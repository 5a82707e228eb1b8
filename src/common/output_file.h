// The output file a host may name for a session (file name and file type
// parameters). The real-time engine has no writer for any file type, so
// opening it at a session start creates the file and then refuses the
// session; the byte stream over it is what a writer would use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/imaging.h"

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

// The context's output-file state: the copied name and type, the file object
// (only while a name is set) and the stream over it (only between an open
// attempt and the next close).
class COutputFile {
public:
  COutputFile() = default;
  ~COutputFile();
  COutputFile(const COutputFile&) = delete;
  COutputFile& operator=(const COutputFile&) = delete;

  // Applying the file name: closes the file, drops the stream, then keeps a
  // new unopened file object when name is not empty and none otherwise.
  // 0, or -10305 ("out of memory\n") when the object cannot be made.
  int32_t ApplyName(const char* name);
  // Applying the file type: closes the file and drops the stream.
  void ApplyType(uint32_t type);

  bool HasFile() const { return m_pFile != nullptr; }
  const std::string& Name() const { return m_name; }
  uint32_t Type() const { return m_type; }
  CFileStream* File() { return m_pFile.get(); }
  COutputFileStream* Stream() { return m_pStream.get(); }

  // At a session start with a file object: creates (or truncates) the file
  // and refuses the session. -10304 when the file cannot be created, -10305
  // when the stream cannot be made, otherwise -10307 ("invalid file type")
  // since no type has a writer. Without a file object: 0.
  int32_t Open();
  // End of a session (and destruction): closes the file, drops the stream.
  void Close();

private:
  std::string m_name;
  uint32_t m_type = 0;
  std::unique_ptr<CFileStream> m_pFile;
  std::unique_ptr<COutputFileStream> m_pStream;
};
