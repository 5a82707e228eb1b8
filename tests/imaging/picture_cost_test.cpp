// What deciding a picture costs, counted rather than timed: the most bytes
// the process holds at once while the engine decides it (the image
// library's, its decoders' and the engine's own) and how many blocks it
// takes, for inputs of under a megabyte that once cost seconds and hundreds
// of megabytes or more, each built here at its full size.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/allocation_counter.h"
#include "imaging/image_codec.h"
#include "imaging/planar_image.h"
#include "imaging/sample_pictures.h"
#include "support/flat_jpeg.h"
#include "support/hostile_pictures.h"
#include "support/png_builder.h"

namespace {

namespace fs = std::filesystem;

struct Decided {
  int32_t result;
  uint32_t width, height;
  AllocationCount cost;
};

Decided Decide(const std::vector<uint8_t>& bytes) {
  InitImageLibrary();
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Decided decided{};
  {
    CPlanarImage image;
    StartCountingAllocations();
    decided.result = image.Decode(&block, 0, 0, false);
    decided.cost = CountedAllocations();
    decided.width = image.Width();
    decided.height = image.Height();
  }
  return decided;
}

// Chunks repeated until they fill about `bytes`.
std::vector<uint8_t> Repeated(const std::vector<uint8_t>& chunk, size_t bytes) {
  std::vector<uint8_t> out;
  while (out.size() + chunk.size() <= bytes) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// Compressed text of 'a's that inflates to just under the reader's cap on a
// chunk (eight million bytes), so each one is allowed on its own.
std::vector<uint8_t> CompressedTextChunk(const char* type) {
  std::vector<uint8_t> data;
  const std::string key = std::strcmp(type, "zTXt") == 0 ? std::string("Comment\0\0", 9)
                                                         : std::string("Comment\0\0\0\0\0", 12);
  data.insert(data.end(), key.begin(), key.end());
  const std::vector<uint8_t> text = Deflate(std::vector<uint8_t>(7'900'000, 'a'));
  data.insert(data.end(), text.begin(), text.end());
  return PngChunk(type, data);
}

// A black 64 x 64 picture with the chunk repeated to about `bytes` before
// its image data.
std::vector<uint8_t> TextFlood(const std::vector<uint8_t>& chunk, size_t bytes) {
  return BlackPng(64, 64, 2, 8, Repeated(chunk, bytes));
}

// A run-length RGB PSD of `channels` channels cut `cut` bytes short.
std::vector<uint8_t> RunLengthPsd(uint32_t side, uint32_t channels, size_t cut) {
  std::vector<uint8_t> psd = hostile::PsdFlatChannels(side, channels);
  psd.erase(psd.end() - static_cast<std::ptrdiff_t>(cut), psd.end());
  return psd;
}

std::vector<uint8_t> GifXmpFlood(size_t bytes) {
  std::vector<uint8_t> gif = ReadFile(kPictures / "seeds/seed.gif");
  const size_t at = 13 + ((gif[10] & 0x80) != 0 ? 3u << ((gif[10] & 7) + 1) : 0);
  std::vector<uint8_t> extension = {0x21, 0xFF, 0x0B, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 0x10};
  extension.insert(extension.end(), 16, 'x');
  extension.push_back(0);
  const std::vector<uint8_t> flood = Repeated(extension, bytes);
  gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(at), flood.begin(), flood.end());
  return gif;
}

std::vector<uint8_t> PnmCommentFlood(size_t bytes) {
  std::vector<uint8_t> pgm = ReadFile(kPictures / "seeds/seed.pgm");
  const std::vector<uint8_t> flood = Repeated({'#', '\n'}, bytes);
  pgm.insert(pgm.begin() + 3, flood.begin(), flood.end());
  return pgm;
}

constexpr uint64_t kMegabyte = 1ull << 20;

struct Case {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  int32_t result;
  uint32_t width, height;
  uint64_t mostBytes;       // held at once while deciding
  uint64_t mostAllocations;
  bool hostile = true;  // an input of under a megabyte
};

void ExpectDecidedWithin(const Case& c) {
  const std::vector<uint8_t> bytes = c.make();
  if (c.hostile) {
    ASSERT_LT(bytes.size(), 1'000'000u) << c.name;
  }
  const Decided decided = Decide(bytes);
  EXPECT_EQ(decided.result, c.result) << c.name;
  EXPECT_EQ(decided.width, c.width) << c.name;
  EXPECT_EQ(decided.height, c.height) << c.name;
  if (!AllocationsCounted()) return;
  EXPECT_LT(decided.cost.peakBytes, c.mostBytes) << c.name;
  EXPECT_LT(decided.cost.allocations, c.mostAllocations) << c.name;
}

// Refused by the structure check: nothing reaches the library, and the
// check itself holds next to nothing.
constexpr uint64_t kRefusedBytes = kMegabyte;
constexpr uint64_t kRefusedAllocations = 100;

TEST(PictureCost, ExtrasAndCutPicturesAreDecidedWithinTheBound) {
  const Case cases[] = {
      {"994 KB of compressed text chunks", [] { return TextFlood(CompressedTextChunk("zTXt"), 994'000); }, 0, 64, 64,
       8 * kMegabyte, 5'000},
      {"771 KB of compressed text chunks", [] { return TextFlood(CompressedTextChunk("zTXt"), 771'000); }, 0, 64, 64,
       8 * kMegabyte, 5'000},
      {"900 KB of compressed international text", [] { return TextFlood(CompressedTextChunk("iTXt"), 900'000); }, 0,
       64, 64, 8 * kMegabyte, 5'000},
      {"25,000 text chunks", [] { return TextFlood(PngChunk("tEXt", {'a', 0, 'b'}), 25'000 * 15); }, 0, 64, 64,
       8 * kMegabyte, 5'000},
      {"50,000 text chunks", [] { return TextFlood(PngChunk("tEXt", {'a', 0, 'b'}), 50'000 * 15); }, 0, 64, 64,
       8 * kMegabyte, 5'000},
      {"800 KB of GIF application extensions", [] { return GifXmpFlood(800'000); }, 0, 8, 6, 8 * kMegabyte, 5'000},
      {"800 KB of PNM comments", [] { return PnmCommentFlood(800'000); }, 0, 8, 6, 8 * kMegabyte, 5'000},
      {"run-length PSD 3800 x 3800 cut short", [] { return RunLengthPsd(3800, 4, 20'000); }, -2301, 0, 0,
       kRefusedBytes, kRefusedAllocations},
      {"run-length PSD 5792 x 5792 of 56 channels, 30 MB", [] { return hostile::PsdFlatChannels(5792, 56); }, -2301,
       0, 0, kRefusedBytes, kRefusedAllocations, false},
      {"WebP animation on a 16000 x 16000 canvas",
       [] { return ReadFile(kPictures / "refused/webp-animation-16000x16000.webp"); }, -2301, 0, 0, kRefusedBytes,
       kRefusedAllocations},
      {"TGA declaring 4000 x 3000 over a few packets",
       [] { return ReadFile(kPictures / "refused/tga-rle-4000x3000-packets-missing.tga"); }, -2301, 0, 0,
       kRefusedBytes, kRefusedAllocations},
  };
  for (const Case& c : cases) ExpectDecidedWithin(c);
}

// Pictures whose bytes cannot make what they declare, or whose decode would
// cost far more than a valid picture of their area: refused before the
// library sees them, or, an animation or an icon, handed over as the first
// frame or entry.
TEST(PictureCost, HostilePicturesAreDecidedWithinTheBound) {
  std::vector<Case> cases;
  for (const hostile::HostilePicture& picture : hostile::HostilePictures()) {
    const bool accepted = picture.width != 0;
    cases.push_back({picture.file, picture.make, accepted ? 0 : -2301, picture.width, picture.height,
                     accepted ? 8 * kMegabyte : kRefusedBytes, accepted ? 5'000u : kRefusedAllocations});
  }
  for (const Case& c : cases) ExpectDecidedWithin(c);
}

// Valid pictures of little detail cost what their area costs, however few
// their bytes: what the library and its decoder lay out, within the decode
// bound, and the engine's copy of the picture it keeps (4 bytes a pixel).
TEST(PictureCost, PlainPicturesCostTheirArea) {
  std::vector<Case> cases;
  for (const hostile::HostilePicture& picture : hostile::PlainPictures()) {
    cases.push_back({picture.file, picture.make, 0, picture.width, picture.height,
                     kMaxDecodeBytes + 4ull * picture.width * picture.height + 32 * kMegabyte, 20'000, false});
  }
  for (const Case& c : cases) ExpectDecidedWithin(c);
}

// Valid pictures at the kept size cost their pixels: the library's picture
// (8 bytes a pixel) and the decoded one (4), with little beside.
TEST(PictureCost, LargeValidPicturesCostTheirPixels) {
  constexpr uint64_t kPixels16M = 4096ull * 4096;
  const Case cases[] = {
      {"4096 x 4096 colour PNG", [] { return NoisyPng(4096, 4096, 2, 8); }, 0, 4096, 4096,
       13 * kPixels16M + 4 * kMegabyte, 20'000, false},
      // Gray goes to the library as a palette picture, which it keeps with a
      // colour index beside each pixel.
      {"4096 x 4096 gray PNG", [] { return BlackPng(4096, 4096, 0, 8); }, 0, 4096, 4096,
       15 * kPixels16M + 4 * kMegabyte, 20'000},
      {"6000 x 4000 JPEG, decoded at half size", [] { return FlatJpeg(6000, 4000); }, 0, 3000, 2000,
       13 * 3000 * 2000 + 4 * kMegabyte, 20'000},
  };
  for (const Case& c : cases) ExpectDecidedWithin(c);
}

// A tiled picture is read with a row of the reader's strip buffer, as the
// same picture in strips is, and with no copy of its bytes: it costs what
// the picture in strips costs, but for its tile buffer. Decoded into a gray
// picture of a byte a pixel, so that what the reader lays out beside the
// library's picture is not hidden below the decoded copy.
TEST(PictureCost, TiledTiffCostsWhatItsStripsCost) {
  constexpr uint32_t kSide = 2000, kTile = 64;
  auto decide = [](const std::vector<uint8_t>& bytes) {
    InitImageLibrary();
    cvipl::CGrayImage image;
    StartCountingAllocations();
    const uint32_t result = DecodeImage8ByType(image, bytes.data(), static_cast<uint32_t>(bytes.size()), ICT_AUTO);
    const AllocationCount cost = CountedAllocations();
    EXPECT_EQ(result, kCodecOk);
    EXPECT_EQ(image.Width(), static_cast<int32_t>(kSide));
    EXPECT_EQ(image.Height(), static_cast<int32_t>(kSide));
    return cost;
  };
  const AllocationCount tiled = decide(hostile::TiffTiled(kSide, kSide, kTile, 3, 1, 2, kTile * kTile * 3));
  const AllocationCount strips =
      decide(hostile::Tiff({kSide, kSide, 3, 8, 1, 2, std::vector<uint8_t>(size_t{kSide} * kSide * 3, 0x80), 16}));
  if (!AllocationsCounted()) return;
  EXPECT_LT(tiled.peakBytes, strips.peakBytes + kMegabyte);
}

// A gray JPEG picture at the largest size the check takes in tiles of 256
// decodes within the bound (but for its two large blocks, the library's
// picture and the TIFF reader's whole-picture buffer, each rounded up to
// pages of 2 MiB); the kept picture comes after them. Every tile is one
// gray JPEG file of 256 x 256.
TEST(PictureCost, LargestGrayJpegTiffDecodesWithinTheBound) {
  constexpr uint32_t kSide = 4726, kTile = 256, kKept = kSide / 2;
  const Case c = {"4726 x 4726 gray JPEG TIFF in tiles",
                  [] {
                    const std::vector<uint8_t> tile = MakeFlatPicture("JPEG", kTile, kTile, {102, 102, 102, 255});
                    std::vector<uint8_t> tiff = hostile::TiffTiled(kSide, kSide, kTile, 1, 7, 1,
                                                                   static_cast<uint32_t>(tile.size()));
                    // The tiles lie one after another past the header and the sample's bits.
                    const uint32_t tiles = (kSide + kTile - 1) / kTile * ((kSide + kTile - 1) / kTile);
                    for (uint32_t i = 0; i < tiles; ++i) {
                      std::memcpy(tiff.data() + 10 + i * tile.size(), tile.data(), tile.size());
                    }
                    return tiff;
                  },
                  0,
                  kKept,
                  kKept,
                  kMaxDecodeBytes + 6 * kMegabyte,
                  20'000,
                  false};
  ExpectDecidedWithin(c);
}

// The structure check refuses these before the library is called at all.
TEST(PictureCost, KeptHostilePicturesNeverReachTheLibrary) {
  for (const auto& entry : fs::directory_iterator(kPictures / "refused")) {
    if (entry.path().extension() == ".md") continue;
    const Decided decided = Decide(ReadFile(entry.path()));
    EXPECT_EQ(decided.result, -2301) << entry.path();
    if (AllocationsCounted()) {
      EXPECT_LT(decided.cost.peakBytes, kRefusedBytes) << entry.path();
      EXPECT_LT(decided.cost.allocations, kRefusedAllocations) << entry.path();
    }
  }
}

}  // namespace
