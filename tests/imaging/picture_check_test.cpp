#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/imaging_status.h"
#include "imaging/picture_check.h"
#include "imaging/picture_decode.h"
#include "support/png_builder.h"
#include "imaging/sample_pictures.h"
#include "support/flat_jpeg.h"
#include "support/hostile_pictures.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesIn(const char* folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kPictures / folder)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The format the check is asked about: the detected one, else the one the
// file name says (TGA has no signature; a named one is read even when its
// header is not recognised).
const char* FormatOf(const std::vector<uint8_t>& bytes, const fs::path& path) {
  const char* detected = DetectRasterFormat(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (detected != nullptr) return detected;
  return path.extension() == ".tga" ? "TGA" : "unknown";
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

PicturePlan PlanOf(const std::vector<uint8_t>& bytes, const char* format) {
  PicturePlan plan;
  EXPECT_TRUE(PictureStructureOk(bytes.data(), static_cast<uint32_t>(bytes.size()), format, &plan)) << format;
  return plan;
}

// The pixels the engine decodes, with the size in front.
std::vector<uint8_t> Pixels(const std::vector<uint8_t>& bytes) {
  CPlanarImage image;
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (image.Decode(&block, 0, 0, false) != 0) return {};
  std::vector<uint8_t> out = {static_cast<uint8_t>(image.Width()), static_cast<uint8_t>(image.Height())};
  out.insert(out.end(), image.Pixels(), image.Pixels() + image.PlaneSize());
  return out;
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
  ASSERT_GE(seeds.size(), 24u);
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
      {"seed.webp", "container longer than the file", 4, -4, 0x7FFFFFFF, false},
      {"seed.webp", "canvas 16001 wide", 24, -2, 16000, false},
      {"seed.webp", "canvas wider than its bitstream", 24, -2, 8, false},
      {"seed.webp", "alpha chunk longer than the file", 34, -4, 0x10000, false},
      {"seed-opaque.webp", "no start code", 23, 2, 0, false},
      {"seed-opaque.webp", "first partition longer than the chunk", 21, -2, 0xFFFF, false},
      {"seed-opaque.webp", "cut inside the bitstream", 0, 0, 8, false},
      {"seed-lossless.webp", "not a lossless signature", 20, 2, 0x3007, false},
      {"seed.ppm", "pixels cut short", 0, 0, 10, false},
      {"seed.ppm", "no white space after the header", 10, 2, 0x3500, false},
      {"seed-ascii.ppm", "samples cut short", 0, 0, 300, false},
      {"seed.pbm", "rows cut short", 0, 0, 1, false},
      {"seed-rle.tga", "width above the limit", 12, -2, 16001, false},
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

// PNM headers: numbers between white space and comments, one white space
// character before binary samples, a largest sample of 1 to 65535, and
// samples enough for the picture.
TEST(PictureCheck, PnmHeadersAndSamples) {
  struct Case {
    std::string bytes;
    bool passes;
  } cases[] = {
      {"P5 3 2 255\n" + std::string(6, 'x'), true},
      {"P5\n# made here\n3 2\n# largest\n255\n" + std::string(6, 'x'), true},
      {"P5 3 2 255#to the end of the line\n" + std::string(6, 'x'), true},
      {"P5 3 2 255\n" + std::string(5, 'x'), false},
      {"P5 3 2 65535\n" + std::string(12, 'x'), true},
      {"P5 3 2 65535\n" + std::string(11, 'x'), false},
      {"P5 3 2 0\n" + std::string(6, 'x'), false},
      {"P5 3 2 65536\n" + std::string(12, 'x'), false},
      {"P5 3 2", false},
      {"P53 2 255\n" + std::string(6, 'x'), false},
      {"P2 2 2 255\n1 2 3 4\n", true},
      {"P2 2 2 255\n1 2 3", false},
      {"P1 4 1\n0101", true},
      {"P4 16 2\n" + std::string(4, 'x'), true},
      {"P4 16 2\n" + std::string(3, 'x'), false},
      {"P6 16001 1 255\n" + std::string(48003, 'x'), false},
      {"P6 0 1 255\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(Bytes(c.bytes), "PNM"), c.passes) << c.bytes.substr(0, 40);
  }
  // Only "P1" to "P6" followed by white space are taken for PNM.
  for (const char* text : {"P7\nWIDTH 1\n", "P6x", "P0 1 1 255\n", "PNG"}) {
    const std::vector<uint8_t> bytes = Bytes(text);
    EXPECT_EQ(DetectRasterFormat(bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr) << text;
  }
}

// What goes to the library in place of a picture with extras: a sound
// picture of the same pixels without them.
TEST(PictureCheck, ExtrasNeverReachTheLibrary) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* format;
    std::function<bool(const std::vector<uint8_t>&)> clean;  // true when nothing of the extras is left
  };
  auto onlyKeptChunks = [](const std::vector<uint8_t>& png) {
    for (const std::string& type : PngChunkTypes(png)) {
      if (type != "IHDR" && type != "PLTE" && type != "tRNS" && type != "IDAT" && type != "IEND" &&
          type != "gAMA" && type != "cHRM" && type != "sRGB" && type != "sBIT") {
        return false;
      }
    }
    return true;
  };
  auto noByte = [](uint8_t a, uint8_t b) {
    return [a, b](const std::vector<uint8_t>& bytes) {
      for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == a && bytes[i + 1] == b) return false;
      }
      return true;
    };
  };
  std::vector<Magick::Image> frames;
  for (const char* colour : {"red", "blue", "green"}) {
    frames.emplace_back(Magick::Geometry(16, 16), Magick::Color(colour));
  }
  for (auto& frame : frames) frame.magick("ICO");
  Magick::Blob icoBlob;
  Magick::writeImages(frames.begin(), frames.end(), &icoBlob);
  const auto* ico = static_cast<const uint8_t*>(icoBlob.data());
  std::vector<uint8_t> coloured = MakePicture("PNG", 3, 2, {{10, 20, 30, 255}, {40, 50, 60, 0}, {70, 80, 90, 128},
                                                           {1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}});
  const std::vector<uint8_t> text = PngChunk("tEXt", {'k', 0, 'v'});
  coloured.insert(coloured.begin() + 33, text.begin(), text.end());  // after the image header
  const Case cases[] = {
      {"compressed text", ReadFile(kPictures / "bounded/png-ztxt-flood.png"), "PNG", onlyKeptChunks},
      {"text", ReadFile(kPictures / "bounded/png-text-flood.png"), "PNG", onlyKeptChunks},
      {"profile and international text", ReadFile(kPictures / "bounded/png-itxt-iccp.png"), "PNG", onlyKeptChunks},
      {"the library's own PNG with a text chunk added", coloured, "PNG", onlyKeptChunks},
      {"gray 8 bits", PngOfRows(5, 3, 0, 8, {0, 0, 60, 120, 180, 255}, PngChunk("gAMA", {0, 1, 0x86, 0xA0})), "PNG",
       [](const std::vector<uint8_t>& png) { return png[25] == 3 && PngChunkTypes(png)[2] == "PLTE"; }},
      {"gray 2 bits", PngOfRows(4, 2, 0, 2, {0, 0x1B}, {}), "PNG",
       [](const std::vector<uint8_t>& png) { return png[25] == 3; }},
      {"GIF application extensions", ReadFile(kPictures / "bounded/gif-xmp-flood.gif"), "GIF", noByte(0x21, 0xFF)},
      {"PNM comments", ReadFile(kPictures / "bounded/pnm-comment-flood.pgm"), "PNM",
       [](const std::vector<uint8_t>& pnm) { return std::find(pnm.begin(), pnm.end(), '#') == pnm.end(); }},
      {"ICO of three entries", std::vector<uint8_t>(ico, ico + icoBlob.length()), "ICO",
       [](const std::vector<uint8_t>& icon) { return icon[4] == 1 && icon[5] == 0; }},
  };
  for (const Case& c : cases) {
    PictureBytes kept;
    ASSERT_TRUE(PictureWithoutExtras(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.format, kept))
        << c.name;
    const std::vector<uint8_t> trimmed(kept.begin(), kept.end());
    EXPECT_TRUE(c.clean(trimmed)) << c.name;
    EXPECT_TRUE(Check(trimmed, c.format)) << c.name;
    const std::vector<uint8_t> pixels = Pixels(c.bytes);
    EXPECT_FALSE(pixels.empty()) << c.name;
    EXPECT_EQ(Pixels(trimmed), pixels) << c.name;
  }
  // Pictures without extras go unchanged.
  PictureBytes unchanged;
  for (const std::vector<uint8_t>& bytes : {BlackPng(4, 4, 2, 8), ReadFile(kPictures / "seeds/seed.jpg")}) {
    const char* format = DetectRasterFormat(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_FALSE(PictureWithoutExtras(bytes.data(), static_cast<uint32_t>(bytes.size()), format, unchanged));
  }
  EXPECT_TRUE(unchanged.empty());
}

// Pictures above the kept size, or whose decode would not fit the memory
// bound, are planned at the least reduction that fits: JPEG in the eighths
// its decoder offers, JPEG 2000 in halvings; pictures the library lays out
// twice are held to less.
TEST(PictureCheck, DecodePlansAndTheMemoryBound) {
  struct JpegCase {
    uint32_t width, height, eighths;
  } jpegs[] = {{4096, 4096, 8}, {4097, 4096, 4}, {6000, 4000, 4}, {8000, 8000, 4}, {12000, 9000, 3}, {16000, 16000, 2}};
  for (const JpegCase& c : jpegs) {
    const PicturePlan plan = PlanOf(FlatJpeg(c.width, c.height), "JPEG");
    EXPECT_EQ(plan.width, c.width);
    EXPECT_EQ(plan.height, c.height);
    EXPECT_EQ(plan.jpegEighths, c.eighths) << c.width << " x " << c.height;
  }
  // Four components of 32-bit samples beside the library's picture: 8000 x
  // 8000 needs two halvings.
  std::vector<uint8_t> j2k = ReadFile(kPictures / "seeds/seed.j2k");
  for (uint32_t at : {8u, 12u, 24u, 28u}) {
    for (int i = 0; i < 4; ++i) j2k[at + i] = static_cast<uint8_t>(8000u >> (8 * (3 - i)));
  }
  EXPECT_EQ(PlanOf(j2k, "J2K").j2kReduce, 2u);
  j2k[0x3F] = 1;  // one resolution level to drop, two needed
  EXPECT_FALSE(Check(j2k, "J2K"));
  struct PngCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool passes;
  };
  const PngCase pngs[] = {
      {"4096 x 4096 colour", NoisyPng(4096, 4096, 2, 8), true},
      {"4096 x 4096 gray", NoisyPng(4096, 4096, 0, 1), true},
      {"4096 x 4096 palette", NoisyPng(4096, 4096, 3, 1, PngChunk("PLTE", {0, 0, 0, 255, 255, 255})), true},
      // With transparency the library lays a palette picture out afresh.
      {"4096 x 4096 palette with transparency",
       NoisyPng(4096, 4096, 3, 1, Joined(PngChunk("PLTE", {0, 0, 0, 255, 255, 255}), PngChunk("tRNS", {0}))), false},
      {"3800 x 3800 palette with transparency",
       NoisyPng(3800, 3800, 3, 1, Joined(PngChunk("PLTE", {0, 0, 0, 255, 255, 255}), PngChunk("tRNS", {0}))), true},
      {"6000 x 4000 gray, reduced after decoding", NoisyPng(6000, 4000, 0, 8), true},
      {"6000 x 6000 gray", NoisyPng(6000, 6000, 0, 1), false},
  };
  for (const PngCase& c : pngs) EXPECT_EQ(Check(c.bytes, "PNG"), c.passes) << c.name;
}

// A run-length PSD of 64 x 4 pixels, three channels: every row one run.
std::vector<uint8_t> RunLengthPsd(const std::vector<std::vector<uint8_t>>& rows, uint32_t compression = 1) {
  std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 64, 0, 8, 0, 3};
  for (int section = 0; section < 3; ++section) psd.insert(psd.end(), 4, 0);
  psd.insert(psd.end(), {0, static_cast<uint8_t>(compression)});
  for (const std::vector<uint8_t>& row : rows) psd.insert(psd.end(), {0, static_cast<uint8_t>(row.size())});
  for (const std::vector<uint8_t>& row : rows) psd.insert(psd.end(), row.begin(), row.end());
  return psd;
}

