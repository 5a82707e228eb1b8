// Pictures that cost the picture decoder seconds and hundreds of megabytes
// before their structure was checked, and valid pictures of little detail
// that an earlier check refused for their few bytes, built here at full size
// (none is kept as a file: the kept small forms are in
// tests/imaging/pictures/). For the cost tests, bench_picture_decode and
// bench_picture_decode_file (which writes them out).
#pragma once

#include <lzma.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/flat_jpeg.h"
#include "support/png_builder.h"

namespace hostile {

inline void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLe24(std::vector<uint8_t>& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  out.push_back(static_cast<uint8_t>(v >> 16));
}
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}
inline void PutBe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// ---- TGA: an 18-byte header, the colour map, then the pixels.

struct TgaHeader {
  uint8_t type = 2;  // 1, 2, 3 plain; 9, 10, 11 run-length
  uint16_t mapLength = 0;
  uint8_t mapBits = 0;
  uint16_t width = 0, height = 0;
  uint8_t bits = 24;
};

inline std::vector<uint8_t> Tga(const TgaHeader& h, const std::vector<uint8_t>& map, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = {0, static_cast<uint8_t>(h.mapLength != 0 ? 1 : 0), h.type};
  PutLe16(out, 0);
  PutLe16(out, h.mapLength);
  out.push_back(h.mapBits);
  PutLe32(out, 0);  // origin
  PutLe16(out, h.width);
  PutLe16(out, h.height);
  out.push_back(h.bits);
  out.push_back(0x20);  // top row first
  Append(out, map);
  Append(out, body);
  return out;
}

// Run-length packets of 128 copies of `pixel` for `pixels` pixels (the last
// packet shorter).
inline std::vector<uint8_t> TgaRuns(uint64_t pixels, const std::vector<uint8_t>& pixel) {
  std::vector<uint8_t> out;
  for (uint64_t left = pixels; left > 0;) {
    const uint64_t n = left < 128 ? left : 128;
    out.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
    Append(out, pixel);
    left -= n;
  }
  return out;
}

// A 24-bit run-length picture whose packets cover half its pixels.
inline std::vector<uint8_t> TgaRunsForHalf(uint16_t width, uint16_t height) {
  return Tga({10, 0, 0, width, height, 24}, {}, TgaRuns(uint64_t{width} * height / 2, {10, 20, 30}));
}

// A colour-mapped run-length picture (a map of two colours) whose pixels
// are index 7.
inline std::vector<uint8_t> TgaIndexPastMap(uint16_t width, uint16_t height) {
  return Tga({9, 2, 24, width, height, 8}, {1, 2, 3, 4, 5, 6}, TgaRuns(uint64_t{width} * height, {7}));
}

// A whole run-length gray picture, two bytes per 128 pixels.
inline std::vector<uint8_t> TgaGrayRuns(uint16_t width, uint16_t height) {
  return Tga({11, 0, 0, width, height, 8}, {}, TgaRuns(uint64_t{width} * height, {0x80}));
}

// ---- PSD

// A run-length 16-bit gray PSD of one channel without layers whose
// resources say it holds no merged picture (so nothing but the merged
// picture can be read); every row runs of 128 bytes, the last row `cut`
// runs short.
inline std::vector<uint8_t> PsdGrayMergedSaidMissing(uint32_t side, uint32_t cut) {
  std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  PutBe32(psd, side);
  PutBe32(psd, side);
  psd.insert(psd.end(), {0, 16, 0, 1});  // 16 bits, gray
  PutBe32(psd, 0);                       // colour-mode data
  // Resources: version information (0x0421) whose merged-data flag is 0.
  const std::vector<uint8_t> version = {'8', 'B', 'I', 'M', 0x04, 0x21, 0, 0, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0};
  PutBe32(psd, static_cast<uint32_t>(version.size()));
  Append(psd, version);
  PutBe32(psd, 0);  // layers
  psd.insert(psd.end(), {0, 1});
  std::vector<uint8_t> row;
  for (uint32_t left = side * 2; left > 0;) {
    const uint32_t n = left < 128 ? left : 128;
    row.insert(row.end(), {static_cast<uint8_t>(257 - n), 0x40});
    left -= n;
  }
  const std::vector<uint8_t> last(row.begin(), row.end() - 2 * cut);
  for (uint32_t y = 0; y < side; ++y) PutBe16(psd, static_cast<uint32_t>((y + 1 < side ? row : last).size()));
  for (uint32_t y = 0; y + 1 < side; ++y) Append(psd, row);
  Append(psd, last);
  return psd;
}

