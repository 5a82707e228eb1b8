// Picture codecs: encoded bytes in memory to and from cvipl images, through
// ImageMagick. Pictures are held bottom-up (picture row y in image row
// height - 1 - y). Nothing is thrown out of these functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/cvipl/image.h"
#include "imaging/imaging_status.h"

namespace Magick {
class Image;
}
class CDecodeGate;

// Picture-format id. 0 detects the format from the bytes (decoding) or
// writes BMP (encoding); ids above 11 are refused.
enum ImageCodecType : uint32_t {
  ICT_AUTO = 0,
  ICT_BMP = 1,
  ICT_JPEG = 2,
  ICT_PNG = 3,
  ICT_GIF = 4,
  ICT_PSD = 5,
  ICT_TGA = 6,
  ICT_PCX = 7,
  ICT_ICON = 8,
  ICT_TIFF = 9,
  ICT_PDF = 10,
  ICT_JP2 = 11,
};

// Result numbers of the codec functions.
constexpr uint32_t kCodecOk = 0;
constexpr uint32_t kCodecBadType = 1;   // id above 11, or a picture of zero width or height
constexpr uint32_t kCodecEmpty = 3;     // an encoder given a 0 x 0 picture
constexpr uint32_t kCodecDecodeFailed = 5;
constexpr uint32_t kCodecEncodeFailed = 6;
// A decoder that ran out of the image library's memory with nothing else
// in flight: the picture needs more memory than there is.
constexpr uint32_t kCodecNoMemory = 7;

// A decoder's result as a picture status: 0, kImagingNoMemory for
// kCodecNoMemory, and kPictureNotDecoded for every other failure.
int32_t DecodeStatus(uint32_t result);

// Compression the encoders that take a quality use for a type.
enum class CodecCompression { None, Jpeg, Lzw };
CodecCompression CodecCompressionFor(uint32_t type, uint32_t quality);

// The format a decoder of type 0 accepts for these bytes: the name of one of
// the raster formats, or null when the bytes are none of them (vector,
// script and document formats among them).
const char* DetectRasterFormat(const uint8_t* data, uint32_t size);

uint32_t DecodeImage32ByType(cvipl::CImage32& target, const uint8_t* data, uint32_t size, uint32_t type);

// Where a decoder puts the picture when the caller keeps the pixels in
// memory of its own: Begin is told the size of the picture handed back and
// returns false when it cannot take it (its memory ran out); Row gives the
// memory of picture row y (0 the top row) for width x 4 bytes, filled
// with blue, green, red and opacity as DecodeImage32ByType fills them.
class CPictureRows {
public:
  virtual bool Begin(uint32_t width, uint32_t height) = 0;
  virtual uint8_t* Row(uint32_t y) = 0;

protected:
  ~CPictureRows() = default;
};
// DecodeImage32ByType into the caller's rows, without an image of its own
// in between; its results, with kCodecDecodeFailed also when Begin refused.
uint32_t DecodeImage32Rows(CPictureRows& rows, const uint8_t* data, uint32_t size, uint32_t type);
uint32_t DecodeImage24ByType(cvipl::CImage24& target, const uint8_t* data, uint32_t size, uint32_t type);
uint32_t DecodeImage8ByType(cvipl::CImage8& target, const uint8_t* data, uint32_t size, uint32_t type);

// Encoders write a malloc'd buffer the caller frees with free().
uint32_t EncodeImageByType(const cvipl::CImage32& image, uint8_t** outBytes, uint32_t* outSize, uint32_t quality,
                           uint32_t type);
uint32_t EncodeImageDefaultQuality(const cvipl::CImage32& image, uint8_t** outBytes, uint32_t* outSize,
                                   uint32_t type);
uint32_t EncodeImage24ByType(const cvipl::CImage24& image, uint8_t** outBytes, uint32_t* outSize, uint32_t type);
uint32_t EncodeImage24WithQuality(const cvipl::CImage24& image, uint8_t** outBytes, uint32_t* outSize,
                                  uint32_t quality, uint32_t type);
