#include "imaging/image_codec.h"

#include <Magick++.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/decode_gate.h"
#include "imaging/library_memory.h"
#include "imaging/picture_check.h"
#include "imaging/tiff_strip_rows.h"

namespace {

constexpr uint32_t kLastCodecType = 11;

const char* const kDecoderNames[kLastCodecType + 1] = {nullptr, "BMP", "JPEG", "PNG", "GIF", "PSD",
                                                       "TGA",   "PCX", "ICON", "TIFF", "PDF", "JP2"};
const char* const kEncoderNames[kLastCodecType + 1] = {"BMP", "BMP", "JPEG", "PNG", "GIF", "PSD",
                                                       "TGA", "PCX", "ICON", "TIFF", "PDF", "JP2"};

bool StartsWith(const uint8_t* data, uint32_t size, const char* magic, uint32_t length) {
  return size >= length && std::memcmp(data, magic, length) == 0;
}

// Whether bytes whose content looks like `detected` (null: no raster
// signature) may be read as the type. The library picks its coder from the
// content whatever format is named, so a named type must agree with it;
// TGA and ICON carry no signature the library recognises (a TGA header is
// recognised here only when plausible throughout).
bool TypeMatchesContent(uint32_t type, const char* detected) {
  auto is = [detected](const char* name) { return detected != nullptr && std::strcmp(detected, name) == 0; };
  switch (type) {
    case ICT_AUTO: return detected != nullptr;
    case ICT_TGA: return detected == nullptr || is("TGA");
    case ICT_ICON: return detected == nullptr || is("ICO");
    case ICT_JP2: return is("JP2") || is("J2K");
    case ICT_PDF: return false;  // documents run an interpreter; never read
    default: return is(kDecoderNames[type]);
  }
}

// The coders the engine may use at all: raster formats only. Vector, script,
// document and text coders would read files or run interpreters.
constexpr std::string_view kRasterCoders =
    "BMP,BMP2,BMP3,GIF,GIF87,JPEG,JPG,PJPEG,PNG,PNG8,PNG24,PNG32,PNG48,PNG64,PNG00,PSD,PSB,TGA,VDA,ICB,VST,PCX,"
    "DCX,ICO,ICON,CUR,TIFF,TIF,TIFF64,PTIF,JP2,J2K,J2C,JPC,JPT,WEBP,PNM,PBM,PGM,PPM,XC";

std::string CoderPolicy() {
  return "<policymap>"
         "<policy domain=\"coder\" rights=\"none\" pattern=\"*\" />"
         "<policy domain=\"coder\" rights=\"read|write\" pattern=\"{" +
         std::string(kRasterCoders) + "}\" /></policymap>";
}

using DecodeClock = std::chrono::steady_clock;

// The end of the decode running on this thread. The library's own time
// resource cannot serve: it counts from the first picture the process ever
// decoded and ends the whole process when exceeded.
thread_local DecodeClock::time_point t_decodeDeadline;

MagickCore::MagickBooleanType DecodeProgress(const char*, const MagickCore::MagickOffsetType,
                                             const MagickCore::MagickSizeType, void*) {
  return DecodeClock::now() < t_decodeDeadline ? MagickCore::MagickTrue : MagickCore::MagickFalse;
}

// The library's JPEG size hint asks the decoder for 1 / d of the size, which
// it serves as ceil(8 / d) / 8: the d for each reduction in eighths.
uint32_t JpegHintDivisor(uint32_t eighths) {
  switch (eighths) {
    case 4: return 2;
    case 3: return 3;
    case 2: return 4;
    default: return 8;
  }
}

// A picture the engine lets the library read: its format's name, the
// check's plan and the bytes to hand over.
struct CheckedPicture {
  const char* format = nullptr;
  PicturePlan plan;
  PictureBytes trimmed;  // the bytes without extras, when there were any
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// Detects, checks and trims the picture before the library sees anything
// of it. Throws when it is not one the library may read.
void CheckPicture(CheckedPicture& picture, const uint8_t* data, uint32_t size, uint32_t type) {
  if (data == nullptr || size == 0) throw std::runtime_error("no bytes");
  const char* detected = DetectRasterFormat(data, size);
  if (!TypeMatchesContent(type, detected)) throw std::runtime_error("not a raster picture of this type");
  picture.format = type == ICT_AUTO ? detected : kDecoderNames[type];
  const char* checked = detected != nullptr ? detected : picture.format;
  // The decoders trust declared lengths and sizes; refuse bad ones before
  // they allocate for them.
  if (!PictureStructureOk(data, size, checked, &picture.plan)) throw std::runtime_error("damaged picture structure");
  // Parts that carry nothing the engine uses never reach the library.
  picture.data = data;
  picture.size = size;
  if (PictureWithoutExtras(data, size, checked, picture.trimmed)) {
    picture.data = picture.trimmed.data();
    picture.size = static_cast<uint32_t>(picture.trimmed.size());
  }
}

// Reads a checked picture into a library image, at the size the check
// planned. Throws on every failure.
void ReadPicture(Magick::Image& image, CheckedPicture& picture) {
  InitImageLibrary();
  image.quiet(false);
  image.subImage(0);
  image.subRange(1);  // the first frame is all we keep, so read no more
  // Profiles that inflate beyond this are refused.
  image.defineValue("png", "chunk-malloc-max", "8000000");
  const PicturePlan& plan = picture.plan;
  if (plan.jpegEighths < 8) {
    const uint32_t d = JpegHintDivisor(plan.jpegEighths);
    image.defineValue("jpeg", "size", std::to_string(plan.width / d) + "x" + std::to_string(plan.height / d));
  }
  if (plan.j2kReduce > 0) image.defineValue("jp2", "reduce-factor", std::to_string(plan.j2kReduce));
  // Named on the image before reading: the format argument of the blob read
  // is not honoured for formats the content does not reveal.
  image.magick(picture.format);
  t_decodeDeadline = DecodeClock::now() + kDecodeTimeLimit;
  MagickCore::SetImageInfoProgressMonitor(image.imageInfo(), DecodeProgress, nullptr);
  // Read from the bytes where they are (a blob object would copy them
  // first), as the blob read of the image object does otherwise: only the
  // first frame is kept, and warnings fail the read as errors do. Throwing
  // the library's exception also destroys it.
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  MagickCore::Image* read = nullptr;
  {
    std::optional<CTiffStripRows> stripRows;
    if (plan.tiffStripRows != 0) stripRows.emplace(plan.tiffStripRows);
    read = MagickCore::BlobToImage(image.imageInfo(), picture.data, picture.size, exception);
  }
  if (read != nullptr && read->next != nullptr) {
    MagickCore::Image* rest = read->next;
    read->next = nullptr;
    rest->previous = nullptr;
    MagickCore::DestroyImageList(rest);
  }
  image.replaceImage(read);
  // The trimmed copy goes before the pixels are exported; a second read of
  // the picture checks it again.
  if (!picture.trimmed.empty()) {
    picture.trimmed = PictureBytes();
    picture.data = nullptr;
  }
  Magick::throwException(exception, false);
  MagickCore::DestroyExceptionInfo(exception);
  if (read == nullptr) throw std::runtime_error("no picture read");
  Magick::throwException(&read->exception, false);
  MagickCore::SetImageInfoProgressMonitor(image.imageInfo(), nullptr, nullptr);
  MagickCore::SetImageProgressMonitor(image.image(), nullptr, nullptr);
  // A cancelled decoder may hand back a part of the picture without an error.
  if (DecodeClock::now() >= t_decodeDeadline) throw std::runtime_error("decoding took too long");
  if (image.columns() > kMaxCodecSide || image.rows() > kMaxCodecSide ||
      static_cast<uint64_t>(image.columns()) * image.rows() * kLibraryPixelBytes > kMaxDecodeBytes) {
    throw std::runtime_error("picture too large");
  }
}

// The least whole f for which the picture averaged over blocks of f x f
// pixels fits the kept size.
uint32_t ReductionFactor(uint64_t columns, uint64_t rows) {
  uint32_t f = 1;
  while (((columns + f - 1) / f) * ((rows + f - 1) / f) > kMaxPictureArea) ++f;
  return f;
}

// Writes the library image averaged over blocks of f x f pixels (fewer at
// the right and bottom edges), rounded to nearest, into the rows. Reads f
// rows at a time, so no full-size copy is made. False when the rows refused
// the picture.
bool ExportReduced(Magick::Image& image, CPictureRows& out, const char* map, size_t pixelBytes, uint32_t f) {
  const size_t columns = image.columns(), rows = image.rows();
  const size_t outColumns = (columns + f - 1) / f, outRows = (rows + f - 1) / f;
  if (!out.Begin(static_cast<uint32_t>(outColumns), static_cast<uint32_t>(outRows))) return false;
  std::vector<uint8_t> band(columns * f * pixelBytes);
  std::vector<uint32_t> sums(outColumns * pixelBytes);
  for (size_t oy = 0; oy < outRows; ++oy) {
    const size_t y0 = oy * f, bandRows = std::min<size_t>(f, rows - y0);
    image.write(0, static_cast<ssize_t>(y0), columns, bandRows, map, Magick::CharPixel, band.data());
    std::fill(sums.begin(), sums.end(), 0u);
    for (size_t i = 0; i < bandRows * columns; ++i) {
      uint32_t* sum = &sums[(i % columns) / f * pixelBytes];
      for (size_t c = 0; c < pixelBytes; ++c) sum[c] += band[i * pixelBytes + c];
    }
    uint8_t* row = out.Row(static_cast<uint32_t>(oy));
    for (size_t ox = 0; ox < outColumns; ++ox) {
      const uint32_t count = static_cast<uint32_t>(bandRows * std::min<size_t>(f, columns - ox * f));
      for (size_t c = 0; c < pixelBytes; ++c) {
        row[ox * pixelBytes + c] = static_cast<uint8_t>((sums[ox * pixelBytes + c] + count / 2) / count);
      }
    }
  }
  return true;
}

// Reads a checked picture and writes it into the rows. Throws on the
// library's failures.
uint32_t DecodeChecked(CPictureRows& out, CheckedPicture& picture, const char* map, size_t pixelBytes) {
  Magick::Image image;
  ReadPicture(image, picture);
  const size_t columns = image.columns(), rows = image.rows();
  if (columns == 0 || rows == 0) return kCodecBadType;
  const uint32_t f = ReductionFactor(columns, rows);
  if (f > 1) return ExportReduced(image, out, map, pixelBytes, f) ? kCodecOk : kCodecDecodeFailed;
  if (!out.Begin(static_cast<uint32_t>(columns), static_cast<uint32_t>(rows))) return kCodecDecodeFailed;
  for (size_t y = 0; y < rows; ++y) {
    image.write(0, static_cast<ssize_t>(y), columns, 1, map, Magick::CharPixel, out.Row(static_cast<uint32_t>(y)));
  }
  return kCodecOk;
}

// What the decode of a checked picture reserves: its picture at the planned
// size (the decoders' reductions rounded up) laid out twice, 18 bytes a
// pixel, the most the structure check counts a pixel at: some readers lay
// the picture out in colour and then again with a colour table (the gray
// JPEG reader), both held for a moment. Reserving less lets decodes at once
// exhaust the library's memory in the middle of that second layout, where
// the library loses the first for good (neither freed nor uncounted), and
// every later decode has that much less. A reader the check counts at more
// (PicturePlan::decodeBytes) reserves that.
uint64_t PlannedDecodeBytes(const PicturePlan& plan) {
  uint64_t width = plan.width, height = plan.height;
  if (plan.jpegEighths < 8) {
    width = (width * plan.jpegEighths + 7) / 8;
    height = (height * plan.jpegEighths + 7) / 8;
  }
  if (plan.j2kReduce > 0) {
    const uint64_t d = uint64_t{1} << std::min(plan.j2kReduce, 32u);
    width = (width + d - 1) / d;
    height = (height + d - 1) / d;
  }
  // The gate runs alone what passes its capacity.
  return std::max(LibraryPictureBytes(width, height, 2 * kLibraryPixelBytes + 2), plan.decodeBytes);
}

// Decodes into the rows with the library's channel map ("BGRO" or "BGR",
// pixelBytes 4 or 3); a picture above kMaxPictureArea comes back reduced.
uint32_t DecodeRows(CPictureRows& out, const uint8_t* data, uint32_t size, uint32_t type, const char* map,
                    size_t pixelBytes) {
  if (type > kLastCodecType) return kCodecBadType;
  CheckedPicture picture;
  try {
    CheckPicture(picture, data, size, type);
  } catch (...) {
    return kCodecDecodeFailed;
  }
  try {
    uint32_t result = kCodecDecodeFailed;
    RunWithLibraryMemory(PlannedDecodeBytes(picture.plan), [&] {
      if (picture.data == nullptr) CheckPicture(picture, data, size, type);
      result = DecodeChecked(out, picture, map, pixelBytes);
    });
    return result;
  } catch (...) {
    return OutOfLibraryMemory() ? kCodecNoMemory : kCodecDecodeFailed;
  }
}

// A cvipl image as the rows of a decoder: bottom-up, re-created at the
// picture's size (a failed allocation raises cvipl::Error, which the
// decoder turns into its failure).
template <int kBytes>
class CImageRows final : public CPictureRows {
public:
  explicit CImageRows(cvipl::CImageT<kBytes>& image) : m_image(image) {}
  bool Begin(uint32_t width, uint32_t height) override {
    m_image.ResetCreate(static_cast<int32_t>(width), static_cast<int32_t>(height));
    return true;
  }
  uint8_t* Row(uint32_t y) override { return m_image.Rows()[m_image.Height() - 1 - static_cast<int32_t>(y)]; }

private:
  cvipl::CImageT<kBytes>& m_image;
};

template <int kBytes>
uint32_t DecodeInto(cvipl::CImageT<kBytes>& target, const uint8_t* data, uint32_t size, uint32_t type,
                    const char* map) {
  CImageRows<kBytes> rows(target);
  return DecodeRows(rows, data, size, type, map, kBytes);
}

struct EncodeSettings {
  bool setQuality;  // quality and the codec's compression rule
  uint32_t quality;
};

// Encodes top-down BGR rows. Throws on every failure.
void EncodeBgr(const std::vector<uint8_t>& bgr, uint32_t width, uint32_t height, uint32_t type,
               const EncodeSettings& settings, uint8_t** outBytes, uint32_t* outSize) {
  // The library asserts (ends the process) on a picture without pixels;
  // such a picture is an encoding failure here.
  if (width == 0 || height == 0) throw std::runtime_error("empty picture");
  InitImageLibrary();
  Magick::Image image;
  image.quiet(false);
  image.read(width, height, "BGR", Magick::CharPixel, bgr.data());
  image.depth(8);
  if (settings.setQuality) {
    image.quality(settings.quality);
    switch (CodecCompressionFor(type, settings.quality)) {
      case CodecCompression::Jpeg: image.compressType(MagickCore::JPEGCompression); break;
      case CodecCompression::Lzw: image.compressType(MagickCore::LZWCompression); break;
      case CodecCompression::None: image.compressType(MagickCore::NoCompression); break;
    }
  }
  image.magick(kEncoderNames[type]);
  Magick::Blob blob;
  image.write(&blob);
  if (blob.length() == 0 || blob.length() > UINT32_MAX) throw std::runtime_error("no output");
  auto* bytes = static_cast<uint8_t*>(std::malloc(blob.length()));
  if (bytes == nullptr) throw std::bad_alloc();
  std::memcpy(bytes, blob.data(), blob.length());
  if (outBytes != nullptr) *outBytes = bytes;
  else std::free(bytes);
  if (outSize != nullptr) *outSize = static_cast<uint32_t>(blob.length());
}

// Top-down BGR copy of a bottom-up cvipl image.
template <int kBytes>
std::vector<uint8_t> BottomUpToBgr(const cvipl::CImageT<kBytes>& image) {
  const int32_t w = image.Width(), h = image.Height();
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = image.Rows()[h - 1 - y];
    uint8_t* out = bgr.data() + static_cast<size_t>(y) * w * 3;
    for (int32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) out[3 * x + c] = in[kBytes * x + (kBytes == 1 ? 0 : c)];
    }
  }
  return bgr;
}

