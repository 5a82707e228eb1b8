// The picture check as an upper bound of what the image library's readers
// hold: a picture at the largest side the check admits decodes alone
// without running out of the library's memory, and one side more is refused
// by the check before any decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/picture_check.h"
#include "support/hostile_pictures.h"

namespace {

using hostile::Append;
using hostile::PutBe16;
using hostile::Tiff;

bool Check(const std::vector<uint8_t>& bytes) {
  return PictureStructureOk(bytes.data(), static_cast<uint32_t>(bytes.size()), "PSD");
}

uint32_t Decode(const std::vector<uint8_t>& bytes) {
  cvipl::CRgbaImage image;
  return DecodeImage32ByType(image, bytes.data(), static_cast<uint32_t>(bytes.size()), ICT_AUTO);
}

// The largest square side a count of `pixelBytes` a pixel admits.
uint32_t EdgeSide(uint64_t pixelBytes) {
  return static_cast<uint32_t>(std::sqrt(static_cast<double>((kMaxDecodeBytes - 1) / pixelBytes)));
}

// Rows of `rowBytes` bytes of one flat value, run-length coded: the table
// of the rows' lengths, then the rows.
std::vector<uint8_t> FlatRows(uint64_t rows, uint32_t rowBytes) {
  std::vector<uint8_t> row;
  for (uint32_t left = rowBytes; left > 0;) {
    const uint32_t n = left < 128 ? left : 128;
    row.insert(row.end(), {static_cast<uint8_t>(257 - n), 0x40});
    left -= n;
  }
  std::vector<uint8_t> out;
  out.reserve(rows * (2 + row.size()));
  for (uint64_t y = 0; y < rows; ++y) PutBe16(out, static_cast<uint32_t>(row.size()));
  for (uint64_t y = 0; y < rows; ++y) Append(out, row);
  return out;
}

struct Psd {
  const char* name;
  uint32_t mode;  // 0 bitmap, 1 gray, 3 RGB, 4 CMYK, 8 duotone, 9 Lab
  uint32_t depth;
  uint32_t channels;
  uint32_t colourModeBytes;
  bool fromLayer;      // no merged picture: one layer of the picture's size instead
  uint64_t pixelBytes;  // what the check counts, measured with tools/reader-peak
};

// A flat run-length PSD of `side` x `side`.
std::vector<uint8_t> FlatPsd(const Psd& p, uint32_t side) {
  std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  PutBe16(psd, p.channels);
  PutBe32(psd, side);
  PutBe32(psd, side);
  PutBe16(psd, p.depth);
  PutBe16(psd, p.mode);
  PutBe32(psd, p.colourModeBytes);
  psd.insert(psd.end(), p.colourModeBytes, 0);
  const uint32_t rowBytes = p.depth == 1 ? (side + 7) / 8 : side * (p.depth / 8);
  if (!p.fromLayer) {
    PutBe32(psd, 0);  // resources
    PutBe32(psd, 0);  // layers
    psd.insert(psd.end(), {0, 1});
    Append(psd, FlatRows(uint64_t{side} * p.channels, rowBytes));
    return psd;
  }
  // Resources: version information (0x0421) whose merged-data flag is 0.
  const std::vector<uint8_t> version = {'8', 'B', 'I', 'M', 0x04, 0x21, 0, 0, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0};
  PutBe32(psd, static_cast<uint32_t>(version.size()));
  Append(psd, version);
  std::vector<uint8_t> channel = {0, 1};
  Append(channel, FlatRows(side, rowBytes));
  std::vector<uint8_t> info;
  PutBe16(info, 1);  // one layer
  PutBe32(info, 0);
  PutBe32(info, 0);
  PutBe32(info, side);
  PutBe32(info, side);
  PutBe16(info, p.channels);
  for (uint32_t c = 0; c < p.channels; ++c) {
    PutBe16(info, c);
    PutBe32(info, static_cast<uint32_t>(channel.size()));
  }
  info.insert(info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0});
  PutBe32(info, 12);  // extra data: no mask, no blending ranges, an empty name
  info.insert(info.end(), 12, 0);
  for (uint32_t c = 0; c < p.channels; ++c) Append(info, channel);
  PutBe32(psd, static_cast<uint32_t>(info.size() + 8));
  PutBe32(psd, static_cast<uint32_t>(info.size()));
  Append(psd, info);
  PutBe32(psd, 0);  // global mask
  psd.insert(psd.end(), {0, 0});
  return psd;
}

