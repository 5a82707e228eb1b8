#include "imaging/gray_frame_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A frame of the kind whose first stored row (the picture's bottom row) is
// white and every other row black.
std::vector<uint8_t> BottomWhiteFrame(uint32_t kind, uint32_t w, uint32_t h) {
  std::vector<uint8_t> frame(CameraFrameBytes(kind, w, h), 0);
  const uint32_t rowBytes = kind == 0 ? (3 * w + 3) / 4 * 4 : kind == 1 ? 4 * w : w;
  const uint32_t used = kind == 0 ? 3 * w : rowBytes;
  for (uint32_t x = 0; x < used; ++x) frame[x] = 255;
  if (kind == 2) {
    // Luma of the other rows at 16 (black), as a camera gives it.
    for (uint32_t y = 1; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) frame[y * w + x] = 16;
  }
  return frame;
}

TEST(GrayFrameConverter, EveryKindKeepsTheBottomRowFirst) {
  for (uint32_t kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    CGrayFrameConverter converter(kind, 176, 144, 176, 144);
    std::vector<uint8_t> frame = BottomWhiteFrame(kind, 176, 144);
    uint32_t count = static_cast<uint32_t>(frame.size());
    const uint8_t* out = converter.Convert(frame.data(), &count);
    ASSERT_NE(out, nullptr);
    const int32_t stride = converter.Stride();
    EXPECT_EQ(out[0], kind == 2 ? 255 : 235);
    EXPECT_EQ(out[175], kind == 2 ? 255 : 235);
    EXPECT_EQ(out[1 * stride], 16);
    EXPECT_EQ(out[143 * stride + 100], 16);
  }
}

TEST(GrayFrameConverter, ScaledFramesKeepTheirOrientation) {
  for (uint32_t kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    CGrayFrameConverter converter(kind, 640, 480, 176, 144);
    std::vector<uint8_t> frame = BottomWhiteFrame(kind, 640, 480);
    // Make the bottom eighth of the picture bright so the scaled picture
    // keeps whole bright rows.
    const uint32_t rowBytes = CameraFrameBytes(kind, 640, 1);
    for (uint32_t y = 0; y < 60; ++y)
      for (uint32_t x = 0; x < (kind == 2 ? 640u : rowBytes); ++x) frame[y * (kind == 2 ? 640u : rowBytes) + x] = 255;
    uint32_t count = static_cast<uint32_t>(frame.size());
    const uint8_t* out = converter.Convert(frame.data(), &count);
    ASSERT_NE(out, nullptr);
    const int32_t stride = converter.Stride();
    EXPECT_EQ(out[5 * stride + 50], 0);     // black band below the picture
    EXPECT_GE(out[7 * stride + 50], 230);   // the picture's bottom row, bright
    EXPECT_LE(out[130 * stride + 50], 20);  // its top, dark
    EXPECT_EQ(out[138 * stride + 50], 0);   // black band above
  }
}

TEST(GrayFrameConverter, GeometryOfTheWorkedSizes) {
  struct Case {
    uint32_t fw, fh;
    bool wide;
    int32_t sw, sh, margin;
    bool scales;
  };
  const Case cases[] = {
      {640, 480, true, 176, 132, 12, true},
      {176, 144, true, 176, 144, 0, false},
      {176, 100, true, 176, 100, 44, false},
      {100, 144, false, 100, 144, 76, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fw * 1000 + c.fh);
    CGrayFrameConverter converter(1, c.fw, c.fh, 176, 144);
    EXPECT_EQ(converter.Wide(), c.wide);
    EXPECT_EQ(converter.ScaledWidth(), c.sw);
    EXPECT_EQ(converter.ScaledHeight(), c.sh);
    EXPECT_EQ(converter.Margin(), c.margin);
    EXPECT_EQ(converter.Scales(), c.scales);
  }
}

