/*
 * Checks bits per pixel and row byte counts for each pixel format id, the I420 image size for odd
 * sides, and how CPlanarImage's Create, Attach and Clear own, borrow or refuse a plane. Each
 * refusal has its own return code.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/planar_image.h"

namespace {

TEST(PixelFormat, BitsAndRowBytes) {
  // BitsPerPixel is checked for ids 0 to 7 in order. Id 8 and anything above it are unknown and
  // give 0.
  const uint32_t bits[] = {32, 12, 24, 32, 24, 16, 16, 8};
  for (uint32_t id = 0; id < 8; ++id) EXPECT_EQ(BitsPerPixel(id), bits[id]);
  EXPECT_EQ(BitsPerPixel(8), 0u);
  struct Case {
    uint32_t format, width, bytes;
  } cases[] = {{PF_BGR24, 1, 4}, {PF_I420, 3, 6}, {PF_BGRA32, 5, 20}, {PF_GRAY8, 5, 8}, {PF_BGR24, 3, 12},
               {8, 10, 0}, {200, 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(RowBytes(c.format, c.width), c.bytes) << c.format << " " << c.width;
}

TEST(PixelFormat, I420SizeCoversOddSides) {
  EXPECT_EQ(ImageBytes(PF_I420, 176, 144), 176u * 144 * 3 / 2);
  // Odd sides round the chroma planes up. For 3 x 3 that is 9 luma bytes plus two 2 x 2 planes,
  // and for 1 x 1 it is 1 + 1 + 1.
  EXPECT_EQ(ImageBytes(PF_I420, 3, 3), 9u + 2 * 2 * 2);
  EXPECT_EQ(ImageBytes(PF_I420, 1, 1), 3u);
  EXPECT_EQ(ImageBytes(PF_BGR24, 1, 2), 8u);
  // 65536 x 65536 x 4 is 2^34, so the size has to be computed beyond 32 bits.
  EXPECT_EQ(ImageBytes(PF_BGRA32, 65536, 65536), 65536ull * 65536 * 4);
}

TEST(PlanarImage, CreateOwnsAPlaneAndRefusesZeroSides) {
  CPlanarImage image;
  ASSERT_EQ(image.Create(3, 2), 0);
  EXPECT_EQ(image.Stride(), 12u);
  EXPECT_EQ(image.PlaneSize(), 24u);
  EXPECT_EQ(image.Plane().storage.ConstData(), image.Pixels());
  // A refused Create keeps the previous plane, so the width and the pixel pointer stay unchanged.
  const uint8_t* before = image.Pixels();
  EXPECT_EQ(image.Create(0, 5), -22);
  EXPECT_EQ(image.Create(5, 0), -22);
  EXPECT_EQ(image.Width(), 3u);
  EXPECT_EQ(image.Pixels(), before);
  // 0x40000000 pixels of 4 bytes make a 2^32-byte row. Unlike the zero-side refusals, this refusal
  // leaves the image empty.
  EXPECT_EQ(image.Create(0x40000000u, 8), -12);  // would not fit 32 bits
  EXPECT_TRUE(image.IsEmpty());
}

TEST(PlanarImage, AttachChecksTheBlockSize) {
  std::vector<uint8_t> bytes(4 * 3 * 2);
  CMemoryBlockRef exact(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CMemoryBlockRef shortBlock(bytes.data(), static_cast<uint32_t>(bytes.size() - 1));
  CPlanarImage image;
  EXPECT_EQ(image.Attach(nullptr, 3, 2), -1001);
  EXPECT_EQ(image.Attach(&shortBlock, 3, 2), -22);
  EXPECT_EQ(image.Attach(&exact, 0, 2), -22);
  EXPECT_TRUE(image.IsEmpty());
  // Attach borrows the caller's bytes: Pixels points into the vector and the owned storage stays
  // at size 0. The vector must therefore outlive the image.
  ASSERT_EQ(image.Attach(&exact, 3, 2), 0);
  EXPECT_EQ(image.Pixels(), bytes.data());
  EXPECT_EQ(image.Stride(), 12u);
  EXPECT_EQ(image.Plane().storage.Size(), 0u);
  EXPECT_EQ(image.Attach(&exact, 0x40000000u, 0x40000000u), -22);
  // Clear drops the borrowed plane and leaves Pixels null.
  image.Clear();
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_EQ(image.Pixels(), nullptr);
}

}  // namespace
