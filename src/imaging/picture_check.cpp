#include "imaging/picture_check.h"

#include <algorithm>
#include <cstring>

#include "imaging/image_codec.h"

namespace {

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

bool SidesOk(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxCodecSide && height <= kMaxCodecSide;
}

// Bytes a pixel that decoding takes at its peak. The library keeps its
// picture as four 16-bit samples a pixel, with a 16-bit colour index beside
// them when it keeps a colour table (palettes, most gray pictures). Some of
// its readers lay the picture out once and then again in another layout
// (gray, a colour table, CMYK) while the first is still held; for that
// moment both count. Its memory accounting refuses a picture whose
// pictures held at once would reach the bound, so the sums below are what
// the library actually needs, measured per reader.
constexpr uint64_t kDirect = kLibraryPixelBytes;             // 8
constexpr uint64_t kIndexed = kLibraryPixelBytes + 2;        // 10
constexpr uint64_t kDirectTwice = 2 * kDirect;               // 16
constexpr uint64_t kDirectThenIndexed = kDirect + kIndexed;  // 18

// Whether decoding a picture of this size at full size, `pixelBytes` a
// pixel at its peak, stays below the memory bound (below, as the library's
// own accounting has it).
bool DecodeFits(uint64_t width, uint64_t height, uint64_t pixelBytes) {
  return width * height * pixelBytes < kMaxDecodeBytes;
}

// Sides within the limits and a full-size decode within the memory bound.
bool SizeOk(uint64_t width, uint64_t height, uint64_t pixelBytes) {
  return SidesOk(width, height) && DecodeFits(width, height, pixelBytes);
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// What a check learns of the picture besides its soundness.
using Plan = PicturePlan;

// ---- PNG: signature, then chunks of length, type, data, CRC.

// Deflate never yields more than 1032 bytes per compressed byte (a 258-byte
// match in two one-bit codes); the slack covers the zlib wrapper.
constexpr uint64_t kDeflateMaxRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// Chunks the library's reader takes the pixels and their colours from.
// Every other chunk (text, compressed text, profiles, palettes of
// suggestions, histograms, times, unknown ones) carries nothing the engine
// uses; some are inflated and kept in memory, and a few hundred kilobytes
// of them cost seconds and gigabytes.
bool PngChunkKept(const uint8_t* type) {
  static constexpr char kKept[][5] = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND", "gAMA", "cHRM", "sRGB", "sBIT"};
  for (const char* kept : kKept) {
    if (std::memcmp(type, kept, 4) == 0) return true;
  }
  return false;
}

// Calls visit(at, length, type) for each chunk up to and including the end
// chunk; false when a chunk is malformed or runs past the bytes.
template <typename Visit>
bool WalkPngChunks(const Bytes& b, Visit visit) {
  if (!b.StartsWith(kPngSignature, 8)) return false;
  for (uint64_t at = 8;;) {
    if (!b.Has(at, 12)) return false;
    const uint64_t length = b.Be32(at);
    if (length > 0x7FFFFFFF || !b.Has(at, length + 12)) return false;
    const uint8_t* type = b.data + at + 4;
    for (int i = 0; i < 4; ++i) {
      const uint8_t c = static_cast<uint8_t>(type[i] | 0x20);
      if (c < 'a' || c > 'z') return false;
    }
    if (!visit(at, length, type)) return false;
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    at += length + 12;
  }
}

// The image header's fields.
struct PngHeader {
  uint64_t width = 0, height = 0;
  uint32_t depth = 0, colourType = 0, interlaced = 0;
  bool transparency = false;  // a tRNS chunk
};

constexpr uint8_t kPngChannels[7] = {1, 0, 3, 1, 2, 0, 4};

// The header of a PNG whose chunks are sound; false otherwise.
bool ReadPngHeader(const Bytes& b, PngHeader& header, uint64_t* idatBytes) {
  bool first = true;
  uint64_t idat = 0;
  const bool walked = WalkPngChunks(b, [&](uint64_t at, uint64_t length, const uint8_t* type) {
    const bool isHeader = std::memcmp(type, "IHDR", 4) == 0;
    if (first != isHeader) return false;
    if (isHeader) {
      if (length != 13) return false;
      header.width = b.Be32(at + 8);
      header.height = b.Be32(at + 12);
      header.depth = b.U8(at + 16);
      header.colourType = b.U8(at + 17);
      header.interlaced = b.U8(at + 20);
      if (header.colourType > 6 || kPngChannels[header.colourType] == 0 || header.interlaced > 1) return false;
      const uint32_t depth = header.depth;
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
      first = false;
    }
    if (std::memcmp(type, "tRNS", 4) == 0) header.transparency = true;
    if (std::memcmp(type, "IDAT", 4) == 0) idat += length;
    return true;
  });
  if (idatBytes != nullptr) *idatBytes = idat;
  return walked;
}

// A gray picture of up to 8 bits without transparency goes to the library
// as the same samples behind a table of grays (see PngWithoutExtras).
bool PngGrayAsPalette(const PngHeader& header) {
  return header.colourType == 0 && header.depth <= 8 && !header.transparency;
}

bool CheckPng(const Bytes& b, Plan& plan) {
  PngHeader header;
  uint64_t idatBytes = 0;
  if (!ReadPngHeader(b, header, &idatBytes)) return false;
  // The library keeps palette and gray pictures with a colour table; with
  // transparency it lays them out afresh without one at the end.
  const bool indexed = header.colourType == 3 || (header.colourType == 0 && header.depth <= 8);
  uint64_t pixelBytes = indexed ? (header.transparency ? kDirectThenIndexed : kIndexed) : kDirect;
  // An interlaced picture is assembled whole by the decoder beside the
  // library's own copy: channels x (1 or 2) bytes a pixel.
  if (header.interlaced != 0) pixelBytes += kPngChannels[header.colourType] * (header.depth == 16 ? 2u : 1u);
  if (!SizeOk(header.width, header.height, pixelBytes)) return false;
  plan.width = header.width;
  plan.height = header.height;
  // Filtered rows: one filter byte each, as if not interlaced (the least).
  const uint64_t rawBytes =
      header.height * (1 + CeilDiv(header.width * kPngChannels[header.colourType] * header.depth, 8));
  return idatBytes > 0 && rawBytes <= idatBytes * kDeflateMaxRatio + kDeflateSlack;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void AppendPngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  const size_t start = out.size();
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t crc = Crc32(out.data() + start + 4, 4 + data.size());
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

// The PNG with only the kept chunks, in their order; false when it would
// not change. A gray picture of up to 8 bits without transparency becomes
// a palette picture of the same samples, its table the grays they stand
// for: the library lays out a gray picture twice while reading it (once in
// colour, then with a colour table), a palette picture once, and both give
// the same pixels.
bool PngWithoutExtras(const Bytes& b, std::vector<uint8_t>& out) {
  PngHeader header;
  if (!ReadPngHeader(b, header, nullptr)) return false;
  const bool toPalette = PngGrayAsPalette(header);
  bool drops = false;
  WalkPngChunks(b, [&](uint64_t, uint64_t, const uint8_t* type) {
    drops = drops || !PngChunkKept(type);
    return true;
  });
  if (!drops && !toPalette) return false;
  std::vector<uint8_t> kept(b.data, b.data + 8);
  bool paletteWritten = false;
  WalkPngChunks(b, [&](uint64_t at, uint64_t length, const uint8_t* type) {
    if (toPalette && std::memcmp(type, "IHDR", 4) == 0) {
      std::vector<uint8_t> ihdr(b.data + at + 8, b.data + at + 8 + length);
      ihdr[9] = 3;
      AppendPngChunk(kept, "IHDR", ihdr);
      return true;
    }
    if (toPalette && std::memcmp(type, "sBIT", 4) == 0) return true;  // its length is the colour type's
    if (toPalette && !paletteWritten && std::memcmp(type, "IDAT", 4) == 0) {
      const uint32_t levels = 1u << header.depth;
      std::vector<uint8_t> palette;
      for (uint32_t i = 0; i < levels; ++i) {
        palette.insert(palette.end(), 3, static_cast<uint8_t>(i * 255 / (levels - 1)));
      }
      AppendPngChunk(kept, "PLTE", palette);
      paletteWritten = true;
    }
    if (PngChunkKept(type)) kept.insert(kept.end(), b.data + at, b.data + at + length + 12);
    return true;
  });
  out.swap(kept);
  return true;
}

// ---- JPEG: markers and length-prefixed segments; after each start of scan,
// entropy-coded data up to the next marker.

// Progressive pictures take a pass over the coefficients per scan; encoders
// write about ten.
constexpr uint32_t kMaxJpegScans = 64;

bool IsJpegFrame(uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

struct JpegComponent {
  uint32_t h, v;
};

// The picture's size at m / 8 as the decoder computes it.
uint64_t JpegScaled(uint64_t side, uint32_t eighths) { return CeilDiv(side * eighths, 8); }

// Memory of the decoder's whole-picture coefficient store, which a
// progressive picture or one of several scans needs: 64 coefficients of two
// bytes per block of every component, the blocks rounded up to whole units.
uint64_t JpegCoefficientBytes(uint64_t width, uint64_t height, const JpegComponent* components, uint32_t count,
                              uint32_t hMax, uint32_t vMax) {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t columns = CeilDiv(CeilDiv(width * components[i].h, hMax * 8ull), components[i].h) * components[i].h;
    const uint64_t rows = CeilDiv(CeilDiv(height * components[i].v, vMax * 8ull), components[i].v) * components[i].v;
    bytes += columns * rows * 128;
  }
  return bytes;
}

// The reductions the library's JPEG reader can ask of the decoder: its size
// hint asks for 1 / d, which the decoder serves as ceil(8 / d) / 8.
constexpr uint32_t kJpegEighths[] = {8, 4, 3, 2, 1};

bool CheckJpeg(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 2) || b.U8(0) != 0xFF || b.U8(1) != 0xD8) return false;
  uint64_t at = 2, entropyBytes = 0, minEntropyBits = 0, width = 0, height = 0;
  uint32_t scans = 0, componentCount = 0, hMax = 1, vMax = 1;
  JpegComponent components[10] = {};
  bool frame = false, progressive = false;
  for (;;) {
    if (!b.Has(at, 2) || b.U8(at) != 0xFF) return false;
    while (b.Has(at, 2) && b.U8(at + 1) == 0xFF) ++at;  // fill bytes
    if (!b.Has(at, 2)) return false;
    const uint32_t marker = b.U8(at + 1);
    at += 2;
    if (marker == 0xD9) break;
    if (marker == 0x00 || marker == 0xD8) return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (!b.Has(at, 2)) return false;
    const uint64_t length = b.Be16(at);
    if (length < 2 || !b.Has(at, length)) return false;
    if (IsJpegFrame(marker)) {
      if (frame || length < 8) return false;
      height = b.Be16(at + 3);
      width = b.Be16(at + 5);
      componentCount = b.U8(at + 7);
      if (!SidesOk(width, height) || componentCount == 0 || componentCount > 10 ||
          length != 8 + 3 * componentCount) {
        return false;
      }
      for (uint32_t i = 0; i < componentCount; ++i) {
        const uint32_t h = b.U8(at + 9 + 3 * i) >> 4, v = b.U8(at + 9 + 3 * i) & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return false;
        components[i] = {h, v};
        hMax = std::max(h, hMax);
        vMax = std::max(v, vMax);
      }
      // Huffman coding spends at least one bit on every block of a component
      // it codes, and some component must be coded. Arithmetic coding has no
      // such floor.
      if (marker <= 0xC2) {
        for (uint32_t i = 0; i < componentCount; ++i) {
          const uint64_t blocks = CeilDiv(CeilDiv(width * components[i].h, hMax), 8) *
                                  CeilDiv(CeilDiv(height * components[i].v, vMax), 8);
          if (i == 0 || blocks < minEntropyBits) minEntropyBits = blocks;
        }
      }
      progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      frame = true;
    }
    at += length;
    if (marker != 0xDA) continue;
    if (!frame || ++scans > kMaxJpegScans) return false;
    // Entropy-coded data: 0xFF is followed by a stuffed zero, a restart
    // marker, fill, or the marker that ends the scan.
    const uint64_t start = at;
    for (;;) {
      const void* found = at < b.size ? std::memchr(b.data + at, 0xFF, b.size - at) : nullptr;
      if (found == nullptr) return false;
      at = static_cast<uint64_t>(static_cast<const uint8_t*>(found) - b.data);
      if (!b.Has(at, 2)) return false;
      const uint32_t next = b.U8(at + 1);
      if (next == 0xFF) {
        ++at;
      } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        at += 2;
      } else {
        break;
      }
    }
    entropyBytes += at - start;
  }
  if (!frame || scans == 0 || entropyBytes * 8 < minEntropyBits) return false;
  // The least reduction whose picture fits the kept size and whose decode
  // (the library's picture at the reduced size, and the coefficient store
  // at full size when the picture needs one) fits the memory bound.
  const uint64_t coefficients =
      progressive || scans > 1 ? JpegCoefficientBytes(width, height, components, componentCount, hMax, vMax) : 0;
  // One component comes out gray: laid out in colour, then with a colour
  // table; four (CMYK) keep a fourth channel beside the colour.
  const uint64_t pixelBytes = componentCount == 1 ? kDirectThenIndexed : componentCount == 4 ? kIndexed : kDirect;
  for (uint32_t eighths : kJpegEighths) {
    const uint64_t area = JpegScaled(width, eighths) * JpegScaled(height, eighths);
    if (area <= kMaxPictureArea && area * pixelBytes + coefficients < kMaxDecodeBytes) {
      plan.width = width;
      plan.height = height;
      plan.jpegEighths = eighths;
      return true;
    }
  }
  return false;
}

