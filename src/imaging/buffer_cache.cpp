/*
 * Keeps malloc'd byte blocks in one map owned by the root group, keyed by absolute index, so
 * blocks of every group are found and freed in one place. A child takes the root's running counter
 * as its base and advances it by its count; a group turns a local index into base plus index,
 * while the root uses the index as is. Acquire creates or regrows blocks, Release and the queries
 * only look them up, and the root's Clear frees them all.
 */
#include "imaging/buffer_cache.h"

#include <cstdlib>
#include <new>

// The root's m_base starts at count, so the first child's range begins right after the root's own
// indices: with count 4, a first child of 3 gets absolute 4 to 6 and the counter moves to 7.
CBufferCache::CBufferCache(uint32_t count) : m_base(count), m_count(count) {}

CBufferCache::CBufferCache(CBufferCache* parent, uint32_t base, uint32_t count)
    : m_parent(parent), m_base(base), m_count(count) {}

CBufferCache::~CBufferCache() { Clear(); }

CBufferCache* CBufferCache::Root() {
  CBufferCache* group = this;
  while (group->m_parent != nullptr) group = group->m_parent;
  return group;
}

const CBufferCache* CBufferCache::Root() const { return const_cast<CBufferCache*>(this)->Root(); }

uint8_t* CBufferCache::Acquire(uint32_t index, uint32_t size, uint32_t) {
  if (index >= m_count) return nullptr;
  const uint32_t absolute = m_parent == nullptr ? index : m_base + index;
  CBufferCache* root = Root();
  try {
    if (!root->m_blocks) root->m_blocks = std::make_unique<BlockMap>();
    auto found = root->m_blocks->find(absolute);
    if (found != root->m_blocks->end()) {
      Entry& entry = found->second;
      // A hit marks the block in use whatever its size; a size at or below capacity returns the
      // same bytes with their old contents.
      entry.inUse = 1;
      if (size > entry.capacity) {
        std::free(entry.bytes);
        entry.bytes = static_cast<uint8_t*>(std::malloc(size));
        // A failed regrow leaves the entry empty; the next Acquire tries anew.
        entry.capacity = entry.bytes != nullptr ? size : 0;
      }
      return entry.bytes;
    }
    // A zero size still allocates one byte so the entry holds a non-null pointer, but its capacity
    // is recorded as 0, so any later nonzero size regrows it.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (bytes == nullptr) return nullptr;
    try {
      root->m_blocks->emplace(absolute, Entry{bytes, size, 1});
    } catch (...) {
      std::free(bytes);
      throw;
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CBufferCache::Release(uint32_t index) {
  if (index >= m_count) return;
  CBufferCache* root = Root();
  if (!root->m_blocks) return;
  auto found = root->m_blocks->find(m_parent == nullptr ? index : m_base + index);
  if (found != root->m_blocks->end()) found->second.inUse = 0;
}

CBufferCache* CBufferCache::CreateChild(uint32_t key, uint32_t count) {
  auto found = m_children.find(key);
  if (found != m_children.end()) return found->second;
  CBufferCache* root = Root();
  // Ranges never wrap around the index space.
  if (count > UINT32_MAX - root->m_base) return nullptr;
  auto* child = new (std::nothrow) CBufferCache(this, root->m_base, count);
  if (child == nullptr) return nullptr;
  try {
    m_children.emplace(key, child);
  } catch (const std::bad_alloc&) {
    delete child;
    return nullptr;
  }
  root->m_base += count;
  return child;
}

void CBufferCache::Clear() {
  // A child holds no blocks, so deleting it frees none; entries of its range stay in the root's
  // map until the root clears.
  for (auto& [key, child] : m_children) delete child;  // each clears itself
  m_children.clear();
  if (m_parent == nullptr && m_blocks) {
    for (auto& [index, entry] : *m_blocks) std::free(entry.bytes);
    m_blocks.reset();
  }
}

const CBufferCache::Entry* CBufferCache::Find(uint32_t index) const {
  const CBufferCache* root = Root();
  if (index >= m_count || !root->m_blocks) return nullptr;
  auto found = root->m_blocks->find(m_parent == nullptr ? index : m_base + index);
  return found == root->m_blocks->end() ? nullptr : &found->second;
}

uint32_t CBufferCache::Capacity(uint32_t index) const {
  const Entry* entry = Find(index);
  return entry == nullptr ? 0 : entry->capacity;
}

bool CBufferCache::InUse(uint32_t index) const {
  const Entry* entry = Find(index);
  return entry != nullptr && entry->inUse != 0;
}
