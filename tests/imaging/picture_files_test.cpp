/*
 * Tests the picture file and stream routines by writing pictures to a per-test folder or a
 * CMemoryStream and reading them back, either through the decoders themselves or through Magick++,
 * which reports a file's pixels top row first. Helpers build small bottom-up pictures with known
 * bytes, so a file's top row can be checked against the image's last row. Every routine answers
 * with a code, and the tests pin the exact code for each kind of refusal. CMemoryStream's position
 * and its injected read, write and seek results drive the stream failure paths.
 */
#include "imaging/picture_files.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/memory_stream.h"
#include "imaging/sample_pictures.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test under the build tree.
std::string TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::path(VOX_BINARY_DIR) / "picture_files_test" / info->name();
  // Removing first means files left by an earlier run can neither satisfy the later fs::is_empty
  // check nor be read back in place of a fresh write.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty vector rather than an exception.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 3 x 2 picture, bottom-up as the codecs hold pictures: image row 1 is the
// picture's top row. Pixel (x, row) has blue 10 x + 1, green 100 + row,
// red 200 + x.
void MakeTestImage(cvipl::CImage24& image) {
  image.Create(3, 2);
  for (int32_t row = 0; row < 2; ++row)
    for (int32_t x = 0; x < 3; ++x) {
      // Each pixel is three bytes, blue, green, red, so pixel x starts at byte 3 x of its row.
      uint8_t* p = image.Rows()[row] + 3 * x;
      // Example: pixel (2, 1) gets blue 21, green 101, red 202.
      p[0] = static_cast<uint8_t>(10 * x + 1);
      p[1] = static_cast<uint8_t>(100 + row);
      p[2] = static_cast<uint8_t>(200 + x);
    }
}

// The file's picture top row first, as blue, green, red.
std::vector<uint8_t> TopDownBgr(const std::string& path, size_t* width = nullptr, size_t* height = nullptr) {
  Magick::Image image;
  image.read(path);
  std::vector<uint8_t> bgr(image.columns() * image.rows() * 3);
  // The "BGR" export fills columns x rows x 3 bytes, row-major from the file's top row, which is
  // exactly the buffer's size.
  image.write(0, 0, image.columns(), image.rows(), "BGR", Magick::CharPixel, bgr.data());
  if (width) *width = image.columns();
  if (height) *height = image.rows();
  return bgr;
}

TEST(PictureFiles, FileTypesMapToCodecs) {
  // The index is the file type; types 0 and 7 both fall back to ICT_AUTO.
  const ImageCodecType expected[] = {ICT_AUTO, ICT_BMP,  ICT_JPEG, ICT_JP2, ICT_GIF, ICT_PSD,
                                     ICT_TIFF, ICT_AUTO, ICT_ICON, ICT_PCX, ICT_TGA, ICT_PDF};
  for (uint32_t type = 0; type < 12; ++type) EXPECT_EQ(FileTypeToCodec(type), expected[type]) << type;
  EXPECT_EQ(FileTypeToCodec(12), ICT_AUTO);
  EXPECT_EQ(FileTypeToCodec(0xFFFFFFFFu), ICT_AUTO);
  // No file type up to 63 selects the PNG codec.
  for (uint32_t type = 0; type < 64; ++type) EXPECT_NE(FileTypeToCodec(type), ICT_PNG);
}

