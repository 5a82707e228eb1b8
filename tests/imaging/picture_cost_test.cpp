// What deciding a picture costs, counted rather than timed: the bytes the
// image library (and the PNG reader inside it) allocates while the engine
// decodes, for the inputs of a few hundred kilobytes that once cost seconds
// and gigabytes, each built here at its full size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/planar_image.h"
#include "imaging/png_builder.h"
#include "imaging/sample_pictures.h"
#include "support/flat_jpeg.h"

namespace {

namespace fs = std::filesystem;

// The library's memory functions, counting every byte asked for.
std::atomic<uint64_t> g_libraryBytes{0};
void* CountedAcquire(size_t size) {
  g_libraryBytes += size;
  return std::malloc(size);
}
void* CountedResize(void* block, size_t size) {
  g_libraryBytes += size;
  return std::realloc(block, size);
}

class PictureCost : public ::testing::Test {
protected:
  void SetUp() override {
    InitImageLibrary();
    MagickCore::SetMagickMemoryMethods(CountedAcquire, CountedResize, std::free);
  }
  void TearDown() override { MagickCore::SetMagickMemoryMethods(std::malloc, std::realloc, std::free); }
};

struct Decided {
  int32_t result;
  uint32_t width, height;
  uint64_t libraryBytes;
};

Decided Decide(const std::vector<uint8_t>& bytes) {
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CPlanarImage image;
  g_libraryBytes = 0;
  const int32_t result = image.Decode(&block, 0, 0, false);
  return Decided{result, image.Width(), image.Height(), g_libraryBytes.load()};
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

// A side x side run-length RGB PSD of `channels` channels, every row runs of 128
// bytes at a time, cut `cut` bytes short.
std::vector<uint8_t> RunLengthPsd(uint32_t side, uint32_t channels, size_t cut) {
  std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(channels)};
  PutBe32(psd, side);
  PutBe32(psd, side);
  psd.insert(psd.end(), {0, 8, 0, 3});
  for (int section = 0; section < 3; ++section) PutBe32(psd, 0);
  psd.insert(psd.end(), {0, 1});
  std::vector<uint8_t> row;
  for (uint32_t left = side; left > 0;) {
    const uint32_t n = left < 128 ? left : 128;
    row.insert(row.end(), {static_cast<uint8_t>(257 - n), 0x40});
    left -= n;
  }
  for (uint32_t i = 0; i < side * channels; ++i) psd.insert(psd.end(), {0, static_cast<uint8_t>(row.size())});
  for (uint32_t i = 0; i < side * channels; ++i) psd.insert(psd.end(), row.begin(), row.end());
  psd.resize(psd.size() - cut);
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

// Most the library may allocate (pixels aside, which the decode plan bounds)
// while deciding any of these; before, they took from hundreds of megabytes
// to several gigabytes.
constexpr uint64_t kLibraryBytesBound = 32ull << 20;

TEST_F(PictureCost, EveryReproducerIsDecidedWithinTheBound) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    int32_t result;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"994 KB of compressed text chunks", [] { return TextFlood(CompressedTextChunk("zTXt"), 994'000); }, 0, 64, 64},
      {"771 KB of compressed text chunks", [] { return TextFlood(CompressedTextChunk("zTXt"), 771'000); }, 0, 64, 64},
      {"900 KB of compressed international text", [] { return TextFlood(CompressedTextChunk("iTXt"), 900'000); }, 0,
       64, 64},
      {"25,000 text chunks", [] { return TextFlood(PngChunk("tEXt", {'a', 0, 'b'}), 25'000 * 15); }, 0, 64, 64},
      {"50,000 text chunks", [] { return TextFlood(PngChunk("tEXt", {'a', 0, 'b'}), 50'000 * 15); }, 0, 64, 64},
      {"800 KB of GIF application extensions", [] { return GifXmpFlood(800'000); }, 0, 8, 6},
      {"800 KB of PNM comments", [] { return PnmCommentFlood(800'000); }, 0, 8, 6},
      {"run-length PSD 3800 x 3800 cut short", [] { return RunLengthPsd(3800, 4, 20'000); }, -2301, 0, 0},
      {"4096 x 4096", [] { return BlackPng(4096, 4096, 2, 8); }, 0, 4096, 4096},
      {"4096 x 4096 gray", [] { return BlackPng(4096, 4096, 0, 8); }, 0, 4096, 4096},
      {"6000 x 4000 JPEG, decoded at half size", [] { return FlatJpeg(6000, 4000); }, 0, 3000, 2000},
      {"WebP animation on a 16000 x 16000 canvas",
       [] { return ReadFile(kPictures / "refused/webp-animation-16000x16000.webp"); }, -2301, 0, 0},
      {"TGA declaring 4000 x 3000 over a few packets",
       [] { return ReadFile(kPictures / "refused/tga-rle-4000x3000-packets-missing.tga"); }, -2301, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.make();
    ASSERT_LT(bytes.size(), 1'000'000u) << c.name;
    const Decided decided = Decide(bytes);
    EXPECT_EQ(decided.result, c.result) << c.name;
    EXPECT_EQ(decided.width, c.width) << c.name;
    EXPECT_EQ(decided.height, c.height) << c.name;
    EXPECT_LT(decided.libraryBytes, kLibraryBytesBound) << c.name;
  }
}

// The structure check refuses these before the library is called at all.
TEST_F(PictureCost, KeptHostilePicturesNeverReachTheLibrary) {
  for (const auto& entry : fs::directory_iterator(kPictures / "refused")) {
    if (entry.path().extension() == ".md") continue;
    const Decided decided = Decide(ReadFile(entry.path()));
    EXPECT_EQ(decided.result, -2301) << entry.path();
    EXPECT_EQ(decided.libraryBytes, 0u) << entry.path();
  }
}

}  // namespace