// Every run-length row of the merged picture must decode to its whole
// length from bytes present: the library refuses the picture at the first
// row that does not, after decoding the rows before it, and then reads
// every layer instead.
TEST(PictureCheck, PsdRunLengthRowsDecodeWhole) {
  const std::vector<uint8_t> run = {0xC1, 0x40};  // 64 bytes of 0x40
  std::vector<uint8_t> literal = {63};            // 64 literal bytes
  literal.insert(literal.end(), 64, 0x20);
  const std::vector<std::vector<uint8_t>> whole(12, run);
  EXPECT_TRUE(Check(RunLengthPsd(whole), "PSD"));
  EXPECT_EQ(Pixels(RunLengthPsd(whole)).size(), 2u + 64 * 4 * 4);
  std::vector<std::vector<uint8_t>> mixed = whole;
  mixed[5] = literal;
  mixed[7] = {0xE1, 0x40, 0xE1, 0x41};  // two runs of 32
  mixed[9] = {0x80, 0xC1, 0x40};        // a no-op header first
  EXPECT_TRUE(Check(RunLengthPsd(mixed), "PSD"));
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
  } short_rows[] = {
      {"a run of 63", {0xC2, 0x40}},
      {"a literal cut short", {63, 1, 2, 3}},
      {"a run without its byte", {0xC1}},
      {"nothing", {}},
  };
  for (const Case& c : short_rows) {
    std::vector<std::vector<uint8_t>> rows = whole;
    rows[10] = c.row;
    EXPECT_FALSE(Check(RunLengthPsd(rows), "PSD")) << c.name;
  }
  std::vector<uint8_t> cut = RunLengthPsd(whole);
  cut.pop_back();
  EXPECT_FALSE(Check(cut, "PSD"));
  // Zip-compressed merged pictures the library cannot read; it would read
  // the layers instead.
  EXPECT_FALSE(Check(RunLengthPsd(whole, 2), "PSD"));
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

// Scans that code fewer components than the frame make the decoder keep
// every component's coefficients; a component no scan codes leaves the
// picture unfinished.
TEST(PictureCheck, JpegScansCodeEveryComponentAndTheirStoreIsCounted) {
  const std::vector<uint8_t> interleaved = FlatJpeg(64, 64);
  const std::vector<uint8_t> threeScans = SequentialJpeg(64, 64, 0x22, {{1}, {2}, {3}});
  EXPECT_TRUE(Check(threeScans, "JPEG"));
  EXPECT_EQ(Pixels(threeScans), Pixels(interleaved));
  EXPECT_FALSE(Check(SequentialJpeg(64, 64, 0x44, {{3}}), "JPEG"));
  EXPECT_FALSE(Check(SequentialJpeg(64, 64, 0x22, {{1, 2}}), "JPEG"));
  EXPECT_FALSE(Check(SequentialJpeg(16000, 16000, 0x44, {{3}}), "JPEG"));
  // 8000 x 8000 in three scans: 192 MB of coefficients beside the picture,
  // so three eighths of the size where one scan takes half, however few
  // bytes its scans have.
  EXPECT_EQ(PlanOf(FlatJpeg(8000, 8000), "JPEG").jpegEighths, 4u);
  EXPECT_EQ(PlanOf(SequentialJpeg(8000, 8000, 0x22, {{1}, {2}, {3}}, 7), "JPEG").jpegEighths, 3u);
  EXPECT_EQ(PlanOf(SequentialJpeg(8000, 8000, 0x22, {{1}, {2}, {3}}), "JPEG").jpegEighths, 3u);
  EXPECT_FALSE(Check(SequentialJpeg(16000, 16000, 0x22, {{1}, {2}, {3}}), "JPEG"));
}