TEST(PictureFiles, PngFileDecodesBottomUpAndRefusesAForcedOtherType) {
  const std::string path = TestFolder() + "/two.png";
  WriteAll(path, MakePicture("PNG", 2, 2, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {9, 9, 9, 255}}));
  cvipl::CRgbImage image;
  ASSERT_EQ(DecodeImageFile24ByType(image, path.c_str(), ICT_AUTO), 0u);
  ASSERT_EQ(image.Width(), 2);
  // The picture's top row (red, green) is image row 1.
  EXPECT_EQ(image.Rows()[1][2], 255);
  EXPECT_EQ(image.Rows()[1][4], 255);
  // Row 0 holds the picture's bottom row: pure blue, then gray 9.
  EXPECT_EQ(image.Rows()[0][0], 255);
  EXPECT_EQ(image.Rows()[0][3], 9);
  EXPECT_EQ(DecodeImageFile24ByType(image, path.c_str(), ICT_PNG), 0u);
  // Forcing JPEG onto PNG bytes gives 5, the same code as a non-picture; the unknown type 12 gives
  // 1.
  EXPECT_EQ(DecodeImageFile24ByType(image, path.c_str(), ICT_JPEG), 5u);
  EXPECT_EQ(DecodeImageFile24ByType(image, path.c_str(), 12), 1u);

  cvipl::CGrayImage gray;
  ASSERT_EQ(DecodeImageFile8ByType(gray, path.c_str(), ICT_AUTO), 0u);
  // Gray is the mean of the three channels: the top-left red pixel gives 255 / 3 = 85.
  EXPECT_EQ(gray.Rows()[1][0], 85);  // (0 + 0 + 255) / 3
  EXPECT_EQ(gray.Rows()[0][1], 9);

  cvipl::CRgbaImage rgba;
  ASSERT_EQ(DecodeImageFile32ByType(rgba, path.c_str(), ICT_AUTO), 0u);
  EXPECT_EQ(rgba.Rows()[1][2], 255);
  EXPECT_EQ(rgba.Rows()[1][3], 0);  // the fourth byte is opacity: 0 opaque
}

TEST(PictureFiles, FilesThatAreNotPicturesGiveFive) {
  const std::string folder = TestFolder();
  cvipl::CRgbImage image;
  // A missing file, a folder, a null path, an empty file and every non-raster input all give 5.
  EXPECT_EQ(DecodeImageFile24ByType(image, (folder + "/missing.png").c_str(), ICT_AUTO), 5u);
  EXPECT_EQ(DecodeImageFile24ByType(image, folder.c_str(), ICT_AUTO), 5u);  // a folder
  EXPECT_EQ(DecodeImageFile24ByType(image, nullptr, ICT_AUTO), 5u);
  const std::string empty = folder + "/empty.png";
  WriteAll(empty, {});
  EXPECT_EQ(DecodeImageFile24ByType(image, empty.c_str(), ICT_AUTO), 5u);
  int index = 0;
  for (const std::vector<uint8_t>& bytes : NonRasterInputs()) {
    // The inputs carry an .svg name, and the decoder must still answer 5 for each.
    const std::string path = folder + "/input" + std::to_string(index++) + ".svg";
    WriteAll(path, bytes);
    EXPECT_EQ(DecodeImageFile24ByType(image, path.c_str(), ICT_AUTO), 5u) << path;
  }
}

TEST(PictureFiles, PngWriterPutsTheLastImageRowOnTop) {
  const std::string path = TestFolder() + "/out.png";
  cvipl::CRgbImage image;
  MakeTestImage(image);
  ASSERT_EQ(WriteImage24ToFile(image, path.c_str()), 0u);
  const std::vector<uint8_t> bytes = ReadAll(path);
  ASSERT_GE(bytes.size(), 8u);
  // A PNG file starts with the byte 0x89 followed by "PNG".
  EXPECT_EQ(std::memcmp(bytes.data(), "\x89PNG", 4), 0);
  size_t w = 0, h = 0;
  const std::vector<uint8_t> bgr = TopDownBgr(path, &w, &h);
  ASSERT_EQ(w, 3u);
  ASSERT_EQ(h, 2u);
  // The file's top row is image row 1: blues 1, 11, 21, green 101, reds 200 to 202.
  EXPECT_EQ(std::vector<uint8_t>(bgr.begin(), bgr.begin() + 9),
            (std::vector<uint8_t>{1, 101, 200, 11, 101, 201, 21, 101, 202}));
  // Byte 10 is the green of the second file row's first pixel, from image row 0: 100 + 0.
  EXPECT_EQ(bgr[9 + 1], 100);
}