// A run-length 8-bit RGB PSD without layers of `channels` channels (the
// three of the colour, the rest extra), every row of every channel one
// flat value in runs of 128 bytes.
inline std::vector<uint8_t> PsdFlatChannels(uint32_t side, uint32_t channels) {
  std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  PutBe16(psd, channels);
  PutBe32(psd, side);
  PutBe32(psd, side);
  psd.insert(psd.end(), {0, 8, 0, 3});  // 8 bits, RGB
  for (int i = 0; i < 3; ++i) PutBe32(psd, 0);  // colour-mode data, resources, layers
  psd.insert(psd.end(), {0, 1});
  std::vector<uint8_t> row;
  for (uint32_t left = side; left > 0;) {
    const uint32_t n = left < 128 ? left : 128;
    row.insert(row.end(), {static_cast<uint8_t>(257 - n), 0x80});
    left -= n;
  }
  const uint64_t rows = uint64_t{side} * channels;
  psd.reserve(psd.size() + rows * (2 + row.size()));
  for (uint64_t y = 0; y < rows; ++y) PutBe16(psd, static_cast<uint32_t>(row.size()));
  for (uint64_t y = 0; y < rows; ++y) Append(psd, row);
  return psd;
}

// ---- WebP: a RIFF of chunks.

// Bits written from the least significant up, as the lossless bitstream
// reads them.
class BitWriter {
public:
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (m_used == 0) m_bytes.push_back(0);
      m_bytes.back() = static_cast<uint8_t>(m_bytes.back() | (((value >> i) & 1) << m_used));
      m_used = (m_used + 1) % 8;
    }
  }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
  std::vector<uint8_t> m_bytes;
  int m_used = 0;
};

// A lossless bitstream of one colour: no transforms or colour cache, five
// prefix codes of one symbol each, so the pixels take no bits at all.
inline std::vector<uint8_t> WebpLosslessFlat(uint32_t width, uint32_t height, uint8_t green) {
  BitWriter w;
  w.Put(0x2F, 8);
  w.Put(width - 1, 14);
  w.Put(height - 1, 14);
  w.Put(0, 1);  // no alpha
  w.Put(0, 3);  // version
  w.Put(0, 1);  // no transform
  w.Put(0, 1);  // no colour cache
  w.Put(0, 1);  // no meta prefix codes
  // Green, red, blue, alpha, distance: a simple code of one 8-bit symbol.
  for (uint32_t symbol : {uint32_t{green}, 0u, 0u, 255u, 0u}) {
    w.Put(1, 1);
    w.Put(0, 1);
    w.Put(1, 1);
    w.Put(symbol, 8);
  }
  return w.Bytes();
}

inline std::vector<uint8_t> RiffChunk(const char* tag, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(tag, tag + 4);
  PutLe32(out, static_cast<uint32_t>(data.size()));
  Append(out, data);
  if (data.size() % 2 != 0) out.push_back(0);
  return out;
}

inline std::vector<uint8_t> Webp(const std::vector<uint8_t>& chunks) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  PutLe32(out, static_cast<uint32_t>(4 + chunks.size()));
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  Append(out, chunks);
  return out;
}

inline std::vector<uint8_t> WebpLosslessStill(uint32_t width, uint32_t height) {
  return Webp(RiffChunk("VP8L", WebpLosslessFlat(width, height, 0x80)));
}

