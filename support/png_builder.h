// PNG pictures built chunk by chunk (zlib for the compressed parts), for
// tests and benchmarks that need chunks the image library's writer never
// makes, or pictures too large to write through it quickly.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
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

// Rows deflated as one stream without holding them all (a 16-bit picture
// of 4096 x 4096 is 100 MB of rows): `row(y, bytes)` fills row y.
inline std::vector<uint8_t> DeflateRows(uint32_t count, size_t rowBytes,
                                        const std::function<void(uint32_t, std::vector<uint8_t>&)>& row) {
  z_stream stream{};
  deflateInit(&stream, 9);
  std::vector<uint8_t> out, bytes(rowBytes), buffer(1 << 16);
  for (uint32_t y = 0; y <= count; ++y) {
    const bool last = y == count;
    if (!last) row(y, bytes);
    stream.next_in = last ? nullptr : bytes.data();
    stream.avail_in = last ? 0 : static_cast<uInt>(bytes.size());
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buffer.data(), stream.next_out);
    } while (stream.avail_in > 0 || (last && stream.avail_out == 0));
  }
  deflateEnd(&stream);
  return out;
}

// The row repeated `count` times, deflated.
inline std::vector<uint8_t> DeflateRepeated(const std::vector<uint8_t>& row, uint32_t count) {
  return DeflateRows(count, row.size(), [&row](uint32_t, std::vector<uint8_t>& bytes) { bytes = row; });
}

// A picture of colour type 0 (gray), 2 (colour) or 3 (palette: give PLTE in
// `extra`) of the given image data (deflated filtered rows); `extra` chunks
// go before the image data.
inline std::vector<uint8_t> PngOfData(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth,
                                      const std::vector<uint8_t>& data, const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, 0});
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const std::vector<uint8_t>& chunk :
       {PngChunk("IHDR", ihdr), extra, PngChunk("IDAT", data), PngChunk("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  return png;
}

// Filtered rows `row` (one filter byte and the samples), repeated.
inline std::vector<uint8_t> PngOfRows(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth,
                                      const std::vector<uint8_t>& row, const std::vector<uint8_t>& extra) {
  return PngOfData(width, height, colourType, depth, DeflateRepeated(row, height), extra);
}

inline size_t PngRowBytes(uint32_t width, uint8_t colourType, uint8_t depth) {
  const uint32_t channels = colourType == 2 ? 3 : 1;
  return 1 + (size_t{width} * channels * depth + 7) / 8;
}

// A black picture.
inline std::vector<uint8_t> BlackPng(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth,
                                     const std::vector<uint8_t>& extra = {}) {
  return PngOfRows(width, height, colourType, depth, std::vector<uint8_t>(PngRowBytes(width, colourType, depth), 0),
                   extra);
}

// A picture whose every 32nd row is noise (the rest zero), so that its data
// is at least as large as a real picture's of that size would be.
inline std::vector<uint8_t> NoisyPng(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth,
                                     const std::vector<uint8_t>& extra = {}) {
  uint32_t noise = 1;
  auto row = [&noise](uint32_t y, std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      noise = noise * 1103515245u + 12345u;
      bytes[i] = i == 0 || y % 32 != 0 ? 0 : static_cast<uint8_t>(noise >> 16);
    }
  };
  return PngOfData(width, height, colourType, depth,
                   DeflateRows(height, PngRowBytes(width, colourType, depth), row), extra);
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