template <int kBytes>
uint32_t EncodeImage(const cvipl::CImageT<kBytes>& image, bool emptyCheck, const EncodeSettings& settings,
                     uint32_t type, uint8_t** outBytes, uint32_t* outSize) {
  if (emptyCheck && image.Width() == 0 && image.Height() == 0) return kCodecEmpty;
  if (type > kLastCodecType) return kCodecBadType;
  try {
    const std::vector<uint8_t> bgr = BottomUpToBgr(image);
    // The library's copy of the picture would take memory a decode in
    // flight may need: encoders pass the gate too.
    RunWithLibraryMemory(LibraryPictureBytes(image), [&] {
      EncodeBgr(bgr, static_cast<uint32_t>(image.Width()), static_cast<uint32_t>(image.Height()), type, settings,
                outBytes, outSize);
    });
    return kCodecOk;
  } catch (...) {
    return kCodecEncodeFailed;
  }
}

uint32_t BigEndian16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// A TGA header (which has no signature) consistent throughout: a colour map
// exactly when its type needs one (and then a sane one; else all its fields
// zero), a pixel size the type takes, a picture of some size, rows not
// interleaved. Bytes of the other formats, and text, fail at the first
// two or three bytes.
bool LooksLikeTga(const uint8_t* data, uint32_t size) {
  if (size < 18) return false;
  const uint32_t mapType = data[1], type = data[2], bits = data[16];
  const uint32_t mapLength = data[5] | (data[6] << 8), mapBits = data[7];
  const uint32_t width = data[12] | (data[13] << 8), height = data[14] | (data[15] << 8);
  bool bitsOk;
  switch (type) {
    case 1: case 9: bitsOk = mapType == 1 && (bits == 8 || bits == 16); break;
    case 2: case 10: bitsOk = bits == 15 || bits == 16 || bits == 24 || bits == 32; break;
    case 3: case 11: bitsOk = bits == 8 || bits == 16; break;
    default: return false;
  }
  if (!bitsOk || width == 0 || height == 0 || (data[17] & 0xC0) != 0) return false;
  if (mapType == 1) return mapLength > 0 && (mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32);
  return mapType == 0 && (data[3] | data[4] | data[5] | data[6] | data[7]) == 0;
}

}  // namespace