// ---- GIF: header, screen, colour table, then extension and image blocks
// whose data come in sub-blocks of up to 255 bytes.

// The most symbols (GIF pixels, TIFF bytes) an LZW stream of this many bytes
// can give. Every code adds a table entry one symbol longer than an earlier
// one, so the k-th code stands for at most k + 1 symbols until the table
// holds 4096 entries; after that each 12-bit code stands for at most 4096.
// Clear codes only shorten the strings.
uint64_t MaxLzwOutput(uint64_t dataBytes, uint32_t minCodeSize) {
  constexpr uint32_t kTableSize = 4096;
  uint64_t bits = dataBytes * 8, pixels = 0, codes = 0;
  // The table starts two entries later (clear and end codes) and the first
  // code adds none; starting it low widens the codes no earlier than any
  // decoder does, so the count stays an upper bound.
  uint32_t width = minCodeSize + 1, next = 1u << minCodeSize;
  while (next < kTableSize) {
    if (bits < width) return pixels;
    bits -= width;
    pixels += ++codes;
    if (++next == (1u << width) && width < 12) ++width;
  }
  return pixels + bits / 12 * kTableSize;
}

bool SkipSubBlocks(const Bytes& b, uint64_t& at, uint64_t* total) {
  for (;;) {
    if (!b.Has(at, 1)) return false;
    const uint32_t count = b.U8(at++);
    if (count == 0) return true;
    if (!b.Has(at, count)) return false;
    at += count;
    if (total != nullptr) *total += count;
  }
}