// An animation of `frames` frames, each a lossless bitstream covering the
// canvas.
inline std::vector<uint8_t> WebpAnimation(uint32_t width, uint32_t height, uint32_t frames) {
  std::vector<uint8_t> header = {0x02, 0, 0, 0};  // animation
  PutLe24(header, width - 1);
  PutLe24(header, height - 1);
  std::vector<uint8_t> chunks = RiffChunk("VP8X", header);
  Append(chunks, RiffChunk("ANIM", {0, 0, 0, 0, 0, 0}));
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> frame;
    PutLe24(frame, 0);
    PutLe24(frame, 0);
    PutLe24(frame, width - 1);
    PutLe24(frame, height - 1);
    PutLe24(frame, 40);  // 40 ms
    frame.push_back(0);
    Append(frame, RiffChunk("VP8L", WebpLosslessFlat(width, height, static_cast<uint8_t>(i))));
    Append(chunks, RiffChunk("ANMF", frame));
  }
  return Webp(chunks);
}

// ---- TIFF: little-endian, one directory, the data in one strip or, given
// its rows per strip, cut evenly into as many strips as the rows need.

struct TiffStrip {
  uint32_t width = 0, height = 0;
  uint16_t samples = 1, bits = 8, compression = 1, photometric = 1;
  std::vector<uint8_t> data;
  uint32_t stripRows = 0;  // 0: one strip
};

inline std::vector<uint8_t> Tiff(const TiffStrip& t) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  // Header, then the bits per sample (when they do not fit inline), then the
  // strip, then the directory.
  uint32_t bitsAt = 0;
  std::vector<uint8_t> bitsArray;
  for (uint32_t i = 0; i < t.samples; ++i) PutLe16(bitsArray, t.bits);
  const uint32_t dataAt = 8 + (t.samples > 2 ? static_cast<uint32_t>(bitsArray.size()) : 0);
  if (t.samples > 2) bitsAt = 8;
  const uint32_t rows = t.stripRows == 0 || t.stripRows > t.height ? t.height : t.stripRows;
  const uint32_t strips = (t.height + rows - 1) / rows;
  const uint32_t arraysAt = dataAt + static_cast<uint32_t>(t.data.size() + (t.data.size() & 1));
  const uint32_t directoryAt = arraysAt + (strips > 1 ? 8 * strips : 0);
  PutLe32(out, directoryAt);
  if (t.samples > 2) Append(out, bitsArray);
  Append(out, t.data);
  if (t.data.size() % 2 != 0) out.push_back(0);
  const uint32_t stripBytes = static_cast<uint32_t>(t.data.size() / strips);
  if (strips > 1) {
    for (uint32_t i = 0; i < strips; ++i) PutLe32(out, dataAt + i * stripBytes);
    for (uint32_t i = 0; i < strips; ++i) {
      PutLe32(out, i + 1 < strips ? stripBytes : static_cast<uint32_t>(t.data.size()) - i * stripBytes);
    }
  }
  std::vector<Entry> entries = {
      {256, 4, 1, t.width},
      {257, 4, 1, t.height},
      {258, 3, t.samples, t.samples > 2 ? bitsAt : (t.samples == 2 ? t.bits | (uint32_t{t.bits} << 16) : t.bits)},
      {259, 3, 1, t.compression},
      {262, 3, 1, t.photometric},
      {273, 4, strips, strips > 1 ? arraysAt : dataAt},
      {277, 3, 1, t.samples},
      {278, 4, 1, rows},
      {279, 4, strips, strips > 1 ? arraysAt + 4 * strips : static_cast<uint32_t>(t.data.size())},
      {284, 3, 1, 1},
  };
  // Unassociated alpha beside gray or RGB; four separated samples are CMYK.
  if ((t.samples == 4 && t.photometric != 5) || t.samples == 2) entries.push_back({338, 3, 1, 2});
  PutLe16(out, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    PutLe16(out, e.tag);
    PutLe16(out, e.type);
    PutLe32(out, e.count);
    PutLe32(out, e.value);
  }
  PutLe32(out, 0);
  return out;
}