int32_t DecodeStatus(uint32_t result) {
  if (result == kCodecOk) return 0;
  return result == kCodecNoMemory ? kImagingNoMemory : kPictureNotDecoded;
}

CodecCompression CodecCompressionFor(uint32_t type, uint32_t quality) {
  if (type == ICT_JPEG) return CodecCompression::Jpeg;
  if (type == ICT_GIF) return quality == 100 ? CodecCompression::None : CodecCompression::Lzw;
  return CodecCompression::None;
}

const char* DetectRasterFormat(const uint8_t* data, uint32_t size) {
  if (data == nullptr) return nullptr;
  if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (StartsWith(data, size, "\xff\xd8\xff", 3)) return "JPEG";
  if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6)) return "GIF";
  if (StartsWith(data, size, "BM", 2) && size >= 26) return "BMP";
  if (StartsWith(data, size, "8BPS", 4)) return "PSD";
  if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) || StartsWith(data, size, "II+\0", 4) ||
      StartsWith(data, size, "MM\0+", 4)) {
    return "TIFF";
  }
  if (StartsWith(data, size, "\0\0\0\x0cjP  \r\n\x87\n", 12)) return "JP2";
  if (StartsWith(data, size, "\xff\x4f\xff\x51", 4)) return "J2K";
  if (StartsWith(data, size, "\0\0\1\0", 4) && size >= 6 && (data[4] | data[5]) != 0) return "ICO";
  // PCX: manufacturer 10, version 0 to 5, encoding 0 or 1, 1 to 8 bits.
  if (size >= 128 && data[0] == 0x0A && data[1] <= 5 && data[2] <= 1 &&
      (data[3] == 1 || data[3] == 2 || data[3] == 4 || data[3] == 8)) {
    return "PCX";
  }
  if (StartsWith(data, size, "RIFF", 4) && size >= 12 && std::memcmp(data + 8, "WEBP", 4) == 0) return "WEBP";
  // PNM: "P1" to "P6" (bitmap, gray, colour; as text or binary) and white space.
  if (size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
      std::strchr(" \t\n\r\v\f", data[2]) != nullptr && data[2] != 0) {
    return "PNM";
  }
  if (LooksLikeTga(data, size)) return "TGA";
  return nullptr;
}