uint64_t GifColourTableBytes(uint32_t flags) { return (flags & 0x80) != 0 ? 3ull << ((flags & 7) + 1) : 0; }

// Calls visit(start, end, introducer, label) for every block up to the
// trailer or the end of the bytes (a file may end after its first frame
// without a trailer); false when a block is malformed or a frame declares
// a size beyond the limits or more pixels than its data can give.
template <typename Visit>
bool WalkGif(const Bytes& b, Plan& plan, Visit visit) {
  if (!b.StartsWith("GIF87a", 6) && !b.StartsWith("GIF89a", 6)) return false;
  if (!b.Has(0, 13) || b.Le16(6) > kMaxCodecSide || b.Le16(8) > kMaxCodecSide) return false;
  uint64_t at = 13 + GifColourTableBytes(b.U8(10));
  if (!b.Has(0, at)) return false;
  bool image = false;
  for (;;) {
    if (!b.Has(at, 1)) return image && at == b.size;
    const uint64_t start = at;
    const uint32_t introducer = b.U8(at++);
    if (introducer == 0x3B) return image;
    if (introducer == 0x21) {
      if (!b.Has(at, 1)) return false;
      const uint32_t label = b.U8(at++);
      if (!SkipSubBlocks(b, at, nullptr)) return false;
      visit(start, at, introducer, label);
      continue;
    }
    if (introducer != 0x2C || !b.Has(at, 9)) return false;
    const uint64_t width = b.Le16(at + 4), height = b.Le16(at + 6);
    if (!SizeOk(width, height, kIndexed)) return false;
    at += 9 + GifColourTableBytes(b.U8(at + 8));
    if (!b.Has(at, 1)) return false;
    const uint32_t minCodeSize = b.U8(at++);  // codes start one bit wider, at most 12
    if (minCodeSize < 1 || minCodeSize > 11) return false;
    uint64_t dataBytes = 0;
    if (!SkipSubBlocks(b, at, &dataBytes)) return false;
    if (!image) {
      if (width * height > MaxLzwOutput(dataBytes, minCodeSize)) return false;
      plan.width = width;
      plan.height = height;
    }
    visit(start, at, introducer, 0);
    image = true;
  }
}

bool CheckGif(const Bytes& b, Plan& plan) {
  return WalkGif(b, plan, [](uint64_t, uint64_t, uint32_t, uint32_t) {});
}

// The header and colour table, the last graphic control before the first
// frame (it names the transparent colour) and that frame: comment,
// application and text extensions hold nothing the engine uses, and the
// library keeps every profile an application extension carries.
bool GifWithoutExtras(const Bytes& b, std::vector<uint8_t>& out) {
  Plan plan;
  uint64_t control = 0, controlEnd = 0, frame = 0, frameEnd = 0, blocks = 0;
  const bool walked = WalkGif(b, plan, [&](uint64_t start, uint64_t end, uint32_t introducer, uint32_t label) {
    if (frameEnd != 0) return;
    ++blocks;
    if (introducer == 0x2C) {
      frame = start;
      frameEnd = end;
    } else if (label == 0xF9) {
      control = start;
      controlEnd = end;
    }
  });
  if (!walked || frameEnd == 0) return false;
  const uint64_t header = 13 + GifColourTableBytes(b.U8(10));
  const bool trailer = b.Has(frameEnd, 1) && b.U8(frameEnd) == 0x3B;
  if (blocks <= (control != 0 ? 2u : 1u) && trailer && b.size == frameEnd + 1) return false;
  std::vector<uint8_t> kept(b.data, b.data + header);
  kept.insert(kept.end(), b.data + control, b.data + controlEnd);
  kept.insert(kept.end(), b.data + frame, b.data + frameEnd);
  kept.push_back(0x3B);
  out.swap(kept);
  return true;
}

// ---- BMP: file header, information header, palette, pixel rows.

// Walks run-length coded rows (8 or 4 bits a pixel) as a decoder does,
// without pixels. The decoder refuses a bitmap that ends before its last
// row, but only after clearing the whole picture; escapes that skip rows
// make any compression floor meaningless, so the walk is the check.
bool RleReachesLastRow(const Bytes& b, uint64_t at, uint64_t height, bool fourBits) {
  uint64_t row = 0;
  while (b.Has(at, 2)) {
    const uint32_t count = b.U8(at), code = b.U8(at + 1);
    at += 2;
    if (count != 0) continue;  // a run of one value
    if (code == 0) {           // end of row
      ++row;
    } else if (code == 1) {  // end of bitmap
      break;
    } else if (code == 2) {  // skip right and up
      if (!b.Has(at, 2)) break;
      row += b.U8(at + 1);
      at += 2;
    } else {  // literal pixels, padded to 16 bits
      const uint64_t bytes = fourBits ? (code + 1) / 2 : code;
      at += (bytes + 1) & ~uint64_t{1};
    }
  }
  return row + 1 >= height;
}

bool CheckBmp(const Bytes& b, Plan& plan) {
  if (!b.StartsWith("BM", 2) || !b.Has(0, 18)) return false;
  const uint64_t pixelsAt = b.Le32(10), headerBytes = b.Le32(14);
  if (headerBytes != 12 && (headerBytes < 16 || headerBytes > 124)) return false;
  if (!b.Has(14, headerBytes)) return false;
  int64_t width, height;
  uint32_t bits, compression = 0;
  uint64_t colours = 0;
  if (headerBytes == 12) {
    width = b.Le16(18);
    height = b.Le16(20);
    bits = b.Le16(24);
  } else {
    width = static_cast<int32_t>(b.Le32(18));
    height = static_cast<int32_t>(b.Le32(22));
    bits = b.Le16(28);
    if (headerBytes >= 20) compression = b.Le32(30);
    if (headerBytes >= 36) colours = b.Le32(46);
  }
  if (height < 0) height = -height;  // top-down rows
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
    return false;
  }
  // The decoder reads all the pixel rows into memory first; up to 8 bits a
  // pixel the library keeps a colour table.
  if (width <= 0 || !SizeOk(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                            (bits <= 8 ? kIndexed : kDirect) + CeilDiv(bits, 8))) {
    return false;
  }
  if (bits <= 8 && colours > (1u << bits)) return false;
  if (!b.Has(14 + headerBytes, colours * (headerBytes == 12 ? 3 : 4))) return false;
  if (pixelsAt < 14 + headerBytes || pixelsAt >= b.size) return false;
  plan.width = static_cast<uint64_t>(width);
  plan.height = static_cast<uint64_t>(height);
  switch (compression) {
    case 0:  // plain rows, each padded to 32 bits
    case 3:  // bit fields
    case 6: {
      const uint64_t rowBytes = CeilDiv(static_cast<uint64_t>(width) * bits, 32) * 4;
      return b.Has(pixelsAt, rowBytes * static_cast<uint64_t>(height));
    }
    case 1: return bits == 8 && RleReachesLastRow(b, pixelsAt, static_cast<uint64_t>(height), false);
    case 2: return bits == 4 && RleReachesLastRow(b, pixelsAt, static_cast<uint64_t>(height), true);
    default: return false;
  }
}