// `bytes` zero bytes as the xz stream the TIFF LZMA codec reads, without
// holding them.
inline std::vector<uint8_t> XzZeros(uint64_t bytes) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&stream, 0, LZMA_CHECK_NONE) != LZMA_OK) return {};
  const std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> out, buffer(1 << 16);
  uint64_t left = bytes;
  for (;;) {
    if (stream.avail_in == 0 && left > 0) {
      const uint64_t n = left < zeros.size() ? left : zeros.size();
      stream.next_in = zeros.data();
      stream.avail_in = n;
      left -= n;
    }
    stream.next_out = buffer.data();
    stream.avail_out = buffer.size();
    const lzma_ret ret = lzma_code(&stream, left == 0 && stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
    out.insert(out.end(), buffer.data(), stream.next_out);
    if (ret != LZMA_OK) break;
  }
  lzma_end(&stream);
  return out;
}

// An RGBA picture of `bits`-bit samples, its one strip LZMA-compressed.
inline std::vector<uint8_t> TiffLzmaRgba(uint32_t side, uint16_t bits) {
  return Tiff({side, side, 4, bits, 34925, 2, XzZeros(uint64_t{side} * side * 4 * bits / 8)});
}

// A picture in `tile` x `tile` tiles without RowsPerStrip, 8-bit samples,
// every tile its own `tileBytes` bytes of `fill`.
inline std::vector<uint8_t> TiffTiled(uint32_t width, uint32_t height, uint32_t tile, uint16_t samples,
                                      uint16_t compression, uint16_t photometric, uint32_t tileBytes,
                                      uint8_t fill = 0x80) {
  const uint32_t tiles = ((width + tile - 1) / tile) * ((height + tile - 1) / tile);
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  const uint32_t bitsAt = 8, dataAt = bitsAt + 2 * samples;
  const uint32_t offsetsAt = dataAt + tiles * tileBytes + ((tiles * tileBytes) & 1), countsAt = offsetsAt + 4 * tiles;
  PutLe32(out, countsAt + 4 * tiles);
  for (uint32_t i = 0; i < samples; ++i) PutLe16(out, 8);
  out.resize(offsetsAt, fill);
  for (uint32_t i = 0; i < tiles; ++i) PutLe32(out, dataAt + i * tileBytes);
  for (uint32_t i = 0; i < tiles; ++i) PutLe32(out, tileBytes);
  const uint32_t entries[][4] = {{256, 4, 1, width},    {257, 4, 1, height},         {258, 3, samples, bitsAt},
                                 {259, 3, 1, compression}, {262, 3, 1, photometric}, {277, 3, 1, samples},
                                 {284, 3, 1, 1},        {322, 4, 1, tile},           {323, 4, 1, tile},
                                 {324, 4, tiles, offsetsAt}, {325, 4, tiles, countsAt}};
  PutLe16(out, sizeof entries / sizeof entries[0]);
  for (const auto& e : entries) {
    PutLe16(out, e[0]);
    PutLe16(out, e[1]);
    PutLe32(out, e[2]);
    // Bits per sample inline when they fit.
    PutLe32(out, e[0] != 258 || samples > 2 ? e[3] : samples == 1 ? 8 : 0x00080008);
  }
  PutLe32(out, 0);
  return out;
}

// An 8-bit gray picture of one colour, its one strip LZMA-compressed.
inline std::vector<uint8_t> TiffLzmaGray(uint32_t side) {
  return Tiff({side, side, 1, 8, 34925, 1, XzZeros(uint64_t{side} * side)});
}

// A white page coded in group 4 fax: each row one bit (the same as the row
// above), then the end of the data.
inline std::vector<uint8_t> TiffFaxWhite(uint32_t width, uint32_t height) {
  std::vector<uint8_t> data((height + 7) / 8, 0xFF);
  data.insert(data.end(), {0x00, 0x10, 0x01});  // end of facsimile block
  return Tiff({width, height, 1, 1, 4, 0, data});
}

