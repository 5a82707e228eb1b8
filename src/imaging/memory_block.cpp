#include "imaging/memory_block.h"

#include <cstring>

#include "platform/platform.h"

// Owned bytes come from AcquireLargeMemory: small blocks from the heap,
// pictures and frames from whole pages, which the first touch fills far
// faster.
COwnedMemoryBlock::COwnedMemoryBlock(uint32_t size) : m_size(size) {
  m_data = static_cast<uint8_t*>(AcquireLargeMemory(size));
}

COwnedMemoryBlock::~COwnedMemoryBlock() { Release(); }

void COwnedMemoryBlock::Release() {
  ReleaseLargeMemory(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

uint8_t* COwnedMemoryBlock::Resize(uint32_t n) {
  Release();
  m_size = n;
  m_data = static_cast<uint8_t*>(AcquireLargeMemory(n));
  return m_data;
}

uint8_t* COwnedMemoryBlock::CopyFrom(const CMemoryBlock& source) {
  Release();
  m_size = source.Size();
  if (m_size == 0) return nullptr;
  m_data = static_cast<uint8_t*>(AcquireLargeMemory(m_size));
  if (m_data != nullptr && source.ConstData() != nullptr) std::memcpy(m_data, source.ConstData(), m_size);
  return m_data;
}
