#include <gtest/gtest.h>

#include "imaging/buffer_cache.h"

namespace {

TEST(BufferCache, ReusesAndRegrows) {
  CBufferCache cache(5);
  uint8_t* first = cache.Acquire(1, 100);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(cache.InUse(1));
  cache.Release(1);
  EXPECT_FALSE(cache.InUse(1));
  EXPECT_EQ(cache.Acquire(1, 80), first);
  EXPECT_EQ(cache.Capacity(1), 100u);
  uint8_t* grown = cache.Acquire(1, 120);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(cache.Capacity(1), 120u);
  grown[119] = 7;  // the whole block is usable
  EXPECT_EQ(cache.Acquire(5, 10), nullptr);
  EXPECT_EQ(cache.Capacity(5), 0u);
  cache.Release(3);  // never had a block
  cache.Release(99);
  EXPECT_EQ(cache.Capacity(3), 0u);
}

TEST(BufferCache, ChildrenGetDisjointRanges) {
  CBufferCache root(5);
  CBufferCache* a = root.CreateChild(10, 4);
  CBufferCache* b = root.CreateChild(11, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->Base(), 5u);
  EXPECT_EQ(b->Base(), 9u);
  EXPECT_EQ(root.CreateChild(10, 7), a);
  EXPECT_EQ(a->Count(), 4u);
  // Same local index in three groups: three blocks, all kept by the root.
  uint8_t* r = root.Acquire(0, 8);
  uint8_t* x = a->Acquire(0, 8);
  uint8_t* y = b->Acquire(0, 8);
  EXPECT_NE(r, x);
  EXPECT_NE(x, y);
  EXPECT_EQ(b->Acquire(2, 8), nullptr);
  CBufferCache* grandchild = a->CreateChild(1, 3);
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(grandchild->Base(), 11u);
  EXPECT_EQ(root.CreateChild(12, UINT32_MAX), nullptr);
  root.Clear();
  EXPECT_EQ(root.Capacity(0), 0u);
}

}  // namespace
