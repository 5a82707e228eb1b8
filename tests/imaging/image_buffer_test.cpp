/*
 * Checks CImageBuffer and CImageBuffer24 on their sizes, ownership and pixel copies.
 * CountingAllocator sits between each buffer and the aligned allocator, so a test can tell which
 * Create calls reach Alloc and which blocks are freed. The tests cover row byte rounding, Create
 * when allocation fails or the request is refused, borrowed pixel blocks, Fill, CopyFrom at
 * offsets, and CreateCopy. The last test runs the free conversion functions between BGR, gray and
 * separate Y, Cb and Cr planes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/image_buffer.h"

namespace {

// Counts what passes through the allocator so tests see who frees what.
class CountingAllocator : public CAlignedAllocator {
public:
  // Each call is counted, including one that failNext turns into a null result, so a steady count
  // proves Create never asked for memory.
  void* Alloc(uint32_t size, uint32_t alignment) override {
    ++allocs;
    return failNext ? nullptr : CAlignedAllocator::Alloc(size, alignment);
  }
  // Counted before passing on, so frees is exactly the number of blocks handed back through this
  // allocator.
  void Free(void* block) override {
    ++frees;
    CAlignedAllocator::Free(block);
  }
  int allocs = 0;
  int frees = 0;
  bool failNext = false;
};

// Each pixel is set to start + 10*y + x, so its value shows where it came from; with start 1, row
// 1 reads 11 12 13 14.
void Fill(CImageBuffer& b, uint8_t start) {
  for (int32_t y = 0; y < b.height; ++y)
    for (int32_t x = 0; x < b.width; ++x) b.Row(y)[x] = static_cast<uint8_t>(start + 10 * y + x);
}

TEST(ImageBuffer, RowBytesFollowWidthAndAlignment) {
  CAlignedAllocator allocator;
  struct Case {
    int32_t w;
    uint32_t align;
    uint32_t gray;
    uint32_t bgr;
  } cases[] = {{5, 4, 8, 16}, {5, 1, 5, 15}, {16, 16, 16, 48}, {1, 64, 64, 64}};
  // Row bytes are rounded up to the alignment: width 5 with alignment 4 gives 8 gray and 16 BGR
  // (15 rounded up), while alignment 1 leaves 5 and 15.
  for (const Case& c : cases) {
    CImageBuffer gray(&allocator);
    CImageBuffer24 bgr(&allocator);
    gray.Create(c.w, 2, c.align);
    bgr.Create(c.w, 2, c.align);
    EXPECT_EQ(gray.rowBytes, c.gray) << c.w << " " << c.align;
    EXPECT_EQ(bgr.rowBytes, c.bgr) << c.w << " " << c.align;
    ASSERT_NE(gray.pixels, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(gray.pixels) % c.align, 0u);
    EXPECT_FALSE(gray.borrowed);
  }
}

TEST(ImageBuffer, FailedOrImpossibleAllocationLeavesSizesAndNullPixels) {
  CountingAllocator allocator;
  CImageBuffer b(&allocator);
  allocator.failNext = true;
  // Create still returns 0 when Alloc fails, and it keeps the requested width and height with null
  // pixels.
  EXPECT_EQ(b.Create(8, 4, 4), 0);
  EXPECT_EQ(b.width, 8);
  EXPECT_EQ(b.height, 4);
  EXPECT_EQ(b.pixels, nullptr);
  CImageBuffer other(&allocator);
  allocator.failNext = false;
  other.Create(2, 2, 4);
  // CopyFrom returns 2 when either side has no pixels, in both directions.
  EXPECT_EQ(other.CopyFrom(b, 0, 0), 2);
  EXPECT_EQ(b.CopyFrom(other, 0, 0), 2);

  // Sizes whose block would not fit 32 bits, negative sizes and a bad
  // alignment never reach the allocator's arithmetic.
  int before = allocator.allocs;
  // 0x7fffffff by 0x7fffffff cannot be sized in 32 bits, -1 is a negative width, and alignment 3
  // is refused.
  b.Create(0x7fffffff, 0x7fffffff, 4);
  EXPECT_EQ(b.pixels, nullptr);
  b.Create(-1, 5, 4);
  EXPECT_EQ(b.pixels, nullptr);
  b.Create(4, 4, 3);
  EXPECT_EQ(b.pixels, nullptr);
  // The count did not change, so none of the three Create calls above reached Alloc.
  EXPECT_EQ(allocator.allocs, before);
}

TEST(ImageBuffer, BorrowedPixelsAreNeverReleased) {
  CountingAllocator allocator;
  uint8_t outside[16] = {};
  {
    CImageBuffer b(&allocator);
    b.width = 4;
    b.height = 4;
    b.rowBytes = 4;
    b.alignment = 1;
    b.pixels = outside;
    b.borrowed = true;
    // Create drops the borrowed block without freeing it and clears borrowed, so frees stays 0.
    b.Create(2, 2, 4);  // takes fresh pixels, leaves the outside ones alone
    EXPECT_NE(b.pixels, outside);
    EXPECT_FALSE(b.borrowed);
    EXPECT_EQ(allocator.frees, 0);
    // Release frees the block the buffer owns exactly once and resets rowBytes to 0.
    b.Release();
    EXPECT_EQ(allocator.frees, 1);
    EXPECT_EQ(b.rowBytes, 0u);
    // Borrowing again before the scope ends tests the destructor: frees must still be 1
    // afterwards.
    b.pixels = outside;
    b.borrowed = true;
  }
  EXPECT_EQ(allocator.frees, 1);
}

TEST(ImageBuffer, FillLeavesRowPadding) {
  CAlignedAllocator allocator;
  CImageBuffer b(&allocator);
  b.Create(5, 3, 8);
  // The memset also covers padding bytes 5 to 7 of each 8-byte row, so any write by Fill into the
  // padding would show up.
  std::memset(b.pixels, 0xEE, b.rowBytes * 3);
  b.Fill(7);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(b.Row(y)[x], 7);
    for (uint32_t x = 5; x < 8; ++x) EXPECT_EQ(b.Row(y)[x], 0xEE);
  }
}

TEST(ImageBuffer, CopyFromPlacesTheSourceAtAnOffset) {
  CAlignedAllocator allocator;
  CImageBuffer source(&allocator);
  source.Create(4, 3, 4);
  Fill(source, 1);  // rows 1 2 3 4 / 11 12 13 14 / 21 22 23 24

  struct Case {
    int32_t dx, dy;
    std::vector<uint8_t> expected;  // 4x3 target, cleared to 0 first
  } cases[] = {
      {0, 0, {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24}},
      {-2, 0, {3, 4, 0, 0, 13, 14, 0, 0, 23, 24, 0, 0}},
      {1, 1, {0, 0, 0, 0, 0, 1, 2, 3, 0, 11, 12, 13}},
      {0, -2, {21, 22, 23, 24, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, 0, std::vector<uint8_t>(12, 0)},
      {-4, 0, std::vector<uint8_t>(12, 0)},
      {0x7fffffff, -0x7fffffff, std::vector<uint8_t>(12, 0)},
  };
  // Each offset moves the source's corner to (dx, dy) and drops whatever falls outside; dx -2 puts
  // source columns 2 and 3 into target columns 0 and 1, and the huge offsets must not wrap round
  // into an overlap.
  for (const Case& c : cases) {
    CImageBuffer target(&allocator);
    // Alignment 16 gives 16-byte target rows against the source's 4-byte rows, so the copy has to
    // step each side by its own rowBytes.
    target.Create(4, 3, 16);
    target.Fill(0);
    // The result is 0 even when nothing overlaps.
    EXPECT_EQ(target.CopyFrom(source, c.dx, c.dy), 0);
    std::vector<uint8_t> got;
    for (int32_t y = 0; y < 3; ++y) got.insert(got.end(), target.Row(y), target.Row(y) + 4);
    EXPECT_EQ(got, c.expected) << c.dx << "," << c.dy;
  }
}

TEST(ImageBuffer, CreateCopyPadsRowsToFour) {
  CAlignedAllocator allocator;
  CImageBuffer source(&allocator);
  source.Create(3, 2, 1);
  Fill(source, 5);
  CImageBuffer copy(&allocator);
  // The source uses alignment 1 and 3-byte rows, yet the copy gets alignment 4 and 4-byte rows.
  copy.CreateCopy(source);
  EXPECT_EQ(copy.rowBytes, 4u);
  EXPECT_EQ(copy.alignment, 4u);
  for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(copy.Row(y), source.Row(y), 3), 0);
}

TEST(ImageBuffer, ColourConversions) {
  CAlignedAllocator allocator;
  CImageBuffer24 bgr(&allocator);
  bgr.Create(4, 1, 1);
  // The bytes are in BGR order, so 0 0 255 is red and 255 0 0 is blue.
  const uint8_t pixels[12] = {255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 0, 0};  // white, black, red, blue
  std::memcpy(bgr.pixels, pixels, sizeof pixels);

  CImageBuffer gray(&allocator);
  BgrToGray8(bgr, gray);
  EXPECT_EQ(gray.rowBytes, 4u);
  // White comes out as 253, not 255, and red and blue give 77 and 29.
  const uint8_t grays[4] = {253, 0, 77, 29};
  EXPECT_EQ(std::memcmp(gray.pixels, grays, 4), 0);

  CImageBuffer y(&allocator), cb(&allocator), cr(&allocator);
  BgrToYCbCrPlanes(bgr, y, cb, cr);
  // The Y plane matches BgrToGray8's output for the same pixels.
  const uint8_t ys[4] = {253, 0, 77, 29};
  // Gray pixels keep both chroma values at 128, while red raises Cr to 240 and blue raises Cb to
  // 240.
  const uint8_t cbs[4] = {128, 128, 91, 240};
  const uint8_t crs[4] = {128, 128, 240, 111};
  EXPECT_EQ(std::memcmp(y.pixels, ys, 4), 0);
  EXPECT_EQ(std::memcmp(cb.pixels, cbs, 4), 0);
  EXPECT_EQ(std::memcmp(cr.pixels, crs, 4), 0);

  CImageBuffer24 back(&allocator);
  // Each gray byte is copied into all three channels, so 4 pixels need 12 row bytes.
  GrayToBgr(gray, back);
  EXPECT_EQ(back.rowBytes, 12u);
  const uint8_t expected[12] = {253, 253, 253, 0, 0, 0, 77, 77, 77, 29, 29, 29};
  EXPECT_EQ(std::memcmp(back.pixels, expected, 12), 0);
}

}  // namespace