TEST(PictureFiles, GrayAndFourByteWriters) {
  const std::string folder = TestFolder();
  cvipl::CGrayImage gray;
  gray.Create(2, 1);
  gray.Rows()[0][0] = 40;
  gray.Rows()[0][1] = 200;
  ASSERT_EQ(WriteImage8ToFile(gray, (folder + "/gray.bmp").c_str()), 0u);
  // Each gray value is written as equal blue, green and red.
  EXPECT_EQ(TopDownBgr(folder + "/gray.bmp"), (std::vector<uint8_t>{40, 40, 40, 200, 200, 200}));

  cvipl::CRgbaImage rgba;
  rgba.Create(2, 1);
  // The fourth byte is opacity, so the first pixel is opaque and the second fully transparent.
  const uint8_t pixels[8] = {10, 20, 30, 0, 40, 50, 60, 255};
  std::memcpy(rgba.Rows()[0], pixels, 8);
  ASSERT_EQ(WriteImage32ToFile(rgba, (folder + "/four.png").c_str()), 0u);
  Magick::Image back;
  back.read(folder + "/four.png");
  uint8_t bgra[8];
  back.write(0, 0, 2, 1, "BGRA", Magick::CharPixel, bgra);
  EXPECT_EQ(bgra[0], 10);
  // Magick reports alpha, the inverse of the writer's opacity byte.
  EXPECT_EQ(bgra[3], 255);  // opacity 0 is opaque
  EXPECT_EQ(bgra[7], 0);    // opacity 255 is transparent

  // The quality writer keeps blue, green and red only.
  ASSERT_EQ(WriteImage32ToFileWithQuality(rgba, (folder + "/flat.png").c_str(), 90, ICT_PNG), 0u);
  Magick::Image flat;
  flat.read(folder + "/flat.png");
  flat.write(0, 0, 2, 1, "BGRA", Magick::CharPixel, bgra);
  // The transparent pixel now reads back opaque while keeping its red of 60.
  EXPECT_EQ(bgra[7], 255);
  EXPECT_EQ(bgra[6], 60);

  ASSERT_EQ(WriteImage8ToFileWithQuality(gray, (folder + "/gray.jpg").c_str(), 90), 0u);
  // JPEG files start with the bytes FF D8 FF.
  EXPECT_EQ(std::memcmp(ReadAll(folder + "/gray.jpg").data(), "\xff\xd8\xff", 3), 0);
}

TEST(PictureFiles, QualityTypeChoosesTheCompressionWhateverThePathSays) {
  const std::string folder = TestFolder();
  cvipl::CRgbImage image;
  MakeTestImage(image);
  struct Case {
    uint32_t type, quality;
    MagickCore::CompressionType expected;
  };
  // The .tif path makes each file a TIFF; only type and quality choose its compression: GIF at 100
  // gives none, GIF at 50 gives LZW, BMP at 50 gives none.
  for (const Case& c : {Case{ICT_GIF, 100, MagickCore::NoCompression}, Case{ICT_GIF, 50, MagickCore::LZWCompression},
                        Case{ICT_BMP, 50, MagickCore::NoCompression}}) {
    const std::string path = folder + "/q" + std::to_string(c.type) + "_" + std::to_string(c.quality) + ".tif";
    ASSERT_EQ(WriteImage24ToFileWithQuality(image, path.c_str(), c.quality, c.type), 0u);
    Magick::Image back;
    back.read(path);
    EXPECT_EQ(back.magick(), "TIFF");
    EXPECT_EQ(back.compressType(), c.expected) << path;
  }
}