uint32_t DecodeImage32ByType(cvipl::CImage32& target, const uint8_t* data, uint32_t size, uint32_t type) {
  return DecodeInto(target, data, size, type, "BGRO");
}

uint32_t DecodeImage32Rows(CPictureRows& rows, const uint8_t* data, uint32_t size, uint32_t type) {
  return DecodeRows(rows, data, size, type, "BGRO", 4);
}

uint32_t DecodeImage24ByType(cvipl::CImage24& target, const uint8_t* data, uint32_t size, uint32_t type) {
  return DecodeInto(target, data, size, type, "BGR");
}

uint32_t DecodeImage8ByType(cvipl::CImage8& target, const uint8_t* data, uint32_t size, uint32_t type) {
  try {
    cvipl::CRgbImage color;
    uint32_t result = DecodeImage24ByType(color, data, size, type);
    if (result != kCodecOk) return result;
    RgbToGrayAverage(color, target);
    return kCodecOk;
  } catch (...) {
    return kCodecDecodeFailed;
  }
}

uint32_t EncodeImageByType(const cvipl::CImage32& image, uint8_t** outBytes, uint32_t* outSize, uint32_t quality,
                           uint32_t type) {
  return EncodeImage(image, true, EncodeSettings{true, quality}, type, outBytes, outSize);
}

