// PNG pictures built chunk by chunk (zlib for the compressed parts), for
// tests that need chunks the image library's writer never makes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

inline void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
  uLongf length = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> out(length);
  compress2(out.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(length);
  return out;
}

inline std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  PutBe32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // (zlib's crc32 of no bytes starts afresh, so only add data there is.)
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  PutBe32(out, static_cast<uint32_t>(crc));
  return out;
}

// A picture of colour type 0 (gray), 2 (colour) or 3 (palette: give PLTE in
// `extra`) whose filtered rows are `row` (one filter byte and the samples),
// repeated; `extra` chunks go before the image data.
inline std::vector<uint8_t> PngOfRows(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth,
                                      const std::vector<uint8_t>& row, const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, 0});
  std::vector<uint8_t> raw;
  raw.reserve(row.size() * height);
  for (uint32_t y = 0; y < height; ++y) raw.insert(raw.end(), row.begin(), row.end());
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const std::vector<uint8_t>& chunk :
       {PngChunk("IHDR", ihdr), extra, PngChunk("IDAT", Deflate(raw)), PngChunk("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  return png;
}

// A black picture.
inline std::vector<uint8_t> BlackPng(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth,
                                     const std::vector<uint8_t>& extra = {}) {
  const uint32_t channels = colourType == 2 ? 3 : 1;
  const size_t rowBytes = (size_t{width} * channels * depth + 7) / 8;
  return PngOfRows(width, height, colourType, depth, std::vector<uint8_t>(1 + rowBytes, 0), extra);
}

// The chunk types of a PNG in order.
inline std::vector<std::string> PngChunkTypes(const std::vector<uint8_t>& png) {
  std::vector<std::string> types;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = (uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    at += 12 + size_t{length};
  }
  return types;
}