TEST(PictureFiles, WritersRefuseEmptyPicturesAndPathsThatNameNoFile) {
  const std::string folder = TestFolder();
  cvipl::CRgbImage empty;
  empty.Create(0, 0);
  // A 0 x 0 picture gives 3 from every writer that returns a code; WriteBlurredImage signals the
  // same refusal by returning true.
  EXPECT_EQ(WriteImage24ToFile(empty, (folder + "/e.png").c_str()), 3u);
  EXPECT_EQ(WriteImage24ToFileWithQuality(empty, (folder + "/e.png").c_str(), 50, 2), 3u);
  EXPECT_EQ(WritePaletteImage(empty, (folder + "/e.png").c_str()), 3u);
  cvipl::CGrayImage emptyGray;
  EXPECT_EQ(WriteImage8ToFileWithQuality(emptyGray, (folder + "/e.jpg").c_str(), 50), 3u);
  EXPECT_TRUE(WriteBlurredImage(empty, (folder + "/e.png").c_str()));
  cvipl::CRgbImage thin;
  thin.Create(0, 4);
  // Zero width with a nonzero height gives 6, the code for refused paths, not 3.
  EXPECT_EQ(WriteImage24ToFile(thin, (folder + "/t.png").c_str()), 6u);

  cvipl::CRgbImage image;
  MakeTestImage(image);
  // None of these names a raster file the writer accepts: no extension, pdf, svg, mvg or text, a
  // descriptor, a folder, a trailing dot, a bare format prefix, or a folder that does not exist.
  const std::string refused[] = {folder + "/noextension", folder + "/doc.pdf",   folder + "/draw.svg",
                                 folder + "/script.mvg",  folder + "/text.txt",  "fd:1",
                                 folder + "/",            folder + "/dot.",      "png:",
                                 folder + "/no/such/folder/out.png"};
  for (const std::string& path : refused) EXPECT_EQ(WriteImage24ToFile(image, path.c_str()), 6u) << path;
  EXPECT_EQ(WriteImage24ToFile(image, nullptr), 6u);
  // No refused write left any file behind.
  EXPECT_TRUE(fs::is_empty(folder));

  // A format name before the path names the format; the rest is the file.
  const std::string named = folder + "/named.dat";
  // The "png:" prefix wins over the .dat extension.
  ASSERT_EQ(WriteImage24ToFile(image, ("png:" + named).c_str()), 0u);
  EXPECT_EQ(std::memcmp(ReadAll(named).data(), "\x89PNG", 4), 0);
}

TEST(PictureFiles, PaletteAndBlurredWriters) {
  const std::string folder = TestFolder();
  cvipl::CRgbImage image;
  image.Create(32, 32);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t* p = image.Rows()[y] + 3 * x;
      // Blue ramps across, green ramps down and red splits the halves, giving 1024 distinct
      // colours that the palette writer must bring down to 256 or fewer.
      p[0] = static_cast<uint8_t>(8 * x);
      p[1] = static_cast<uint8_t>(8 * y);
      p[2] = static_cast<uint8_t>(x < 16 ? 255 : 0);
    }
  ASSERT_EQ(WritePaletteImage(image, (folder + "/palette.png").c_str()), 0u);
  Magick::Image palette;
  palette.read(folder + "/palette.png");
  EXPECT_LE(palette.totalColors(), 256u);

  cvipl::CRgbImage edge;
  edge.Create(8, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) std::memset(edge.Rows()[y] + 3 * x, x < 4 ? 0 : 255, 3);
  EXPECT_FALSE(WriteBlurredImage(edge, (folder + "/blur.png").c_str()));
  const std::vector<uint8_t> bgr = TopDownBgr(folder + "/blur.png");
  // Byte 9 is the blue of column 3 in the top row; byte 12 is the blue of column 4.
  EXPECT_GT(bgr[3 * 3], 0);    // the last dark column took some light
  EXPECT_LT(bgr[3 * 4], 255);  // the first light column lost some
  // A .pdf path is refused, and the refusal is reported as true.
  EXPECT_TRUE(WriteBlurredImage(edge, (folder + "/blur.pdf").c_str()));
}