uint32_t EncodeImageDefaultQuality(const cvipl::CImage32& image, uint8_t** outBytes, uint32_t* outSize,
                                   uint32_t type) {
  return EncodeImageByType(image, outBytes, outSize, 75, type);
}

uint32_t EncodeImage24ByType(const cvipl::CImage24& image, uint8_t** outBytes, uint32_t* outSize, uint32_t type) {
  return EncodeImage(image, true, EncodeSettings{false, 0}, type, outBytes, outSize);
}

uint32_t EncodeImage24WithQuality(const cvipl::CImage24& image, uint8_t** outBytes, uint32_t* outSize,
                                  uint32_t quality, uint32_t type) {
  return EncodeImage(image, false, EncodeSettings{true, quality}, type, outBytes, outSize);
}

uint32_t EncodeImage8ByType(const cvipl::CImage8& image, uint8_t** outBytes, uint32_t* outSize, uint32_t type) {
  if (image.Width() == 0 && image.Height() == 0) return kCodecEmpty;
  try {
    cvipl::CRgbImage color;
    GrayToRgb(image, color);
    return EncodeImage24ByType(color, outBytes, outSize, type);
  } catch (...) {
    return kCodecEncodeFailed;
  }
}

uint32_t EncodeImage8AsJpeg(const cvipl::CImage8& image, uint8_t** outBytes, uint32_t* outSize, uint32_t quality) {
  try {
    cvipl::CRgbImage color;
    GrayToRgb(image, color);
    return EncodeImage24WithQuality(color, outBytes, outSize, quality, ICT_JPEG);
  } catch (...) {
    return kCodecEncodeFailed;
  }
}