TEST(GrayFrameConverter, MarginsStayBlack) {
  // 640 x 480: rows 0-5 and 138-143 black.
  {
    CGrayFrameConverter converter(1, 640, 480, 176, 144);
    std::vector<uint8_t> frame(640 * 480 * 4, 255);
    uint32_t count = static_cast<uint32_t>(frame.size());
    const uint8_t* out = converter.Convert(frame.data(), &count);
    ASSERT_NE(out, nullptr);
    for (int32_t y : {0, 5, 138, 143}) EXPECT_EQ(out[y * converter.Stride() + 88], 0) << y;
    // The bilinear scaler truncates, so white comes out a little below 235.
    for (int32_t y : {6, 137}) EXPECT_GE(out[y * converter.Stride() + 88], 230) << y;
  }
  // 176 x 100: placed from row 22.
  {
    CGrayFrameConverter converter(2, 176, 100, 176, 144);
    std::vector<uint8_t> frame(CameraFrameBytes(2, 176, 100), 200);
    uint32_t count = static_cast<uint32_t>(frame.size());
    const uint8_t* out = converter.Convert(frame.data(), &count);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[21 * converter.Stride()], 0);
    EXPECT_EQ(out[22 * converter.Stride()], 200);
    EXPECT_EQ(out[121 * converter.Stride()], 200);
    EXPECT_EQ(out[122 * converter.Stride()], 0);
  }
  // 100 x 144: columns 0-37 and 138-175 black.
  {
    CGrayFrameConverter converter(0, 100, 144, 176, 144);
    std::vector<uint8_t> frame(CameraFrameBytes(0, 100, 144), 0);
    uint32_t count = static_cast<uint32_t>(frame.size());
    const uint8_t* out = converter.Convert(frame.data(), &count);
    ASSERT_NE(out, nullptr);
    const uint8_t* row = out + 70 * converter.Stride();
    EXPECT_EQ(row[37], 0);
    EXPECT_EQ(row[38], 16);
    EXPECT_EQ(row[137], 16);
    EXPECT_EQ(row[138], 0);
  }
}

TEST(GrayFrameConverter, FrameByteCounts) {
  CGrayFrameConverter converter(0, 175, 144, 176, 144);
  EXPECT_EQ(converter.FrameBytes(), 528u * 144u);
  std::vector<uint8_t> frame(converter.FrameBytes() + 10, 0);
  uint32_t count = converter.FrameBytes() - 1;
  EXPECT_EQ(converter.Convert(frame.data(), &count), nullptr);
  EXPECT_EQ(count, converter.FrameBytes() - 1);
  count = static_cast<uint32_t>(frame.size());
  EXPECT_NE(converter.Convert(frame.data(), &count), nullptr);
  EXPECT_EQ(count, converter.FrameBytes());
  EXPECT_EQ(CameraFrameBytes(1, 10, 3), 120u);
  EXPECT_EQ(CameraFrameBytes(2, 11, 3), 2u * 9u * 3u);
}

TEST(GrayFrameConverter, UnusableConvertersAnswerNull) {
  std::vector<uint8_t> frame(1 << 20, 0);
  CGrayFrameConverter kind3(3, 176, 144, 176, 144);
  EXPECT_EQ(kind3.FrameBytes(), 0u);
  uint32_t count = static_cast<uint32_t>(frame.size());
  EXPECT_EQ(kind3.Convert(frame.data(), &count), nullptr);
  EXPECT_EQ(count, frame.size());
  CGrayFrameConverter empty(1, 0, 144, 176, 144);
  EXPECT_EQ(empty.Convert(frame.data(), &count), nullptr);
  // Wider than any frame a converter takes.
  CGrayFrameConverter thin(2, 100000, 1, 176, 144);
  EXPECT_EQ(thin.Convert(frame.data(), &count), nullptr);
  EXPECT_EQ(count, frame.size());
}

// Hosts hand frames with rows padded as bitmaps keep them (the engine's own
// layout) or packed: BGR rows of exactly 3w bytes, 4:2:0 as whole planes
// with chroma sides rounded up. Widths of 2 modulo 4 and odd sizes are
// where the two differ.
TEST(GrayFrameConverter, FrameSizesOfBothLayouts) {
  const struct {
    uint32_t kind, w, h, rowAligned, packed;
  } cases[] = {
      {0, 176, 144, 176 * 3 * 144, 176 * 3 * 144},
      {0, 178, 144, 536 * 144, 534 * 144},
      {0, 177, 143, 532 * 143, 531 * 143},
      {1, 177, 143, 708 * 143, 708 * 143},
      {2, 176, 144, 176 * 144 * 3 / 2, 176 * 144 * 3 / 2},
      {2, 178, 144, 268 * 144, 178 * 144 + 2 * 89 * 72},
      {2, 1366, 768, 2050 * 768, 1366 * 768 * 3 / 2},
      {2, 177, 144, 266 * 144, 177 * 144 + 2 * 89 * 72},
      {2, 176, 143, 264 * 143, 176 * 143 + 2 * 88 * 72},
      {2, 1, 1, 2, 3},
      {3, 176, 144, 0, 0},
      {0, 0, 144, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h));
    const CameraFrameLayouts layouts = CameraFrameSizes(c.kind, c.w, c.h);
    EXPECT_EQ(layouts.rowAligned, c.rowAligned);
    EXPECT_EQ(layouts.packed, c.packed);
  }
}