TEST(PictureFiles, SequenceJoinsFramesInOneFile) {
  const std::string folder = TestFolder();
  cvipl::CRgbImage a, b;
  MakeTestImage(a);
  MakeTestImage(b);
  // One changed byte keeps the frames from all being alike.
  b.Rows()[0][0] = 77;
  // Each frame's number is read back as its animation delay.
  const ImageSequenceFrame frames[] = {{&a, 10}, {&b, 25}, {&a, 40}};
  const std::string path = folder + "/anim.gif";
  ASSERT_EQ(WriteImageSequence(frames, 3, path.c_str()), 0u);
  std::vector<Magick::Image> read;
  Magick::readImages(&read, path);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].animationDelay(), 10u);
  EXPECT_EQ(read[1].animationDelay(), 25u);
  EXPECT_EQ(read[2].animationDelay(), 40u);

  // A zero count, a null frame array or a frame with no picture each give 1.
  EXPECT_EQ(WriteImageSequence(frames, 0, path.c_str()), 1u);
  EXPECT_EQ(WriteImageSequence(nullptr, 3, path.c_str()), 1u);
  const ImageSequenceFrame missing[] = {{&a, 1}, {nullptr, 1}};
  EXPECT_EQ(WriteImageSequence(missing, 2, path.c_str()), 1u);
  // A failure of the library is reported, not passed off as success.
  EXPECT_EQ(WriteImageSequence(frames, 3, (folder + "/anim.svg").c_str()), 6u);
  cvipl::CRgbImage empty;
  const ImageSequenceFrame emptyFrame[] = {{&empty, 1}};
  // A frame with an empty picture fails inside the library, giving 6.
  EXPECT_EQ(WriteImageSequence(emptyFrame, 1, path.c_str()), 6u);
}

TEST(PictureStreams, SaveWritesTheFileTypesCodec) {
  cvipl::CRgbImage image;
  MakeTestImage(image);
  struct Case {
    uint32_t type;
    const char* magic;
    size_t length;
  };
  // IFT_DEFAULT and the unknown type 12 both write a bitmap; each magic is its format's leading
  // bytes (TIFF in little-endian order).
  for (const Case& c : {Case{IFT_BMP, "BM", 2}, Case{IFT_DEFAULT, "BM", 2}, Case{12, "BM", 2},
                        Case{IFT_JPEG, "\xff\xd8\xff", 3}, Case{IFT_JP2, "\0\0\0\x0cjP  ", 8},
                        Case{IFT_GIF, "GIF8", 4}, Case{IFT_TIFF, "II*", 3}}) {
    CMemoryStream stream;
    ASSERT_EQ(cvipl::SaveImageToStream(image, stream, 90, c.type), 0) << c.type;
    ASSERT_GE(stream.data.size(), c.length);
    EXPECT_EQ(std::memcmp(stream.data.data(), c.magic, c.length), 0) << c.type;
  }
  CMemoryStream pdf;
  // PDF is refused with -2301 before anything is written; an empty picture gets the same code.
  EXPECT_EQ(cvipl::SaveImageToStream(image, pdf, 90, IFT_PDF), -2301);
  EXPECT_TRUE(pdf.data.empty());
  CMemoryStream failing;
  failing.writeResult = -28;
  // The stream's own write error is passed back unchanged.
  EXPECT_EQ(cvipl::SaveImageToStream(image, failing, 90, IFT_BMP), -28);
  cvipl::CRgbImage empty;
  CMemoryStream nothing;
  EXPECT_EQ(cvipl::SaveImageToStream(empty, nothing, 90, IFT_BMP), -2301);
}

