// Bytes the caller owns, handed to an engine context inside the library as
// an avatar (key 2) or background picture (key 1) handle: a block over them,
// registered as a live handle of that kind for the helper's life, as
// koCreateAvatarCtx and koCreateImageCtx register theirs. For tests and
// benchmarks that drive CAnimatorRT directly; header-only, over the engine.
#pragma once

#include <cstdint>
#include <memory>

#include "common/common.h"
#include "imaging/imaging.h"

class CLiveBlock {
public:
  CLiveBlock(const uint8_t* bytes, uint32_t size, HandleKind kind = HandleKind::Avatar)
      : m_block(bytes, size), m_kind(kind) {
    // The registry holds the block without owning it: it lives here. Known,
    // as the library's own, by its address as a CMemoryBlock.
    CHandleRegistry::Instance().Add(Handle(), m_kind, std::shared_ptr<CMemoryBlock>(Handle(), [](CMemoryBlock*) {}));
  }
  ~CLiveBlock() { CHandleRegistry::Instance().Remove(Handle(), m_kind); }
  CLiveBlock(const CLiveBlock&) = delete;
  CLiveBlock& operator=(const CLiveBlock&) = delete;

  // The handle's value for the parameter entry.
  CMemoryBlock* Handle() { return &m_block; }

private:
  CMemoryBlockRef m_block;
  HandleKind m_kind;
};
