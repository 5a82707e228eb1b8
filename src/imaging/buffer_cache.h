// Heap blocks kept for reuse, one per integer index. A root owns every
// block; child groups created under a key get a range of the root's index
// space of their own. No locking: one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

class CBufferCache {
public:
  // A root with local indices 0 to count - 1; child ranges start above them.
  explicit CBufferCache(uint32_t count);
  ~CBufferCache();
  CBufferCache(const CBufferCache&) = delete;
  CBufferCache& operator=(const CBufferCache&) = delete;

  // The block of a local index, regrown when size exceeds its capacity;
  // null for an index not below count or when memory runs out. The flag is
  // not used.
  uint8_t* Acquire(uint32_t index, uint32_t size, uint32_t flag = 0);
  // Marks the block not in use; unknown indexes are ignored.
  void Release(uint32_t index);
  // The child group under the key (created when missing, count kept when
  // present); null when memory or index space runs out.
  CBufferCache* CreateChild(uint32_t key, uint32_t count);
  // Deletes every child group and, in the root, frees every block.
  void Clear();

  uint32_t Base() const { return m_base; }
  uint32_t Count() const { return m_count; }
  // Capacity of a local index's block, and whether it is marked in use.
  uint32_t Capacity(uint32_t index) const;
  bool InUse(uint32_t index) const;

private:
  struct Entry {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    uint8_t inUse = 0;
  };
  using BlockMap = std::map<uint32_t, Entry>;

  CBufferCache(CBufferCache* parent, uint32_t base, uint32_t count);
  CBufferCache* Root();
  const CBufferCache* Root() const;
  const Entry* Find(uint32_t index) const;

  std::unique_ptr<BlockMap> m_blocks;  // root only
  CBufferCache* m_parent = nullptr;
  uint32_t m_base = 0;  // a child's first absolute index; the root's counter
  uint32_t m_count = 0;
  std::map<uint32_t, CBufferCache*> m_children;
};