void RgbToGrayAverage(const cvipl::CImage24& source, cvipl::CImage8& target) {
  target.ResetCreate(source.Width(), source.Height());
  for (int32_t y = 0; y < source.Height(); ++y) {
    const uint8_t* in = source.Rows()[y];
    uint8_t* out = target.Rows()[y];
    for (int32_t x = 0; x < source.Width(); ++x) {
      out[x] = static_cast<uint8_t>((in[3 * x] + in[3 * x + 1] + in[3 * x + 2]) / 3);
    }
  }
}

void GrayToRgb(const cvipl::CImage8& source, cvipl::CImage24& target) {
  target.ResetCreate(source.Width(), source.Height());
  for (int32_t y = 0; y < source.Height(); ++y) {
    const uint8_t* in = source.Rows()[y];
    uint8_t* out = target.Rows()[y];
    for (int32_t x = 0; x < source.Width(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
  }
}

uint32_t CreateBlankImage(Magick::Image& out, uint32_t width, uint32_t height) {
  try {
    InitImageLibrary();
    out = Magick::Image(Magick::Geometry(width, height), Magick::Color(0, 0, 0));
    out.depth(8);
    out.modifyImage();
    if (out.getPixels(0, 0, width, height) == nullptr) return kCodecDecodeFailed;
    return kCodecOk;
  } catch (...) {
    return kCodecDecodeFailed;
  }
}

bool ReadJpegSize(const uint8_t* data, uint32_t size, uint32_t* width, uint32_t* height, uint32_t* components) {
  uint32_t dummy;
  if (width == nullptr) width = &dummy;
  if (height == nullptr) height = &dummy;
  if (components == nullptr) components = &dummy;
  *width = *height = *components = 0;
  if (data == nullptr || size < 2) return false;
  uint64_t p = 0;
  while (p + 1 < size && !(data[p] == 0xFF && data[p + 1] == 0xD8)) ++p;
  if (p + 1 >= size) return false;
  while (p + 1 < size) {
    if (data[p] != 0xFF) return false;
    const uint8_t marker = data[p + 1];
    p += 2;
    if (marker == 0x00 || marker == 0xFF) return false;
    if (marker >= 0xC0 && marker <= 0xC2) {
      if (p + 7 >= size) return false;
      *height = BigEndian16(data + p + 3);
      *width = BigEndian16(data + p + 5);
      *components = data[p + 7];
      return true;
    }
    if (marker == 0xD8) continue;
    const bool skipped = marker == 0x01 || (marker >= 0xC3 && marker <= 0xC7) || (marker >= 0xC9 && marker <= 0xCF) ||
                         (marker >= 0xD0 && marker <= 0xD7) || (marker >= 0xD9 && marker <= 0xDD) ||
                         (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
    if (!skipped || p + 1 >= size) return false;
    const uint32_t length = BigEndian16(data + p);
    // A length below its own two bytes would stall the walk.
    if (length < 2) return false;
    p += length;
  }
  return false;
}

bool IsRasterCoder(const std::string& name) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string_view rest = kRasterCoders;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    if (rest.substr(0, comma) == upper) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

void InitImageLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* current = std::setlocale(LC_ALL, nullptr);
    std::string saved = current != nullptr ? current : "C";
    RouteLibraryMemory();
    Magick::InitializeMagick(nullptr);
    std::setlocale(LC_ALL, saved.c_str());
    // One thread: results stay deterministic and the engine starts no
    // threads behind the host's back.
    MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, 1);
    // The library's own limits pass only sizes below them; ours include
    // the limit itself, so theirs sit one above and ours are checked here.
    MagickCore::SetMagickResourceLimit(MagickCore::WidthResource, kMaxCodecSide + 1);
    MagickCore::SetMagickResourceLimit(MagickCore::HeightResource, kMaxCodecSide + 1);
    MagickCore::SetMagickResourceLimit(MagickCore::AreaResource, kMaxDecodeBytes / kLibraryPixelBytes + 1);
    MagickCore::SetMagickResourceLimit(MagickCore::MemoryResource, 512ull << 20);
    MagickCore::SetMagickResourceLimit(MagickCore::MapResource, 512ull << 20);
    // No pixel cache on disk: a picture that does not fit in memory fails.
    MagickCore::SetMagickResourceLimit(MagickCore::DiskResource, 0);
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    // Some library releases ignore this once the system's policy file is
    // loaded, so the writers also check IsRasterCoder themselves.
    MagickCore::SetMagickSecurityPolicy(CoderPolicy().c_str(), exception);
    MagickCore::DestroyExceptionInfo(exception);
  });
}