TEST(PictureStreams, GrayImageSavesAsBitmapWithEqualChannels) {
  cvipl::CGrayImage gray;
  gray.Create(2, 2);
  gray.Rows()[0][0] = 5;
  gray.Rows()[0][1] = 50;
  gray.Rows()[1][0] = 100;
  gray.Rows()[1][1] = 250;
  CMemoryStream stream;
  ASSERT_EQ(cvipl::SaveImageToStream(gray, stream, 75, IFT_BMP), 0);
  cvipl::CRgbImage back;
  // The bitmap is decoded from memory with the BMP codec forced.
  ASSERT_EQ(DecodeImage24ByType(back, stream.data.data(), static_cast<uint32_t>(stream.data.size()), ICT_BMP), 0u);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x) {
      const uint8_t* p = back.Rows()[y] + 3 * x;
      EXPECT_EQ(p[0], gray.Rows()[y][x]);
      EXPECT_EQ(p[1], p[0]);
      EXPECT_EQ(p[2], p[0]);
    }
}

TEST(PictureStreams, LoadMeasuresTheRestOfTheStream) {
  cvipl::CRgbImage image;
  MakeTestImage(image);
  CMemoryStream saved;
  ASSERT_EQ(cvipl::SaveImageToStream(image, saved, 90, IFT_BMP), 0);
  std::vector<uint8_t> bytes = saved.data;
  // Five 0xEE bytes precede the bitmap and the stream starts after them; a size of 0 reads to the
  // end, leaving the position at the end.
  bytes.insert(bytes.begin(), 5, 0xEE);
  CMemoryStream stream(bytes);
  stream.position = 5;
  cvipl::CRgbImage loaded;
  ASSERT_EQ(cvipl::LoadImageFromStream(loaded, stream, 0), 0);
  EXPECT_EQ(stream.position, bytes.size());
  ASSERT_EQ(loaded.Width(), 3);
  EXPECT_EQ(std::memcmp(loaded.Rows()[1], image.Rows()[1], 9), 0);

  // Given sizes read that many bytes; a stream that ends first is decoded
  // from the bytes that came.
  stream.position = 5;
  cvipl::CGrayImage gray;
  ASSERT_EQ(cvipl::LoadImageFromStream(gray, stream, static_cast<uint32_t>(saved.data.size())), 0);
  // The first pixel (blue 1, green 100, red 200) averages to 100.
  EXPECT_EQ(gray.Rows()[0][0], (1 + 100 + 200) / 3);
  stream.position = 5;
  cvipl::CRgbaImage rgba;
  // Asking for 1000 bytes more than remain still decodes from the bytes that are there.
  ASSERT_EQ(cvipl::LoadImageFromStream(rgba, stream, static_cast<uint32_t>(saved.data.size()) + 1000), 0);
  EXPECT_EQ(rgba.Rows()[0][3], 0);
}

TEST(PictureStreams, LoadFailuresGiveTheirCodes) {
  cvipl::CRgbImage image;
  CMemoryStream text(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(cvipl::LoadImageFromStream(image, text, 0), -2301);
  CMemoryStream empty;
  EXPECT_EQ(cvipl::LoadImageFromStream(image, empty, 0), -2301);
  CMemoryStream unreadable(std::vector<uint8_t>(10, 0));
  unreadable.readResult = -5;
  // A read error from the stream is returned as it is.
  EXPECT_EQ(cvipl::LoadImageFromStream(image, unreadable, 0), -5);
  // A seek failing on the first, second or third seek returns -29 each time.
  for (int before = 0; before < 3; ++before) {
    CMemoryStream unseekable(std::vector<uint8_t>(10, 0));
    unseekable.seekResult = -29;
    unseekable.seeksBeforeFailure = before;
    EXPECT_EQ(cvipl::LoadImageFromStream(image, unseekable, 0), -29) << before;
  }
  CMemoryStream any;
  // A size of 0xFFFFFFFF gives -12 even on an empty stream.
  EXPECT_EQ(cvipl::LoadImageFromStream(image, any, 0xFFFFFFFFu), -12);
  for (const std::vector<uint8_t>& bytes : NonRasterInputs()) {
    CMemoryStream stream(bytes);
    EXPECT_EQ(cvipl::LoadImageFromStream(image, stream, 0), -2301);
  }
}

}  // namespace
