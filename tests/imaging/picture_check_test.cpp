#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/picture_check.h"
#include "imaging/picture_decode.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPictures = fs::path(VOX_SOURCE_DIR) / "tests/imaging/pictures";

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> FilesIn(const char* folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kPictures / folder)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The format the check is asked about: the detected one, else the one the
// file name says (TGA has no signature and is only read when named).
const char* FormatOf(const std::vector<uint8_t>& bytes, const fs::path& path) {
  const char* detected = DetectRasterFormat(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (detected != nullptr) return detected;
  return path.extension() == ".tga" ? "TGA" : "unknown";
}

uint32_t TypeOf(const fs::path& path) { return path.extension() == ".tga" ? ICT_TGA : ICT_AUTO; }

bool Check(const std::vector<uint8_t>& bytes, const char* format) {
  return PictureStructureOk(bytes.data(), static_cast<uint32_t>(bytes.size()), format);
}

uint32_t Decode(const std::vector<uint8_t>& bytes, uint32_t type) {
  cvipl::CRgbaImage image;
  return DecodeImage32ByType(image, bytes.data(), static_cast<uint32_t>(bytes.size()), type);
}

TEST(PictureCheck, EverySeedPassesAndDecodes) {
  const std::vector<fs::path> seeds = FilesIn("seeds");
  ASSERT_GE(seeds.size(), 12u);
  for (const fs::path& path : seeds) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    EXPECT_TRUE(Check(bytes, FormatOf(bytes, path))) << path;
    cvipl::CRgbaImage image;
    EXPECT_EQ(DecodeImage32ByType(image, bytes.data(), static_cast<uint32_t>(bytes.size()), TypeOf(path)), kCodecOk)
        << path;
    EXPECT_EQ(image.Width(), 8);
    EXPECT_EQ(image.Height(), 6);
  }
}

// Pictures that once cost seconds or gigabytes (or crashed) before they were
// refused: the check alone refuses each, so the decoder never sees them.
TEST(PictureCheck, EveryKeptHostilePictureIsRefusedByTheCheck) {
  const std::vector<fs::path> refused = FilesIn("refused");
  ASSERT_FALSE(refused.empty());
  for (const fs::path& path : refused) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    EXPECT_FALSE(Check(bytes, FormatOf(bytes, path))) << path;
    EXPECT_EQ(Decode(bytes, TypeOf(path)), kCodecDecodeFailed) << path;
    CPlanarImage planar;
    CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(planar.Decode(&block, 0, 0, false), -2301) << path;
  }
}

// One change to a seed and whether the check must still pass it.
struct Mutation {
  const char* seed;
  const char* what;
  uint32_t at;     // where the value goes
  int width;       // 2 or 4 bytes; negative little-endian; 0 cuts `value` bytes off the end
  uint32_t value;
  bool passes;
};

std::vector<uint8_t> Apply(std::vector<uint8_t> bytes, const Mutation& m) {
  if (m.width == 0) {
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(m.value), bytes.end());
    return bytes;
  }
  const int count = m.width < 0 ? -m.width : m.width;
  for (int i = 0; i < count; ++i) {
    const int shift = 8 * (m.width < 0 ? i : count - 1 - i);
    bytes.at(m.at + i) = static_cast<uint8_t>(m.value >> shift);
  }
  return bytes;
}

TEST(PictureCheck, DeclaredLengthsAndSizesBeyondTheBytesOrLimitsAreRefused) {
  const Mutation mutations[] = {
      {"seed.png", "side above the limit", 16, 4, 20000, false},
      {"seed.png", "height above the limit", 20, 4, 16385, false},
      {"seed.png", "16384 wide from 62 bytes of image data", 16, 4, 16384, false},
      {"seed.png", "width 9 fits the data", 16, 4, 9, true},
      {"seed.png", "image data longer than the file", 283, 4, 1062, false},
      {"seed.png", "length above 2^31", 33, 4, 0x80000004u, false},
      {"seed.png", "chunk type not letters", 37, 4, 0x67414D31, false},
      {"seed.png", "no end chunk", 0, 0, 12, false},
      {"seed.jpg", "height 0", 163, 2, 0, false},
      {"seed.jpg", "height above the limit", 163, 2, 20000, false},
      {"seed.jpg", "16000 rows from a few bytes of scan", 163, 2, 16000, false},
      {"seed.jpg", "quantisation table longer than the file", 22, 2, 0xFFFF, false},
      {"seed.jpg", "frame length not its components", 160, 2, 20, false},
      {"seed.jpg", "no end marker", 0, 0, 2, false},
      {"seed.gif", "screen wider than the limit", 6, -2, 20000, false},
      {"seed.gif", "cut inside the image data", 0, 0, 4, false},
      {"seed.bmp", "pixels start past the end", 10, -4, 400, false},
      {"seed.bmp", "width above the limit", 18, -4, 1u << 20, false},
      {"seed.bmp", "height -2^31", 22, -4, 0x80000000u, false},
      {"seed.bmp", "top-down rows", 22, -4, static_cast<uint32_t>(-6), true},
      {"seed.bmp", "palette longer than the file", 46, -4, 1u << 30, false},
      {"seed.bmp", "rows cut short", 0, 0, 20, false},
      {"seed.tif", "directory past the end", 4, -4, 1000, false},
      {"seed.tif", "directory of 65535 entries", 74, -2, 0xFFFF, false},
      {"seed.psd", "width above the limit", 18, 4, 100000, false},
      {"seed.psd", "colour-mode data longer than the file", 26, 4, 0x7FFFFFFF, false},
      {"seed.tga", "width 0", 12, -2, 0, false},
      {"seed.tga", "pixels cut short", 0, 0, 50, false},
      {"seed.pcx", "right edge left of the left edge", 4, -2, 9, false},
      {"seed.pcx", "5001 rows from 102 bytes", 10, -2, 5000, false},
      {"seed.ico", "image past the end", 18, -4, 300, false},
      {"seed.ico", "image longer than the file", 14, -4, 0x7FFFFFFF, false},
      {"seed.jp2", "box longer than the file", 12, 4, 0x7FFFFFFF, false},
      {"seed.j2k", "width above the limit", 8, 4, 0xFFFFFFFF, false},
  };
  for (const Mutation& m : mutations) {
    const fs::path path = kPictures / "seeds" / m.seed;
    const std::vector<uint8_t> bytes = Apply(ReadFile(path), m);
    EXPECT_EQ(Check(bytes, FormatOf(bytes, path)), m.passes) << m.seed << ": " << m.what;
    if (!m.passes) {
      EXPECT_EQ(Decode(bytes, TypeOf(path)), kCodecDecodeFailed) << m.seed << ": " << m.what;
    }
  }
}