// ---- TIFF: header and the first directory, whose entries point at their
// values and at the strips or tiles.

uint64_t TiffTypeBytes(uint32_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

struct TiffReader {
  Bytes b;
  bool little, big;
  uint32_t U16(uint64_t at) const { return little ? b.Le16(at) : b.Be16(at); }
  uint32_t U32(uint64_t at) const { return little ? b.Le32(at) : b.Be32(at); }
  uint64_t U64(uint64_t at) const { return little ? b.Le64(at) : b.Be64(at); }
  uint64_t Offset(uint64_t at) const { return big ? U64(at) : U32(at); }
  // Element i of an array of SHORT, LONG or LONG8 values at `at`.
  uint64_t Element(uint32_t type, uint64_t at, uint64_t i) const {
    if (type == 3) return U16(at + 2 * i);
    if (type == 16) return U64(at + 8 * i);
    return U32(at + 4 * i);
  }
};

struct TiffArray {
  uint32_t type = 0;
  uint64_t count = 0, at = 0;
  bool Present() const { return count > 0 && (type == 3 || type == 4 || type == 16); }
};

// The library's picture (with a colour table for gray and palette
// pictures) and the reader's buffer of strips read whole, four bytes a pixel.
constexpr uint64_t kTiffPixelBytes = kIndexed + 4;

bool CheckTiff(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 8)) return false;
  TiffReader r{b, b.U8(0) == 'I', false};
  if (!b.StartsWith("II", 2) && !b.StartsWith("MM", 2)) return false;
  const uint32_t version = r.U16(2);
  r.big = version == 43;
  if (version != 42 && !r.big) return false;
  if (r.big && (!b.Has(0, 16) || r.U16(4) != 8 || r.U16(6) != 0)) return false;
  const uint64_t countBytes = r.big ? 8 : 2, entryBytes = r.big ? 20 : 12, inlineBytes = r.big ? 8 : 4;
  const uint64_t directory = r.Offset(4 + (r.big ? 4 : 0));
  if (directory < (r.big ? 16u : 8u) || !b.Has(directory, countBytes)) return false;
  const uint64_t entries = r.big ? r.U64(directory) : r.U16(directory);
  if (entries == 0 || entries > b.size / entryBytes || !b.Has(directory + countBytes, entries * entryBytes + inlineBytes)) {
    return false;
  }
  uint64_t width = 0, height = 0, samples = 1, sampleBits = 1, compression = 1;
  TiffArray offsets, counts;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t entry = directory + countBytes + i * entryBytes;
    const uint32_t tag = r.U16(entry), type = r.U16(entry + 2);
    const uint64_t count = r.big ? r.U64(entry + 4) : r.U32(entry + 4);
    const uint64_t valueAt = entry + (r.big ? 12 : 8);
    const uint64_t typeBytes = TiffTypeBytes(type);
    if (typeBytes == 0) continue;  // unknown types are skipped by the reader
    if (count > b.size) return false;  // could never fit
    uint64_t at = valueAt;
    if (count * typeBytes > inlineBytes) {
      at = r.Offset(valueAt);
      if (!b.Has(at, count * typeBytes)) return false;
    }
    const TiffArray array{type, count, at};
    const uint64_t first = array.Present() ? r.Element(type, at, 0) : 0;
    switch (tag) {
      case 256: width = first; break;
      case 257: height = first; break;
      case 258: sampleBits = first; break;
      case 259: compression = first; break;
      case 277: samples = first; break;
      case 273: case 324: offsets = array; break;
      case 279: case 325: counts = array; break;
      default: break;
    }
  }
  if (!SizeOk(width, height, kTiffPixelBytes) || samples < 1 || samples > 32 || sampleBits < 1 ||
      sampleBits > 64) {
    return false;
  }
  if (!offsets.Present()) return false;
  plan.width = width;
  plan.height = height;
  if (!counts.Present()) return true;  // the reader estimates the counts
  const uint64_t n = offsets.count < counts.count ? offsets.count : counts.count;
  uint64_t dataBytes = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t count = r.Element(counts.type, counts.at, i);
    if (!b.Has(r.Element(offsets.type, offsets.at, i), count)) return false;
    dataBytes += count;
  }
  // Strips may overlap; past this the floors below are met anyway.
  dataBytes = dataBytes < (1ull << 40) ? dataBytes : (1ull << 40);
  // The least data the compression needs for the declared picture.
  const uint64_t rawBytes = CeilDiv(width * samples * sampleBits, 8) * height;
  switch (compression) {
    case 1: return dataBytes * 4 >= rawBytes;  // subsampled colour stores down to a third
    case 2: case 3: case 4: return dataBytes * 8 + 1 >= height;  // fax: at least a bit a row
    case 5: return MaxLzwOutput(dataBytes, 8) >= rawBytes;
    case 7: return dataBytes * 8 * 256 >= width * height;  // JPEG: a bit per block of 16 x 16
    case 8: case 32946: return dataBytes * kDeflateMaxRatio + kDeflateSlack >= rawBytes;
    case 32773: return dataBytes * 64 + 128 >= rawBytes;  // PackBits: two bytes make 128
    default: return true;
  }
}

// ---- PSD: header, then colour-mode data, resources and layers, each led
// by its length, then the merged picture.

// Bytes the library's run-length decoder makes of one row of `count` coded
// bytes, as it counts them: it stops at the row's length, when fewer than
// two coded bytes remain at the start of a run, or when a run's bytes run
// out. A row that makes less than its length fails the whole picture, but
// only after the rows before it were decoded, and then the library falls
// back on reading every layer.
uint64_t PsdRowOutput(const Bytes& b, uint64_t at, uint64_t count, uint64_t rowBytes) {
  uint64_t made = 0, left = count;
  while (left > 1 && made < rowBytes) {
    --left;
    const uint32_t header = b.U8(at++);
    if (header == 128) continue;
    if (header > 128) {  // one byte repeated 257 - header times
      if (left == 0) return made;
      --left;
      ++at;
      made = std::min<uint64_t>(made + 257 - header, rowBytes);
      continue;
    }
    const uint64_t literal = std::min<uint64_t>({header + 1ull, left, rowBytes - made});
    made += literal;
    left -= literal;
    at += literal;
    if (literal < header + 1ull) return made;
  }
  return made;
}

// Run-length coded rows: the table of the rows' coded lengths (2 or 4 bytes
// each), then the rows. Every row must decode to its full length from
// bytes present, within the decoder's own cap on a coded row.
bool PsdRunLengthRowsOk(const Bytes& b, uint64_t at, uint64_t rows, uint64_t rowBytes, bool large, uint64_t* end) {
  const uint64_t entryBytes = large ? 4 : 2;
  if (!b.Has(at, rows * entryBytes)) return false;
  uint64_t data = at + rows * entryBytes;
  for (uint64_t row = 0; row < rows; ++row) {
    const uint64_t count = large ? b.Be32(at + row * entryBytes) : b.Be16(at + row * entryBytes);
    if (count > rowBytes + 2048 || !b.Has(data, count)) return false;
    if (PsdRowOutput(b, data, count, rowBytes) != rowBytes) return false;
    data += count;
  }
  if (end != nullptr) *end = data;
  return true;
}

