// The image library's small fixed-type array over a 64-byte aligned block.
// The library uses it with u32 and u64 elements and with colour objects.
#pragma once

#include <cstdint>
#include <new>

#include "imaging/cvipl/image.h"

namespace cvipl {

template <class T>
class CArray {
public:
  CArray() = default;
  virtual ~CArray() {
    try {
      Clear();
    } catch (const Error&) {
      // A destructor must not throw; a block without its header is leaked.
    }
  }
  CArray(const CArray&) = delete;
  CArray& operator=(const CArray&) = delete;

  // Clears, then holds count copies of fill. Throws 4110 when the block
  // cannot be allocated (or would not fit 32-bit byte counts).
  void Resize(uint32_t count, const T& fill) {
    Clear();
    if (count == 0) return;
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    if (bytes > UINT32_MAX - 128) ThrowError(kErrNoMemory);
    uint8_t* block = AlignedMalloc(static_cast<uint32_t>(bytes));
    T* first = reinterpret_cast<T*>(block);
    uint32_t made = 0;
    try {
      for (; made < count; ++made) new (first + made) T(fill);
    } catch (...) {
      for (uint32_t i = 0; i < made; ++i) first[i].~T();
      AlignedFree(block);
      throw;
    }
    m_data = first;
    m_begin = first;
    m_end = first + count;
    m_count = count;
  }

  // Throws 4098 for an index not below the element count.
  T& At(uint32_t index) {
    if (m_begin == nullptr || index >= static_cast<uint64_t>(m_end - m_begin)) ThrowError(kErrArrayIndex);
    return m_begin[index];
  }
  const T& At(uint32_t index) const { return const_cast<CArray*>(this)->At(index); }

  // Destroys the elements and releases the block (4112 when the block has
  // lost its header word).
  void Clear() {
    if (m_data != nullptr) {
      for (T* p = m_begin; p != m_end; ++p) p->~T();
      uint8_t* block = reinterpret_cast<uint8_t*>(m_data);
      m_data = m_begin = m_end = nullptr;
      m_count = 0;
      AlignedFree(block);
    }
    m_data = m_begin = m_end = nullptr;
    m_count = 0;
  }

  uint32_t Count() const { return m_count; }
  T* Begin() const { return m_begin; }
  T* End() const { return m_end; }

private:
  T* m_data = nullptr;
  T* m_begin = nullptr;
  T* m_end = nullptr;
  uint32_t m_count = 0;
};

}  // namespace cvipl