// A refinement scan of AC coefficients visits the whole band of every block
// however few bytes it has: three such passes over a component are free,
// as encoders use, and so are the passes of a picture too small for them
// to cost; further ones must come with bytes. A scan of a bit no 8-bit
// coefficient has (bit 10 and above) is refused at any size.
TEST(PictureCheck, JpegRefinementScansAreBoundedByTheirBytes) {
  for (uint32_t refinements : {1u, 2u, 3u, 4u, 9u}) {
    const std::vector<uint8_t> jpeg = ProgressiveFlatJpeg(256, 256, refinements);
    EXPECT_TRUE(Check(jpeg, "JPEG")) << refinements;
    EXPECT_EQ(Pixels(jpeg), Pixels(ProgressiveFlatJpeg(256, 256, 0))) << refinements;
  }
  struct Case {
    uint32_t width, height, refinements;
    bool passes;
  } cases[] = {
      {640, 480, 4, true},      {1920, 1080, 5, true},   {4096, 4096, 5, true},     {10000, 10000, 2, true},
      {10000, 10000, 4, false}, {10000, 10000, 9, false}, {64, 64, 10, false},      {64, 64, 13, false},
      {256, 256, 13, false},    {10000, 10000, 13, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(ProgressiveFlatJpeg(c.width, c.height, c.refinements), "JPEG"), c.passes)
        << c.width << " x " << c.height << ", " << c.refinements;
  }
  const std::vector<uint8_t> hd = ProgressiveFlatJpeg(1920, 1080, 5);
  EXPECT_EQ(Pixels(hd), Pixels(ProgressiveFlatJpeg(1920, 1080, 0)));
  EXPECT_FALSE(Check(ProgressiveFlatJpeg(10000, 10000, 13, 5), "JPEG"));
}

// The library's reader takes gray, colour and CMYK pictures; it refuses
// other component counts only after the decoder has read the whole picture.
TEST(PictureCheck, JpegComponentCountsTheReaderTakes) {
  for (uint32_t components : {1u, 3u, 4u}) {
    const std::vector<uint8_t> jpeg = ProgressiveFlatJpeg(64, 64, 1, 1, components);
    EXPECT_TRUE(Check(jpeg, "JPEG")) << components;
    EXPECT_EQ(Decode(jpeg, ICT_AUTO), kCodecOk) << components;
  }
  for (uint32_t components : {2u, 5u, 10u}) {
    const std::vector<uint8_t> jpeg = ProgressiveFlatJpeg(64, 64, 1, 1, components);
    EXPECT_FALSE(Check(jpeg, "JPEG")) << components;
    EXPECT_NE(Decode(jpeg, ICT_AUTO), kCodecOk) << components;
  }
  EXPECT_FALSE(Check(ProgressiveFlatJpeg(3640, 3640, 0, 1, 10, 0x22), "JPEG"));
}

std::vector<JpegScan> GrayScript(std::initializer_list<JpegScan> scans) { return scans; }

// 3-bit DC and 5-bit AC successive approximation, a bit a scan: 10 scans.
std::vector<JpegScan> DeepSuccessiveApproximation() {
  std::vector<JpegScan> scans = {{{1}, 0, 0, 0, 3}};
  for (uint8_t bit = 3; bit > 0; --bit) scans.push_back({{1}, 0, 0, bit, static_cast<uint8_t>(bit - 1)});
  scans.push_back({{1}, 1, 63, 0, 5});
  for (uint8_t bit = 5; bit > 0; --bit) scans.push_back({{1}, 1, 63, bit, static_cast<uint8_t>(bit - 1)});
  return scans;
}

// A sequential Huffman-coded JPEG's frame marked arithmetic-coded (the
// structure check reads no coded data).
std::vector<uint8_t> ArithmeticCoded(std::vector<uint8_t> jpeg) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 1] = 0xC9;
      break;
    }
  }
  return jpeg;
}

// The JPEG with the frame's component ids and its scans' selectors (each
// scan's in turn) replaced.
std::vector<uint8_t> WithComponentIds(std::vector<uint8_t> jpeg, std::vector<uint8_t> frameIds,
                                      std::vector<uint8_t> scanIds) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    const size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (marker >= 0xC0 && marker <= 0xC2) {
      for (size_t i = 0; i < jpeg[at + 9] && i < frameIds.size(); ++i) jpeg[at + 10 + 3 * i] = frameIds[i];
    }
    if (marker == 0xDA) {
      for (size_t i = 0; i < jpeg[at + 4] && i < scanIds.size(); ++i) jpeg[at + 5 + 2 * i] = scanIds[i];
      break;  // one scan: the library's encoder writes baseline
    }
    at += 2 + length;
  }
  return jpeg;
}

// Every progressive scan header is checked as the decoder reads it: its band
// and bits on their own, then against what earlier scans of the component
// sent. The decoder refuses a bad one (or warns, which fails the picture)
// only when it comes to that scan, after decoding every scan before it.
TEST(PictureCheck, JpegScanHeadersAreCheckedAsTheDecoderReadsThem) {
  struct Case {
    const char* name;
    std::vector<JpegScan> scans;
    uint32_t components;
    bool passes;
  };
  const JpegScan dc = {{1}, 0, 0, 0, 0};
  const Case cases[] = {
      {"the default progression", DefaultGrayProgression(), 1, true},
      {"the default progression of colour", DefaultColourProgression(), 3, true},
      {"the whole band in one scan", GrayScript({dc, {{1}, 1, 63, 0, 0}}), 1, true},
      {"each coefficient in a scan of its own", OneCoefficientScans(), 1, true},
      {"the last bit refined a coefficient a scan", OneCoefficientRefinements(62), 1, true},
      {"the last bit refined in two bands", GrayScript({dc, {{1}, 1, 63, 0, 1}, {{1}, 1, 9, 1, 0}, {{1}, 10, 63, 1, 0}}),
       1, true},
      {"a band sent again whole", GrayScript({dc, {{1}, 1, 63, 0, 0}, {{1}, 1, 63, 0, 0}}), 1, true},
      {"DC scan naming an AC coefficient", GrayScript({{{1}, 0, 5, 0, 0}}), 1, false},
      {"band start after its end", GrayScript({dc, {{1}, 10, 5, 0, 0}}), 1, false},
      {"band end past 63", GrayScript({dc, {{1}, 1, 64, 0, 0}}), 1, false},
      {"last scan naming 62 to 200", LastScanPast63(), 1, false},
      {"refinement of two bits at once", GrayScript({dc, {{1}, 1, 63, 0, 2}, {{1}, 1, 63, 2, 0}}), 1, false},
      {"refinement of a bit no scan sent", UnsentBitRefined(), 1, false},
      {"refinement of a band never sent", GrayScript({dc, {{1}, 1, 63, 1, 0}}), 1, false},
      {"refinement of a band half sent", GrayScript({dc, {{1}, 1, 9, 0, 1}, {{1}, 1, 63, 1, 0}}), 1, false},
      {"DC refinement of a bit no scan sent", GrayScript({dc, {{1}, 0, 0, 1, 0}}), 1, false},
      {"first scan over a band sent in part", GrayScript({dc, {{1}, 1, 63, 0, 2}, {{1}, 1, 63, 0, 0}}), 1, false},
      {"bit 14", GrayScript({{{1}, 0, 0, 0, 14}}), 1, false},
      {"AC before the DC", GrayScript({{{1}, 1, 63, 0, 0}, dc}), 1, false},
      {"AC scan of two components", {{{1, 2, 3}, 0, 0, 0, 0}, {{1, 2}, 1, 63, 0, 0}, {{3}, 1, 63, 0, 0}}, 3, false},
      {"a component twice in a scan", {{{1, 1, 2, 3}, 0, 0, 0, 0}}, 3, false},
  };
  for (bool arithmetic : {false, true}) {
    for (const Case& c : cases) {
      EXPECT_EQ(Check(ScriptedFlatJpeg(64, 64, c.scans, c.components, arithmetic), "JPEG"), c.passes)
          << c.name << (arithmetic ? ", arithmetic" : ", Huffman");
    }
  }
  // The decoder takes ten blocks at most in a unit of an interleaved scan:
  // luma sampled 2 x 2 and two chroma (six) or 4 x 2 (ten), not 4 x 4.
  for (const auto& [sampling, passes] : {std::pair<uint8_t, bool>{0x22, true}, {0x42, true}, {0x44, false}}) {
    const std::vector<JpegScan> scans = {{{1, 2, 3}, 0, 0, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0},
                                         {{3}, 1, 63, 0, 0}};
    EXPECT_EQ(Check(ScriptedFlatJpeg(64, 64, scans, 3, false, 1, sampling), "JPEG"), passes) << int{sampling};
  }
  // Sound scripts decode to the picture the whole band in one scan gives.
  const std::vector<uint8_t> whole = Pixels(ScriptedFlatJpeg(64, 64, GrayScript({dc, {{1}, 1, 63, 0, 0}})));
  EXPECT_FALSE(whole.empty());
  for (const std::vector<JpegScan>& scans : {DefaultGrayProgression(), OneCoefficientScans(),
                                             OneCoefficientRefinements(62)}) {
    EXPECT_EQ(Pixels(ScriptedFlatJpeg(64, 64, scans)), whole) << scans.size();
  }
}