// Whether the image resources say the file holds no real merged picture
// (the version information resource, 0x0421, with a zero flag): the library
// then builds the picture from every layer.
bool PsdMergedPictureMissing(const Bytes& resources) {
  uint64_t at = 0;
  while (resources.Has(at, 12) && resources.TagAt(at, "8BIM")) {
    const uint32_t id = resources.Be16(at + 4);
    const uint64_t nameBytes = (resources.U8(at + 6) + 2) & ~uint64_t{1};  // Pascal string, padded to even
    if (!resources.Has(at + 6 + nameBytes, 4)) return false;
    const uint64_t dataBytes = resources.Be32(at + 6 + nameBytes);
    const uint64_t data = at + 10 + nameBytes;
    if (!resources.Has(data, dataBytes)) return false;
    if (id == 0x0421 && dataBytes > 4 && resources.U8(data + 4) == 0) return true;
    at = data + ((dataBytes + 1) & ~uint64_t{1});
  }
  return false;
}

// The layer and mask section: the layer part's length, the layer count, the
// layer records, then every layer's channels (compression, then pixels).
// When `read` (the library builds the picture from the layers) every layer
// is decoded into a picture of its own: their areas together must fit the
// memory bound and every channel's data must be able to fill its rows.
bool CheckPsdLayers(const Bytes& b, uint32_t depth, bool large, bool read) {
  const uint64_t lengthBytes = large ? 8 : 4;
  if (b.size == 0) return true;
  if (!b.Has(0, lengthBytes)) return false;
  const uint64_t layerBytes = large ? b.Be64(0) : b.Be32(0);
  if (!b.Has(lengthBytes, layerBytes)) return false;
  if (layerBytes == 0) return true;
  const Bytes layer = b.Slice(lengthBytes, layerBytes);
  if (!layer.Has(0, 2)) return false;
  const int32_t signedLayers = static_cast<int16_t>(layer.Be16(0));
  const uint32_t layers = static_cast<uint32_t>(signedLayers < 0 ? -signedLayers : signedLayers);
  struct Channel {
    uint64_t bytes, rows, rowBytes;
  };
  std::vector<Channel> channels;
  uint64_t at = 2, channelBytes = 0, layerArea = 0;
  const uint64_t channelInfo = large ? 10 : 6;
  for (uint32_t i = 0; i < layers; ++i) {
    if (!layer.Has(at, 18)) return false;
    const int64_t top = static_cast<int32_t>(layer.Be32(at)), left = static_cast<int32_t>(layer.Be32(at + 4));
    const int64_t bottom = static_cast<int32_t>(layer.Be32(at + 8)), right = static_cast<int32_t>(layer.Be32(at + 12));
    const uint32_t count = layer.Be16(at + 16);
    if (bottom < top || right < left || count > 56) return false;
    const uint64_t width = static_cast<uint64_t>(right - left), height = static_cast<uint64_t>(bottom - top);
    if ((width > 0 || height > 0) && !SidesOk(width, height)) return false;
    layerArea += width * height;
    at += 18;
    // Channel records, blend signature and key, four single bytes, then the
    // length of the extra data (mask, blending ranges, name).
    if (!layer.Has(at, count * channelInfo + 16)) return false;
    for (uint32_t c = 0; c < count; ++c) {
      const uint64_t bytes = large ? layer.Be64(at + c * channelInfo + 2) : layer.Be32(at + c * channelInfo + 2);
      channelBytes += bytes;
      if (channelBytes > layer.size) return false;
      // Mask channels (ids below -1) cover the mask's own rectangle.
      const bool mask = static_cast<int16_t>(layer.Be16(at + c * channelInfo)) < -1;
      channels.push_back({bytes, mask ? 0 : height, CeilDiv(width * depth, 8)});
    }
    at += count * channelInfo + 12;
    const uint64_t extraBytes = layer.Be32(at);
    if (!layer.Has(at + 4, extraBytes)) return false;
    at += 4 + extraBytes;
  }
  if (!layer.Has(at, channelBytes)) return false;
  if (!read) return true;
  if (!DecodeFits(layerArea, 1, kDirect)) return false;
  for (const Channel& channel : channels) {
    const Bytes data = layer.Slice(at, channel.bytes);
    at += channel.bytes;
    if (channel.rows == 0) continue;
    if (!data.Has(0, 2)) return false;
    const uint32_t compression = data.Be16(0);
    if (compression == 0 && !data.Has(2, channel.rows * channel.rowBytes)) return false;
    if (compression == 1 && !PsdRunLengthRowsOk(data, 2, channel.rows, channel.rowBytes, large, nullptr)) {
      return false;
    }
    if (compression > 3) return false;
  }
  return true;
}

bool CheckPsd(const Bytes& b, Plan& plan) {
  if (!b.StartsWith("8BPS", 4) || !b.Has(0, 26)) return false;
  const uint32_t version = b.Be16(4), channels = b.Be16(12), depth = b.Be16(22), mode = b.Be16(24);
  if ((version != 1 && version != 2) || channels < 1 || channels > 56) return false;
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return false;
  const uint64_t height = b.Be32(14), width = b.Be32(18);
  if (!SidesOk(width, height)) return false;
  uint64_t at = 26;
  if (!b.Has(at, 4) || !b.Has(at + 4, b.Be32(at))) return false;  // colour-mode data
  at += 4 + b.Be32(at);
  if (!b.Has(at, 4) || !b.Has(at + 4, b.Be32(at))) return false;  // image resources
  const bool mergedMissing = PsdMergedPictureMissing(b.Slice(at + 4, b.Be32(at)));
  at += 4 + b.Be32(at);
  const bool large = version == 2;
  const uint64_t lengthBytes = large ? 8 : 4;
  if (!b.Has(at, lengthBytes)) return false;
  const uint64_t layerBytes = large ? b.Be64(at) : b.Be32(at);
  if (!b.Has(at + lengthBytes, layerBytes)) return false;
  // The reader lays out a bitmap, gray, indexed or CMYK picture in colour,
  // then again with a fourth channel or colour table; an RGB picture with
  // a layer section twice in colour.
  const uint64_t pixelBytes = mode != 3 ? kDirectThenIndexed : layerBytes != 0 ? kDirectTwice : kDirect;
  if (!DecodeFits(width, height, pixelBytes)) return false;
  if (!CheckPsdLayers(b.Slice(at + lengthBytes, layerBytes), depth, large, mergedMissing)) return false;
  at += lengthBytes + layerBytes;
  if (!b.Has(at, 2)) return false;
  const uint32_t compression = b.Be16(at);
  at += 2;
  plan.width = width;
  plan.height = height;
  const uint64_t rowBytes = CeilDiv(width * depth, 8);
  if (mergedMissing) return compression <= 3;
  // The merged picture must decode whole: the library reads only raw and
  // run-length pictures, and falls back on every layer when it fails.
  if (compression == 0) return b.Has(at, rowBytes * height * channels);
  return compression == 1 && PsdRunLengthRowsOk(b, at, height * channels, rowBytes, large, nullptr);
}