// A 16-bit RGBA picture of one colour, deflated.
inline std::vector<uint8_t> TiffDeflateRgba16(uint32_t side) {
  std::vector<uint8_t> row(size_t{side} * 8, 0x40);
  return Tiff({side, side, 4, 16, 8, 2, DeflateRepeated(row, side)});
}

// A gray picture of side x side in one-row strips that all point at the
// same row of bytes: uncompressed, or (`lzma`) one LZMA-coded row.
inline std::vector<uint8_t> TiffStripsSharingOneRow(uint32_t side, bool lzma = false) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  const std::vector<uint8_t> row = lzma ? XzZeros(side) : std::vector<uint8_t>(side, 0x80);
  const uint32_t rowBytes = static_cast<uint32_t>(row.size());
  const uint32_t rowAt = 8, offsetsAt = rowAt + rowBytes + (rowBytes & 1), countsAt = offsetsAt + 4 * side;
  const uint32_t directoryAt = countsAt + 4 * side;
  const uint32_t compression = lzma ? 34925 : 1;
  PutLe32(out, directoryAt);
  Append(out, row);
  out.resize(offsetsAt, 0);
  for (uint32_t i = 0; i < side; ++i) PutLe32(out, rowAt);
  for (uint32_t i = 0; i < side; ++i) PutLe32(out, rowBytes);
  const uint32_t entries[][4] = {{256, 4, 1, side}, {257, 4, 1, side},         {258, 3, 1, 8},
                                 {259, 3, 1, compression}, {262, 3, 1, 1},     {273, 4, side, offsetsAt},
                                 {277, 3, 1, 1},    {278, 4, 1, 1},            {279, 4, side, countsAt},
                                 {284, 3, 1, 1}};
  PutLe16(out, sizeof entries / sizeof entries[0]);
  for (const auto& e : entries) {
    PutLe16(out, e[0]);
    PutLe16(out, e[1]);
    PutLe32(out, e[2]);
    PutLe32(out, e[3]);
  }
  PutLe32(out, 0);
  return out;
}

// ---- ICO

// An icon of `entries` entries (at most 65535) all pointing at one 16 x 16
// PNG that carries `textChunks` empty text chunks.
inline std::vector<uint8_t> IcoOfOnePng(uint32_t entries, uint32_t textChunks) {
  std::vector<uint8_t> text;
  const std::vector<uint8_t> chunk = PngChunk("tEXt", {});
  for (uint32_t i = 0; i < textChunks; ++i) Append(text, chunk);
  const std::vector<uint8_t> png = BlackPng(16, 16, 2, 8, text);
  std::vector<uint8_t> ico = {0, 0, 1, 0};
  PutLe16(ico, entries);
  for (uint32_t i = 0; i < entries; ++i) {
    ico.insert(ico.end(), {16, 16, 0, 0, 1, 0, 32, 0});
    PutLe32(ico, static_cast<uint32_t>(png.size()));
    PutLe32(ico, 6 + 16 * entries);
  }
  Append(ico, png);
  return ico;
}

// ---- BMP

// An 8-bit run-length bitmap of gray rows, each one run, stored top-down
// (a negative height) or bottom-up.
inline std::vector<uint8_t> BmpRle8(uint32_t width, uint32_t height, bool topDown) {
  std::vector<uint8_t> data;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t left = width; left > 0;) {
      const uint32_t n = left < 255 ? left : 255;
      data.insert(data.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(y * 7)});
      left -= n;
    }
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  const uint32_t pixelsAt = 14 + 40 + 256 * 4;
  std::vector<uint8_t> out = {'B', 'M'};
  PutLe32(out, pixelsAt + static_cast<uint32_t>(data.size()));
  PutLe32(out, 0);
  PutLe32(out, pixelsAt);
  PutLe32(out, 40);
  PutLe32(out, width);
  PutLe32(out, topDown ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
  PutLe16(out, 1);
  PutLe16(out, 8);
  PutLe32(out, 1);  // run-length, 8 bits
  PutLe32(out, static_cast<uint32_t>(data.size()));
  PutLe32(out, 2835);
  PutLe32(out, 2835);
  PutLe32(out, 256);
  PutLe32(out, 0);
  for (uint32_t i = 0; i < 256; ++i) out.insert(out.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0});
  Append(out, data);
  return out;
}

