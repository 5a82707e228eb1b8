#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "imaging/memory_block.h"

namespace {

TEST(MemoryBlock, OwnedResizeDropsContentsAndCopyFromCopies) {
  COwnedMemoryBlock block(4);
  ASSERT_NE(block.Data(), nullptr);
  std::memcpy(block.Data(), "abcd", 4);
  uint8_t* again = block.Resize(4);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(block.Size(), 4u);

  const uint8_t bytes[] = {1, 2, 3};
  CMemoryBlockRef ref(bytes, 3);
  ASSERT_NE(block.CopyFrom(ref), nullptr);
  EXPECT_EQ(block.Size(), 3u);
  EXPECT_EQ(std::memcmp(block.ConstData(), bytes, 3), 0);

  CMemoryBlockRef empty;
  EXPECT_EQ(block.CopyFrom(empty), nullptr);
  EXPECT_EQ(block.Size(), 0u);
  EXPECT_EQ(block.Data(), nullptr);
}

TEST(MemoryBlock, RefsNeverTouchTheBytesAndOffsetIsZero) {
  uint8_t bytes[3] = {7, 8, 9};
  {
    std::unique_ptr<CMemoryBlock> ref(new CMemoryBlockRef(bytes, 3));
    std::unique_ptr<CMemoryBlock> view(new CMemoryBlockView(bytes, 3));
    std::unique_ptr<CMemoryBlock> owned(new COwnedMemoryBlock(3));
    for (CMemoryBlock* b : {ref.get(), view.get(), owned.get()}) EXPECT_EQ(b->Offset(), 0u);
    EXPECT_EQ(ref->Data(), bytes);
    EXPECT_EQ(view->ConstData(), bytes);
  }
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[2], 9);
}

}  // namespace