namespace {

// The library's memory counted in use when the gate was last left empty.
uint64_t g_idleInUse = 0;

// What the library has free beside `inUse`.
uint64_t LibraryMemoryFree(uint64_t inUse) {
  const uint64_t limit = MagickCore::GetMagickResourceLimit(MagickCore::MemoryResource);
  return limit > inUse ? limit - inUse : 0;
}

// Run by the gate whenever the last work in flight leaves (under its lock,
// so nothing starts meanwhile). Every picture of the engine's is gone then,
// so what failed runs still hold was lost by the library: it goes back to
// the system. The library's count comes down by what failed runs lost or
// were refused (a count some releases keep for a layout they could not
// allocate), and never by more than it grew since the gate was last empty:
// the library asserts that its count never falls below zero, so a count a
// host's own pictures hold must not be taken. What stays counted is not
// free, and the gate's capacity is what is.
uint64_t OnLibraryMemoryIdle() {
  using MagickCore::MemoryResource;
  try {
    const LostLibraryMemory lost = ReleaseLostLibraryBlocks();
    uint64_t inUse = MagickCore::GetMagickResource(MemoryResource);
    const uint64_t grown = inUse > g_idleInUse ? inUse - g_idleInUse : 0;
    const uint64_t uncount = std::min(lost.released + lost.refused, grown);
    if (uncount > 0) {
      MagickCore::RelinquishMagickResource(MemoryResource, uncount);
      inUse -= uncount;
    }
    g_idleInUse = inUse;
    return LibraryMemoryFree(inUse);
  } catch (...) {
    return LibraryMemoryFree(g_idleInUse);
  }
}

}  // namespace