void ExpectEdge(const Psd& c) {
  const uint32_t side = EdgeSide(c.pixelBytes);
  const std::vector<uint8_t> edge = FlatPsd(c, side);
  EXPECT_TRUE(Check(edge)) << c.name;
  EXPECT_EQ(Decode(edge), kCodecOk) << c.name;
  EXPECT_FALSE(Check(FlatPsd(c, side + 1))) << c.name;
}

// The reader lays a gray picture out three times (in colour, with a table
// of grays, in gray colours), two of them held at once: 20 bytes a pixel,
// which a 3800 x 3800 16-bit gray picture of 935 KB exceeded while the
// check counted 18. Colour-mode data adds a colour table to any mode.
TEST(PictureMemory, PsdAtTheEdgeDecodesAloneAndOneSideMoreIsRefused) {
  const Psd cases[] = {
      {"16-bit gray", 1, 16, 1, 0, false, 20},
      {"CMYK with colour-mode data", 4, 8, 4, 768, false, 20},
      {"RGB with colour-mode data", 3, 8, 3, 768, false, 18},
  };
  for (const Psd& c : cases) ExpectEdge(c);
}

// A picture built from its layers holds the picture, its layers and the
// canvas they are merged on at once.
TEST(PictureMemory, PsdFromLayersAtTheEdgeDecodesAloneAndOneSideMoreIsRefused) {
  ExpectEdge({"RGB from a layer of its size", 3, 8, 3, 0, true, 24});
}

// Modes the reader refuses for their channels are refused by the check.
TEST(PictureMemory, PsdChannelsTheReaderRefuses) {
  const Psd cases[] = {
      {"indexed of one channel", 2, 8, 1, 768, false, 0},
      {"indexed of four", 2, 8, 4, 768, false, 0},
      {"RGB of two", 3, 8, 2, 0, false, 0},
      {"CMYK of three", 4, 8, 3, 0, false, 0},
  };
  for (const Psd& c : cases) {
    const std::vector<uint8_t> psd = FlatPsd(c, 16);
    EXPECT_FALSE(Check(psd)) << c.name;
  }
  const std::vector<uint8_t> indexed = FlatPsd({"indexed", 2, 8, 3, 768, false, 0}, 16);
  EXPECT_TRUE(Check(indexed));
  EXPECT_EQ(Decode(indexed), kCodecOk);
}

// The largest side, a multiple of `step`, at which the check admits
// `make`'s picture.
template <class Make>
uint32_t LargestAdmittedSide(const char* format, uint32_t step, Make make) {
  uint32_t low = 1, high = kMaxCodecSide / step + 1;  // admitted at low, not at high
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    const std::vector<uint8_t> picture = make(middle * step);
    (PictureStructureOk(picture.data(), static_cast<uint32_t>(picture.size()), format) ? low : high) = middle;
  }
  return low * step;
}

// `rows` rows of `rowBytes` zero bytes, each coded in PackBits runs.
std::vector<uint8_t> PackBitsZeros(uint64_t rows, uint64_t rowBytes) {
  std::vector<uint8_t> row;
  for (uint64_t left = rowBytes; left > 0;) {
    const uint64_t n = left < 128 ? left : 128;
    row.insert(row.end(), {static_cast<uint8_t>(n == 1 ? 0 : 257 - n), 0});
    left -= n;
  }
  std::vector<uint8_t> out;
  out.reserve(rows * row.size());
  for (uint64_t y = 0; y < rows; ++y) Append(out, row);
  return out;
}

// A CMYK TIFF keeps its black in the library's index channel: 10 bytes a
// pixel, where the check counted 8 and admitted 5700 x 5700 pictures that
// then failed for memory alone.
TEST(PictureMemory, CmykTiffAtTheEdgeDecodesAlone) {
  constexpr uint32_t kStripRows = 8;
  auto cmyk = [](uint32_t side) {
    return Tiff({side, side, 4, 8, 32773, 5, PackBitsZeros(side, uint64_t{side} * 4), kStripRows});
  };
  ASSERT_EQ(Decode(cmyk(64)), kCodecOk);
  const uint32_t side = LargestAdmittedSide("TIFF", kStripRows, cmyk);
  EXPECT_LT(side, 5400u);
  EXPECT_EQ(Decode(cmyk(side)), kCodecOk) << side;
}

}  // namespace