// Every scan costs the decoder a pass over the blocks it codes and work on
// the coefficients of its band, however few bytes it has. A Huffman-coded
// picture pays in bytes for its blocks' content, so the scans of one that
// keeps a store are charged what they cost on empty blocks, within the
// deepest progression ordinary writers offer at the store's bound: many
// more passes are refused at that size and taken on a smaller picture.
// Arithmetic coding has no floor of bytes: its scans are charged what they
// cost on full blocks, within what a Huffman-coded photograph at the
// store's bound costs, so it is read up to a sixth to an eighth of the
// store's blocks.
TEST(PictureCheck, JpegScansAreChargedWhatTheyCostTheDecoder) {
  const JpegScan dc = {{1}, 0, 0, 0, 0};
  std::vector<JpegScan> elevenDcScans = {{{1}, 0, 0, 0, 10}};
  for (uint8_t bit = 10; bit > 0; --bit) elevenDcScans.push_back({{1}, 0, 0, bit, static_cast<uint8_t>(bit - 1)});
  struct Case {
    const char* name;
    uint32_t side;
    std::vector<JpegScan> scans;
    bool huffmanPasses, arithmeticPasses;
  };
  const Case cases[] = {
      {"the default progression at the store bound", 10840, DefaultGrayProgression(), true, false},
      {"the default progression at 4000", 4000, DefaultGrayProgression(), true, true},
      {"the default progression at 4096", 4096, DefaultGrayProgression(), true, false},
      // (larger, five refinements of empty blocks want bytes for them: see
      // JpegRefinementScansAreBoundedByTheirBytes)
      {"3-bit DC, 5-bit AC at 5800", 5800, DeepSuccessiveApproximation(), true, false},
      {"64 scans refining a coefficient each at the store bound", 10840, OneCoefficientRefinements(62), false, false},
      {"64 scans refining a coefficient each at 8192", 8192, OneCoefficientRefinements(62), false, false},
      {"64 scans refining a coefficient each at 2048", 2048, OneCoefficientRefinements(62), true, false},
      {"64 scans refining a coefficient each at 1024", 1024, OneCoefficientRefinements(62), true, true},
      {"63 AC scans at the store bound", 10840, OneCoefficientScans(), false, false},
      {"63 AC scans at 4096", 4096, OneCoefficientScans(), true, true},
      {"the DC alone at the store bound", 10840, GrayScript({dc}), true, true},
      {"the DC in 11 scans at the store bound", 10840, elevenDcScans, true, true},
  };
  for (bool arithmetic : {false, true}) {
    for (const Case& c : cases) {
      EXPECT_EQ(Check(ScriptedFlatJpeg(c.side, c.side, c.scans, 1, arithmetic), "JPEG"),
                arithmetic ? c.arithmeticPasses : c.huffmanPasses)
          << c.name << (arithmetic ? ", arithmetic" : ", Huffman");
    }
  }
  // Colour at its store bound (4:2:0): the default progression passes
  // Huffman-coded; arithmetic-coded up to about 3300 x 3300.
  for (const auto& [side, arithmetic, passes] :
       {std::tuple<uint32_t, bool, bool>{9200, false, true}, {9200, true, false}, {3200, true, true}}) {
    EXPECT_EQ(Check(ScriptedFlatJpeg(side, side, DefaultColourProgression(), 3, arithmetic, 1, 0x22), "JPEG"), passes)
        << side << (arithmetic ? ", arithmetic" : ", Huffman");
  }
  // A sequential picture keeps no store and Huffman coding pays for its
  // blocks in bytes; arithmetic coding is charged every block: a 4000 x
  // 3000 colour picture passes, 6000 x 4000 and the largest do not.
  EXPECT_TRUE(Check(FlatJpeg(16000, 16000), "JPEG"));
  for (const auto& [width, height, passes] : {std::tuple<uint32_t, uint32_t, bool>{4000, 3000, true},
                                              {6000, 4000, false}, {16000, 16000, false}}) {
    EXPECT_EQ(Check(ArithmeticCoded(FlatJpeg(width, height)), "JPEG"), passes) << width << " x " << height;
  }
}

// The decoder sets no limit on the number of scans, the image library's
// reader stops at the 1024th: scripts of 65 and 100 scans (as jpegtran
// writes them) are read, with the pixels of one scan, and so are 1023.
TEST(PictureCheck, JpegScansAreCountedAsTheReaderCounts) {
  std::vector<JpegScan> sixtyFive = OneCoefficientRefinements(62);
  sixtyFive.push_back({{1}, 63, 63, 1, 0});
  std::vector<JpegScan> hundred = {{{1}, 0, 0, 0, 1}};
  for (uint8_t k = 1; k <= 63; ++k) hundred.push_back({{1}, k, k, 0, 1});
  hundred.push_back({{1}, 0, 0, 1, 0});
  for (uint8_t k = 1; k <= 35; ++k) hundred.push_back({{1}, k, k, 1, 0});
  hundred.push_back({{1}, 36, 63, 1, 0});
  ASSERT_EQ(sixtyFive.size(), 65u);
  ASSERT_EQ(hundred.size(), 101u);
  hundred.pop_back();  // the last 28 coefficients keep their bit 1 short: still a picture
  const std::vector<uint8_t> whole =
      Pixels(ScriptedFlatJpeg(640, 480, GrayScript({{{1}, 0, 0, 0, 0}, {{1}, 1, 63, 0, 0}})));
  for (const std::vector<JpegScan>& scans : {sixtyFive, hundred}) {
    for (bool arithmetic : {false, true}) {
      EXPECT_TRUE(Check(ScriptedFlatJpeg(1920, 1080, scans, 1, arithmetic), "JPEG")) << scans.size();
    }
    EXPECT_EQ(Pixels(ScriptedFlatJpeg(640, 480, scans)), whole) << scans.size();
  }
  // The AC band sent again whole, scan after scan.
  for (const auto& [count, passes] : {std::pair<size_t, bool>{1023, true}, {1024, false}}) {
    std::vector<JpegScan> repeated(count, {{1}, 1, 63, 0, 0});
    repeated.front() = {{1}, 0, 0, 0, 0};
    const std::vector<uint8_t> jpeg = ScriptedFlatJpeg(16, 16, repeated);
    EXPECT_EQ(Check(jpeg, "JPEG"), passes) << count;
    if (passes) {
      EXPECT_EQ(Decode(jpeg, ICT_AUTO), kCodecOk) << count;
    }
  }
}

// A frame may give several components one id (against the standard, but
// the decoder reads it): each id of a scan names the first component with
// it that the scan's list has no place for yet, so an interleaved scan
// reads them in order. A component named twice in one scan is refused.
TEST(PictureCheck, JpegRepeatedComponentIdsAreReadAsTheDecoderReadsThem) {
  cvipl::CRgbaImage image;
  image.ResetCreate(48, 32);
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      uint8_t* pixel = image.Rows()[y] + 4 * x;
      pixel[0] = static_cast<uint8_t>(5 * x);
      pixel[1] = static_cast<uint8_t>(7 * y);
      pixel[2] = static_cast<uint8_t>(3 * (x + y));
    }
  }
  uint8_t* encoded = nullptr;
  uint32_t encodedSize = 0;
  ASSERT_EQ(EncodeImageByType(image, &encoded, &encodedSize, 90, ICT_JPEG), kCodecOk);
  const std::vector<uint8_t> jpeg(encoded, encoded + encodedSize);
  std::free(encoded);
  const std::vector<uint8_t> sameIds = WithComponentIds(jpeg, {1, 1, 1}, {1, 1, 1});
  ASSERT_NE(sameIds, jpeg);
  EXPECT_TRUE(Check(sameIds, "JPEG"));
  EXPECT_FALSE(Pixels(jpeg).empty());
  EXPECT_EQ(Pixels(sameIds), Pixels(jpeg));
  // Ids 1, 1, 2 in the frame: a scan naming 1, 2, 1 gives the second 1 no
  // component left (the decoder's error), as does a scan of ids in another
  // order than the frame's when an earlier place is taken.
  EXPECT_TRUE(Check(WithComponentIds(jpeg, {1, 1, 2}, {1, 1, 2}), "JPEG"));
  EXPECT_FALSE(Check(WithComponentIds(jpeg, {1, 1, 2}, {1, 2, 1}), "JPEG"));
  EXPECT_FALSE(Check(WithComponentIds(jpeg, {1, 2, 3}, {3, 1, 2}), "JPEG"));
}