TEST(GrayFrameConverter, BufferFrameBytes) {
  const CameraFrameLayouts i420 = CameraFrameSizes(2, 178, 144);  // 38592 row-aligned, 38448 packed
  const CameraFrameLayouts same = CameraFrameSizes(1, 4, 4);      // 64 either way
  const CameraFrameLayouts tiny = CameraFrameSizes(0, 1, 1);      // 4 row-aligned, 3 packed
  const struct {
    const CameraFrameLayouts* layouts;
    uint32_t count, frame;
  } cases[] = {
      {&i420, 38592, 38592}, {&i420, 38448, 38448},     {&i420, 3 * 38592, 38592}, {&i420, 2 * 38448, 38448},
      {&i420, 38591, 0},     {&i420, 38448 + 1, 0},     {&i420, 1, 0},             {&i420, 0, 0},
      {&same, 64, 64},       {&same, 640, 64},          {&same, 65, 0},
      {&tiny, 3, 3},         {&tiny, 12, 4},  // three row-aligned frames rather than four packed ones
      {&tiny, 9, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(CameraBufferFrameBytes(*c.layouts, c.count), c.frame);
  }
  EXPECT_EQ(CameraBufferFrameBytes(CameraFrameSizes(3, 176, 144), 38016), 0u);
}

// The same picture in either layout gives the same tracking picture, for
// every kind and for even, odd and 2-modulo-4 sizes, small and thin ones
// included.
TEST(GrayFrameConverter, BothLayoutsGiveTheSamePicture) {
  const struct {
    uint32_t w, h;
  } sizes[] = {{176, 144}, {178, 144}, {162, 120}, {177, 143}, {175, 145}, {1, 1},   {2, 2},
               {3, 5},     {640, 480}, {641, 479}, {8192, 1},  {1, 8192},  {8191, 3}};
  for (uint32_t kind = 0; kind < 3; ++kind) {
    for (const auto& size : sizes) {
      const uint32_t w = size.w, h = size.h;
      SCOPED_TRACE(std::to_string(kind) + ": " + std::to_string(w) + "x" + std::to_string(h));
      const CameraFrameLayouts layouts = CameraFrameSizes(kind, w, h);
      ASSERT_NE(layouts.packed, 0u);
      // A diagonal ramp, so rows and columns all differ.
      const uint32_t pixelBytes = kind == 0 ? 3 : kind == 1 ? 4 : 1;
      const uint32_t alignedRow = kind == 0 ? (3 * w + 3) / 4 * 4 : kind == 1 ? 4 * w : w;
      std::vector<uint8_t> aligned(layouts.rowAligned, 7), packed(layouts.packed, 9);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          for (uint32_t b = 0; b < pixelBytes; ++b) {
            const uint8_t v = static_cast<uint8_t>(20 + x * 3 + y * 5 + b * 40);
            aligned[size_t{y} * alignedRow + x * pixelBytes + b] = v;
            packed[(size_t{y} * w + x) * pixelBytes + b] = v;
          }
      const bool small = w < 128 && h < 96;
      CGrayFrameConverter converter(kind, w, h, small ? 128 : 176, small ? 96 : 144);
      uint32_t count = layouts.rowAligned;
      const uint8_t* out = converter.Convert(aligned.data(), &count);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(count, layouts.rowAligned);
      const size_t outBytes = static_cast<size_t>(converter.Stride()) * (small ? 96 : 144);
      const std::vector<uint8_t> fromAligned(out, out + outBytes);
      count = layouts.packed;
      out = converter.Convert(packed.data(), &count);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(count, layouts.packed);
      EXPECT_EQ(std::vector<uint8_t>(out, out + outBytes), fromAligned);
      // The picture is there: not all of it is the black margin.
      EXPECT_NE(std::count(fromAligned.begin(), fromAligned.end(), 0), static_cast<std::ptrdiff_t>(outBytes));
    }
  }
}

TEST(GrayFrameConverter, StudioRangeLuma) {
  EXPECT_EQ(StudioLuma(255, 255, 255), 235);
  EXPECT_EQ(StudioLuma(0, 0, 0), 16);
}

}  // namespace