// ---- The list.

struct HostilePicture {
  const char* file;  // a name for it, its extension the format's
  const char* what;
  std::function<std::vector<uint8_t>()> make;
  // The size it is decoded at when it is to be accepted (its first frame or
  // entry, or reduced to the kept size); 0 when it is to be refused.
  uint32_t width = 0, height = 0;
};

// Pictures whose bytes cannot make what they declare, or whose decoding
// would cost far more than a valid picture of their area: each is refused
// before the library reads it, or handed over as the small part the
// library keeps (an animation's first frame, an icon's first entry).
inline std::vector<HostilePicture> HostilePictures() {
  return {
      {"jpeg-16000x16000-one-scan-of-one-chroma.jpg",
       "sequential JPEG whose one scan codes only its smallest component",
       [] { return SequentialJpeg(16000, 16000, 0x44, {{3}}); }},
      {"tga-rle24-4000x4000-packets-for-half.tga", "24-bit run-length TGA whose packets cover half its pixels",
       [] { return TgaRunsForHalf(4000, 4000); }},
      {"tga-rle-4000x4000-indices-past-map.tga", "colour-mapped run-length TGA whose indices lie past its map",
       [] { return TgaIndexPastMap(4000, 4000); }},
      {"psd-rle16-3800x3800-merged-said-missing.psd",
       "run-length 16-bit gray PSD whose resources say it has no merged picture, its last row short",
       [] { return PsdGrayMergedSaidMissing(3800, 1); }},
      {"webp-animation-1024-frames.webp", "animated WebP of 1024 frames of 180 x 180",
       [] { return WebpAnimation(180, 180, 1024); }, 180, 180},
      {"tiff-lzma-4378x4378-rgba32.tif", "LZMA TIFF of 32-bit RGBA samples, 4378 x 4378, one strip",
       [] { return TiffLzmaRgba(4378, 32); }},
      {"tiff-lzma-4200x4200-rgba16.tif", "LZMA TIFF of 16-bit RGBA samples, 4200 x 4200, one strip",
       [] { return TiffLzmaRgba(4200, 16); }},
      {"ico-40000-entries-one-png.ico", "icon of 40,000 entries all pointing at a PNG of 29,000 empty text chunks",
       [] { return IcoOfOnePng(40'000, 29'000); }, 16, 16},
      {"tiff-5600x5600-strips-sharing-one-row.tif", "5,600 one-row strips all pointing at the same 5,600 bytes",
       [] { return TiffStripsSharingOneRow(5600); }},
      {"bmp-rle8-topdown-4096x4096.bmp", "top-down run-length bitmap of 4096 x 4096",
       [] { return BmpRle8(4096, 4096, true); }},
      {"jpeg-progressive-10000x10000-13-refinements.jpg",
       "progressive gray JPEG whose AC band is refined in 13 scans of a few bytes",
       [] { return ProgressiveFlatJpeg(10000, 10000, 13); }},
      {"jpeg-progressive-10000x10000-13-refinements-long-dc.jpg",
       "the same with 5-bit DC codes, 980 KB of scans: the refinements still a few bytes each",
       [] { return ProgressiveFlatJpeg(10000, 10000, 13, 5); }},
      {"jpeg-progressive-3640x3640-10-components.jpg",
       "progressive JPEG of ten components, which the library's reader refuses once it has decoded them",
       [] { return ProgressiveFlatJpeg(3640, 3640, 0, 1, 10, 0x22); }},
      {"tiff-lzma-5760x5760-strips-sharing-one-row.tif", "5,760 one-row strips all pointing at one LZMA-coded row",
       [] { return TiffStripsSharingOneRow(5760, true); }},
      {"tiff-lzma-4370x4370-gray.tif",
       "gray LZMA TIFF of 4370 x 4370 in one strip: kept with a colour index, past the memory bound",
       [] { return TiffLzmaGray(4370); }},
      {"jpeg-progressive-10840x10840-last-scan-62-to-200.jpg",
       "progressive gray JPEG at the coefficient store's bound whose last scan names coefficients 62 to 200",
       [] { return ScriptedFlatJpeg(10840, 10840, LastScanPast63()); }},
      {"jpeg-progressive-10840x10840-unsent-bit-refined.jpg",
       "progressive gray JPEG at the store's bound whose last scan refines bit 10, which no scan sent",
       [] { return ScriptedFlatJpeg(10840, 10840, UnsentBitRefined()); }},
      {"jpeg-progressive-8192x8192-64-scans.jpg",
       "progressive gray JPEG of 64 scans: DC, the AC band, its last bit refined a coefficient a scan",
       [] { return ScriptedFlatJpeg(8192, 8192, OneCoefficientRefinements(62)); }},
      {"jpeg-progressive-10840x10840-63-ac-scans.jpg",
       "progressive gray JPEG at the store's bound of 64 scans: DC, then each AC coefficient alone",
       [] { return ScriptedFlatJpeg(10840, 10840, OneCoefficientScans()); }},
  };
}