TEST(PictureCheck, JpegTwoThousandTilesAreBounded) {
  // 4000 x 4000 in tiles of one pixel: sixteen million tiles.
  std::vector<uint8_t> bytes = ReadFile(kPictures / "seeds/seed.j2k");
  for (const Mutation& m : {Mutation{"", "", 8, 4, 4000, false}, Mutation{"", "", 12, 4, 4000, false},
                            Mutation{"", "", 24, 4, 1, false}, Mutation{"", "", 28, 4, 1, false}}) {
    bytes = Apply(bytes, m);
  }
  EXPECT_FALSE(Check(bytes, "J2K"));
}

// A 16 x 16 run-length coded bitmap of 8 bits a pixel, two colours.
std::vector<uint8_t> RleBitmap(const std::vector<uint8_t>& runs) {
  std::vector<uint8_t> b(62 + runs.size(), 0);
  std::copy(runs.begin(), runs.end(), b.begin() + 62);
  auto put32 = [&b](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(10, 62);  // pixels after the two palette entries
  put32(14, 40);
  put32(18, 16);
  put32(22, 16);
  b[26] = 1;
  b[28] = 8;
  put32(30, 1);  // run-length coded, 8 bits
  put32(34, static_cast<uint32_t>(runs.size()));
  put32(46, 2);
  b[58] = b[59] = b[60] = 255;
  put32(2, static_cast<uint32_t>(b.size()));
  return b;
}

TEST(PictureCheck, RunLengthBitmapsMustReachTheirLastRow) {
  std::vector<uint8_t> everyRow;
  for (int row = 0; row < 16; ++row) everyRow.insert(everyRow.end(), {16, 1, 0, 0});
  everyRow.insert(everyRow.end(), {0, 1});
  // One row, then a skip to the last row, one run there, end of bitmap.
  const std::vector<uint8_t> skip = {16, 1, 0, 0, 0, 2, 0, 14, 16, 1, 0, 1};
  const std::vector<uint8_t> endsEarly = {16, 1, 0, 0, 0, 1};
  EXPECT_TRUE(Check(RleBitmap(everyRow), "BMP"));
  EXPECT_EQ(Decode(RleBitmap(everyRow), ICT_AUTO), kCodecOk);
  EXPECT_TRUE(Check(RleBitmap(skip), "BMP"));
  EXPECT_EQ(Decode(RleBitmap(skip), ICT_AUTO), kCodecOk);
  EXPECT_FALSE(Check(RleBitmap(endsEarly), "BMP"));
}

TEST(PictureCheck, UnknownFormatsAndNullAreRefused) {
  const std::vector<uint8_t> png = ReadFile(kPictures / "seeds/seed.png");
  EXPECT_TRUE(Check(png, "PNG"));
  EXPECT_FALSE(Check(png, "SVG"));
  EXPECT_FALSE(Check(png, "JPEG"));
  EXPECT_FALSE(PictureStructureOk(nullptr, 10, "PNG"));
  EXPECT_FALSE(PictureStructureOk(png.data(), static_cast<uint32_t>(png.size()), nullptr));
  // Bytes after the end chunk are not the picture's business.
  std::vector<uint8_t> trailing = png;
  trailing.insert(trailing.end(), 100, 0xAB);
  EXPECT_TRUE(Check(trailing, "PNG"));
}

}  // namespace
