// The structure check of each picture format (picture_check.h), one file
// per format, and what they share: bounds-checked reads of the bytes and the
// library's cost of a pixel. Only picture_check.cpp and the format files
// include this.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/picture_check.h"

namespace picture_check {

// Bytes with bounds-checked reads. Offsets are 64-bit so that a declared
// length added to an offset cannot wrap.
struct Bytes {
  const uint8_t* data;
  uint64_t size;

  bool Has(uint64_t at, uint64_t count) const { return at <= size && count <= size - at; }
  Bytes Slice(uint64_t at, uint64_t count) const { return Bytes{data + at, count}; }
  uint32_t U8(uint64_t at) const { return data[at]; }
  uint32_t Be16(uint64_t at) const { return (U8(at) << 8) | U8(at + 1); }
  uint32_t Be32(uint64_t at) const { return (Be16(at) << 16) | Be16(at + 2); }
  uint64_t Be64(uint64_t at) const { return (uint64_t{Be32(at)} << 32) | Be32(at + 4); }
  uint32_t Le16(uint64_t at) const { return U8(at) | (U8(at + 1) << 8); }
  uint32_t Le24(uint64_t at) const { return Le16(at) | (U8(at + 2) << 16); }
  uint32_t Le32(uint64_t at) const { return Le16(at) | (Le16(at + 2) << 16); }
  uint64_t Le64(uint64_t at) const { return Le32(at) | (uint64_t{Le32(at + 4)} << 32); }
  bool StartsWith(const char* magic, uint32_t length) const {
    return Has(0, length) && std::memcmp(data, magic, length) == 0;
  }
  bool TagAt(uint64_t at, const char* tag) const { return Has(at, 4) && std::memcmp(data + at, tag, 4) == 0; }
};

inline bool SidesOk(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxCodecSide && height <= kMaxCodecSide;
}

// Bytes a pixel that decoding takes at its peak. The library keeps its
// picture as four 16-bit samples a pixel, with a 16-bit colour index beside
// them when it keeps a colour table (palettes, most gray pictures). Some of
// its readers lay the picture out once and then again in another layout
// (gray, a colour table, CMYK) while the first is still held; for that
// moment both count, and a reader that changes the layout twice (the PSD
// reader's gray pictures: a colour table, then gray colours) holds two
// indexed layouts at once. Its memory accounting refuses a picture whose
// pictures held at once would reach the bound, so the sums below are what
// the library actually needs, measured per reader (tools/reader-peak).
constexpr uint64_t kDirect = kLibraryPixelBytes;             // 8
constexpr uint64_t kIndexed = kLibraryPixelBytes + 2;        // 10
constexpr uint64_t kDirectTwice = 2 * kDirect;               // 16
constexpr uint64_t kDirectThenIndexed = kDirect + kIndexed;  // 18

// Whether decoding a picture of this size at full size, `pixelBytes` a
// pixel at its peak, stays below the memory bound (below, as the library's
// own accounting has it).
inline bool DecodeFits(uint64_t width, uint64_t height, uint64_t pixelBytes) {
  return width * height * pixelBytes < kMaxDecodeBytes;
}

// Sides within the limits and a full-size decode within the memory bound.
inline bool SizeOk(uint64_t width, uint64_t height, uint64_t pixelBytes) {
  return SidesOk(width, height) && DecodeFits(width, height, pixelBytes);
}

inline uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// A picture is bounded by its area and by what the decoder lays out for it
// (the sums above, the decoders' own buffers in the format files), never by
// how few bytes code it: a plain or gradient background of screen size is
// a few kilobytes, and costs what its area costs. What the checks refuse
// besides is a file whose bytes cannot make the picture it declares: cut,
// lying about its sizes, indices past its map, missing rows, strips or
// scans, data counted twice, or less data than the format's compression
// needs for the declared size at its best (a deflate byte gives at most
// kDeflateMaxRatio, an LZW stream MaxLzwOutput, a Huffman-coded JPEG block
// at least a bit).

// What a check learns of the picture besides its soundness.
using Plan = PicturePlan;

// Deflate never yields more than 1032 bytes per compressed byte (a 258-byte
// match in two one-bit codes); the slack covers the zlib wrapper.
constexpr uint64_t kDeflateMaxRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// The most symbols (GIF pixels, TIFF bytes) an LZW stream of this many bytes
// can give (gif.cpp).
uint64_t MaxLzwOutput(uint64_t dataBytes, uint32_t minCodeSize);

// One JPEG stream as the decoder reads it (jpeg.cpp): a lone JPEG file, or
// a strip or tile of a JPEG TIFF, or the tables its JPEGTables tag holds.
struct JpegStream {
  bool tablesOnly = false;  // segments up to the end of image, no frame
  uint64_t width = 0, height = 0;
  uint32_t components = 0, precision = 8;
  uint32_t sampling[4] = {};  // each component's h << 4 | v, in frame order
  bool progressive = false, arithmetic = false;
  // What the scans cost the decoder against the scan budget (picoseconds,
  // the scan cost table): a Huffman stream's only once the decoder keeps a
  // store for it, its bytes paying for one scan's content.
  uint64_t huffmanCost = 0, arithmeticCost = 0;
  uint64_t storeBytes = 0;  // the decoder's coefficient store, 0 without one
};

// Walks a JPEG stream's markers, segments and entropy-coded data; false
// when it is unsound, cut short, or its scans alone pass the scan budget.
bool ReadJpegStream(const Bytes& b, JpegStream& stream);

// Whether scans costing this much in all (the sums of several streams'
// costs) are within the budget a lone JPEG has.
bool JpegScanCostWithin(uint64_t huffmanCost, uint64_t arithmeticCost);

// Each format's check: whether the bytes hold a sound picture of it, and the
// plan of one (see PictureStructureOk).
bool CheckPng(const Bytes& b, Plan& plan);
bool CheckJpeg(const Bytes& b, Plan& plan);
bool CheckGif(const Bytes& b, Plan& plan);
bool CheckBmp(const Bytes& b, Plan& plan);
bool CheckTiff(const Bytes& b, Plan& plan);
bool CheckPsd(const Bytes& b, Plan& plan);
bool CheckTga(const Bytes& b, Plan& plan);
bool CheckPcx(const Bytes& b, Plan& plan);
bool CheckIco(const Bytes& b, Plan& plan);
bool CheckJ2k(const Bytes& b, Plan& plan);
bool CheckJp2(const Bytes& b, Plan& plan);
bool CheckWebp(const Bytes& b, Plan& plan);
bool CheckPnm(const Bytes& b, Plan& plan);

// The picture without its extras (see PictureWithoutExtras); false when it
// goes to the library unchanged.
bool PngWithoutExtras(const Bytes& b, PictureBytes& out);
bool GifWithoutExtras(const Bytes& b, PictureBytes& out);
bool IcoWithoutExtras(const Bytes& b, PictureBytes& out);
bool PnmWithoutComments(const Bytes& b, PictureBytes& out);
bool WebpWithoutExtras(const Bytes& b, PictureBytes& out);

}  // namespace picture_check
