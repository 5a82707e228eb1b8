// A baseline JPEG of one flat mid-gray colour at any size up to 65535 a
// side, written directly (4:2:0, one-symbol Huffman tables, every block a
// zero difference and an end of block: two bits a block), so tests can hand
// the decoders a phone-sized picture without an encoder or a large fixture.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> FlatJpeg(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  auto put16 = [&out](uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  };
  // Quantisation table 0: all ones.
  out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  out.insert(out.end(), 64, 1);
  // Frame: 8 bits, three components, luma sampled 2 x 2, all on table 0.
  out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
  put16(height);
  put16(width);
  out.insert(out.end(), {0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00});
  // DC and AC tables 0, each one code of one bit for symbol 0 (a zero
  // difference; end of block).
  out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x26});
  for (uint8_t tableClass : {0x00, 0x10}) {
    out.push_back(tableClass);
    out.push_back(1);
    out.insert(out.end(), 15, 0);
    out.push_back(0);
  }
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x3F, 0x00});
  // Six blocks of two zero bits per 16 x 16 unit, padded with one bits.
  const uint64_t units = ((uint64_t{width} + 15) / 16) * ((uint64_t{height} + 15) / 16);
  const uint64_t bits = units * 6 * 2;
  out.insert(out.end(), bits / 8, 0x00);
  if (bits % 8 != 0) out.push_back(static_cast<uint8_t>(0xFF >> (bits % 8)));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}
