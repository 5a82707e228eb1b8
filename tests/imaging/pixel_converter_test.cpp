#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/pixel_converter.h"
#include "platform/cpu_dispatch.h"
#include "support/cpu_levels.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

size_t I420Bytes(uint32_t w, uint32_t h) { return size_t{w} * h + 2 * size_t{(w + 1) / 2} * ((h + 1) / 2); }

TEST(PixelConverter, WhiteAndTheRoundingTerm) {
  const uint8_t white[4] = {255, 255, 255, 255};
  uint8_t i420[3];
  BgraToI420(white, i420, 1, 1, 4);
  EXPECT_EQ(i420[0], 255);
  EXPECT_EQ(i420[1], 128);
  EXPECT_EQ(i420[2], 128);
  uint8_t ayuv[4];
  BgraToAyuv(white, ayuv, 1, 1, 4);
  EXPECT_EQ(ayuv[2], 255);
  EXPECT_EQ(ayuv[1], 128);
  EXPECT_EQ(ayuv[0], 128);
  EXPECT_EQ(ayuv[3], 255);
  const uint8_t red2[4] = {0, 0, 2, 0};
  BgraToI420(red2, i420, 1, 1, 4);
  EXPECT_EQ(i420[0], 1);
  BgraToAyuv(red2, ayuv, 1, 1, 4);
  EXPECT_EQ(ayuv[2], 0);
  // Blue 100 alone: +511 >> 10 for one pixel, +2047 >> 12 in a 2 x 2 block.
  const uint8_t blue[16] = {100, 0, 0, 0};
  BgraToI420(blue, i420, 1, 1, 4);
  EXPECT_EQ(i420[0], 11);
  EXPECT_EQ(i420[1], 178);
  EXPECT_EQ(i420[2], 120);
  uint8_t block[6];
  BgraToI420(blue, block, 2, 2, 8);
  EXPECT_EQ(block[4], 140);
  EXPECT_EQ(block[5], 126);
}

// 3 x 3: one 4-pixel block, two 2-pixel blocks (last column, last row) and
// the 1-pixel corner; the byte after the picture stays untouched.
TEST(PixelConverter, BgraToI420ThreeByThree) {
  const std::vector<uint8_t> src = RandomBytes(36, 7);
  // Nine luma bytes, then Cb and Cr each of the blocks (0,0) 2 x 2, (2,0)
  // 1 x 2, (0,2) 2 x 1 and the corner (2,2).
  const std::vector<uint8_t> expected[2] = {
      {143, 177, 162, 93, 155, 149, 42, 38, 138, 123, 86, 225, 75, 108, 113, 133, 79},
      {42, 38, 138, 93, 155, 149, 143, 177, 162, 182, 79, 106, 89, 136, 96, 77, 114}};
  for (bool flip : {false, true}) {
    std::vector<uint8_t> out(17 + 1, 0xEE);
    ASSERT_TRUE(ConvertPixels(PF_BGRA32, PF_I420, src.data(), out.data(), 3, 3, 12, flip));
    EXPECT_EQ(out[17], 0xEE);
    out.pop_back();
    EXPECT_EQ(out, expected[flip ? 1 : 0]) << "flip " << flip;
  }
}

TEST(PixelConverter, AyuvToI420ThreeByThreeWritesExactlyThePlanes) {
  std::vector<uint8_t> src = RandomBytes(36, 11);
  std::vector<uint8_t> out(17 + 4, 0xEE);
  ASSERT_TRUE(ConvertPixels(PF_AYUV32, PF_I420, src.data(), out.data(), 3, 3, 12, false));
  for (int i = 17; i < 21; ++i) EXPECT_EQ(out[i], 0xEE);
  auto at = [&](int x, int y, int c) { return int{src[y * 12 + x * 4 + c]}; };
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], at(i % 3, i / 3, 2));
  for (int c : {1, 0}) {
    const uint8_t* plane = out.data() + (c == 1 ? 9 : 13);
    EXPECT_EQ(plane[0], (at(0, 0, c) + at(1, 0, c) + at(0, 1, c) + at(1, 1, c)) >> 2);
    EXPECT_EQ(plane[1], (at(2, 0, c) + at(2, 1, c)) >> 1);
    EXPECT_EQ(plane[2], (at(0, 2, c) + at(1, 2, c)) >> 1);
    EXPECT_EQ(plane[3], at(2, 2, c));
  }
}

