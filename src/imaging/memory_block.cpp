#include "imaging/memory_block.h"

#include <cstring>
#include <new>

COwnedMemoryBlock::COwnedMemoryBlock(uint32_t size) : m_size(size) {
  if (size != 0) m_data = new (std::nothrow) uint8_t[size];
}

COwnedMemoryBlock::~COwnedMemoryBlock() { Release(); }

void COwnedMemoryBlock::Release() {
  delete[] m_data;
  m_data = nullptr;
  m_size = 0;
}

uint8_t* COwnedMemoryBlock::Resize(uint32_t n) {
  Release();
  m_size = n;
  if (n != 0) m_data = new (std::nothrow) uint8_t[n];
  return m_data;
}

uint8_t* COwnedMemoryBlock::CopyFrom(const CMemoryBlock& source) {
  Release();
  m_size = source.Size();
  if (m_size == 0) return nullptr;
  m_data = new (std::nothrow) uint8_t[m_size];
  if (m_data != nullptr && source.ConstData() != nullptr) std::memcpy(m_data, source.ConstData(), m_size);
  return m_data;
}