// Run-length packets are walked as the reader takes them, a pixel being as
// many bytes as the reader takes for its size, and colour-map indices are
// checked against the map: the reader fails either only at the end.
TEST(PictureCheck, TgaPacketsAndIndicesAreWalkedBeforeDecoding) {
  using hostile::Tga;
  using hostile::TgaRuns;
  const std::vector<uint8_t> map = {1, 2, 3, 4, 5, 6};  // two colours of 24 bits
  std::vector<uint8_t> indices(64 * 64, 1);
  std::vector<uint8_t> indexPast = indices;
  indexPast[4000] = 2;
  std::vector<uint8_t> wide(2 * 64 * 64, 0);
  wide[1] = 1;  // index 256 in a map of two
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool passes;
  };
  const Case cases[] = {
      {"24-bit runs for every pixel", Tga({10, 0, 0, 64, 64, 24}, {}, TgaRuns(4096, {1, 2, 3})), true},
      {"24-bit runs for half the pixels", hostile::TgaRunsForHalf(64, 64), false},
      {"24-bit runs a pixel short", Tga({10, 0, 0, 64, 64, 24}, {}, TgaRuns(4095, {1, 2, 3})), false},
      {"mapped runs within the map", Tga({9, 2, 24, 64, 64, 8}, map, TgaRuns(4096, {1})), true},
      {"mapped runs past the map", hostile::TgaIndexPastMap(64, 64), false},
      {"mapped pixels within the map", Tga({1, 2, 24, 64, 64, 8}, map, indices), true},
      {"one mapped pixel past the map", Tga({1, 2, 24, 64, 64, 8}, map, indexPast), false},
      {"a 16-bit index past the map", Tga({1, 2, 24, 64, 64, 16}, map, wide), false},
      {"gray bytes are indices when there is a map", Tga({3, 2, 24, 64, 64, 8}, map, indexPast), false},
      {"15-bit pixels a byte short", Tga({2, 0, 0, 64, 64, 15}, {}, std::vector<uint8_t>(2 * 4096 - 1, 0)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.bytes, "TGA"), c.passes) << c.name;
    EXPECT_EQ(Decode(c.bytes, ICT_TGA), c.passes ? kCodecOk : kCodecDecodeFailed) << c.name;
  }
}

// A PSD whose resources say it holds no merged picture and that has no
// layer picture to build one from is read through its merged picture all
// the same, which must then be sound; colour-mode data of more than 256
// colours makes the reader take two bytes a sample even at 8 bits.
TEST(PictureCheck, PsdPathsTheReaderTakesPastTheLayers) {
  EXPECT_FALSE(Check(hostile::PsdGrayMergedSaidMissing(64, 1), "PSD"));
  const std::vector<uint8_t> whole = hostile::PsdGrayMergedSaidMissing(64, 0);
  EXPECT_TRUE(Check(whole, "PSD"));
  EXPECT_EQ(Decode(whole, ICT_AUTO), kCodecOk);
  // 8 x 8 gray, 8 bits, raw.
  auto gray = [](uint32_t colours, uint32_t sampleBytes) {
    std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 8, 0, 8, 0, 1};
    PutBe32(psd, 3 * colours);
    psd.insert(psd.end(), 3 * size_t{colours}, 0x55);
    PutBe32(psd, 0);
    PutBe32(psd, 0);
    psd.insert(psd.end(), {0, 0});  // raw
    psd.insert(psd.end(), 8 * 8 * size_t{sampleBytes}, 0);
    return psd;
  };
  EXPECT_TRUE(Check(gray(256, 1), "PSD"));
  EXPECT_EQ(Decode(gray(256, 1), ICT_AUTO), kCodecOk);
  EXPECT_FALSE(Check(gray(300, 1), "PSD"));
  EXPECT_EQ(Decode(gray(300, 1), ICT_AUTO), kCodecDecodeFailed);
  EXPECT_TRUE(Check(gray(300, 2), "PSD"));
  EXPECT_EQ(Decode(gray(300, 2), ICT_AUTO), kCodecOk);
}

// Every compression the library reads is taken, bounded like the others by
// the picture and the reader's buffers (the strip's at the pixel's real
// size); those it does not read are refused.
TEST(PictureCheck, TiffCompressionsAndTheReadersBuffers) {
  using hostile::Tiff;
  for (uint16_t compression : {32908, 9, 99, 34712, 65000}) {
    EXPECT_FALSE(Check(Tiff({64, 64, 1, 8, compression, 1, std::vector<uint8_t>(4096, 0)}), "TIFF")) << compression;
  }
  for (uint16_t compression : {1, 5, 6, 8, 32946, 32773, 34925, 50000, 50001, 34661, 32809, 34676, 34887}) {
    EXPECT_TRUE(Check(Tiff({64, 64, 1, 8, compression, 1, std::vector<uint8_t>(4096, 0)}), "TIFF")) << compression;
  }
  EXPECT_TRUE(Check(hostile::TiffLzmaRgba(64, 16), "TIFF"));
  EXPECT_EQ(Decode(hostile::TiffLzmaRgba(64, 16), ICT_AUTO), kCodecOk);
  // One LZMA strip of 16-bit RGBA: held twice at 8 bytes a pixel beside
  // the picture, 3000 x 3000 fits and 4200 x 4200 does not.
  EXPECT_TRUE(Check(hostile::TiffLzmaRgba(3000, 16), "TIFF"));
  EXPECT_FALSE(Check(hostile::TiffLzmaRgba(4200, 16), "TIFF"));
  // Without the strips' lengths (the tag renamed) the reader guesses them
  // and warns, failing the picture once decoded.
  std::vector<uint8_t> noCounts = Tiff({64, 64, 1, 8, 1, 1, std::vector<uint8_t>(4096, 0)});
  for (size_t at = 8 + 4096 + 2; at + 12 <= noCounts.size(); at += 12) {
    if (noCounts[at] == 0x17 && noCounts[at + 1] == 0x01) noCounts[at + 1] = 0xFF;
  }
  EXPECT_FALSE(Check(noCounts, "TIFF"));
  // One strip of 32-bit RGBA: the library's picture, four bytes a pixel
  // and two strips of sixteen: 2400 x 2400 fits, 2500 x 2500 does not; in
  // strips of 8 rows it does. (PackBits data enough for each.)
  auto rgba = [](uint32_t side, uint16_t bits, uint32_t stripRows) {
    return Tiff({side, side, 4, bits, 32773, 2,
                 std::vector<uint8_t>(uint64_t{side} * side * bits / 16 / 64 * 8 + 256, 0), stripRows});
  };
  EXPECT_TRUE(Check(rgba(2400, 32, 2400), "TIFF"));
  EXPECT_FALSE(Check(rgba(2500, 32, 2500), "TIFF"));
  EXPECT_TRUE(Check(rgba(2500, 32, 8), "TIFF"));
  EXPECT_TRUE(Check(rgba(3000, 16, 3000), "TIFF"));
  EXPECT_FALSE(Check(rgba(3100, 16, 3100), "TIFF"));
  // A white fax page codes a row in a bit, and is a page all the same.
  EXPECT_TRUE(Check(hostile::TiffFaxWhite(4200, 4200), "TIFF"));
  const std::vector<uint8_t> page = hostile::TiffFaxWhite(1728, 2200);
  EXPECT_TRUE(Check(page, "TIFF"));
  EXPECT_EQ(Decode(page, ICT_AUTO), kCodecOk);
}

