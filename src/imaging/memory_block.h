// Byte blocks: the engine's handles and image planes keep their bytes in
// these. Allocation failure never throws; it leaves a null pointer.
#pragma once

#include <cstdint>

class CMemoryBlock {
public:
  virtual ~CMemoryBlock() = default;
  virtual uint32_t Size() const = 0;
  virtual uint8_t* Data() = 0;
  virtual const uint8_t* ConstData() const = 0;
  virtual uint32_t Offset() const { return 0; }
};

// Owns its bytes.
class COwnedMemoryBlock : public CMemoryBlock {
public:
  COwnedMemoryBlock() = default;
  // Keeps the size even when the allocation fails; callers test Data().
  explicit COwnedMemoryBlock(uint32_t size);
  ~COwnedMemoryBlock() override;
  COwnedMemoryBlock(const COwnedMemoryBlock&) = delete;
  COwnedMemoryBlock& operator=(const COwnedMemoryBlock&) = delete;

  uint32_t Size() const override { return m_size; }
  uint8_t* Data() override { return m_data; }
  const uint8_t* ConstData() const override { return m_data; }

  // Drops the contents and allocates n new bytes; null on failure (the count
  // stays n).
  uint8_t* Resize(uint32_t n);
  // Replaces the contents with a copy of the source; null on failure.
  uint8_t* CopyFrom(const CMemoryBlock& source);
  // Releases the bytes: null pointer, count 0.
  void Release();

private:
  uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
};

// Names bytes owned by someone else (typically a caller's buffer).
class CMemoryBlockRef : public CMemoryBlock {
public:
  CMemoryBlockRef() = default;
  CMemoryBlockRef(const uint8_t* data, uint32_t size) : m_data(const_cast<uint8_t*>(data)), m_size(size) {}
  uint32_t Size() const override { return m_size; }
  uint8_t* Data() override { return m_data; }
  const uint8_t* ConstData() const override { return m_data; }
  void Set(const uint8_t* data, uint32_t size) {
    m_data = const_cast<uint8_t*>(data);
    m_size = size;
  }

private:
  uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
};

// The same non-owning block as a kind of its own: the pixels in use of an
// image plane.
class CMemoryBlockView : public CMemoryBlockRef {
public:
  using CMemoryBlockRef::CMemoryBlockRef;
};