// ---- TGA: header, identification, colour map, pixels.

bool CheckTga(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 18)) return false;
  const uint32_t idBytes = b.U8(0), mapType = b.U8(1), type = b.U8(2);
  const uint64_t mapEntries = b.Le16(5), mapBits = b.U8(7);
  const uint64_t width = b.Le16(12), height = b.Le16(14), bits = b.U8(16);
  if (mapType > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  if (bits != 1 && bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  if (!SizeOk(width, height, type == 1 || type == 9 ? kIndexed : kDirect)) return false;
  uint64_t at = 18 + idBytes;
  if (mapType == 1) {
    if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return false;
    at += mapEntries * CeilDiv(mapBits, 8);
  }
  if (!b.Has(at, 0)) return false;
  plan.width = width;
  plan.height = height;
  const uint64_t rest = b.size - at;
  // A run-length packet (a byte and at least one pixel) holds up to 128 pixels.
  if (type >= 9) return width * height <= rest * 64;
  return CeilDiv(width * height * bits, 8) <= rest;
}

// ---- PCX: 128-byte header, then run-length coded scan lines.

bool CheckPcx(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 128)) return false;
  const uint32_t encoding = b.U8(2), bits = b.U8(3), planes = b.U8(65);
  const uint32_t left = b.Le16(4), top = b.Le16(6), right = b.Le16(8), bottom = b.Le16(10);
  const uint64_t lineBytes = b.Le16(66);
  if (right < left || bottom < top || encoding > 1 || planes < 1 || planes > 4 || lineBytes == 0) return false;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
  const uint64_t width = uint64_t{right} - left + 1, height = uint64_t{bottom} - top + 1;
  const uint64_t lines = height * planes * lineBytes, rest = b.size - 128;
  // The decoder unpacks every scan line into two bytes a packed byte first,
  // and lays the picture out in colour, then with a colour table.
  if (!SidesOk(width, height) || width * height * kDirectThenIndexed + 2 * lines >= kMaxDecodeBytes) return false;
  plan.width = width;
  plan.height = height;
  // A two-byte run holds up to 63 bytes.
  return encoding == 1 ? lines <= rest * 32 : lines <= rest;
}

// ---- ICO and CUR: directory of entries, each a PNG or a headerless bitmap.
// The library reads the first entry only.

bool CheckIco(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 6) || b.Le16(0) != 0 || (b.Le16(2) != 1 && b.Le16(2) != 2)) return false;
  const uint64_t entries = b.Le16(4);
  if (entries == 0 || !b.Has(6, entries * 16)) return false;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t entry = 6 + 16 * i;
    const uint64_t bytes = b.Le32(entry + 8), at = b.Le32(entry + 12);
    if (!b.Has(at, bytes)) return false;
    const Bytes image = b.Slice(at, bytes);
    Plan entryPlan;
    if (image.StartsWith(kPngSignature, 8)) {
      if (!CheckPng(image, entryPlan)) return false;
    } else {
      // Bitmap information header; the height counts the colour and mask rows.
      if (!image.Has(0, 16) || image.Le32(0) < 12) return false;
      const int64_t width = static_cast<int32_t>(image.Le32(4)), height = static_cast<int32_t>(image.Le32(8));
      if (width <= 0 || height <= 0 ||
          !SizeOk(static_cast<uint64_t>(width), static_cast<uint64_t>(height / 2 > 0 ? height / 2 : 1), kIndexed)) {
        return false;
      }
      entryPlan.width = static_cast<uint64_t>(width);
      entryPlan.height = static_cast<uint64_t>(height / 2 > 0 ? height / 2 : 1);
    }
    if (i == 0) plan = entryPlan;
  }
  return true;
}

// The directory with its first entry only, and that entry without its
// extras when it is a PNG.
bool IcoWithoutExtras(const Bytes& b, std::vector<uint8_t>& out) {
  if (!b.Has(0, 22) || !b.Has(b.Le32(18), b.Le32(14))) return false;
  const Bytes image = b.Slice(b.Le32(18), b.Le32(14));
  std::vector<uint8_t> png;
  const bool rewritten = image.StartsWith(kPngSignature, 8) && PngWithoutExtras(image, png);
  if (b.Le16(4) == 1 && !rewritten) return false;
  const uint64_t imageBytes = rewritten ? png.size() : image.size;
  std::vector<uint8_t> kept(b.data, b.data + 22);
  kept[4] = 1;
  kept[5] = 0;
  const uint32_t fields[2] = {static_cast<uint32_t>(imageBytes), 22};
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < 4; ++i) kept[14 + 4 * f + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
  }
  if (rewritten) {
    kept.insert(kept.end(), png.begin(), png.end());
  } else {
    kept.insert(kept.end(), image.data, image.data + image.size);
  }
  out.swap(kept);
  return true;
}

// ---- JPEG 2000: the code stream's main header and tile parts, and the JP2
// boxes around it.

constexpr uint64_t kMaxJ2kTiles = 4096;
constexpr uint32_t kMaxJ2kComponents = 16;
// The decoder keeps each component as 32-bit samples until the library has
// taken them into its own picture.
constexpr uint64_t kJ2kComponentPixelBytes = 4;

bool CheckJ2k(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 6) || b.Be16(0) != 0xFF4F || b.Be16(2) != 0xFF51) return false;
  const uint64_t sizLength = b.Be16(4);
  if (!b.Has(4, sizLength) || sizLength < 38) return false;
  const uint64_t xEnd = b.Be32(8), yEnd = b.Be32(12), x0 = b.Be32(16), y0 = b.Be32(20);
  const uint64_t tileW = b.Be32(24), tileH = b.Be32(28), tileX0 = b.Be32(32), tileY0 = b.Be32(36);
  const uint32_t components = b.Be16(40);
  if (components < 1 || components > kMaxJ2kComponents || sizLength != 38 + 3 * uint64_t{components}) return false;
  if (xEnd <= x0 || yEnd <= y0 || !SidesOk(xEnd - x0, yEnd - y0)) return false;
  if (tileW == 0 || tileH == 0 || tileX0 > x0 || tileY0 > y0 || tileX0 + tileW <= x0 || tileY0 + tileH <= y0) {
    return false;
  }
  const uint64_t tiles = CeilDiv(xEnd - tileX0, tileW) * CeilDiv(yEnd - tileY0, tileH);
  if (tiles > kMaxJ2kTiles) return false;
  for (uint32_t c = 0; c < components; ++c) {
    if (b.U8(42 + 3 * c + 1) == 0 || b.U8(42 + 3 * c + 2) == 0) return false;  // subsampling
  }
  // Main header segments up to the first tile part; the coding styles give
  // the resolution levels, the most the decoder can drop.
  uint64_t at = 4 + sizLength;
  uint32_t levels = 32;
  for (;;) {
    if (!b.Has(at, 4)) return false;
    const uint32_t marker = b.Be16(at);
    if ((marker >> 8) != 0xFF) return false;
    if (marker == 0xFF90) break;
    const uint64_t length = b.Be16(at + 2);
    if (length < 2 || !b.Has(at + 2, length)) return false;
    if (marker == 0xFF52 && length >= 12) levels = std::min(levels, b.U8(at + 9));
    const uint64_t componentBytes = components < 257 ? 1 : 2;
    if (marker == 0xFF53 && length >= 5 + componentBytes) levels = std::min(levels, b.U8(at + 5 + componentBytes));
    at += 2 + length;
  }
  // The least halving whose picture fits the kept size and whose decode
  // fits the memory bound.
  const uint64_t width = xEnd - x0, height = yEnd - y0;
  const uint64_t pixelBytes = kDirect + components * kJ2kComponentPixelBytes;
  uint32_t reduce = 0;
  for (;; ++reduce) {
    if (reduce > levels || reduce > 4) return false;
    const uint64_t w = CeilDiv(width, 1ull << reduce), h = CeilDiv(height, 1ull << reduce);
    if (w * h <= kMaxPictureArea && DecodeFits(w, h, pixelBytes)) break;
  }
  plan.width = width;
  plan.height = height;
  plan.j2kReduce = reduce;
  // Tile parts, each declaring its whole length; 0 runs to the end.
  for (;;) {
    if (!b.Has(at, 2)) return false;
    const uint32_t marker = b.Be16(at);
    if (marker == 0xFFD9) return true;
    if (marker != 0xFF90 || !b.Has(at, 12) || b.Be16(at + 2) != 10 || b.Be16(at + 4) >= tiles) return false;
    const uint64_t partBytes = b.Be32(at + 6);
    if (partBytes == 0) return true;
    if (partBytes < 14 || !b.Has(at, partBytes)) return false;
    at += partBytes;
  }
}