// Strips pointing at the same bytes are refused, in every compression: 64
// one-row strips of one shared row are 64 bytes of data for 4096 of rows,
// and one LZMA row shared by 5760 strips makes 33 MB of a picture. A
// picture whose strips are fewer than its rows need is refused.
TEST(PictureCheck, TiffStripsSharingBytesAreRefusedAndMustAllBeThere) {
  EXPECT_FALSE(Check(hostile::TiffStripsSharingOneRow(64), "TIFF"));
  EXPECT_FALSE(Check(hostile::TiffStripsSharingOneRow(5600), "TIFF"));
  EXPECT_FALSE(Check(hostile::TiffStripsSharingOneRow(64, true), "TIFF"));
  EXPECT_FALSE(Check(hostile::TiffStripsSharingOneRow(5760, true), "TIFF"));
  // Two strips of 32 rows whose data overlap by a byte.
  std::vector<uint8_t> overlap = hostile::Tiff({64, 64, 1, 8, 1, 1, std::vector<uint8_t>(4098, 0x80), 32});
  std::vector<uint8_t> apart = overlap;
  for (size_t at = 8 + 4098 + 16 + 2; at + 12 <= overlap.size(); at += 12) {
    if (overlap[at] == 0x11 && overlap[at + 1] == 0x01) {  // strip offsets, then the second one
      const size_t offsets = overlap[at + 8] | (overlap[at + 9] << 8);
      overlap[offsets + 4] -= 1;
    }
  }
  EXPECT_TRUE(Check(apart, "TIFF"));
  EXPECT_FALSE(Check(overlap, "TIFF"));
  std::vector<uint8_t> rows = hostile::Tiff({64, 64, 1, 8, 1, 1, std::vector<uint8_t>(4096, 0x80)});
  EXPECT_TRUE(Check(rows, "TIFF"));
  // Rows per strip said to be 32: two strips needed, one given.
  for (size_t at = 8 + 4096 + 2; at + 12 <= rows.size(); at += 12) {
    if (rows[at] == 0x16 && rows[at + 1] == 0x01) rows[at + 8] = 32;
  }
  EXPECT_FALSE(Check(rows, "TIFF"));
}

// Gray pictures are kept with a colour index beside the colour, as palette
// ones are: ten bytes a pixel, so a gray LZMA picture of 4370 x 4370 in one
// strip (the picture, the reader's row buffer and the strip twice) is past
// the bound, where 4000 x 4000 is not.
TEST(PictureCheck, TiffGrayIsCountedWithItsIndex) {
  EXPECT_TRUE(Check(hostile::TiffLzmaGray(4000), "TIFF"));
  EXPECT_FALSE(Check(hostile::TiffLzmaGray(4370), "TIFF"));
  EXPECT_TRUE(Check(hostile::TiffLzmaGray(64), "TIFF"));
  EXPECT_EQ(Decode(hostile::TiffLzmaGray(64), ICT_AUTO), kCodecOk);
}

struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;  // the value inline, or where it lies
};

// A little-endian TIFF of one directory: `data` at offset 8, then the
// entries in the order given.
std::vector<uint8_t> TiffWithEntries(const std::vector<uint8_t>& data, const std::vector<TiffEntry>& entries) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  const uint32_t directoryAt = 8 + static_cast<uint32_t>(data.size() + (data.size() & 1));
  hostile::PutLe32(out, directoryAt);
  hostile::Append(out, data);
  if (data.size() % 2 != 0) out.push_back(0);
  hostile::PutLe16(out, static_cast<uint32_t>(entries.size()));
  for (const TiffEntry& e : entries) {
    hostile::PutLe16(out, e.tag);
    hostile::PutLe16(out, e.type);
    hostile::PutLe32(out, e.count);
    hostile::PutLe32(out, e.value);
  }
  hostile::PutLe32(out, 0);
  return out;
}


// A JPEG-compressed TIFF (compression 7, 8-bit samples): in tiles of
// `tile` when given, else in strips of `stripRows` rows; every piece its own
// copy of the stream `piece` gives for its size (tiles whole, the last strip
// short); `tables`, when given, in the JPEGTables tag.
struct JpegTiffLayout {
  uint32_t width, height;
  uint16_t samples, photometric;
  uint32_t tile = 0, stripRows = 0;
  std::vector<uint8_t> tables = {};
};

std::vector<uint8_t> JpegTiff(const JpegTiffLayout& t,
                              const std::function<std::vector<uint8_t>(uint32_t, uint32_t)>& piece) {
  const uint32_t across = t.tile != 0 ? (t.width + t.tile - 1) / t.tile : 1;
  const uint32_t rows = t.tile != 0 ? t.tile : t.stripRows;
  const uint32_t down = (t.height + rows - 1) / rows;
  std::vector<uint8_t> data;
  const uint32_t bitsAt = 8;
  for (uint16_t s = 0; s < t.samples; ++s) hostile::PutLe16(data, 8);
  const uint32_t tablesAt = 8 + static_cast<uint32_t>(data.size());
  hostile::Append(data, t.tables);
  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> stream, last;
  for (uint32_t i = 0; i < across * down; ++i) {
    const uint32_t height = t.tile != 0 ? t.tile : std::min(rows, t.height - i * rows);
    if (stream.empty()) stream = piece(t.tile != 0 ? t.tile : t.width, height);
    if (height != rows && last.empty()) last = piece(t.width, height);
    const std::vector<uint8_t>& bytes = height != rows ? last : stream;
    if (data.size() % 2 != 0) data.push_back(0);
    offsets.push_back(8 + static_cast<uint32_t>(data.size()));
    counts.push_back(static_cast<uint32_t>(bytes.size()));
    hostile::Append(data, bytes);
  }
  if (data.size() % 2 != 0) data.push_back(0);
  const uint32_t offsetsAt = 8 + static_cast<uint32_t>(data.size()), countsAt = offsetsAt + 4 * across * down;
  for (uint32_t at : offsets) hostile::PutLe32(data, at);
  for (uint32_t count : counts) hostile::PutLe32(data, count);
  const uint32_t pieces = across * down;
  std::vector<TiffEntry> entries = {{256, 4, 1, t.width}, {257, 4, 1, t.height},
                                    {258, 3, t.samples, t.samples > 2 ? bitsAt : 0x00080008u}, {259, 3, 1, 7},
                                    {262, 3, 1, t.photometric}};
  if (t.tile == 0) {
    entries.insert(entries.end(), {{273, 4, pieces, pieces > 1 ? offsetsAt : offsets[0]}, {277, 3, 1, t.samples},
                                   {278, 4, 1, t.stripRows}, {279, 4, pieces, pieces > 1 ? countsAt : counts[0]},
                                   {284, 3, 1, 1}});
  } else {
    entries.insert(entries.end(), {{277, 3, 1, t.samples}, {284, 3, 1, 1}, {322, 4, 1, t.tile}, {323, 4, 1, t.tile},
                                   {324, 4, pieces, pieces > 1 ? offsetsAt : offsets[0]},
                                   {325, 4, pieces, pieces > 1 ? countsAt : counts[0]}});
  }
  if (!t.tables.empty()) entries.push_back({347, 7, static_cast<uint32_t>(t.tables.size()), tablesAt});
  return TiffWithEntries(data, entries);
}

// A JPEG stream without its quantisation and Huffman tables (they go in
// JPEGTables), and the tables alone.
std::vector<uint8_t> WithoutTables(const std::vector<uint8_t>& jpeg, bool tablesOnly) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xDA) {
    const size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    const bool table = jpeg[at + 1] == 0xDB || jpeg[at + 1] == 0xC4;
    if (table == tablesOnly) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
    at += 2 + length;
  }
  if (tablesOnly) {
    out.insert(out.end(), {0xFF, 0xD9});
  } else {
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  }
  return out;
}

// A tiled picture without RowsPerStrip is read with RowsPerStrip 1, told
// to the reader beside its bytes, so that the reader's row buffer is a row
// and not the whole picture, and no copy of the picture's bytes is made;
// the pixels are those of the same picture in strips. A JPEG one of 4690 x
// 4690 then fits (the picture and the reader's whole picture of four bytes
// a pixel), 4800 x 4800 does not.
TEST(PictureCheck, TiledTiffsAreReadWithOneRowAStrip) {
  const std::vector<uint8_t> tiled = hostile::TiffTiled(40, 40, 16, 1, 1, 1, 256);
  const std::vector<uint8_t> strips = hostile::Tiff({40, 40, 1, 8, 1, 1, std::vector<uint8_t>(1600, 0x80)});
  EXPECT_EQ(PlanOf(tiled, "TIFF").tiffStripRows, 1u);
  EXPECT_EQ(PlanOf(strips, "TIFF").tiffStripRows, 0u);
  for (const std::vector<uint8_t>* picture : {&tiled, &strips}) {
    PictureBytes handed;
    EXPECT_FALSE(PictureWithoutExtras(picture->data(), static_cast<uint32_t>(picture->size()), "TIFF", handed));
  }
  EXPECT_FALSE(Pixels(strips).empty());
  EXPECT_EQ(Pixels(tiled), Pixels(strips));
  EXPECT_TRUE(Check(JpegTiff({4690, 4690, 3, 6, 256}, FlatJpeg), "TIFF"));
  EXPECT_FALSE(Check(JpegTiff({4800, 4800, 3, 6, 256}, FlatJpeg), "TIFF"));
}

