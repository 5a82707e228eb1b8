/*
 * Tests how CPlanarImage::Decode turns encoded picture bytes into one interleaved plane of four
 * bytes a pixel, and how cvipl::ConvertToPlanes and LoadImageFromBlock fill other layouts. Each
 * test builds its pictures in memory, wraps them in a CMemoryBlockRef through DecodeBytes, and
 * checks sizes, stride, byte order and return codes. By these expectations, pixels are blue,
 * green, red, then 255 minus opacity, and rows are bottom-up unless flip is asked. Undecodable
 * input answers -2301 and a null block -1001.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "imaging/bitmap_writer.h"
#include "imaging/picture_decode.h"
#include "imaging/planar_image.h"
#include "imaging/sample_pictures.h"
#include "support/test_labels.h"

namespace {

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};

// Two by two: a red row over a blue row.
std::vector<uint8_t> RedOverBluePng() { return MakePicture("PNG", 2, 2, {kRed, kRed, kBlue, kBlue}); }

std::vector<uint8_t> PlaneBytes(const CPlanarImage& image) {
  return std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PlaneSize());
}

int32_t DecodeBytes(CPlanarImage& image, const std::vector<uint8_t>& bytes, uint32_t w = 0, uint32_t h = 0,
                    bool flip = false) {
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return image.Decode(&block, w, h, flip);
}

TEST(PictureDecode, TwoByTwoPngBottomUpWithoutFlipTopDownWithFlip) {
  const std::vector<uint8_t> png = RedOverBluePng();
  // Opaque blue is 255,0,0,0 and opaque red 0,0,255,0. Unflipped, the plane starts with the blue
  // row, which is the picture's bottom row.
  const std::vector<uint8_t> blueRow = {255, 0, 0, 0, 255, 0, 0, 0};
  const std::vector<uint8_t> redRow = {0, 0, 255, 0, 0, 0, 255, 0};
  for (bool flip : {false, true}) {
    CPlanarImage image;
    ASSERT_EQ(DecodeBytes(image, png, 0, 0, flip), 0);
    EXPECT_EQ(image.Width(), 2u);
    EXPECT_EQ(image.Height(), 2u);
    // Two pixels of four bytes each, with no padding.
    EXPECT_EQ(image.Stride(), 8u);
    std::vector<uint8_t> expected = flip ? redRow : blueRow;
    const std::vector<uint8_t>& second = flip ? blueRow : redRow;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(PlaneBytes(image), expected) << "flip " << flip;
  }
}

TEST(PictureDecode, TransparentPixelHasOpacity255) {
  CPlanarImage image;
  ASSERT_EQ(DecodeBytes(image, MakePicture("PNG", 2, 1, {{10, 20, 30, 0}, kRed})), 0);
  // The transparent pixel's fourth byte is 255 and the opaque red one's is 0, so that byte holds
  // 255 minus alpha.
  EXPECT_EQ(image.Pixels()[3], 255);
  EXPECT_EQ(image.Pixels()[7], 0);
}

TEST(PictureDecode, AskedSizesKeepOrRescale) {
  const std::vector<uint8_t> png = MakeFlatPicture("PNG", 3, 2, {40, 80, 120, 255});
  CPlanarImage reference;
  ASSERT_EQ(DecodeBytes(reference, png), 0);
  struct Case {
    uint32_t w, h, outW, outH;
  } cases[] = {{0, 0, 3, 2}, {5, 0, 3, 2}, {0, 7, 3, 2}, {3, 2, 3, 2}, {6, 4, 6, 4}};
  for (const Case& c : cases) {
    CPlanarImage image;
    ASSERT_EQ(DecodeBytes(image, png, c.w, c.h), 0);
    EXPECT_EQ(image.Width(), c.outW);
    EXPECT_EQ(image.Height(), c.outH);
    // Only the unscaled results must match the reference byte for byte.
    if (c.outW == 3) {
      EXPECT_EQ(PlaneBytes(image), PlaneBytes(reference));
    }
  }
  // A flat picture stays flat (within the resampler's one-step loss).
  CPlanarImage big;
  ASSERT_EQ(DecodeBytes(big, png, 6, 4), 0);
  // Byte i + 2 is the red sample of each pixel, which was 40 in the source.
  for (uint32_t i = 0; i < big.PlaneSize(); i += 4) EXPECT_NEAR(big.Pixels()[i + 2], 40, 2);
}

TEST(PictureDecode, JunkClearsAnEarlierPictureNullKeepsIt) {
  CPlanarImage image;
  ASSERT_EQ(DecodeBytes(image, RedOverBluePng()), 0);
  // A null block fails with -1001 and leaves the earlier 2 x 2 picture in place, while junk bytes
  // fail with -2301 and empty it.
  EXPECT_EQ(image.Decode(nullptr, 0, 0, false), -1001);
  EXPECT_EQ(image.Width(), 2u);
  EXPECT_EQ(DecodeBytes(image, Bytes("definitely not a picture")), -2301);
  EXPECT_EQ(image.Width(), 0u);
  EXPECT_EQ(image.Height(), 0u);
  EXPECT_EQ(image.PlaneSize(), 0u);
}

TEST(PictureDecode, BadPicturesAnswerTheDecoderCode) {
  const std::vector<uint8_t> png = MakeFlatPicture("PNG", 16, 16, kBlue);
  const std::vector<uint8_t> jpeg = MakeFlatPicture("JPEG", 16, 16, kBlue);
  std::vector<std::vector<uint8_t>> bad = NonRasterInputs();
  bad.push_back({});                                                      // zero bytes
  bad.push_back(std::vector<uint8_t>(png.begin(), png.begin() + 40));     // truncated PNG
  bad.push_back(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 30));   // truncated JPEG
  std::vector<uint8_t> corrupt = png;
  // Offset 33 is past the PNG signature and the 25-byte header chunk. From there, every third byte
  // is flipped, so the size still reads but the later chunks are damaged.
  for (size_t i = 33; i < corrupt.size(); i += 3) corrupt[i] ^= 0x5A;     // damaged chunks
  bad.push_back(corrupt);
  for (size_t i = 0; i < bad.size(); ++i) {
    CPlanarImage image;
    EXPECT_EQ(DecodeBytes(image, bad[i]), -2301) << "input " << i;
    EXPECT_EQ(image.Width(), 0u);
  }
}

// A bitmap header claiming a huge picture over a few bytes of data must fail
// at once, without allocating the picture.
TEST(PictureDecode, HugeDimensionsAreRefused) {
  // Each header declares side x side at 16 bits a pixel over almost no pixel data, so any attempt
  // to allocate the whole picture would be huge.
  for (uint32_t side : {100000u, 20000u, 0x7FFFFFFFu}) {
    const std::vector<uint8_t> bmp = BitmapHeader(side, side, 16);
    CPlanarImage image;
    EXPECT_EQ(DecodeBytes(image, bmp), -2301) << side;
  }
}

TEST(PictureDecode, EveryRasterFormatDecodes) {
  for (const char* format : {"PNG", "BMP", "GIF", "TIFF", "PSD", "PCX", "JPEG"}) {
    CPlanarImage image;
    ASSERT_EQ(DecodeBytes(image, MakeFlatPicture(format, 5, 3, {200, 100, 50, 255})), 0) << format;
    EXPECT_EQ(image.Width(), 5u);
    // The tolerance of 4 absorbs JPEG loss. Byte 2 is red, 200 in the source, and byte 0 is blue,
    // 50 in the source.
    EXPECT_NEAR(image.Pixels()[2], 200, 4) << format;
    EXPECT_NEAR(image.Pixels()[0], 50, 4) << format;
  }
}

TEST(PictureDecode, AnimationGivesItsFirstFrame) {
  std::vector<Magick::Image> frames;
  // The first frame is all red and the second all blue, so a red first pixel shows that only frame
  // one was taken.
  for (const char* colour : {"red", "blue"}) frames.emplace_back(Magick::Geometry(3, 3), Magick::Color(colour));
  for (auto& frame : frames) frame.magick("GIF");
  Magick::Blob blob;
  Magick::writeImages(frames.begin(), frames.end(), &blob);
  const auto* bytes = static_cast<const uint8_t*>(blob.data());
  CPlanarImage image;
  ASSERT_EQ(DecodeBytes(image, std::vector<uint8_t>(bytes, bytes + blob.length())), 0);
  EXPECT_EQ(image.Pixels()[2], 255);
  EXPECT_EQ(image.Pixels()[0], 0);
}

VOX_TEST_LABEL(PictureDecode.ConcurrentDecodes, threads);
TEST(PictureDecode, ConcurrentDecodes) {
  const std::vector<uint8_t> png = RedOverBluePng();
  std::vector<std::thread> threads;
  // Each result starts at 1 so a thread that never ran still fails the check. A thread stops at
  // its first wrong decode, which leaves -1.
  std::vector<int32_t> results(4, 1);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20 && results[t] != -1; ++i) {
        CPlanarImage image;
        results[t] = DecodeBytes(image, png) == 0 && image.Pixels()[0] == 255 ? 0 : -1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(results, std::vector<int32_t>(4, 0));
}

TEST(ConvertToPlanes, CountZeroAndUnsupportedFormat) {
  cvipl::CRgbaImage picture;
  const std::vector<uint8_t> png = RedOverBluePng();
  ASSERT_EQ(cvipl::LoadImageFromBlock(picture, CMemoryBlockRef(png.data(), static_cast<uint32_t>(png.size()))), 0);
  uint32_t w = 0, h = 0;
  // With no planes and a count of zero, the call only reports the size and returns 0.
  EXPECT_EQ(cvipl::ConvertToPlanes(picture, &w, &h, nullptr, nullptr, 0, false), 0);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  CImagePlane planes[2];
  const PixelFormat formats[2] = {PF_GRAY8, PF_24BPP};
  // The call answers -2302 for this pair of formats, yet the first, gray plane has already been
  // filled.
  EXPECT_EQ(cvipl::ConvertToPlanes(picture, &w, &h, planes, formats, 2, false), -2302);
  ASSERT_EQ(planes[0].view.Size(), 8u);  // rows padded to 4 bytes
  EXPECT_EQ(planes[0].stride, 4u);
}

TEST(ConvertToPlanes, OddSizedI420PlaneHoldsBothChromaPlanes) {
  cvipl::CRgbaImage picture;
  const std::vector<uint8_t> png = MakeFlatPicture("PNG", 3, 3, {255, 255, 255, 255});
  ASSERT_EQ(cvipl::LoadImageFromBlock(picture, CMemoryBlockRef(png.data(), static_cast<uint32_t>(png.size()))), 0);
  uint32_t w = 0, h = 0;
  CImagePlane plane;
  const PixelFormat format = PF_I420;
  ASSERT_EQ(cvipl::ConvertToPlanes(picture, &w, &h, &plane, &format, 1, false), 0);
  // For a 3 x 3 picture, luma takes 9 bytes and each chroma plane is rounded up to 2 x 2, so 4
  // bytes each. All three sit in this one plane.
  ASSERT_EQ(plane.view.Size(), 9u + 4 + 4);
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(plane.view.ConstData()[i], 255);
  // White converts to luma 255 and neutral chroma 128.
  for (uint32_t i = 9; i < 17; ++i) EXPECT_EQ(plane.view.ConstData()[i], 128);
}

TEST(LoadImageFromBlock, GrayAndColourForms) {
  const std::vector<uint8_t> png = MakeFlatPicture("PNG", 2, 1, {31, 20, 10, 255});
  CMemoryBlockRef block(png.data(), static_cast<uint32_t>(png.size()));
  cvipl::CGrayImage gray;
  ASSERT_EQ(cvipl::LoadImageFromBlock(gray, block), 0);
  // The source pixel is red 31, green 20, blue 10, and the gray form reads 20.
  EXPECT_EQ(gray.Rows()[0][0], 20);
  cvipl::CRgbImage colour;
  ASSERT_EQ(cvipl::LoadImageFromBlock(colour, block), 0);
  // The colour rows are stored blue first and red third.
  EXPECT_EQ(colour.Rows()[0][0], 10);
  EXPECT_EQ(colour.Rows()[0][2], 31);
  // A null data pointer with a nonzero length fails like undecodable bytes.
  EXPECT_EQ(cvipl::LoadImageFromBlock(colour, CMemoryBlockRef(nullptr, 10)), -2301);
}

}  // namespace