// Valid pictures of little detail, a few kilobytes each, that cost what a
// picture of their area and format costs: an earlier check refused them for
// their few bytes. Each is accepted at the size given.
inline std::vector<HostilePicture> PlainPictures() {
  return {
      {"webp-lossless-4700x4700-flat.webp", "lossless WebP of one colour, 4700 x 4700",
       [] { return WebpLosslessStill(4700, 4700); }, 2350, 2350},
      {"tga-rle-5792x5792-gray.tga", "run-length gray TGA of 5792 x 5792", [] { return TgaGrayRuns(5792, 5792); },
       2896, 2896},
      {"png-4096x4096-rgb16.png", "16-bit colour PNG of 4096 x 4096, black", [] { return BlackPng(4096, 4096, 2, 16); },
       4096, 4096},
      {"tiff-fax4-4200x4200-white.tif", "group 4 fax TIFF of a white page, 4200 x 4200",
       [] { return TiffFaxWhite(4200, 4200); }, 2100, 2100},
      {"tiff-deflate-2000x2000-rgba16.tif", "deflated 16-bit RGBA TIFF of 2000 x 2000, one colour",
       [] { return TiffDeflateRgba16(2000); }, 2000, 2000},
      {"tiff-lzma-3000x3000-rgba16.tif", "LZMA TIFF of 16-bit RGBA samples, 3000 x 3000, one strip",
       [] { return TiffLzmaRgba(3000, 16); }, 3000, 3000},
      {"jpeg-progressive-10000x10000-2-refinements.jpg", "progressive gray JPEG, its AC band refined twice",
       [] { return ProgressiveFlatJpeg(10000, 10000, 2); }, 1250, 1250},
      {"bmp-rle8-topdown-2048x2048.bmp", "top-down run-length bitmap of 2048 x 2048",
       [] { return BmpRle8(2048, 2048, true); }, 2048, 2048},
      {"jpeg-progressive-640x480-4-refinements.jpg", "progressive gray JPEG of 640 x 480, its AC band refined 4 times",
       [] { return ProgressiveFlatJpeg(640, 480, 4); }, 640, 480},
      {"jpeg-progressive-1920x1080-5-refinements.jpg",
       "progressive gray JPEG of 1920 x 1080, its AC band refined 5 times",
       [] { return ProgressiveFlatJpeg(1920, 1080, 5); }, 1920, 1080},
      {"jpeg-progressive-10840x10840-default.jpg",
       "progressive gray JPEG at the coefficient store's bound in the library's default progression",
       [] { return ScriptedFlatJpeg(10840, 10840, DefaultGrayProgression()); }, 1355, 1355},
  };
}

}  // namespace hostile