// The fast path's build follows the processor-feature point's word, so the
// test mask forces the MMX and the plain build.
TEST(PixelConverter, SelectionFollowsTableAndFastPath) {
  using namespace CpuFeatureFlags;
  PixelConverterPlan plan;
  struct Case {
    uint32_t features, w, h;
    PixelConverterRoutine expected;
  } cases[] = {{Mmx | IntegerSse, 176, 144, AyuvToI420Sse}, {Mmx, 176, 144, AyuvToI420Mmx},
               {0, 176, 144, AyuvToI420},                  {Mmx | IntegerSse, 180, 144, AyuvToI420},
               {Mmx | IntegerSse, 176, 145, AyuvToI420}};
  for (const Case& c : cases) {
    if ((ProcessorFeatures() & c.features) != c.features) continue;  // not on this processor
    CCpuFeatureMask mask(c.features);
    ASSERT_TRUE(SelectPixelConverter(PF_AYUV32, PF_I420, c.w, c.h, c.w * 4, false, &plan));
    EXPECT_EQ(plan.routine, c.expected) << c.features << " " << c.w << "x" << c.h;
    EXPECT_EQ(plan.width, c.w);
    EXPECT_EQ(plan.height, c.h);
    EXPECT_EQ(plan.sourceStride, c.w * 4);
  }
  EXPECT_FALSE(SelectPixelConverter(PF_AYUV32, PF_I420, 176, 144, 704, true, &plan));
  EXPECT_EQ(plan.routine, nullptr);
  for (const PixelConverterTableRow& row : PixelConverterTable) {
    for (bool flip : {false, true}) {
      const bool fast = row.source == PF_AYUV32 && row.target == PF_I420;
      const bool expected = !(fast && flip);
      EXPECT_EQ(SelectPixelConverter(row.source, row.target, 6, 3, 24, flip, &plan), expected);
      if (expected && !fast) {
        EXPECT_EQ(plan.routine, flip ? row.flipped : row.routine);
      }
    }
  }
  for (uint32_t other = 0; other < 8; ++other) {
    EXPECT_FALSE(SelectPixelConverter(PF_24BPP, static_cast<PixelFormat>(other), 4, 4, 16, false, &plan));
    EXPECT_FALSE(SelectPixelConverter(static_cast<PixelFormat>(other), PF_24BPP, 4, 4, 16, false, &plan));
  }
  EXPECT_FALSE(SelectPixelConverter(PF_GRAY8, PF_BGRA32, 4, 4, 16, false, &plan));
  EXPECT_FALSE(SelectPixelConverter(PF_I420, PF_BGRA32, 4, 4, 16, false, &plan));
}

TEST(PixelConverter, RunRefusesMissingPointers) {
  PixelConverterPlan plan;
  ASSERT_TRUE(SelectPixelConverter(PF_BGRA32, PF_BGRA32, 1, 1, 4, false, &plan));
  uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {0, 0, 0, 0};
  EXPECT_FALSE(RunPixelConverter(src, nullptr, &plan));
  EXPECT_FALSE(RunPixelConverter(nullptr, dst, &plan));
  EXPECT_FALSE(RunPixelConverter(src, dst, nullptr));
  EXPECT_EQ(dst[0], 0);
  EXPECT_TRUE(RunPixelConverter(src, dst, &plan));
  EXPECT_EQ(std::memcmp(src, dst, 4), 0);
}