// A gray JPEG picture is read through the TIFF library's RGBA reader into
// the library's picture without a colour index: 8 bytes a pixel, the
// reader's whole-picture buffer of 4 and the TIFF library's strip or tile.
// In tiles of 256 it fits up to 4726 x 4726, in strips of 224 rows (as the
// library writes that width) up to 4681 x 4681; 5170 x 5170 is past the
// bound either way. Palette and colour JPEG pictures cost what they did.
TEST(PictureCheck, TiffGrayJpegCostsItsPictureAndTheRgbaBuffer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tiff;
    bool taken;
  };
  // Every tile or strip a flat JPEG of its size (gray, or RGB unsampled).
  InitImageLibrary();
  auto gray = [](uint32_t width, uint32_t height) { return MakeFlatPicture("JPEG", width, height, {90, 90, 90, 255}); };
  auto tiles = [&gray](uint32_t side, uint16_t samples, uint16_t photometric) {
    if (samples == 1) return JpegTiff({side, side, 1, photometric, 256}, gray);
    return JpegTiff({side, side, samples, photometric, 256},
                    [](uint32_t width, uint32_t height) { return SequentialJpeg(width, height, 0x11, {{1, 2, 3}}); });
  };
  auto strips = [&gray](uint32_t side, uint32_t rows) { return JpegTiff({side, side, 1, 1, 0, rows}, gray); };
  const Case cases[] = {
      {"gray tiles 4726", tiles(4726, 1, 1), true},
      {"gray tiles 4727", tiles(4727, 1, 1), false},
      {"min-is-white tiles 4726", tiles(4726, 1, 0), true},
      {"gray tiles 5170", tiles(5170, 1, 1), false},
      {"gray strips 4681", strips(4681, 224), true},
      {"gray strips 4682", strips(4682, 224), false},
      {"gray strips 5170", strips(5170, 192), false},
      {"palette tiles 4377", tiles(4377, 1, 3), true},
      {"palette tiles 4378", tiles(4378, 1, 3), false},
      {"RGB tiles 4726", tiles(4726, 3, 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.tiff, "TIFF"), c.taken) << c.name;
}

// Gray JPEG pictures as the image library writes them, in strips and in
// tiles, are taken and decode, as is one whole JPEG file in a strip; the
// same file coded progressively is refused, the TIFF library warning of it
// (which fails the picture) only once it has begun decoding it.
TEST(PictureCheck, TiffGrayJpegStripsCodedProgressivelyAreRefused) {
  InitImageLibrary();
  auto written = [](const char* format, const char* tile, bool progressive) {
    Magick::Image image(Magick::Geometry(96, 80), Magick::Color("gray40"));
    image.type(Magick::GrayscaleType);
    image.compressType(Magick::JPEGCompression);
    if (tile != nullptr) image.defineValue("tiff", "tile-geometry", tile);
    if (progressive) image.interlaceType(Magick::PlaneInterlace);
    image.magick(format);
    Magick::Blob blob;
    image.write(&blob);
    const auto* bytes = static_cast<const uint8_t*>(blob.data());
    return std::vector<uint8_t>(bytes, bytes + blob.length());
  };
  const std::vector<uint8_t> strips = written("TIFF", nullptr, false), tiles = written("TIFF", "32x32", false);
  const std::vector<uint8_t> baseline = hostile::Tiff({96, 80, 1, 8, 7, 1, written("JPEG", nullptr, false)});
  const std::vector<uint8_t> progressiveJpeg = written("JPEG", nullptr, true);
  for (const std::vector<uint8_t>* taken : {&strips, &tiles, &baseline, &progressiveJpeg}) {
    EXPECT_TRUE(Check(*taken, taken == &progressiveJpeg ? "JPEG" : "TIFF"));
    EXPECT_EQ(Decode(*taken, ICT_AUTO), kCodecOk);
  }
  EXPECT_FALSE(Check(hostile::Tiff({96, 80, 1, 8, 7, 1, progressiveJpeg}), "TIFF"));
}

// The TIFF library reads a directory's tags in ascending order, warning of
// any other (which fails the picture), and keeps the first of a tag given
// twice. A gray picture whose sides are given first as 12000 and then as
// 64 was once taken as 64 x 64 and then decoded as 12000 x 12000, failing
// for memory; every directory out of order is refused before decoding.
TEST(PictureCheck, TiffTagsMustBeInAscendingOrderEachOnce) {
  const std::vector<uint8_t> deflated = DeflateRepeated(std::vector<uint8_t>(64, 0x80), 64);
  const uint32_t bytes = static_cast<uint32_t>(deflated.size());
  const std::vector<TiffEntry> sorted = {{256, 4, 1, 64},  {257, 4, 1, 64}, {258, 3, 1, 8},     {259, 3, 1, 8},
                                         {262, 3, 1, 1},   {273, 4, 1, 8},  {277, 3, 1, 1},     {278, 4, 1, 64},
                                         {279, 4, 1, bytes}};
  auto with = [&sorted](std::initializer_list<std::pair<size_t, TiffEntry>> inserted, bool swapped = false) {
    std::vector<TiffEntry> entries = sorted;
    for (const auto& [at, entry] : inserted) entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), entry);
    if (swapped) std::swap(entries[2], entries[3]);
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<TiffEntry> entries;
    bool taken;
  };
  const Case cases[] = {
      {"in order", sorted, true},
      {"sides 12000 then 64", with({{0, {256, 4, 1, 12000}}, {1, {257, 4, 1, 12000}}}), false},
      {"sides 64 then 12000", with({{9, {256, 4, 1, 12000}}, {10, {257, 4, 1, 12000}}}), false},
      {"a tag twice alike, in its place", with({{3, {259, 3, 1, 8}}}), false},
      {"two tags swapped", with({}, true), false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> tiff = TiffWithEntries(deflated, c.entries);
    EXPECT_EQ(Check(tiff, "TIFF"), c.taken) << c.name;
    EXPECT_EQ(DecodeStatus(Decode(tiff, ICT_AUTO)), c.taken ? 0 : kPictureNotDecoded) << c.name;
  }
}

