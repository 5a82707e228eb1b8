/*
 * Checks the image codec layer: decoding chosen by type code or by detection, the allowed list of
 * raster coders, row order and byte layout of decoded images, encoding and its round trips, the
 * compression choice and the JPEG size reader. The decode and encode helpers take a cvipl image
 * and a byte buffer, and they report a kCodec result. MakeFlatPicture and MakePicture build the
 * test inputs in each format. The last test checks what starting the library sets up: it leaves
 * the locale alone, and it sets resource limits that let through every size the engine's own
 * checks allow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/sample_pictures.h"

namespace {

// Narrows the vector's size to the 32-bit count the decoder takes.
uint32_t Decode32(cvipl::CImage32& image, const std::vector<uint8_t>& bytes, uint32_t type) {
  return DecodeImage32ByType(image, bytes.data(), static_cast<uint32_t>(bytes.size()), type);
}

TEST(ImageCodec, TypesAndDetection) {
  const std::vector<uint8_t> png = MakeFlatPicture("PNG", 3, 2, {1, 2, 3, 255});
  cvipl::CRgbaImage image;
  // With automatic detection and with PNG named explicitly, the PNG decodes; naming BMP fails the
  // decode; type 12 is refused as a bad type before any decoding.
  EXPECT_EQ(Decode32(image, png, ICT_AUTO), kCodecOk);
  EXPECT_EQ(Decode32(image, png, ICT_PNG), kCodecOk);
  EXPECT_EQ(Decode32(image, png, ICT_BMP), kCodecDecodeFailed);
  EXPECT_EQ(Decode32(image, png, 12), kCodecBadType);
  // A document type is not decoded, even when the bytes are a valid PNG.
  EXPECT_EQ(Decode32(image, png, ICT_PDF), kCodecDecodeFailed);
  uint8_t* out = nullptr;
  uint32_t size = 0;
  // A refused encode leaves the output pointer null.
  EXPECT_EQ(EncodeImageByType(image, &out, &size, 75, 12), kCodecBadType);
  EXPECT_EQ(out, nullptr);
  // Non-raster bytes are refused whatever the type asks for.
  for (const std::vector<uint8_t>& bytes : NonRasterInputs()) {
    // Automatic detection is among the types tried, so detection does not let these bytes through
    // either.
    for (uint32_t type : {0u, 3u, 9u, 10u}) EXPECT_EQ(Decode32(image, bytes, type), kCodecDecodeFailed) << type;
  }
  struct Sniff {
    const char* format;
    const char* detected;
  } sniffs[] = {{"PNG", "PNG"},   {"JPEG", "JPEG"}, {"GIF", "GIF"}, {"BMP", "BMP"}, {"TIFF", "TIFF"},
                {"PSD", "PSD"},   {"PCX", "PCX"},   {"JP2", "JP2"}, {"WEBP", "WEBP"}, {"PPM", "PNM"},
                {"PGM", "PNM"},   {"PBM", "PNM"},   {"TGA", "TGA"}};
  // PPM, PGM and PBM are all reported as PNM.
  for (const Sniff& s : sniffs) {
    const std::vector<uint8_t> bytes = MakeFlatPicture(s.format, 4, 4, {9, 9, 9, 255});
    const char* detected = DetectRasterFormat(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(detected, nullptr) << s.format;
    EXPECT_STREQ(detected, s.detected);
  }
  // TGA has no signature: a header consistent throughout is taken for one,
  // and a named TGA is read too.
  const std::vector<uint8_t> tga = MakeFlatPicture("TGA", 4, 2, {9, 8, 7, 255});
  EXPECT_EQ(Decode32(image, tga, ICT_TGA), kCodecOk);
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(Decode32(image, tga, ICT_AUTO), kCodecOk);
  const std::vector<uint8_t> icon = MakeFlatPicture("ICO", 16, 16, {9, 8, 7, 255});
  EXPECT_EQ(Decode32(image, icon, ICT_ICON), kCodecOk);
  EXPECT_EQ(Decode32(image, png, ICT_TGA), kCodecDecodeFailed);
  // A null buffer gives null, and a bare two-byte BMP signature is not enough for detection.
  EXPECT_EQ(DetectRasterFormat(nullptr, 10), nullptr);
  EXPECT_EQ(DetectRasterFormat(reinterpret_cast<const uint8_t*>("BM"), 2), nullptr);
}

// The writers' own list of coders, which holds whatever the system's image
// library makes of the engine's policy.
TEST(ImageCodec, OnlyRasterCodersAreAllowed) {
  // Names match without regard to case and only as a whole: a prefix, an extended name, a trailing
  // comma and a list are all rejected.
  for (const char* name : {"png", "PNG", "Jpeg", "bmp3", "tiff64", "xc"}) EXPECT_TRUE(IsRasterCoder(name)) << name;
  for (const char* name : {"", "TXT", "pdf", "svg", "mvg", "PN", "PNGX", "png,", "msl", "fd", "PNG,JPEG"})
    EXPECT_FALSE(IsRasterCoder(name)) << name;
}

TEST(ImageCodec, RowOrderAndPixelForms) {
  // 3 x 2: top row red, bottom row blue.
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  const std::vector<uint8_t> png = MakePicture("PNG", 3, 2, {red, red, red, blue, blue, blue});
  cvipl::CRgbaImage rgba;
  ASSERT_EQ(Decode32(rgba, png, ICT_AUTO), kCodecOk);
  EXPECT_EQ(rgba.Padding(), 0);
  // Rows are stored bottom up, with BGRA bytes: row 1 is the top red row, and its byte 2 is red;
  // row 0 is blue, and its byte 0 is blue.
  EXPECT_EQ(rgba.Rows()[1][2], 255);  // top picture row in image row 1
  EXPECT_EQ(rgba.Rows()[0][0], 255);
  cvipl::CGrayImage gray;
  const std::vector<uint8_t> one = MakeFlatPicture("PNG", 1, 1, {31, 20, 10, 255});
  ASSERT_EQ(DecodeImage8ByType(gray, one.data(), static_cast<uint32_t>(one.size()), ICT_AUTO), kCodecOk);
  // A single pixel of 31, 20, 10 decodes to gray 20.
  EXPECT_EQ(gray.Rows()[0][0], 20);
  cvipl::CGrayImage untouched;
  untouched.Create(2, 2);
  // Only 5 bytes cannot be decoded, and the failed decode leaves the target as it was, still 2
  // wide.
  EXPECT_EQ(DecodeImage8ByType(untouched, one.data(), 5, ICT_AUTO), kCodecDecodeFailed);
  EXPECT_EQ(untouched.Width(), 2);
}

TEST(ImageCodec, EncodeRoundTripsAndEmptyPictures) {
  const std::vector<uint8_t> png = MakePicture("PNG", 2, 2, {{255, 0, 0, 255}, {0, 255, 0, 255},
                                                             {0, 0, 255, 255}, {10, 20, 30, 255}});
  cvipl::CRgbaImage image;
  ASSERT_EQ(Decode32(image, png, ICT_AUTO), kCodecOk);
  for (uint32_t type : {ICT_AUTO, ICT_PNG, ICT_BMP, ICT_TIFF}) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(EncodeImageDefaultQuality(image, &out, &size, type), kCodecOk) << type;
    cvipl::CRgbaImage back;
    EXPECT_EQ(DecodeImage32ByType(back, out, size, ICT_AUTO), kCodecOk);
    // Only the colour bytes of both pixels in each row are compared, and alpha is skipped.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; x += 4)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(back.Rows()[y][x + c], image.Rows()[y][x + c]) << type;
    // The caller owns the encoded buffer and releases it with std::free.
    std::free(out);
  }
  cvipl::CRgbaImage empty;
  // These values are left in place on purpose: an empty picture must leave both outputs unchanged.
  uint8_t* out = reinterpret_cast<uint8_t*>(0x1);
  uint32_t size = 77;
  EXPECT_EQ(EncodeImageByType(empty, &out, &size, 50, ICT_PNG), kCodecEmpty);
  EXPECT_EQ(out, reinterpret_cast<uint8_t*>(0x1));
  EXPECT_EQ(size, 77u);
  cvipl::CRgbImage empty24;
  EXPECT_EQ(EncodeImage24ByType(empty24, &out, &size, ICT_PNG), kCodecEmpty);
  EXPECT_NE(EncodeImage24WithQuality(empty24, &out, &size, 50, ICT_PNG), kCodecEmpty);
  cvipl::CGrayImage gray;
  gray.Create(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) gray.Rows()[y][x] = static_cast<uint8_t>(40 * y + x);
  out = nullptr;
  ASSERT_EQ(EncodeImage8ByType(gray, &out, &size, ICT_BMP), kCodecOk);
  cvipl::CRgbImage colour;
  ASSERT_EQ(DecodeImage24ByType(colour, out, size, ICT_AUTO), kCodecOk);
  // Gray 81 (40*2+1) is in row 2, pixel 1, and appears in both its blue and green bytes after the
  // BMP round trip.
  EXPECT_EQ(colour.Rows()[2][3], 81);
  EXPECT_EQ(colour.Rows()[2][4], 81);
  std::free(out);
  out = nullptr;
  ASSERT_EQ(EncodeImage8AsJpeg(gray, &out, &size, 90), kCodecOk);
  uint32_t w = 0, h = 0, components = 0;
  EXPECT_TRUE(ReadJpegSize(out, size, &w, &h, &components));
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 3u);
  std::free(out);
}

TEST(ImageCodec, CompressionRule) {
  // GIF is stored uncompressed only at quality 100 and uses LZW below that; JPEG always uses Jpeg,
  // and PNG at 50 uses none.
  EXPECT_EQ(CodecCompressionFor(ICT_GIF, 100), CodecCompression::None);
  EXPECT_EQ(CodecCompressionFor(ICT_GIF, 99), CodecCompression::Lzw);
  EXPECT_EQ(CodecCompressionFor(ICT_JPEG, 100), CodecCompression::Jpeg);
  EXPECT_EQ(CodecCompressionFor(ICT_JPEG, 3), CodecCompression::Jpeg);
  EXPECT_EQ(CodecCompressionFor(ICT_PNG, 50), CodecCompression::None);
}

TEST(ImageCodec, ReadJpegSize) {
  const std::vector<uint8_t> jpeg = MakeFlatPicture("JPEG", 640, 480, {100, 150, 200, 255});
  uint32_t w = 1, h = 1, c = 1;
  ASSERT_TRUE(ReadJpegSize(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &w, &h, &c));
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  EXPECT_EQ(c, 3u);
  // Lossless frame marker first: skipped, then the walk ends without a size.
  const std::vector<uint8_t> lossless = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 8, 0, 16, 0, 16, 1, 1, 0x11, 0};
  EXPECT_FALSE(ReadJpegSize(lossless.data(), static_cast<uint32_t>(lossless.size()), &w, &h, &c));
  const std::vector<uint8_t> none = Bytes("no start of image here");
  w = h = c = 5;
  EXPECT_FALSE(ReadJpegSize(none.data(), static_cast<uint32_t>(none.size()), &w, &h, &c));
  // On failure all three outputs are set to zero, even though they held 5 before the call.
  EXPECT_EQ(w + h + c, 0u);
  EXPECT_FALSE(ReadJpegSize(nullptr, 0, &w, &h, &c));
  // No prefix of a real stream reads beyond its end.
  for (uint32_t n = 0; n < 200; ++n) {
    // The loop starts at the empty prefix, n = 0, and covers the first 200 bytes.
    std::vector<uint8_t> prefix(jpeg.begin(), jpeg.begin() + n);
    (void)ReadJpegSize(prefix.data(), n, &w, &h, &c);
  }
  // A zero segment length cannot stall the walk.
  const std::vector<uint8_t> stall = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00};
  // The segment length of 0 here must end the walk with false.
  EXPECT_FALSE(ReadJpegSize(stall.data(), static_cast<uint32_t>(stall.size()), &w, &h, &c));
}

TEST(ImageCodec, BlankImageAndLibraryStart) {
  // setlocale's returned string may be overwritten by later calls, so it is copied first.
  const char* before = std::setlocale(LC_ALL, nullptr);
  const std::string saved = before != nullptr ? before : "";
  CImageLibraryInit start;
  // Constructing CImageLibraryInit leaves the process locale unchanged.
  EXPECT_EQ(saved, std::setlocale(LC_ALL, nullptr));
  Magick::Image image;
  EXPECT_EQ(CreateBlankImage(image, 4, 3), kCodecOk);
  EXPECT_EQ(image.columns(), 4u);
  EXPECT_EQ(image.rows(), 3u);
  // Starting the library limits it to a single thread.
  EXPECT_EQ(MagickCore::GetMagickResourceLimit(MagickCore::ThreadResource), 1u);
  // The library's own limits (its system policy may lower what the engine
  // sets) must let through every picture the structure check lets through:
  // sides up to kMaxCodecSide, and decodes below kMaxDecodeBytes, which
  // its memory accounting counts without a disk to spill to.
  using MagickCore::GetMagickResourceLimit;
  EXPECT_GE(GetMagickResourceLimit(MagickCore::WidthResource), kMaxCodecSide);
  EXPECT_GE(GetMagickResourceLimit(MagickCore::HeightResource), kMaxCodecSide);
  EXPECT_GE(GetMagickResourceLimit(MagickCore::AreaResource), kMaxDecodeBytes / kLibraryPixelBytes);
  EXPECT_GE(GetMagickResourceLimit(MagickCore::MemoryResource), kMaxDecodeBytes);
  EXPECT_EQ(GetMagickResourceLimit(MagickCore::DiskResource), 0u);
}

}  // namespace