TEST(PixelConverter, CopiesAndFlips) {
  const std::vector<uint8_t> one = RandomBytes(12, 3);
  std::vector<uint8_t> a(12), b(12);
  CopyPixels(one.data(), a.data(), 3, 1, 12);
  CopyPixelsFlipped(one.data(), b.data(), 3, 1, 12);
  EXPECT_EQ(a, b);
  const std::vector<uint8_t> three = RandomBytes(36, 4);
  std::vector<uint8_t> flipped(36);
  CopyPixelsFlipped(three.data(), flipped.data(), 3, 3, 12);
  EXPECT_EQ(std::memcmp(flipped.data(), three.data() + 24, 12), 0);
  EXPECT_EQ(std::memcmp(flipped.data() + 24, three.data(), 12), 0);
}

TEST(PixelConverter, GrayAndBgrRoutines) {
  const uint8_t bgra[8] = {255, 255, 255, 9, 0, 0, 2, 9};
  uint8_t gray[2];
  BgraToGray(bgra, gray, 2, 1, 0);
  EXPECT_EQ(gray[0], 255);
  EXPECT_EQ(gray[1], 1);
  const uint8_t bgr[6] = {255, 255, 255, 0, 0, 2};
  Bgr24ToGray(bgr, gray, 2, 1, 0);
  EXPECT_EQ(gray[1], 1);
  const uint8_t ayuv[8] = {1, 2, 77, 4, 5, 6, 88, 8};
  AyuvToGrayFlipped(ayuv, gray, 1, 2, 0);
  EXPECT_EQ(gray[0], 88);
  EXPECT_EQ(gray[1], 77);
  // BGR rows are padded to 4 bytes; the padding keeps what it held.
  std::vector<uint8_t> out(8, 0xEE);
  const uint8_t rows[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BgraToBgrFlipped(rows, out.data(), 1, 2, 4);
  EXPECT_EQ(out, (std::vector<uint8_t>{5, 6, 7, 0xEE, 1, 2, 3, 0xEE}));
}

TEST(PixelConverter, BgraToAyuvInPlace) {
  std::vector<uint8_t> pixels = RandomBytes(5 * 4 * 3, 5);
  std::vector<uint8_t> expected(pixels.size());
  BgraToAyuv(pixels.data(), expected.data(), 5, 3, 20);
  BgraToAyuv(pixels.data(), pixels.data(), 5, 3, 20);
  EXPECT_EQ(pixels, expected);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    uint32_t p;
    std::vector<uint8_t> source = RandomBytes(4, static_cast<uint32_t>(i));
    std::memcpy(&p, source.data(), 4);
    uint8_t out[4];
    BgraToAyuv(source.data(), out, 1, 1, 4);
    uint32_t q;
    std::memcpy(&q, out, 4);
    EXPECT_EQ(RgbToYuvPixel(p), q);
  }
  // Nothing happens when the width does not fit the stride.
  std::vector<uint8_t> untouched(16, 0xEE);
  BgraToAyuv(expected.data(), untouched.data(), 2, 2, 7);
  EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xEE));
}

// The frame converters' build at each level of the processor-feature point.
struct FrameBuildLevel {
  cpu_levels::Level level;
  FrameConverterBuild i420, bgr;
};
constexpr FrameBuildLevel kFrameBuildLevels[] = {
    {cpu_levels::kPlain, FrameConverterBuild::Plain, FrameConverterBuild::Plain},
    {cpu_levels::kSse2, FrameConverterBuild::Sse2, FrameConverterBuild::Sse2},
    {cpu_levels::kAvx2, FrameConverterBuild::Avx2, FrameConverterBuild::Avx2},
    {cpu_levels::kAvx512, FrameConverterBuild::Avx512, FrameConverterBuild::Avx2},
    {cpu_levels::kAvx512Vnni, FrameConverterBuild::Avx512Vnni, FrameConverterBuild::Avx2},
};

