// PNG: signature, then chunks of length, type, data, CRC.
#include "imaging/picture_check/format_checks.h"

namespace picture_check {

namespace {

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

}  // namespace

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

namespace {

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void AppendPngChunk(PictureBytes& out, const char* type, const std::vector<uint8_t>& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  const size_t start = out.size();
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t crc = Crc32(out.data() + start + 4, 4 + data.size());
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

}  // namespace

// The PNG with only the kept chunks, in their order; false when it would
// not change. A gray picture of up to 8 bits without transparency becomes
// a palette picture of the same samples, its table the grays they stand
// for: the library lays out a gray picture twice while reading it (once in
// colour, then with a colour table), a palette picture once, and both give
// the same pixels.
bool PngWithoutExtras(const Bytes& b, PictureBytes& out) {
  PngHeader header;
  if (!ReadPngHeader(b, header, nullptr)) return false;
  const bool toPalette = PngGrayAsPalette(header);
  bool drops = false;
  WalkPngChunks(b, [&](uint64_t, uint64_t, const uint8_t* type) {
    drops = drops || !PngChunkKept(type);
    return true;
  });
  if (!drops && !toPalette) return false;
  PictureBytes kept;
  kept.reserve(b.size);
  kept.insert(kept.end(), b.data, b.data + 8);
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

}  // namespace picture_check
