#include "imaging/gray_frame_converter.h"

#include <gtest/gtest.h>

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
  // So thin that it scales to no rows at all.
  CGrayFrameConverter thin(2, 100000, 1, 176, 144);
  EXPECT_EQ(thin.Convert(frame.data(), &count), nullptr);
}

TEST(GrayFrameConverter, StudioRangeLuma) {
  EXPECT_EQ(StudioLuma(255, 255, 255), 235);
  EXPECT_EQ(StudioLuma(0, 0, 0), 16);
}

}  // namespace