TEST(PixelConverter, FrameBuildsFollowTheFeatures) {
  using namespace CpuBuildFlags;
  constexpr uint64_t kWord = kCpuFeatureWordBuilds;
  EXPECT_EQ(SelectFrameConverterBuild(0, true), FrameConverterBuild::Plain);
  EXPECT_EQ(SelectFrameConverterBuild(CpuFeatureFlags::Mmx | CpuFeatureFlags::Sse, true), FrameConverterBuild::Plain);
  EXPECT_EQ(SelectFrameConverterBuild(kWord, true), FrameConverterBuild::Sse2);
  EXPECT_EQ(SelectFrameConverterBuild(kWord | Avx2, false), FrameConverterBuild::Avx2);
  EXPECT_EQ(SelectFrameConverterBuild(kWord | Avx2 | Avx512Bw, true), FrameConverterBuild::Avx512);
  EXPECT_EQ(SelectFrameConverterBuild(kWord | Avx2 | Avx512Bw, false), FrameConverterBuild::Avx2);
  EXPECT_EQ(SelectFrameConverterBuild(kWord | Avx512Bw | Avx512Vnni, true), FrameConverterBuild::Sse2);  // no AVX2
  EXPECT_EQ(SelectFrameConverterBuild(kCpuAllBuilds, true), FrameConverterBuild::Avx512Vnni);
  EXPECT_EQ(SelectFrameConverterBuild(kCpuAllBuilds, false), FrameConverterBuild::Avx2);
  for (const FrameBuildLevel& build : kFrameBuildLevels) {
    if (!cpu_levels::Runs(build.level)) continue;  // not on this processor
    CCpuFeatureMask mask(build.level.mask);
    EXPECT_EQ(SelectFrameConverterBuild(DispatchFeatures(), true), build.i420) << build.level.name;
    EXPECT_EQ(SelectFrameConverterBuild(DispatchFeatures(), false), build.bgr) << build.level.name;
  }
}

// The first rowBytes of each of rows rows, stride apart, in reverse order
// and pitch apart.
std::vector<uint8_t> ReversedRows(const std::vector<uint8_t>& src, uint32_t rows, size_t rowBytes, size_t stride,
                                  size_t pitch) {
  std::vector<uint8_t> out(pitch * rows, 0);
  for (uint32_t y = 0; y < rows; ++y) std::memcpy(&out[y * pitch], &src[(rows - 1 - y) * stride], rowBytes);
  return out;
}

// A flipped routine converts the rows in reverse order: its bytes are those
// of its top-down routine on a copy with the rows reversed.
TEST(PixelConverter, FlippedRoutinesReadTheRowsBottomUp) {
  struct Case {
    PixelConverterRoutine routine, flipped;
    bool packedSource;  // the top-down routine reads rows 4 x width apart
    size_t (*outBytes)(uint32_t w, uint32_t h);
  } const cases[] = {
      {BgraToI420, BgraToI420Flipped, false, I420Bytes},
      {BgraToAyuv, BgraToAyuvFlipped, false, [](uint32_t, uint32_t h) { return size_t{h} * 24; }},
      {BgraToBgr, BgraToBgrFlipped, true, [](uint32_t w, uint32_t h) { return size_t{(w * 3 + 3) & ~3u} * h; }},
      {CopyPixels, CopyPixelsFlipped, false, [](uint32_t, uint32_t h) { return size_t{h} * 24; }},
  };
  const uint32_t w = 5, h = 3, stride = 24;  // padded rows
  const std::vector<uint8_t> src = RandomBytes(size_t{stride} * h, 21);
  for (const Case& c : cases) {
    const std::vector<uint8_t> reversed =
        c.packedSource ? ReversedRows(src, h, w * 4, stride, w * 4) : ReversedRows(src, h, stride, stride, stride);
    std::vector<uint8_t> expected(c.outBytes(w, h) + 8, 0xEE), flipped(expected.size(), 0xEE);
    c.routine(reversed.data(), expected.data(), w, h, stride);
    c.flipped(src.data(), flipped.data(), w, h, stride);
    EXPECT_EQ(flipped, expected);
  }
  // The gray routines read packed rows whatever the stride.
  struct GrayCase {
    PixelConverterRoutine routine, flipped;
    uint32_t bytesPerPixel;
  } const grays[] = {{BgraToGray, BgraToGrayFlipped, 4}, {Bgr24ToGray, Bgr24ToGrayFlipped, 3},
                     {AyuvToGray, AyuvToGrayFlipped, 4}};
  for (const GrayCase& c : grays) {
    const std::vector<uint8_t> packed = RandomBytes(size_t{w} * h * c.bytesPerPixel, 22);
    const size_t row = size_t{w} * c.bytesPerPixel;
    const std::vector<uint8_t> reversed = ReversedRows(packed, h, row, row, row);
    std::vector<uint8_t> expected(w * h + 8, 0xEE), flipped(expected.size(), 0xEE);
    c.routine(reversed.data(), expected.data(), w, h, 0);
    c.flipped(packed.data(), flipped.data(), w, h, 0);
    EXPECT_EQ(flipped, expected);
  }
}