CDecodeGate& LibraryMemoryGate() {
  // Read once the library has started: Debian's policy may hold the limit
  // below the one the engine sets.
  static CDecodeGate gate(
      [] {
        InitImageLibrary();
        g_idleInUse = MagickCore::GetMagickResource(MagickCore::MemoryResource);
        return LibraryMemoryFree(g_idleInUse);
      }(),
      OnLibraryMemoryIdle);
  return gate;
}

uint64_t LibraryPictureBytes(uint64_t width, uint64_t height, uint64_t pixelBytes) {
  const uint64_t capacity = LibraryMemoryGate().Capacity();
  if (width != 0 && height > capacity / pixelBytes / width) return capacity;
  return std::min(width * height * pixelBytes, capacity);
}

void RunWithLibraryMemory(uint64_t bytes, const std::function<void()>& work) {
  std::exception_ptr failure;
  LibraryMemoryGate().Run(bytes, [&] {
    failure = nullptr;
    CLibraryRun run;
    try {
      work();
      return true;
    } catch (...) {
      run.Failed();
      if (!OutOfLibraryMemory()) throw;
      failure = std::current_exception();
      return false;
    }
  });
  if (failure != nullptr) std::rethrow_exception(failure);
}

bool OutOfLibraryMemory() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const Magick::ErrorResourceLimit&) {
    return true;
  } catch (const Magick::WarningResourceLimit&) {
    return true;
  } catch (const Magick::ErrorCache&) {
    return true;
  } catch (const Magick::WarningCache&) {
    return true;
  } catch (...) {
    return false;
  }
}

CImageLibraryInit::CImageLibraryInit() {
  const char* current = std::setlocale(LC_ALL, nullptr);
  std::string saved = current != nullptr ? current : "C";
  InitImageLibrary();
  std::setlocale(LC_ALL, saved.c_str());
}