uint32_t EncodeImage8ByType(const cvipl::CImage8& image, uint8_t** outBytes, uint32_t* outSize, uint32_t type);
uint32_t EncodeImage8AsJpeg(const cvipl::CImage8& image, uint8_t** outBytes, uint32_t* outSize, uint32_t quality);

void RgbToGrayAverage(const cvipl::CImage24& source, cvipl::CImage8& target);
void GrayToRgb(const cvipl::CImage8& source, cvipl::CImage24& target);
// `out` must have been made after the library started (InitImageLibrary).
// Its picture outlives the call, so it holds no pass of the memory gate;
// nothing in the engine makes one.
uint32_t CreateBlankImage(Magick::Image& out, uint32_t width, uint32_t height);
bool ReadJpegSize(const uint8_t* data, uint32_t size, uint32_t* width, uint32_t* height, uint32_t* components);

// Starts the image library once per process (thread-safe) with its own
// threads limited to one and resource limits that make hostile pictures fail
// early. The codecs call it themselves, before anything of the library is
// made: a thread that used the library while another starts it would race.
void InitImageLibrary();

// The gate (decode_gate.h) every piece of work that holds pictures of the
// image library passes, its capacity the library's memory limit in force.
// Starts the library.
CDecodeGate& LibraryMemoryGate();
// What a picture of width x height held by the library reserves:
// `pixelBytes` a pixel, by default 10 (its four 16-bit samples, and the
// 2-byte colour-map index palette and CMYK pictures carry besides), at most
// the gate's capacity.
uint64_t LibraryPictureBytes(uint64_t width, uint64_t height, uint64_t pixelBytes = 10);
// The same for a picture handed over to the library.
template <int kBytes>
uint64_t LibraryPictureBytes(const cvipl::CImageT<kBytes>& picture) {
  return LibraryPictureBytes(static_cast<uint32_t>(picture.Width()), static_cast<uint32_t>(picture.Height()));
}
// Runs `work`, which throws on failure, through the gate holding `bytes`
// (CDecodeGate::Run): once more alone when it failed for want of memory
// beside other work, that is with the library's resource-limit or cache
// error or warning, or std::bad_alloc. Throws on what its last run threw,
// so a failure for want of memory comes out only when it happened alone.
void RunWithLibraryMemory(uint64_t bytes, const std::function<void()>& work);
// Whether the exception being handled is such a failure.
bool OutOfLibraryMemory();
// Whether the engine may use the library's coder of this name (any case):
// raster formats only.
bool IsRasterCoder(const std::string& name);

// Starts the image library and leaves the process locale as it found it.
class CImageLibraryInit {
public:
  CImageLibraryInit();
};

// Longest a decoder may run before the library is asked to stop: a last
// resort against a decoder that loops. A picture at the size limits takes
// a second or two, ten on a heavily loaded machine.
constexpr std::chrono::seconds kDecodeTimeLimit{60};

// Largest picture side the codecs accept: the image library's own limit as
// Debian's policy for it sets it ("16KP"). A larger limit of ours would let
// pictures through that the library refuses only after working on them.
constexpr uint32_t kMaxCodecSide = 16000;
// Largest picture the decoders hand back. A larger one, and one whose decode
// at full size would need more than kMaxDecodeBytes, comes back reduced by
// the least step that fits both bounds: JPEG and JPEG 2000 through their
// decoders' own reduction (1/2, 3/8, 1/4 or 1/8; halvings), so the full
// picture is never held; the others decoded whole when that fits the memory
// bound, then averaged over blocks of f x f pixels for the least whole f.
constexpr uint64_t kMaxPictureArea = 16ull * 1024 * 1024;
// Most memory the image library may need to decode one picture: its own
// picture (kLibraryPixelBytes a pixel) plus what its decoder holds besides
// (a second full-size copy for some formats and variants).
constexpr uint64_t kMaxDecodeBytes = 256ull << 20;
// Bytes of a pixel of the image library's own picture (four 16-bit samples).
constexpr uint64_t kLibraryPixelBytes = 8;