// Every build of the frame converters gives the plain build's bytes, top
// down and flipped, also at the edges (odd sizes, padded strides), and
// writes nothing beyond its output. Each build is forced through the test
// mask; builds this processor lacks are skipped.
TEST(PixelConverter, VectorBuildsMatchPlainBuilds) {
  struct Size {
    uint32_t w, h, pad;
  } sizes[] = {{1, 1, 0},   {3, 3, 4},      {8, 2, 0},     {10, 3, 0},  {11, 2, 4},  {16, 2, 8},
               {17, 5, 12}, {31, 3, 0},     {33, 34, 0},   {47, 4, 20}, {64, 6, 16}, {176, 144, 0},
               {32, 1, 0},  {63, 7, 8},     {65, 3, 0},    {131, 3, 4}};
  struct Routine {
    PixelConverterRoutine routine;
    bool i420;
  } const routines[] = {{BgraToI420, true}, {BgraToI420Flipped, true}, {BgraToBgr, false}, {BgraToBgrFlipped, false}};
  // Random bytes, then pixels of pure blue, yellow, red and cyan, whose
  // 2 x 2 blocks reach both ends of the chroma range (-128 and 127 before
  // the bias), which the vector packing must keep.
  for (int kind = 0; kind < 2; ++kind) {
    for (const Size& s : sizes) {
      const uint32_t stride = s.w * 4 + s.pad;
      std::vector<uint8_t> src = RandomBytes(size_t{stride} * s.h, s.w * 131 + s.h);
      if (kind == 1) {
        static const uint8_t kExtremes[4][3] = {{255, 0, 0}, {0, 255, 255}, {0, 0, 255}, {255, 255, 0}};
        for (size_t i = 0; i + 4 <= src.size(); i += 4) std::memcpy(&src[i], kExtremes[src[i] & 3], 3);
      }
      const size_t i420 = I420Bytes(s.w, s.h);
      const size_t bgrBytes = size_t{(s.w * 3 + 3) & ~3u} * s.h;
      for (const Routine& r : routines) {
        const size_t bytes = (r.i420 ? i420 : bgrBytes) + 8;
        std::vector<uint8_t> plain(bytes, 0xEE);
        {
          CCpuFeatureMask mask(cpu_levels::kPlain.mask);
          r.routine(src.data(), plain.data(), s.w, s.h, stride);
        }
        for (const FrameBuildLevel& build : kFrameBuildLevels) {
          if (!cpu_levels::Runs(build.level)) continue;  // not on this processor
          CCpuFeatureMask mask(build.level.mask);
          std::vector<uint8_t> out(bytes, 0xEE);
          r.routine(src.data(), out.data(), s.w, s.h, stride);
          EXPECT_EQ(plain, out) << build.level.name << " " << s.w << "x" << s.h;
        }
      }

      if (s.w % 16 != 0 || s.h % 2 != 0) continue;
      std::vector<uint8_t> ayuvPlain(i420 + 8, 0xEE), ayuvSse(i420 + 8, 0xEE), ayuvMmx(i420 + 8, 0xEE);
      AyuvToI420(src.data(), ayuvPlain.data(), s.w, s.h, stride);
      AyuvToI420Sse(src.data(), ayuvSse.data(), s.w, s.h, stride);
      AyuvToI420Mmx(src.data(), ayuvMmx.data(), s.w, s.h, stride);
      EXPECT_EQ(ayuvPlain, ayuvSse) << s.w << "x" << s.h;
      EXPECT_EQ(ayuvPlain, ayuvMmx) << s.w << "x" << s.h;
    }
  }
  // Zero sizes convert nothing.
  std::vector<uint8_t> none(8, 0xEE);
  const std::vector<uint8_t> src = RandomBytes(64, 1);
  AyuvToI420Sse(src.data(), none.data(), 0, 2, 64);
  AyuvToI420Mmx(src.data(), none.data(), 16, 0, 64);
  EXPECT_EQ(none, std::vector<uint8_t>(8, 0xEE));
}