bool CheckJp2(const Bytes& b, Plan& plan) {
  uint64_t at = 0;
  while (b.Has(at, 8)) {
    uint64_t length = b.Be32(at), header = 8;
    const uint32_t type = b.Be32(at + 4);
    if (length == 1) {
      if (!b.Has(at, 16)) return false;
      length = b.Be64(at + 8);
      header = 16;
    } else if (length == 0) {
      length = b.size - at;
    }
    if (length < header || !b.Has(at, length)) return false;
    const Bytes content = b.Slice(at + header, length - header);
    if (type == 0x6A703263) return CheckJ2k(content, plan);  // "jp2c": the code stream
    if (type == 0x6A703268) {                                // "jp2h": its image header box first
      if (!content.Has(0, 22) || content.Be32(4) != 0x69686472 ||
          !SidesOk(content.Be32(12), content.Be32(8)) || content.Be16(16) == 0) {
        return false;
      }
    }
    at += length;
  }
  return false;
}

// ---- WebP: a RIFF container of chunks (each a tag, a little-endian length
// and the data, padded to even): a lossy ("VP8 ") or lossless ("VP8L")
// bitstream alone, or an extended header ("VP8X") followed by optional
// alpha, profiles, animation frames ("ANMF", each holding a bitstream) and
// metadata.

// Bytes a pixel of the decoder's output (four a pixel), which the library
// copies into its own picture; separate alpha adds its plane while the
// bitstream is decoded. (A lossless bitstream's own 32-bit pixels are gone
// by the time the library's picture exists.)
constexpr uint64_t kWebpOutputPixelBytes = 4;
constexpr uint64_t kWebpAlphaPixelBytes = 1;

// The size a bitstream chunk's data declares; false for a malformed one.
bool WebpBitstreamSize(const Bytes& b, uint64_t at, uint64_t length, bool lossless, uint64_t* width,
                       uint64_t* height) {
  if (lossless) {
    // Signature, then 14 bits width - 1, 14 bits height - 1, alpha, version.
    if (length < 5 || b.U8(at) != 0x2F) return false;
    const uint32_t bits = b.Le32(at + 1);
    if ((bits >> 29) != 0) return false;
    *width = (bits & 0x3FFF) + 1;
    *height = ((bits >> 14) & 0x3FFF) + 1;
    return true;
  }
  // Frame tag (a key frame, its first partition's length), start code, then
  // 14 bits of width and of height (the top two bits are scales).
  if (length < 10) return false;
  const uint32_t tag = b.Le24(at);
  if ((tag & 1) != 0 || (tag >> 5) > length - 10) return false;
  if (b.U8(at + 3) != 0x9D || b.U8(at + 4) != 0x01 || b.U8(at + 5) != 0x2A) return false;
  *width = b.Le16(at + 6) & 0x3FFF;
  *height = b.Le16(at + 8) & 0x3FFF;
  return true;
}

// Calls visit(at, tag, length) for each chunk of the range, the data at
// `at`; false when a chunk runs past it.
template <typename Visit>
bool WalkRiffChunks(const Bytes& b, uint64_t at, uint64_t end, Visit visit) {
  while (at < end) {
    if (end - at < 8) return false;
    const uint64_t length = b.Le32(at + 4);
    if (length > end - at - 8) return false;
    if (!visit(at + 8, b.data + at, length)) return false;
    at += 8 + length + (length & 1);
  }
  return true;
}

// The bitstream of a still picture or an animation frame (optional alpha
// first): its size and the decoder's bytes a pixel.
struct WebpImage {
  uint64_t width = 0, height = 0, pixelBytes = 0;
  bool found = false;
};

bool WebpImageChunk(const Bytes& b, uint64_t at, const uint8_t* tag, uint64_t length, WebpImage& image) {
  if (std::memcmp(tag, "ALPH", 4) == 0) {
    image.pixelBytes += kWebpAlphaPixelBytes;
    return true;
  }
  const bool lossy = std::memcmp(tag, "VP8 ", 4) == 0, lossless = std::memcmp(tag, "VP8L", 4) == 0;
  if (!lossy && !lossless) return true;
  if (image.found || !WebpBitstreamSize(b, at, length, lossless, &image.width, &image.height)) return false;
  image.pixelBytes += kWebpOutputPixelBytes;
  image.found = true;
  return true;
}

// Frames of an animation the library reads: it keeps every frame as a
// picture of the canvas's size.
constexpr uint64_t kMaxWebpFrames = 1024;

bool CheckWebp(const Bytes& b, Plan& plan) {
  if (!b.StartsWith("RIFF", 4) || !b.Has(0, 20) || !b.TagAt(8, "WEBP")) return false;
  // The library reads the RIFF's declared length and nothing after it.
  const uint64_t end = uint64_t{b.Le32(4)} + 8;
  if (end < 20 || !b.Has(0, end)) return false;
  WebpImage still;
  uint64_t canvasW = 0, canvasH = 0, frames = 0, framePixelBytes = 0;
  bool extended = false, animated = false, first = true;
  const bool walked = WalkRiffChunks(b, 12, end, [&](uint64_t at, const uint8_t* tag, uint64_t length) {
    if (first && std::memcmp(tag, "VP8X", 4) == 0) {
      if (length < 10) return false;
      extended = true;
      animated = (b.U8(at) & 0x02) != 0;
      canvasW = uint64_t{b.Le24(at + 4)} + 1;
      canvasH = uint64_t{b.Le24(at + 7)} + 1;
    } else if (std::memcmp(tag, "ANMF", 4) == 0) {
      // Position and size of the frame on the canvas, duration, flags, then
      // the frame's chunks.
      if (!animated || length < 16 || ++frames > kMaxWebpFrames) return false;
      const uint64_t x = uint64_t{b.Le24(at)} * 2, y = uint64_t{b.Le24(at + 3)} * 2;
      const uint64_t w = uint64_t{b.Le24(at + 6)} + 1, h = uint64_t{b.Le24(at + 9)} + 1;
      if (x + w > canvasW || y + h > canvasH) return false;
      WebpImage frame;
      const bool frameOk = WalkRiffChunks(b, at + 16, at + length, [&](uint64_t a, const uint8_t* t, uint64_t l) {
        return WebpImageChunk(b, a, t, l, frame);
      });
      if (!frameOk || !frame.found || frame.width != w || frame.height != h) return false;
      framePixelBytes = std::max(framePixelBytes, frame.pixelBytes);
    } else if (!animated && !WebpImageChunk(b, at, tag, length, still)) {
      return false;
    }
    first = false;
    return true;
  });
  if (!walked) return false;
  if (!extended) {
    canvasW = still.width;
    canvasH = still.height;
  }
  if (!SidesOk(canvasW, canvasH)) return false;
  plan.width = canvasW;
  plan.height = canvasH;
  if (animated) {
    return frames > 0 && DecodeFits(canvasW, canvasH, frames * kDirect + framePixelBytes);
  }
  return still.found && still.width == canvasW && still.height == canvasH &&
         DecodeFits(canvasW, canvasH, kDirect + still.pixelBytes);
}

