#include "imaging/picture_check.h"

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
  uint32_t Le32(uint64_t at) const { return Le16(at) | (Le16(at + 2) << 16); }
  uint64_t Le64(uint64_t at) const { return Le32(at) | (uint64_t{Le32(at + 4)} << 32); }
  bool StartsWith(const char* magic, uint32_t length) const {
    return Has(0, length) && std::memcmp(data, magic, length) == 0;
  }
};

bool SizeOk(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height <= kMaxPictureArea;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// ---- PNG: signature, then chunks of length, type, data, CRC.

// Deflate never yields more than 1032 bytes per compressed byte (a 258-byte
// match in two one-bit codes); the slack covers the zlib wrapper.
constexpr uint64_t kDeflateMaxRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;

bool CheckPng(const Bytes& b) {
  if (!b.StartsWith("\x89PNG\r\n\x1a\n", 8)) return false;
  uint64_t at = 8, rawBytes = 0, idatBytes = 0;
  bool first = true;
  for (;;) {
    if (!b.Has(at, 12)) return false;
    const uint64_t length = b.Be32(at);
    if (length > 0x7FFFFFFF || !b.Has(at, length + 12)) return false;
    const uint8_t* type = b.data + at + 4;
    for (int i = 0; i < 4; ++i) {
      const uint8_t c = static_cast<uint8_t>(type[i] | 0x20);
      if (c < 'a' || c > 'z') return false;
    }
    const bool isHeader = std::memcmp(type, "IHDR", 4) == 0;
    if (first != isHeader) return false;
    if (isHeader) {
      if (length != 13) return false;
      const uint64_t width = b.Be32(at + 8), height = b.Be32(at + 12);
      const uint32_t depth = b.U8(at + 16), colourType = b.U8(at + 17);
      static constexpr uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      if (!SizeOk(width, height) || colourType > 6 || kChannels[colourType] == 0) return false;
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
      // Filtered rows: one filter byte each, as if not interlaced (the least).
      rawBytes = height * (1 + CeilDiv(width * kChannels[colourType] * depth, 8));
      first = false;
    }
    if (std::memcmp(type, "IDAT", 4) == 0) idatBytes += length;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += length + 12;
  }
  return idatBytes > 0 && rawBytes <= idatBytes * kDeflateMaxRatio + kDeflateSlack;
}

// ---- JPEG: markers and length-prefixed segments; after each start of scan,
// entropy-coded data up to the next marker.

// Progressive pictures take a pass over the coefficients per scan; encoders
// write about ten.
constexpr uint32_t kMaxJpegScans = 64;

bool IsJpegFrame(uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool CheckJpeg(const Bytes& b) {
  if (!b.Has(0, 2) || b.U8(0) != 0xFF || b.U8(1) != 0xD8) return false;
  uint64_t at = 2, entropyBytes = 0, minEntropyBits = 0;
  uint32_t scans = 0;
  bool frame = false;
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
      const uint64_t height = b.Be16(at + 3), width = b.Be16(at + 5);
      const uint32_t components = b.U8(at + 7);
      if (!SizeOk(width, height) || components == 0 || components > 10 || length != 8 + 3 * components) {
        return false;
      }
      uint32_t hMax = 1, vMax = 1;
      for (uint32_t i = 0; i < components; ++i) {
        const uint32_t h = b.U8(at + 9 + 3 * i) >> 4, v = b.U8(at + 9 + 3 * i) & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return false;
        hMax = h > hMax ? h : hMax;
        vMax = v > vMax ? v : vMax;
      }
      // Huffman coding spends at least one bit on every block of a component
      // it codes, and some component must be coded. Arithmetic coding has no
      // such floor.
      if (marker <= 0xC2) {
        for (uint32_t i = 0; i < components; ++i) {
          const uint32_t h = b.U8(at + 9 + 3 * i) >> 4, v = b.U8(at + 9 + 3 * i) & 15;
          const uint64_t blocks = CeilDiv(CeilDiv(width * h, hMax), 8) * CeilDiv(CeilDiv(height * v, vMax), 8);
          if (i == 0 || blocks < minEntropyBits) minEntropyBits = blocks;
        }
      }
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
  return frame && scans > 0 && entropyBytes * 8 >= minEntropyBits;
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

bool CheckGif(const Bytes& b) {
  if (!b.StartsWith("GIF87a", 6) && !b.StartsWith("GIF89a", 6)) return false;
  if (!b.Has(0, 13) || b.Le16(6) > kMaxPictureSide || b.Le16(8) > kMaxPictureSide) return false;
  uint64_t at = 13 + GifColourTableBytes(b.U8(10));
  bool image = false;
  for (;;) {
    // Only the first frame is read; a file may end after it without a trailer.
    if (!b.Has(at, 1)) return image && at == b.size;
    const uint32_t introducer = b.U8(at++);
    if (introducer == 0x3B) return image;
    if (introducer == 0x21) {
      if (!b.Has(at, 1)) return false;
      ++at;  // label
      if (!SkipSubBlocks(b, at, nullptr)) return false;
      continue;
    }
    if (introducer != 0x2C || !b.Has(at, 9)) return false;
    const uint64_t width = b.Le16(at + 4), height = b.Le16(at + 6);
    if (!SizeOk(width, height)) return false;
    at += 9 + GifColourTableBytes(b.U8(at + 8));
    if (!b.Has(at, 1)) return false;
    const uint32_t minCodeSize = b.U8(at++);  // codes start one bit wider, at most 12
    if (minCodeSize < 1 || minCodeSize > 11) return false;
    uint64_t dataBytes = 0;
    if (!SkipSubBlocks(b, at, &dataBytes)) return false;
    if (!image && width * height > MaxLzwOutput(dataBytes, minCodeSize)) return false;
    image = true;
  }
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

bool CheckBmp(const Bytes& b) {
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
  if (width <= 0 || !SizeOk(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) return false;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
    return false;
  }
  if (bits <= 8 && colours > (1u << bits)) return false;
  if (!b.Has(14 + headerBytes, colours * (headerBytes == 12 ? 3 : 4))) return false;
  if (pixelsAt < 14 + headerBytes || pixelsAt >= b.size) return false;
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

bool CheckTiff(const Bytes& b) {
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
  if (!SizeOk(width, height) || samples < 1 || samples > 32 || sampleBits < 1 || sampleBits > 64) return false;
  if (!offsets.Present()) return false;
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

bool CheckPsdLayers(const Bytes& b, bool large) {
  // The layer and mask section: the layer part's length, the layer count,
  // the layer records, then the channel pixels of every layer.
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
  uint64_t at = 2, channelBytes = 0;
  const uint64_t channelInfo = large ? 10 : 6;
  for (uint32_t i = 0; i < layers; ++i) {
    if (!layer.Has(at, 18)) return false;
    const int64_t top = static_cast<int32_t>(layer.Be32(at)), left = static_cast<int32_t>(layer.Be32(at + 4));
    const int64_t bottom = static_cast<int32_t>(layer.Be32(at + 8)), right = static_cast<int32_t>(layer.Be32(at + 12));
    const uint32_t channels = layer.Be16(at + 16);
    if (bottom < top || right < left || channels > 56) return false;
    if ((bottom > top || right > left) &&
        !SizeOk(static_cast<uint64_t>(right - left), static_cast<uint64_t>(bottom - top))) {
      return false;
    }
    at += 18;
    // Channel records, blend signature and key, four single bytes, then the
    // length of the extra data (mask, blending ranges, name).
    if (!layer.Has(at, channels * channelInfo + 16)) return false;
    for (uint32_t c = 0; c < channels; ++c) {
      channelBytes += large ? layer.Be64(at + c * channelInfo + 2) : layer.Be32(at + c * channelInfo + 2);
      if (channelBytes > layer.size) return false;
    }
    at += channels * channelInfo + 12;
    const uint64_t extraBytes = layer.Be32(at);
    if (!layer.Has(at + 4, extraBytes)) return false;
    at += 4 + extraBytes;
  }
  return layer.Has(at, channelBytes);
}

bool CheckPsd(const Bytes& b) {
  if (!b.StartsWith("8BPS", 4) || !b.Has(0, 26)) return false;
  const uint32_t version = b.Be16(4), channels = b.Be16(12), depth = b.Be16(22);
  if ((version != 1 && version != 2) || channels < 1 || channels > 56) return false;
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return false;
  const uint64_t height = b.Be32(14), width = b.Be32(18);
  if (!SizeOk(width, height)) return false;
  uint64_t at = 26;
  for (int section = 0; section < 2; ++section) {  // colour-mode data, resources
    if (!b.Has(at, 4) || !b.Has(at + 4, b.Be32(at))) return false;
    at += 4 + b.Be32(at);
  }
  const bool large = version == 2;
  const uint64_t lengthBytes = large ? 8 : 4;
  if (!b.Has(at, lengthBytes)) return false;
  const uint64_t layerBytes = large ? b.Be64(at) : b.Be32(at);
  if (!b.Has(at + lengthBytes, layerBytes)) return false;
  if (!CheckPsdLayers(b.Slice(at + lengthBytes, layerBytes), large)) return false;
  at += lengthBytes + layerBytes;
  if (!b.Has(at, 2)) return false;
  const uint32_t compression = b.Be16(at);
  at += 2;
  if (compression == 0) return b.Has(at, CeilDiv(width * depth, 8) * height * channels);
  if (compression == 1) return b.Has(at, height * channels * (large ? 4 : 2));  // row byte counts
  return compression <= 3;
}

// ---- TGA: header, identification, colour map, pixels.

bool CheckTga(const Bytes& b) {
  if (!b.Has(0, 18)) return false;
  const uint32_t idBytes = b.U8(0), mapType = b.U8(1), type = b.U8(2);
  const uint64_t mapEntries = b.Le16(5), mapBits = b.U8(7);
  const uint64_t width = b.Le16(12), height = b.Le16(14), bits = b.U8(16);
  if (mapType > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  if (bits != 1 && bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  if (!SizeOk(width, height)) return false;
  uint64_t at = 18 + idBytes;
  if (mapType == 1) {
    if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return false;
    at += mapEntries * CeilDiv(mapBits, 8);
  }
  if (!b.Has(at, 0)) return false;
  const uint64_t rest = b.size - at;
  // A run-length packet (a byte and at least one pixel) holds up to 128 pixels.
  if (type >= 9) return width * height <= rest * 64;
  return CeilDiv(width * height * bits, 8) <= rest;
}

// ---- PCX: 128-byte header, then run-length coded scan lines.

bool CheckPcx(const Bytes& b) {
  if (!b.Has(0, 128)) return false;
  const uint32_t encoding = b.U8(2), bits = b.U8(3), planes = b.U8(65);
  const uint32_t left = b.Le16(4), top = b.Le16(6), right = b.Le16(8), bottom = b.Le16(10);
  const uint64_t lineBytes = b.Le16(66);
  if (right < left || bottom < top || encoding > 1 || planes < 1 || planes > 4 || lineBytes == 0) return false;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
  const uint64_t width = uint64_t{right} - left + 1, height = uint64_t{bottom} - top + 1;
  if (!SizeOk(width, height)) return false;
  const uint64_t lines = height * planes * lineBytes, rest = b.size - 128;
  // A two-byte run holds up to 63 bytes.
  return encoding == 1 ? lines <= rest * 32 : lines <= rest;
}

// ---- ICO and CUR: directory of entries, each a PNG or a headerless bitmap.

bool CheckIco(const Bytes& b) {
  if (!b.Has(0, 6) || b.Le16(0) != 0 || (b.Le16(2) != 1 && b.Le16(2) != 2)) return false;
  const uint64_t entries = b.Le16(4);
  if (entries == 0 || !b.Has(6, entries * 16)) return false;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t entry = 6 + 16 * i;
    const uint64_t bytes = b.Le32(entry + 8), at = b.Le32(entry + 12);
    if (!b.Has(at, bytes)) return false;
    const Bytes image = b.Slice(at, bytes);
    if (image.StartsWith("\x89PNG\r\n\x1a\n", 8)) {
      if (!CheckPng(image)) return false;
      continue;
    }
    // Bitmap information header; the height counts the colour and mask rows.
    if (!image.Has(0, 16) || image.Le32(0) < 12) return false;
    const int64_t width = static_cast<int32_t>(image.Le32(4)), height = static_cast<int32_t>(image.Le32(8));
    if (width <= 0 || height <= 0 || !SizeOk(static_cast<uint64_t>(width), static_cast<uint64_t>(height / 2 > 0 ? height / 2 : 1))) {
      return false;
    }
  }
  return true;
}

// ---- JPEG 2000: the code stream's main header and tile parts, and the JP2
// boxes around it.

constexpr uint64_t kMaxJ2kTiles = 4096;
constexpr uint32_t kMaxJ2kComponents = 16;

bool CheckJ2k(const Bytes& b) {
  if (!b.Has(0, 6) || b.Be16(0) != 0xFF4F || b.Be16(2) != 0xFF51) return false;
  const uint64_t sizLength = b.Be16(4);
  if (!b.Has(4, sizLength) || sizLength < 38) return false;
  const uint64_t xEnd = b.Be32(8), yEnd = b.Be32(12), x0 = b.Be32(16), y0 = b.Be32(20);
  const uint64_t tileW = b.Be32(24), tileH = b.Be32(28), tileX0 = b.Be32(32), tileY0 = b.Be32(36);
  const uint32_t components = b.Be16(40);
  if (components < 1 || components > kMaxJ2kComponents || sizLength != 38 + 3 * uint64_t{components}) return false;
  if (xEnd <= x0 || yEnd <= y0 || !SizeOk(xEnd - x0, yEnd - y0)) return false;
  if (tileW == 0 || tileH == 0 || tileX0 > x0 || tileY0 > y0 || tileX0 + tileW <= x0 || tileY0 + tileH <= y0) {
    return false;
  }
  const uint64_t tiles = CeilDiv(xEnd - tileX0, tileW) * CeilDiv(yEnd - tileY0, tileH);
  if (tiles > kMaxJ2kTiles) return false;
  for (uint32_t c = 0; c < components; ++c) {
    if (b.U8(42 + 3 * c + 1) == 0 || b.U8(42 + 3 * c + 2) == 0) return false;  // subsampling
  }
  // Main header segments up to the first tile part.
  uint64_t at = 4 + sizLength;
  for (;;) {
    if (!b.Has(at, 4)) return false;
    const uint32_t marker = b.Be16(at);
    if ((marker >> 8) != 0xFF) return false;
    if (marker == 0xFF90) break;
    const uint64_t length = b.Be16(at + 2);
    if (length < 2 || !b.Has(at + 2, length)) return false;
    at += 2 + length;
  }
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

bool CheckJp2(const Bytes& b) {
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
    if (type == 0x6A703263) return CheckJ2k(content);  // "jp2c": the code stream
    if (type == 0x6A703268) {                          // "jp2h": its image header box first
      if (!content.Has(0, 22) || content.Be32(4) != 0x69686472 ||
          !SizeOk(content.Be32(12), content.Be32(8)) || content.Be16(16) == 0) {
        return false;
      }
    }
    at += length;
  }
  return false;
}

}  // namespace

bool PictureStructureOk(const uint8_t* data, uint32_t size, const char* format) {
  if (data == nullptr || format == nullptr) return false;
  const Bytes bytes{data, size};
  struct Checker {
    const char* name;
    bool (*check)(const Bytes&);
  };
  static constexpr Checker kCheckers[] = {
      {"PNG", CheckPng}, {"JPEG", CheckJpeg}, {"GIF", CheckGif},   {"BMP", CheckBmp},  {"TIFF", CheckTiff},
      {"PSD", CheckPsd}, {"TGA", CheckTga},   {"PCX", CheckPcx},   {"ICO", CheckIco},  {"ICON", CheckIco},
      {"JP2", CheckJp2}, {"J2K", CheckJ2k},
  };
  for (const Checker& checker : kCheckers) {
    if (std::strcmp(format, checker.name) == 0) return checker.check(bytes);
  }
  return false;
}