TEST(PixelConverter, CreateFromPixels) {
  const std::vector<uint8_t> bgra = RandomBytes(3 * 2 * 4, 9);
  CMemoryBlockRef block(bgra.data(), static_cast<uint32_t>(bgra.size()));
  CPlanarImage image;
  ASSERT_EQ(image.CreateFromPixels(PF_BGRA32, &block, 3, 2, 12, false), 0);
  for (uint32_t i = 0; i < 6; ++i) {
    uint32_t in, out;
    std::memcpy(&in, bgra.data() + 4 * i, 4);
    std::memcpy(&out, image.Pixels() + 4 * i, 4);
    EXPECT_EQ(out, RgbToYuvPixel(in));
  }
  CPlanarImage copy;
  ASSERT_EQ(copy.CreateFromPixels(PF_AYUV32, &block, 3, 2, 12, false), 0);
  EXPECT_EQ(std::memcmp(copy.Pixels(), bgra.data(), bgra.size()), 0);
  CPlanarImage one;
  CMemoryBlockRef pixel(bgra.data(), 4);
  ASSERT_EQ(one.CreateFromPixels(PF_BGRA32, &pixel, 1, 1, 4, false), 0);

  EXPECT_EQ(copy.CreateFromPixels(PF_BGRA32, nullptr, 3, 2, 12, false), -1001);
  EXPECT_EQ(copy.Width(), 3u);
  EXPECT_EQ(copy.CreateFromPixels(PF_24BPP, &block, 2, 2, 8, false), -2302);
  EXPECT_EQ(copy.Width(), 2u);  // allocated, pixel values left as they are
  EXPECT_NE(copy.Pixels(), nullptr);
  // Strides other than one image row, and blocks shorter than the rows they
  // name, are refused before anything is read or written.
  EXPECT_EQ(copy.CreateFromPixels(PF_BGRA32, &block, 2, 2, 12, false), -2302);
  EXPECT_EQ(copy.CreateFromPixels(PF_BGRA32, &block, 3, 2, 8, false), -2302);
  EXPECT_EQ(copy.CreateFromPixels(PF_BGRA32, &block, 3, 3, 12, false), -2302);
  EXPECT_EQ(copy.CreateFromPixels(PF_BGRA32, &block, 0, 3, 0, false), -22);
}