// Every strip or tile of a JPEG TIFF is walked as a JPEG is, after the
// tables of the JPEGTables tag: its frame must be the piece's size,
// components and sampling (the TIFF library refuses or warns of another
// only on coming to the piece), never progressive, and the scans of all
// pieces together are charged what a lone JPEG's would be, within the
// same budget. Arithmetic-coded pieces have no floor of bytes: an RGB
// picture of 4690 x 4690 in tiles of 256 costs the decoder what a lone
// arithmetic-coded JPEG of that size would, past the budget, where 2048 x
// 2048 is within it.
TEST(PictureCheck, TiffJpegPiecesAreWalkedAndChargedTogether) {
  InitImageLibrary();
  auto gray = [](uint32_t width, uint32_t height) { return MakeFlatPicture("JPEG", width, height, {90, 90, 90, 255}); };
  auto rgb = [](uint32_t width, uint32_t height) { return SequentialJpeg(width, height, 0x11, {{1, 2, 3}}); };
  auto ycbcr = [](uint32_t width, uint32_t height) { return FlatJpeg(width, height); };
  auto rgbArithmetic = [&rgb](uint32_t width, uint32_t height) { return ArithmeticCoded(rgb(width, height)); };
  auto rgbThreeScans = [](uint32_t width, uint32_t height) {
    return SequentialJpeg(width, height, 0x11, {{1}, {2}, {3}});
  };
  auto progressive = [](uint32_t width, uint32_t height) { return ProgressiveFlatJpeg(width, height, 1); };
  auto progressiveArithmetic = [](uint32_t width, uint32_t height) {
    return ScriptedFlatJpeg(width, height, DefaultColourProgression(), 3, true);
  };
  auto tallerFrame = [&gray](uint32_t width, uint32_t height) { return gray(width, height + 8); };
  const std::vector<uint8_t> tables = WithoutTables(gray(32, 32), true);
  auto abbreviated = [&gray](uint32_t width, uint32_t height) { return WithoutTables(gray(width, height), false); };
  struct Case {
    const char* name;
    std::vector<uint8_t> tiff;
    bool taken, decodes;
  };
  const Case cases[] = {
      {"gray tiles", JpegTiff({96, 80, 1, 1, 32}, gray), true, true},
      {"gray strips", JpegTiff({96, 80, 1, 1, 0, 24}, gray), true, true},
      {"gray tiles, tables in JPEGTables", JpegTiff({96, 80, 1, 1, 32, 0, tables}, abbreviated), true, true},
      {"YCbCr 4:2:0 tiles", JpegTiff({96, 80, 3, 6, 32}, ycbcr), true, true},
      {"RGB strips", JpegTiff({96, 80, 3, 2, 0, 16}, rgb), true, true},
      {"JPEGTables holding a picture", JpegTiff({96, 80, 1, 1, 32, 0, gray(32, 32)}, abbreviated), false, false},
      {"a frame taller than its strip", JpegTiff({96, 80, 1, 1, 0, 24}, tallerFrame), false, false},
      {"RGB pieces of one component", JpegTiff({96, 80, 3, 2, 32}, gray), false, false},
      {"RGB pieces sampled 4:2:0", JpegTiff({96, 80, 3, 2, 32}, ycbcr), false, false},
      {"gray progressive tiles", JpegTiff({96, 80, 1, 1, 32}, progressive), false, false},
      {"RGB progressive arithmetic tiles", JpegTiff({96, 80, 3, 2, 32}, progressiveArithmetic), false, false},
      {"RGB arithmetic tiles 2048", JpegTiff({2048, 2048, 3, 2, 256}, rgbArithmetic), true, false},
      {"RGB arithmetic tiles 4690", JpegTiff({4690, 4690, 3, 2, 256}, rgbArithmetic), false, false},
      // Three scans a strip: the decoder keeps the strip's coefficients
      // (6 bytes a pixel) beside the picture, the reader's whole picture
      // and its strip buffer (16).
      {"RGB one strip of three scans 3400", JpegTiff({3400, 3400, 3, 2, 0, 3400}, rgbThreeScans), true, false},
      {"RGB one strip of three scans 3600", JpegTiff({3600, 3600, 3, 2, 0, 3600}, rgbThreeScans), false, false},
      {"RGB one strip of one scan 3600", JpegTiff({3600, 3600, 3, 2, 0, 3600}, rgb), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.tiff, "TIFF"), c.taken) << c.name;
    if (c.tiff.size() < 100'000) {
      EXPECT_EQ(Decode(c.tiff, ICT_AUTO) == kCodecOk, c.decodes) << c.name;
    }
  }
}

// The reader decodes every channel of the merged picture over its whole
// area, extra channels too: four channels of the largest picture the bound
// allows, or many of a small one.
TEST(PictureCheck, PsdChannelsAreCountedOverThePicture) {
  struct Case {
    uint32_t side, channels;
    bool passes;
  } cases[] = {{5792, 3, true},   {5792, 4, true},  {5792, 5, false},
               {5792, 56, false}, {1548, 56, true}, {1549, 56, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Check(hostile::PsdFlatChannels(c.side, c.channels), "PSD"), c.passes) << c.side << ", " << c.channels;
  }
  EXPECT_EQ(Decode(hostile::PsdFlatChannels(64, 6), ICT_AUTO), kCodecOk);
}

// The library reads every frame of an animation; it is handed the first
// only, which it reads as before.
TEST(PictureCheck, WebpAnimationGoesAsItsFirstFrame) {
  const std::vector<uint8_t> animation = hostile::WebpAnimation(16, 16, 5);
  PictureBytes kept;
  ASSERT_TRUE(PictureWithoutExtras(animation.data(), static_cast<uint32_t>(animation.size()), "WEBP", kept));
  const std::vector<uint8_t> first(kept.begin(), kept.end());
  EXPECT_TRUE(Check(first, "WEBP"));
  auto frames = [](const std::vector<uint8_t>& webp) {
    size_t count = 0;
    for (size_t at = 0; at + 4 <= webp.size(); ++at) count += std::memcmp(&webp[at], "ANMF", 4) == 0 ? 1 : 0;
    return count;
  };
  EXPECT_EQ(frames(animation), 5u);
  EXPECT_EQ(frames(first), 1u);
  EXPECT_EQ(Pixels(first), Pixels(animation));
  EXPECT_FALSE(Pixels(first).empty());
  // Frames beyond the first cost nothing however many they are.
  EXPECT_TRUE(Check(hostile::WebpAnimation(180, 180, 5000), "WEBP"));
}

// A picture's few bytes are no ground for refusing it: it is bounded by its
// area and what decoding it lays out. What its compression cannot make
// from its bytes at its best is refused.
TEST(PictureCheck, PicturesAreBoundedByTheirAreaNotTheirBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* format;
    bool passes;
  };
  const Case cases[] = {
      {"one colour 2048 x 2048", BlackPng(2048, 2048, 0, 1), "PNG", true},
      {"one colour 4096 x 4096 in 2 KB", BlackPng(4096, 4096, 0, 1), "PNG", true},
      {"100 MB of 16-bit rows from 98 KB", BlackPng(4096, 4096, 2, 16), "PNG", true},
      {"rows longer than deflate can make of the data",
       PngOfData(4096, 4096, 2, 16, std::vector<uint8_t>(1000, 0), {}), "PNG", false},
      {"lossless WebP of one colour, 4700 x 4700, decoded whole then reduced", hostile::WebpLosslessStill(4700, 4700),
       "WEBP", true},
      {"lossless WebP of one colour, 6000 x 6000, beyond the memory bound", hostile::WebpLosslessStill(6000, 6000),
       "WEBP", false},
      {"TGA runs of 5792 x 5792 in 524 KB", hostile::TgaGrayRuns(5792, 5792), "TGA", true},
      {"TGA runs of 5800 x 5800, beyond the memory bound", hostile::TgaGrayRuns(5800, 5800), "TGA", false},
      {"GIF codes fewer than its pixels", ReadFile(kPictures / "refused/gif-lzw-stream-too-short-for-its-size.gif"),
       "GIF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.bytes, c.format), c.passes) << c.name;
}

// The library reads an icon's first entry only, and is handed that one
// alone: the others are not walked as pictures however many point at a
// large one, but must lie within the bytes.
TEST(PictureCheck, IconsAreCheckedByTheEntryTheLibraryReads) {
  const std::vector<uint8_t> many = hostile::IcoOfOnePng(40'000, 29'000);
  EXPECT_TRUE(Check(many, "ICO"));
  EXPECT_EQ(Pixels(many), Pixels(hostile::IcoOfOnePng(1, 0)));
  std::vector<uint8_t> pastTheEnd = hostile::IcoOfOnePng(3, 1);
  pastTheEnd[6 + 2 * 16 + 12] = 0xFF;  // the third entry's offset
  EXPECT_FALSE(Check(pastTheEnd, "ICO"));
}

// Top-down rows are laid out and then flipped into a second picture; the
// reader refuses a run-length file of less than 1/256 of its rows.
TEST(PictureCheck, TopDownBitmapsAreBoundedByTheReadersTwoPictures) {
  EXPECT_TRUE(Check(hostile::BmpRle8(3600, 3600, true), "BMP"));
  EXPECT_FALSE(Check(hostile::BmpRle8(3700, 3700, true), "BMP"));
  EXPECT_TRUE(Check(hostile::BmpRle8(3700, 3700, false), "BMP"));
  EXPECT_FALSE(Check(hostile::BmpRle8(4096, 4096, true), "BMP"));
  const std::vector<uint8_t> topDown = hostile::BmpRle8(64, 64, true);
  EXPECT_TRUE(Check(topDown, "BMP"));
  EXPECT_EQ(Decode(topDown, ICT_AUTO), kCodecOk);
  EXPECT_FALSE(Check(ReadFile(kPictures / "refused/bmp-rle8-4096x4096-skips-below-the-readers-floor.bmp"), "BMP"));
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
