#include "avatar/render/aligned_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct SizeCase {
  const char* kind;
  uint32_t (*size)(uint32_t);
  uint32_t count;
  uint32_t expected;
};

TEST(AlignedBuffers, SizesRoundUpTo64) {
  const SizeCase cases[] = {
      {"Vec3fSoa", Vec3fSoaSize, 1, 64},     {"Vec3fSoa", Vec3fSoaSize, 5, 128},
      {"Vec3fSoa", Vec3fSoaSize, 4, 64},     {"Vec3sSoa", Vec3sSoaSize, 8, 64},
      {"Vec3sSoa", Vec3sSoaSize, 9, 128},    {"Record32", Record32Size, 3, 128},
      {"Record8", Record8Size, 8, 64},       {"U32Array", U32ArraySize, 17, 128},
      {"ByteArray", ByteArraySize, 65, 128}, {"ByteArray", ByteArraySize, 0, 0},
      {"Vec3fSoa", Vec3fSoaSize, 0, 0},      {"Vec3fSoa", Vec3fSoaSize, UINT32_MAX, 0},
      {"Record32", Record32Size, UINT32_MAX, 0},
  };
  for (const SizeCase& c : cases) EXPECT_EQ(c.size(c.count), c.expected) << c.kind << " " << c.count;
}

TEST(AlignedBuffers, ImageRowsAreWhole16ByteUnits) {
  EXPECT_EQ(Image32Stride(3), 4u);
  EXPECT_EQ(Image32Size(3, 2), 64u);
  EXPECT_EQ(Image32Size(0, 2), 0u);
  EXPECT_EQ(Image32Size(UINT32_MAX, 2), 0u);
  AlignedImage image;
  EXPECT_EQ(Image32Alloc(&image, 3, 2), 64u);
  EXPECT_EQ(image.stride, 4u);
  EXPECT_EQ(image.capacity, 64u);
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image.data) % 64, 0u);
  Image32Free(&image);
  EXPECT_EQ(image.data, nullptr);
}

TEST(AlignedBuffers, AllocIsAlignedAndZeroed) {
  AlignedBuffer buffer;
  ASSERT_EQ(Vec3fSoaAlloc(&buffer, 5), 128u);
  EXPECT_EQ(buffer.count, 5u);
  EXPECT_EQ(buffer.owned, buffer.data);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data) % 64, 0u);
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer.data);
  for (uint32_t i = 0; i < buffer.capacity; ++i) ASSERT_EQ(bytes[i], 0) << i;
  Vec3fSoaFree(&buffer);
  EXPECT_EQ(buffer.capacity, 0u);
  EXPECT_EQ(Vec3fSoaAlloc(&buffer, 0), 0u);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(Vec3fSoaAlloc(nullptr, 4), 0u);
}

TEST(AlignedBuffers, AttachNeedsTheWholeCapacity) {
  alignas(64) uint8_t block[128];
  std::memset(block, 0xAB, sizeof(block));
  AlignedBuffer buffer;
  EXPECT_EQ(Record32Attach(block, 127, &buffer, 4), 0u);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0u);
  ASSERT_EQ(Record32Attach(block, 128, &buffer, 4), 128u);
  EXPECT_EQ(buffer.owned, nullptr);
  EXPECT_EQ(buffer.data, block);
  for (uint8_t b : block) ASSERT_EQ(b, 0);

  // Free leaves the caller's block alone and clears the descriptor; twice
  // is harmless.
  block[0] = 7;
  Record32Free(&buffer);
  Record32Free(&buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(block[0], 7);
}

TEST(AlignedBuffers, AttachWithoutBlock) {
  alignas(64) uint8_t block[64];
  AlignedBuffer kept;
  ASSERT_EQ(U32ArrayAttach(block, 64, &kept, 4), 64u);
  // Most kinds keep their old place when no block comes; byte arrays and
  // images are cleared first.
  EXPECT_EQ(U32ArrayAttach(nullptr, 64, &kept, 4), 0u);
  EXPECT_EQ(kept.data, block);
  AlignedBuffer bytes;
  ASSERT_EQ(ByteArrayAttach(block, 64, &bytes, 4), 64u);
  EXPECT_EQ(ByteArrayAttach(nullptr, 64, &bytes, 4), 0u);
  EXPECT_EQ(bytes.data, nullptr);
  AlignedImage image;
  ASSERT_EQ(Image32Attach(block, 64, &image, 3, 2), 64u);
  EXPECT_EQ(Image32Attach(nullptr, 64, &image, 3, 2), 0u);
  EXPECT_EQ(image.data, nullptr);
}

TEST(AlignedBuffers, SoaOffsets) {
  EXPECT_EQ(SoaOffset(0), 0u);
  EXPECT_EQ(SoaOffset(3), 3u);
  EXPECT_EQ(SoaOffset(4), 12u);
  EXPECT_EQ(SoaOffset(9), 25u);
  EXPECT_EQ(SoaIndex(9, 2), 33u);
}

}  // namespace