TEST(PixelConverter, ResizeBilinear32) {
  // 2 x 1 to 4 x 1: x = 0, 64, 128, then the last entry on the last source
  // column (not back on column 0).
  const uint8_t src[8] = {0, 0, 0, 0, 200, 100, 40, 255};
  uint8_t out[16];
  ResizeBilinear32(out, src, 4, 1, 2, 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], (200 * 64 * 256) >> 16);
  EXPECT_EQ(out[8], (200 * 128 * 256) >> 16);
  EXPECT_EQ(out[12], 200);
  EXPECT_EQ(out[15], 255);
  // Enlarged or reduced, each corner of the result is the source's corner;
  // a single output column or row keeps the first source one.
  const uint32_t sizes[][4] = {{4, 4, 2, 2}, {7, 5, 3, 2}, {2, 3, 5, 7}, {1, 4, 3, 2}};
  for (const auto& z : sizes) {
    const uint32_t dw = z[0], dh = z[1], sw = z[2], sh = z[3];
    std::vector<uint8_t> picture(size_t{sw} * sh * 4), result(size_t{dw} * dh * 4);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(7 * (i / 4) + 1);
    ResizeBilinear32(result.data(), picture.data(), dw, dh, sw, sh);
    auto at = [](const std::vector<uint8_t>& p, uint32_t width, uint32_t x, uint32_t y) {
      return p[(size_t{y} * width + x) * 4];
    };
    const uint32_t lastX = dw > 1 ? sw - 1 : 0, lastY = dh > 1 ? sh - 1 : 0;
    EXPECT_EQ(at(result, dw, 0, 0), at(picture, sw, 0, 0));
    EXPECT_EQ(at(result, dw, dw - 1, 0), at(picture, sw, lastX, 0));
    EXPECT_EQ(at(result, dw, 0, dh - 1), at(picture, sw, 0, lastY));
    EXPECT_EQ(at(result, dw, dw - 1, dh - 1), at(picture, sw, lastX, lastY)) << dw << "x" << dh;
  }
  // A 1 x 1 source fills the destination without reading beyond it.
  uint8_t big[4 * 6];
  ResizeBilinear32(big, src + 4, 3, 2, 1, 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(big[4 * i], 200);
  uint8_t keep[4] = {9, 9, 9, 9};
  ResizeBilinear32(keep, src, 1, 0, 2, 1);
  EXPECT_EQ(keep[0], 9);
}

// Between four source pixels each channel is weighted by the products of
// the two fractions, (256 - fx)(256 - fy) and so on, summed and shifted
// down 16 bits; any band of rows is those rows of the whole resize.
TEST(PixelConverter, ResizeBilinear32Rows) {
  // 2 x 2 to 3 x 3: the middle pixel lies at x = y = 85.33 / 256 past the
  // first row and column (tables 0, 85, 256).
  const uint8_t square[16] = {0, 10, 255, 1, 100, 20, 0, 2, 200, 30, 255, 3, 40, 40, 0, 4};
  uint8_t out[36];
  ResizeBilinear32(out, square, 3, 3, 2, 2);
  const uint32_t f = 85, w00 = (256 - f) * (256 - f), w10 = f * (256 - f), w01 = (256 - f) * f, w11 = f * f;
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(out[16 + c], (square[c] * w00 + square[4 + c] * w10 + square[8 + c] * w01 + square[12 + c] * w11) >> 16)
        << c;
  std::vector<uint8_t> picture(37 * 23 * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 31 + i / 97);
  const uint32_t dw = 101, dh = 67;
  std::vector<uint8_t> whole(size_t{dw} * dh * 4);
  ResizeBilinear32(whole.data(), picture.data(), dw, dh, 37, 23);
  for (uint32_t first : {0u, 1u, 30u, 66u})
    for (uint32_t count : {1u, 7u, 100u}) {
      std::vector<uint8_t> band(size_t{dw} * count * 4, 0xEE);
      ASSERT_TRUE(ResizeBilinear32Rows(band.data(), picture.data(), dw, dh, 37, 23, first, count));
      const uint32_t rows = std::min(count, dh - first);
      EXPECT_TRUE(std::equal(band.begin(), band.begin() + size_t{dw} * rows * 4, whole.begin() + size_t{dw} * first * 4))
          << first << " " << count;
    }
  EXPECT_FALSE(ResizeBilinear32Rows(out, square, 3, 3, 2, 2, 3, 1));
  EXPECT_FALSE(ResizeBilinear32Rows(out, nullptr, 3, 3, 2, 2, 0, 1));
}

}  // namespace