// ---- PNM: "P1" to "P6", then the width, the height and (but for the
// bitmaps P1 and P4) the largest sample value as decimal numbers between
// white space and comments (from "#" to the end of the line); after the
// last number one white space character, then the samples: binary for P4
// to P6, decimal numbers for P1 to P3.

bool PnmSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The end of the comment starting at `at` (the line break, or the end).
uint64_t PnmCommentEnd(const Bytes& b, uint64_t at) {
  while (at < b.size && b.U8(at) != '\n' && b.U8(at) != '\r') ++at;
  return at;
}

struct PnmHeader {
  uint32_t kind = 0;  // 1 to 6
  uint64_t width = 0, height = 0, maxValue = 1;
  uint64_t dataAt = 0;  // first byte of the samples
};

bool ReadPnmHeader(const Bytes& b, PnmHeader& header) {
  if (!b.Has(0, 3) || b.U8(0) != 'P' || b.U8(1) < '1' || b.U8(1) > '6') return false;
  header.kind = b.U8(1) - '0';
  const int numbers = header.kind == 1 || header.kind == 4 ? 2 : 3;
  uint64_t values[3] = {0, 0, 1};
  uint64_t at = 2;
  for (int n = 0; n < numbers; ++n) {
    // White space and comments before each number; at least one.
    const uint64_t before = at;
    while (at < b.size && (PnmSpace(b.U8(at)) || b.U8(at) == '#')) {
      at = b.U8(at) == '#' ? PnmCommentEnd(b, at) : at + 1;
    }
    if (at == before || at >= b.size) return false;
    uint64_t value = 0;
    const uint64_t digits = at;
    while (at < b.size && b.U8(at) >= '0' && b.U8(at) <= '9') {
      value = value * 10 + (b.U8(at++) - '0');
      if (value > 0xFFFFFFFF) return false;
    }
    if (at == digits) return false;
    values[n] = value;
  }
  // One white space character (or a comment up to its line break) ends the
  // header.
  if (at < b.size && b.U8(at) == '#') at = PnmCommentEnd(b, at);
  if (at >= b.size || !PnmSpace(b.U8(at))) return false;
  header.width = values[0];
  header.height = values[1];
  header.maxValue = values[2];
  header.dataAt = at + 1;
  return header.maxValue >= 1 && header.maxValue <= 65535;
}

bool CheckPnm(const Bytes& b, Plan& plan) {
  PnmHeader header;
  if (!ReadPnmHeader(b, header)) return false;
  // Bitmaps and gray pictures are laid out in colour, then again in gray.
  const bool gray = header.kind != 3 && header.kind != 6;
  if (!SizeOk(header.width, header.height, gray ? kDirectTwice : kDirect)) return false;
  plan.width = header.width;
  plan.height = header.height;
  const uint64_t pixels = header.width * header.height, rest = b.size - header.dataAt;
  const uint64_t sampleBytes = header.maxValue > 255 ? 2 : 1;
  switch (header.kind) {
    case 1: return rest >= pixels;  // a digit each
    case 2: return rest + 1 >= 2 * pixels;  // a digit and a separator each
    case 3: return rest + 1 >= 6 * pixels;
    case 4: return rest >= CeilDiv(header.width, 8) * header.height;
    case 5: return rest >= pixels * sampleBytes;
    default: return rest >= 3 * pixels * sampleBytes;
  }
}

// The picture without comments: the library collects them into one text,
// measuring it afresh for every comment, so a few hundred kilobytes of them
// cost seconds. Each comment goes up to its line break, which stays and
// separates as before; in binary pictures only the header can hold them.
bool PnmWithoutComments(const Bytes& b, std::vector<uint8_t>& out) {
  PnmHeader header;
  if (!ReadPnmHeader(b, header)) return false;
  const uint64_t textEnd = header.kind <= 3 ? b.size : header.dataAt;
  if (std::memchr(b.data, '#', textEnd) == nullptr) return false;
  std::vector<uint8_t> kept;
  kept.reserve(b.size);
  for (uint64_t at = 0; at < textEnd;) {
    if (b.U8(at) == '#') {
      at = PnmCommentEnd(b, at);
    } else {
      kept.push_back(b.data[at++]);
    }
  }
  kept.insert(kept.end(), b.data + textEnd, b.data + b.size);
  out.swap(kept);
  return true;
}

struct Checker {
  const char* name;
  bool (*check)(const Bytes&, Plan&);
  bool (*withoutExtras)(const Bytes&, std::vector<uint8_t>&);
};

constexpr Checker kCheckers[] = {
    {"PNG", CheckPng, PngWithoutExtras},     {"JPEG", CheckJpeg, nullptr},      {"GIF", CheckGif, GifWithoutExtras},
    {"BMP", CheckBmp, nullptr},         {"TIFF", CheckTiff, nullptr},      {"PSD", CheckPsd, nullptr},
    {"TGA", CheckTga, nullptr},         {"PCX", CheckPcx, nullptr},        {"ICO", CheckIco, IcoWithoutExtras},
    {"ICON", CheckIco, IcoWithoutExtras}, {"JP2", CheckJp2, nullptr},      {"J2K", CheckJ2k, nullptr},
    {"WEBP", CheckWebp, nullptr},       {"PNM", CheckPnm, PnmWithoutComments},
};

const Checker* CheckerOf(const char* format) {
  if (format == nullptr) return nullptr;
  for (const Checker& checker : kCheckers) {
    if (std::strcmp(format, checker.name) == 0) return &checker;
  }
  return nullptr;
}

}  // namespace

bool PictureStructureOk(const uint8_t* data, uint32_t size, const char* format, PicturePlan* plan) {
  const Checker* checker = CheckerOf(format);
  if (data == nullptr || checker == nullptr) return false;
  PicturePlan found;
  if (!checker->check(Bytes{data, size}, found)) return false;
  if (plan != nullptr) *plan = found;
  return true;
}

bool PictureWithoutExtras(const uint8_t* data, uint32_t size, const char* format, std::vector<uint8_t>& out) {
  const Checker* checker = CheckerOf(format);
  if (data == nullptr || checker == nullptr || checker->withoutExtras == nullptr) return false;
  return checker->withoutExtras(Bytes{data, size}, out);
}
