// Valid pictures of little detail (one colour, smooth gradients, a logo on
// a transparent canvas, a blank or nearly blank page) from 2048 x 2048 to
// 4096 x 4096 in every format the engine reads. Their files are a few
// kilobytes, and each must be accepted with the pixels the image library's
// own reading of the same bytes gives: a picture is bounded by its area and
// what decoding it lays out, never by how few bytes code it.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/picture_check.h"
#include "imaging/sample_pictures.h"
#include "support/flat_jpeg.h"
#include "support/hostile_pictures.h"
#include "support/large_pictures.h"
#include "support/png_builder.h"

namespace {

// What a picture shows, top row first, as RGBA.
enum class Look { Flat, Gradient, Logo };

// Fills a width x height RGBA buffer row by row. Flat is one opaque colour. Gradient raises red
// and green from top to bottom and blue from left to right. Logo is an opaque disc and bar, with
// every other pixel fully transparent.
std::vector<uint8_t> LookPixels(Look look, uint32_t width, uint32_t height) {
  // Widening to size_t before multiplying keeps the byte count from wrapping in 32 bits.
  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
      p[3] = 255;
      if (look == Look::Flat) {
        p[0] = 0x33, p[1] = 0x66, p[2] = 0xAA;
      } else if (look == Look::Gradient) {
        // For height 2160 and y 1080, red is 32 + 160 * 1080 / 2160 = 112. Because y never reaches
        // height, red and green stop short of 192 and 208.
        p[0] = static_cast<uint8_t>(32 + 160 * y / height);
        p[1] = static_cast<uint8_t>(48 + 160 * y / height);
        p[2] = static_cast<uint8_t>(96 + 128 * x / width);
      } else {
        // A disc and a bar on a transparent canvas.
        const int64_t dx = int64_t{x} - width / 2, dy = int64_t{y} - height / 2, r = width / 6;
        // Signed 64-bit offsets let dx and dy go negative left of and above the centre. For 4096 x
        // 4096 the disc has radius 682 around (2048, 2048), and the bar covers x 1025 to 1364
        // below y 1024.
        const bool disc = dx * dx + dy * dy < r * r, bar = x > width / 4 && x < width / 3 && y > height / 4;
        p[0] = disc ? 0xCC : 0x22, p[1] = 0x22, p[2] = disc ? 0x33 : 0xCC;
        // Transparent pixels still carry the colour 0x22, 0x22, 0xCC, and that colour is part of
        // the bytes both readers are compared on.
        p[3] = disc || bar ? 255 : 0;
      }
    }
  }
  return rgba;
}

// The picture written by the image library in `format`, after `set` has
// chosen its coding.
std::vector<uint8_t> Written(Look look, uint32_t width, uint32_t height, const char* format,
                             const std::function<void(Magick::Image&)>& set = {}) {
  // Whatever RaisedLibraryLimits sets up stays in force until this function returns, which covers
  // the write below.
  InitImageLibrary();
  RaisedLibraryLimits raised;
  const std::vector<uint8_t> rgba = LookPixels(look, width, height);
  Magick::Image image;
  image.read(width, height, "RGBA", Magick::CharPixel, rgba.data());
  image.depth(8);
  // Flat and gradient pictures lose their alpha channel, so they are written as opaque colour.
  // Only Logo keeps transparency.
  if (look != Look::Logo) image.matte(false);
  // `set` runs before the format is chosen, so its compression, type or coder definitions are
  // already on the image when write picks the coder.
  if (set) set(image);
  image.magick(format);
  Magick::Blob blob;
  image.write(&blob);
  const auto* bytes = static_cast<const uint8_t*>(blob.data());
  return std::vector<uint8_t>(bytes, bytes + blob.length());
}

// Compressed and Defined each wrap one setting as a `set` callback for Written. Defined captures
// its three C strings by pointer, so they must outlive the callback, as string literals do.
std::function<void(Magick::Image&)> Compressed(MagickCore::CompressionType compression) {
  return [compression](Magick::Image& image) { image.compressType(compression); };
}

std::function<void(Magick::Image&)> Defined(const char* coder, const char* key, const char* value) {
  return [=](Magick::Image& image) { image.defineValue(coder, key, value); };
}

