/*
 * Drives RasterizeTriangle directly on a 16x12 frame to check which triangles it refuses and with
 * what code, which pixels and span ends it fills, how the depth test breaks ties, and what nearest
 * and bilinear sampling write. The fixture configures and clears the device and builds a 4x4
 * texture whose texels encode their own column and row. It then reads colour and depth straight
 * from the buffers FrameInfo exposes. Calling Configure again inside a test switches filtering,
 * clears the frame and rebuilds the texture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "avatar/render/software_device.h"

namespace {

constexpr uint32_t kW = 16, kH = 12;

// A vertex landing on pixel (px, py) at depth pz / 1000.
MeshVertex At(float px, float py, float pz = 0.5f, float u = 0, float v = 0) {
  // The integer offsets kW / 2 = 8 and kH / 2 = 6 centre the frame: At(8, 6) gives x = y = 0.
  return MeshVertex{(px - kW / 2) / 115.0f, (py - kH / 2) / 115.0f, pz, 0xFFFFFFFF, u, v};
}

class Rasterizer : public ::testing::Test {
protected:
  void SetUp() override { Configure(0); }
  void Configure(uint32_t options) {
    RenderDeviceSetup setup;
    setup.options = options;
    setup.right = kW;
    setup.bottom = kH;
    ASSERT_EQ(device.Configure(&setup), 0);
    ASSERT_EQ(device.Clear(), 0);
    // A 4x4 texture: texel (c, r) has blue c, green r, red 200, fourth 7.
    texture.resize(4 * 4 * 4);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        uint8_t* t = &texture[(r * 4 + c) * 4];
        t[0] = static_cast<uint8_t>(c * 40), t[1] = static_cast<uint8_t>(r * 40), t[2] = 200, t[3] = 7;
      }
  }
  // Passes the 4x4 texture with rows of 16 bytes and the device's own buffers, with colour rows of
  // kW * 4 bytes.
  int32_t Draw(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
    CRenderFrameInfo* info = device.FrameInfo();
    return device.RasterizeTriangle(&a, &b, &c, texture.data(), 4, 4, 16, info->colour, kW, kH, kW * 4,
                                    info->depth);
  }
  uint32_t Pixel(int x, int y) { return reinterpret_cast<uint32_t*>(device.FrameInfo()->colour)[y * kW + x]; }
  int32_t Depth(int x, int y) { return device.FrameInfo()->depth[y * kW + x]; }

  CSoftwareRenderDevice device{0, 0};
  std::vector<uint8_t> texture;
};

TEST_F(Rasterizer, RejectsWhollyOutsideAndFlatTriangles) {
  // Wholly left, right or above the frame gives -2, while the sliver below, whose y values differ
  // by only 0.2 pixel, gives -3 instead.
  EXPECT_EQ(Draw(At(-5, 1), At(-3, 8), At(-1, 4)), -2);
  EXPECT_EQ(Draw(At(20, 1), At(30, 8), At(25, 4)), -2);
  EXPECT_EQ(Draw(At(1, -9), At(8, -2), At(4, -5)), -2);
  EXPECT_EQ(Draw(At(1, 4), At(8, 4), At(4, 4.2f)), -3);
  // One vertex inside is enough; the rest is clipped.
  EXPECT_EQ(Draw(At(2, 2), At(-40, 50), At(60, 40)), 0);
  // 0x7fffffff is the depth Clear leaves, so any other value proves a write.
  EXPECT_NE(Depth(2, 5), 0x7fffffff);
}

TEST_F(Rasterizer, LastColumnAndLowestRowAreNotFilled) {
  // Right triangle (2,2) (10,2) (2,10): row 2 spans 2..9, row 10 is left.
  ASSERT_EQ(Draw(At(2, 2), At(10, 2), At(2, 10)), 0);
  EXPECT_NE(Depth(2, 2), 0x7fffffff);
  EXPECT_NE(Depth(9, 2), 0x7fffffff);
  EXPECT_EQ(Depth(10, 2), 0x7fffffff);
  EXPECT_EQ(Depth(2, 10), 0x7fffffff);
  EXPECT_NE(Depth(2, 9), 0x7fffffff);
  EXPECT_EQ(Depth(1, 5), 0x7fffffff);
  // The depth written is the 24.8 value of round(z * 1000).
  EXPECT_EQ(Depth(3, 3), 500 * 256);
  // maxX is one past the last filled pixel, so row 2 covers [2, 10).
  EXPECT_EQ(device.Spans()[2].minX, 2);
  EXPECT_EQ(device.Spans()[2].maxX, 10);
}

TEST_F(Rasterizer, FirstTriangleKeepsPixelsOfEqualDepth) {
  ASSERT_EQ(Draw(At(0, 0, 0.5f, 0, 0), At(12, 0, 0.5f, 0, 0), At(0, 10, 0.5f, 0, 0)), 0);
  const uint32_t first = Pixel(3, 3);
  ASSERT_EQ(Draw(At(0, 0, 0.5f, 1, 1), At(12, 0, 0.5f, 1, 1), At(0, 10, 0.5f, 1, 1)), 0);
  // A pixel is replaced only by a strictly smaller depth: 0.4 gives 400 * 256, below the stored
  // 500 * 256, so the third triangle overwrites.
  EXPECT_EQ(Pixel(3, 3), first);
  // Nearer wins.
  ASSERT_EQ(Draw(At(0, 0, 0.4f, 1, 1), At(12, 0, 0.4f, 1, 1), At(0, 10, 0.4f, 1, 1)), 0);
  EXPECT_NE(Pixel(3, 3), first);
}

TEST_F(Rasterizer, NearestCopiesTheTexelAndBilinearZeroesTheFourthByte) {
  ASSERT_EQ(Draw(At(0, 0, 0.5f, 0.5f, 0.5f), At(12, 0, 0.5f, 0.5f, 0.5f), At(0, 10, 0.5f, 0.5f, 0.5f)), 0);
  // (TW - 2) * 0.5 = 1: texel (1, 1) whole.
  EXPECT_EQ(Pixel(2, 2), 0x07C82828u);
  Configure(RO_BILINEAR);
  ASSERT_EQ(Draw(At(0, 0, 0.5f, 0.5f, 0.5f), At(12, 0, 0.5f, 0.5f, 0.5f), At(0, 10, 0.5f, 0.5f, 0.5f)), 0);
  // Blue, green and red stay 0x28, 0x28 and 0xC8, but the fourth byte becomes 0 instead of the
  // texel's 7.
  EXPECT_EQ(Pixel(2, 2), 0x00C82828u);
  // Across a row u runs from texel 0 to texel 2: blue rises from 0 to 80
  // in between, every value a blend of its neighbours.
  ASSERT_EQ(Draw(At(0, 0, 0.4f, 0, 0), At(16, 0, 0.4f, 1, 0), At(0, 12, 0.4f, 0, 0)), 0);
  int previous = -1;
  for (int x = 0; x < 10; ++x) {
    const int blue = static_cast<int>(Pixel(x, 1) & 0xFF);
    EXPECT_GE(blue, previous);
    EXPECT_LE(blue, 80);
    previous = blue;
  }
  EXPECT_GT(previous, 0);
}

TEST_F(Rasterizer, RowOfNoVisiblePixelsStillWidensItsSpan) {
  // Rows 2..5 lie wholly right of the frame except their clamped start.
  ASSERT_EQ(Draw(At(17, 2), At(30, 2), At(10, 8)), 0);
  // Row 2 covers x = 17 to 30, all past the 16-pixel frame, so its span is clamped to the empty
  // [kW, kW) yet still recorded.
  EXPECT_EQ(device.Spans()[2].minX, static_cast<int32_t>(kW));
  EXPECT_EQ(device.Spans()[2].maxX, static_cast<int32_t>(kW));
}

TEST_F(Rasterizer, NonFiniteAndHugeCoordinatesAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const MeshVertex good[3] = {At(1, 1), At(10, 1), At(1, 10)};
  // Five bad values in each of the five float fields of each of the three vertices, 75 draws, each
  // expected to give -2.
  for (int k = 0; k < 3; ++k)
    for (int field = 0; field < 5; ++field)
      for (float bad : {nan, inf, -inf, 1e30f, -3e9f}) {
        MeshVertex v[3] = {good[0], good[1], good[2]};
        float* f[5] = {&v[k].x, &v[k].y, &v[k].z, &v[k].u, &v[k].v};
        *f[field] = bad;
        EXPECT_EQ(Draw(v[0], v[1], v[2]), -2) << k << " " << field << " " << bad;
      }
  // No refused draw may touch the depth buffer.
  EXPECT_EQ(Depth(3, 3), 0x7fffffff);
}

TEST_F(Rasterizer, TextureCoordinatesOutsideTheTextureStayInside) {
  // Under the address sanitizer these would show any read outside.
  for (uint32_t options : {0u, static_cast<uint32_t>(RO_BILINEAR)}) {
    Configure(options);
    for (float u : {-3.0f, -0.6f, 0.0f, 1.0f, 1.4f, 7.0f})
      for (float v : {-3.0f, -1.0f, -0.3f, 1.0f, 1.7f, 9.0f})
        EXPECT_EQ(Draw(At(0, 0, 0.5f, u, v), At(15, 0, 0.5f, -u, v), At(0, 11, 0.3f, u, -v)), 0);
  }
}

TEST_F(Rasterizer, TextureOfOneTexelIsSampledSafely) {
  Configure(RO_BILINEAR);
  const uint8_t one[4] = {1, 2, 3, 4};
  CRenderFrameInfo* info = device.FrameInfo();
  const MeshVertex a = At(0, 0, 0.5f, 1, 1), b = At(12, 0, 0.5f, 0, 0), c = At(0, 10, 0.5f, 1, 0);
  // A 1x1 texture with rows of 4 bytes, where any neighbour texel of the bilinear filter would lie
  // outside it.
  ASSERT_EQ(device.RasterizeTriangle(&a, &b, &c, one, 1, 1, 4, info->colour, kW, kH, kW * 4, info->depth), 0);
  // Bytes 1, 2 and 3 come out as blue, green and red, and the fourth byte is zeroed as in the
  // bilinear case above.
  EXPECT_EQ(Pixel(2, 2), 0x00030201u);
}

}  // namespace