// An icon whose one entry is the PNG.
std::vector<uint8_t> IcoOf(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
  // The PNG's length and then 22 are appended as little-endian 32-bit values, and the PNG bytes
  // follow right after them.
  hostile::PutLe32(ico, static_cast<uint32_t>(png.size()));
  hostile::PutLe32(ico, 22);
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

// Holds the result code, size and pixels of one decode. Width and height stay 0 if the decoder
// never calls Begin.
struct Decoded {
  uint32_t result = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgro;  // top row first
};

// Row sink given to the engine's decoder. Begin sizes and zeroes the buffer, and Row returns the
// start of row y within it. Row is therefore valid only after Begin, and only for y below the
// height passed there.
class Rows final : public CPictureRows {
public:
  explicit Rows(Decoded& out) : m_out(out) {}
  // Returning true accepts any size. Rows the decoder never writes stay 0.
  bool Begin(uint32_t width, uint32_t height) override {
    m_out.width = width;
    m_out.height = height;
    m_out.bgro.assign(size_t{width} * height * 4, 0);
    return true;
  }
  uint8_t* Row(uint32_t y) override { return &m_out.bgro[size_t{y} * m_out.width * 4]; }

private:
  Decoded& m_out;
};

// The engine's result code is kept even on failure, so the caller can report it together with the
// byte count.
Decoded EngineDecode(const std::vector<uint8_t>& bytes, uint32_t type) {
  Decoded decoded;
  Rows rows(decoded);
  decoded.result = DecodeImage32Rows(rows, bytes.data(), static_cast<uint32_t>(bytes.size()), type);
  return decoded;
}

// The library's own reading of the bytes, without the engine's memory
// limits, asked for the reduction the check planned (JPEG 2000 halvings;
// a JPEG size hint of 1 / d, served as ceil(8 / d) eighths).
Decoded LibraryDecode(const std::vector<uint8_t>& bytes, const char* format, const PicturePlan& plan) {
  RaisedLibraryLimits raised;
  Decoded decoded;
  Magick::Image image;
  // Follows the check's plan so both readers return the same reduced size. Each reduce step halves
  // the JPEG 2000 picture.
  if (plan.j2kReduce > 0) image.defineValue("jp2", "reduce-factor", std::to_string(plan.j2kReduce));
  if (plan.jpegEighths < 8) {
    // Maps eighths to a divisor: 4 gives 2, 3 gives 3, 2 gives 4, and any other value below 8
    // gives 8. For example, a 4096 x 4096 plan with jpegEighths 3 asks for 1365x1365.
    const uint64_t d = plan.jpegEighths == 4 ? 2 : plan.jpegEighths == 3 ? 3 : plan.jpegEighths == 2 ? 4 : 8;
    image.defineValue("jpeg", "size", std::to_string(plan.width / d) + "x" + std::to_string(plan.height / d));
  }
  image.magick(format);
  image.read(Magick::Blob(bytes.data(), bytes.size()));
  decoded.width = static_cast<uint32_t>(image.columns());
  decoded.height = static_cast<uint32_t>(image.rows());
  decoded.bgro.resize(size_t{decoded.width} * decoded.height * 4);
  // The pixels are exported as BGRO bytes, top row first, so they lie in the same order as the
  // engine's rows and can be compared byte for byte.
  image.write(0, 0, decoded.width, decoded.height, "BGRO", Magick::CharPixel, decoded.bgro.data());
  return decoded;
}

struct PlainCase {
  const char* name;
  const char* format;  // the check's name of it
  std::function<std::vector<uint8_t>()> make;
  // Only the TGA case sets a type. Every other case leaves the engine to detect the format.
  uint32_t type = ICT_AUTO;
};

// Checks the structure, decodes with the engine, then has the library read the same bytes with the
// plan's reduction. It requires an equal size and identical pixels.
void ExpectReadAsTheLibraryReadsIt(const std::string& name, const std::vector<uint8_t>& bytes, const char* format,
                                   uint32_t type) {
  PicturePlan plan;
  EXPECT_TRUE(PictureStructureOk(bytes.data(), static_cast<uint32_t>(bytes.size()), format, &plan)) << name;
  const Decoded engine = EngineDecode(bytes, type);
  // ASSERT leaves only this helper. A failed decode therefore skips the library read, and the
  // caller's loop goes on with the next case.
  ASSERT_EQ(engine.result, kCodecOk) << name << " (" << bytes.size() << " bytes)";
  const Decoded library = LibraryDecode(bytes, format, plan);
  EXPECT_EQ(engine.width, library.width) << name;
  EXPECT_EQ(engine.height, library.height) << name;
  // Wrapping the comparison in EXPECT_TRUE keeps a mismatch from printing the buffers, which reach
  // 64 MiB at 4096 x 4096.
  EXPECT_TRUE(engine.bgro == library.bgro) << name;
}

TEST(PlainPictures, LowDetailPicturesFrom2048To4096AreDecodedAsTheLibraryReadsThem) {
  using MagickCore::CompressionType;
  // Each case builds its bytes only when the loop calls make, so one picture's bytes are held at a
  // time. The format is the check's name, not the writer's: PNG48 and PNG32 are checked as PNG,
  // and PBM and PPM as PNM.
  const PlainCase cases[] = {
      {"PNG 3840 x 2160 of one colour", "PNG", [] { return Written(Look::Flat, 3840, 2160, "PNG"); }},
      {"PNG 4096 x 4096 of one gray, 1 bit", "PNG", [] { return BlackPng(4096, 4096, 0, 1); }},
      {"PNG 3840 x 2160 gradient, 16 bits", "PNG",
       [] { return Written(Look::Gradient, 3840, 2160, "PNG48", [](Magick::Image& i) { i.depth(16); }); }},
      {"PNG 4096 x 4096 RGBA logo on a transparent canvas", "PNG",
       [] { return Written(Look::Logo, 4096, 4096, "PNG32"); }},
      {"progressive JPEG 4096 x 4096 gradient", "JPEG",
       [] { return Written(Look::Gradient, 4096, 4096, "JPEG", [](Magick::Image& i) {
                i.interlaceType(MagickCore::PlaneInterlace);
              }); }},
      {"baseline JPEG 3000 x 3000 of one colour", "JPEG", [] { return Written(Look::Flat, 3000, 3000, "JPEG"); }},
      // Gray: the library lays it out twice, so it comes back at half size.
      {"progressive gray JPEG 4096 x 4096, its band refined twice", "JPEG",
       [] { return ProgressiveFlatJpeg(4096, 4096, 2); }},
      {"progressive gray JPEG 2896 x 2896, its band refined three times", "JPEG",
       [] { return ProgressiveFlatJpeg(2896, 2896, 3); }},
      {"GIF 4096 x 4096 of one colour", "GIF", [] { return Written(Look::Flat, 4096, 4096, "GIF"); }},
      {"BMP 4096 x 4096 of one colour", "BMP", [] { return Written(Look::Flat, 4096, 4096, "BMP3"); }},
      {"run-length BMP 4096 x 4096", "BMP", [] { return hostile::BmpRle8(4096, 4096, false); }},
      {"top-down run-length BMP 2048 x 2048", "BMP", [] { return hostile::BmpRle8(2048, 2048, true); }},
      {"TIFF group 4 A4 page at 300 dpi, blank", "TIFF",
       [] { return Written(Look::Flat, 2480, 3508, "TIFF", [](Magick::Image& i) {
                i.type(MagickCore::BilevelType);
                i.compressType(MagickCore::Group4Compression);
              }); }},
      {"TIFF LZW 4096 x 4096 gradient", "TIFF",
       [] { return Written(Look::Gradient, 4096, 4096, "TIFF", Compressed(MagickCore::LZWCompression)); }},
      {"TIFF deflate 4096 x 4096 of one colour", "TIFF",
       [] { return Written(Look::Flat, 4096, 4096, "TIFF", Compressed(MagickCore::ZipCompression)); }},
      {"TIFF LZMA 3000 x 3000 gradient", "TIFF",
       [] { return Written(Look::Gradient, 3000, 3000, "TIFF", Compressed(MagickCore::LZMACompression)); }},
      {"TIFF Zstandard 4096 x 4096 of one colour", "TIFF",
       [] { return Written(Look::Flat, 4096, 4096, "TIFF", Compressed(MagickCore::ZstdCompression)); }},
      {"TIFF WebP 3000 x 3000 gradient", "TIFF",
       [] { return Written(Look::Gradient, 3000, 3000, "TIFF", Compressed(MagickCore::WebPCompression)); }},
      {"TIFF JPEG 4096 x 4096 gradient", "TIFF",
       [] { return Written(Look::Gradient, 4096, 4096, "TIFF", Compressed(MagickCore::JPEGCompression)); }},
      {"PSD 2048 x 2048 of one colour", "PSD", [] { return Written(Look::Flat, 2048, 2048, "PSD"); }},
      {"TGA run-length 4096 x 4096 of one colour", "TGA",
       [] { return Written(Look::Flat, 4096, 4096, "TGA", Compressed(MagickCore::RLECompression)); }, ICT_TGA},
      {"PCX 3000 x 3000 of one colour", "PCX", [] { return Written(Look::Flat, 3000, 3000, "PCX"); }},
      {"ICO of a 2048 x 2048 PNG", "ICO", [] { return IcoOf(Written(Look::Flat, 2048, 2048, "PNG")); }},
      {"JP2 4096 x 4096 of one colour", "JP2", [] { return Written(Look::Flat, 4096, 4096, "JP2"); }},
      {"J2K 2048 x 2048 gradient", "J2K", [] { return Written(Look::Gradient, 2048, 2048, "J2K"); }},
      {"lossless WebP 3000 x 3000 of one colour", "WEBP",
       [] { return Written(Look::Flat, 3000, 3000, "WEBP", Defined("webp", "lossless", "true")); }},
      {"lossless WebP 4096 x 2304 gradient", "WEBP",
       [] { return Written(Look::Gradient, 4096, 2304, "WEBP", Defined("webp", "lossless", "true")); }},
      {"lossy WebP 4096 x 4096 of one colour", "WEBP", [] { return Written(Look::Flat, 4096, 4096, "WEBP"); }},
      // Bitmaps are laid out twice: 4000 x 4000 is the largest square.
      {"PBM 4000 x 4000 blank", "PNM",
       [] { return Written(Look::Flat, 4000, 4000, "PBM", [](Magick::Image& i) { i.type(MagickCore::BilevelType); }); }},
      {"PPM 2048 x 2048 gradient", "PNM", [] { return Written(Look::Gradient, 2048, 2048, "PPM"); }},
  };
  for (const PlainCase& c : cases) ExpectReadAsTheLibraryReadsIt(c.name, c.make(), c.format, c.type);
}

// The kept plain pictures (plain/), once refused for their few bytes; those
// above the kept size come back reduced, so only their size is compared.
TEST(PlainPictures, KeptPlainPicturesAreAccepted) {
  // Directory order is unspecified, so the files are sorted to keep failures in the same order on
  // every run.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kPictures / "plain")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  // An empty folder fails here instead of passing with nothing checked.
  ASSERT_FALSE(files.empty());
  for (const std::filesystem::path& path : files) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    // The format is detected from the bytes, not from the file name. A file no detector recognises
    // stops the test at the next line.
    const char* format = DetectRasterFormat(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(format, nullptr) << path;
    PicturePlan plan;
    EXPECT_TRUE(PictureStructureOk(bytes.data(), static_cast<uint32_t>(bytes.size()), format, &plan)) << path;
    // Pictures within kMaxPictureArea get the full pixel comparison. Larger ones are reduced by
    // the engine, so only their result and width are checked.
    if (plan.width * plan.height <= kMaxPictureArea) {
      ExpectReadAsTheLibraryReadsIt(path.filename().string(), bytes, format, ICT_AUTO);
    } else {
      const Decoded engine = EngineDecode(bytes, ICT_AUTO);
      EXPECT_EQ(engine.result, kCodecOk) << path;
      // The expected width rounds half up: a plan width of 5001 expects 2501.
      EXPECT_EQ(engine.width, (plan.width + 1) / 2) << path;
    }
  }
}

}  // namespace
