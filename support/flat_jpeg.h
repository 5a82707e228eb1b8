// Baseline JPEGs of one flat mid-gray colour at any size up to 65535 a side,
// written directly (one-symbol Huffman tables, every block a zero difference
// and an end of block: two bits a block, or more), so tests can hand the
// decoders a phone-sized picture without an encoder or a large fixture.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Start of image, quantisation table 0 (all ones) and the start of the frame
// header: its marker, its length, 8-bit samples and the size.
inline std::vector<uint8_t> JpegHead(uint8_t frame, uint8_t frameLength, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  out.insert(out.end(), 64, 1);
  out.insert(out.end(), {0xFF, frame, 0x00, frameLength, 0x08, static_cast<uint8_t>(height >> 8),
                         static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width)});
  return out;
}

// Three components, luma sampled `lumaSampling` (0x22 for 4:2:0, up to 0x44),
// the chroma 1 x 1; one scan per entry of `scans`, each the components
// (1 luma, 2 and 3 chroma) it codes. A picture whose scans leave a component
// out is one a decoder must keep whole, coefficients of every component, to
// finish it. `dcBits` is the length of the code of a zero difference, so a
// block takes dcBits + 1 bits.
inline std::vector<uint8_t> SequentialJpeg(uint32_t width, uint32_t height, uint8_t lumaSampling,
                                           const std::vector<std::vector<uint8_t>>& scans, uint32_t dcBits = 1) {
  // Frame: three components, all on table 0.
  std::vector<uint8_t> out = JpegHead(0xC0, 0x11, width, height);
  auto put16 = [&out](uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  };
  out.insert(out.end(), {0x03, 0x01, lumaSampling, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00});
  // DC and AC tables 0, each one code for symbol 0 (a zero difference, of
  // dcBits bits; end of block, of one bit).
  out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x26});
  for (uint8_t tableClass : {0x00, 0x10}) {
    const uint32_t bits = tableClass == 0 ? dcBits : 1;
    out.push_back(tableClass);
    for (uint32_t length = 1; length <= 16; ++length) out.push_back(length == bits ? 1 : 0);
    out.push_back(0);
  }
  const uint64_t h = lumaSampling >> 4, v = lumaSampling & 15;
  for (const std::vector<uint8_t>& components : scans) {
    out.insert(out.end(), {0xFF, 0xDA});
    put16(6 + 2 * static_cast<uint32_t>(components.size()));
    out.push_back(static_cast<uint8_t>(components.size()));
    for (uint8_t id : components) out.insert(out.end(), {id, 0x00});
    out.insert(out.end(), {0x00, 0x3F, 0x00});
    uint64_t blocks = 0;
    if (components.size() > 1) {
      // Interleaved: whole units of h x v luma blocks and one of each chroma.
      const uint64_t units = ((uint64_t{width} + 8 * h - 1) / (8 * h)) * ((uint64_t{height} + 8 * v - 1) / (8 * v));
      for (uint8_t id : components) blocks += units * (id == 1 ? h * v : 1);
    } else {
      // One component: its own blocks, the component's size rounded up.
      const uint64_t ch = components[0] == 1 ? h : 1, cv = components[0] == 1 ? v : 1;
      const uint64_t columns = (uint64_t{width} * ch + h - 1) / h, rows = (uint64_t{height} * cv + v - 1) / v;
      blocks = ((columns + 7) / 8) * ((rows + 7) / 8);
    }
    // Zero bits, dcBits + 1 a block, padded with one bits.
    const uint64_t bits = blocks * (dcBits + 1);
    out.insert(out.end(), bits / 8, 0x00);
    if (bits % 8 != 0) out.push_back(static_cast<uint8_t>(0xFF >> (bits % 8)));
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// 4:2:0, one interleaved scan.
inline std::vector<uint8_t> FlatJpeg(uint32_t width, uint32_t height) {
  return SequentialJpeg(width, height, 0x22, {{1, 2, 3}});
}

// One scan of a progressive scan script: the components it codes (ids from
// 1), its band of coefficients Ss..Se and its successive-approximation bits
// Ah (the bit above, 0 in a first scan) and Al.
struct JpegScan {
  std::vector<uint8_t> components;
  uint8_t start, end, high, low;
};

// A progressive JPEG of one flat colour coded by the scans given, which
// are written as they are, sound or not. `components` (up to 10; the first
// sampled `firstSampling`, the others 1 x 1): one is gray. Huffman-coded:
// every block of a DC first scan a zero difference (`dcBits` bits), of a DC
// refinement a zero bit, of an AC scan part of a run of empty blocks; a few
// bytes an AC scan however large the picture. `arithmetic` gives the frame
// of an arithmetic-coded picture instead, each scan a few zero bytes (the
// structure check reads no coded data; the decoder would not take them).
inline std::vector<uint8_t> ScriptedFlatJpeg(uint32_t width, uint32_t height, const std::vector<JpegScan>& scans,
                                             uint32_t components = 1, bool arithmetic = false, uint32_t dcBits = 1,
                                             uint8_t firstSampling = 0x11) {
  std::vector<uint8_t> out =
      JpegHead(arithmetic ? 0xCA : 0xC2, static_cast<uint8_t>(8 + 3 * components), width, height);
  out.push_back(static_cast<uint8_t>(components));
  for (uint32_t c = 1; c <= components; ++c) {
    out.insert(out.end(), {static_cast<uint8_t>(c), c == 1 ? firstSampling : uint8_t{0x11}, 0x00});
  }
  if (!arithmetic) {
    // DC table 0: a zero difference in dcBits bits. AC table 0: the fifteen
    // runs of empty blocks (symbol r << 4, 2^r blocks and r more bits),
    // code r in four bits each.
    out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x34, 0x00});
    for (uint32_t length = 1; length <= 16; ++length) out.push_back(length == dcBits ? 1 : 0);
    out.insert(out.end(), {0x00, 0x10, 0, 0, 0, 15});
    out.insert(out.end(), 12, 0);
    for (uint8_t r = 0; r < 15; ++r) out.push_back(static_cast<uint8_t>(r << 4));
  }
  // A component's blocks in a scan of its own: its size rounded up to
  // blocks; in an interleaved scan whole units of them.
  const uint64_t hMax = firstSampling >> 4, vMax = firstSampling & 15;
  auto samplingOf = [&](uint32_t c) { return c == 1 ? std::pair<uint64_t, uint64_t>{hMax, vMax} : std::pair<uint64_t, uint64_t>{1, 1}; };
  auto blocksOf = [&](uint32_t c) {
    const auto [h, v] = samplingOf(c);
    const uint64_t columns = (uint64_t{width} * h + hMax - 1) / hMax, rows = (uint64_t{height} * v + vMax - 1) / vMax;
    return ((columns + 7) / 8) * ((rows + 7) / 8);
  };
  const uint64_t units = ((uint64_t{width} + 8 * hMax - 1) / (8 * hMax)) * ((uint64_t{height} + 8 * vMax - 1) / (8 * vMax));
  // Entropy-coded bits, most significant first, a zero byte after each 0xFF.
  uint32_t acc = 0, used = 0;
  auto putBits = [&](uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++used == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        if (acc == 0xFF) out.push_back(0);
        acc = used = 0;
      }
    }
  };
  auto emptyBlocks = [&](uint64_t blocks) {
    for (uint64_t left = blocks; left > 0;) {
      uint32_t r = 0;
      while (r < 14 && (uint64_t{2} << r) <= left) ++r;
      const uint64_t run = left < (uint64_t{2} << r) - 1 ? left : (uint64_t{2} << r) - 1;
      putBits(r, 4);
      putBits(static_cast<uint32_t>(run - (uint64_t{1} << r)), r);
      left -= run;
    }
  };
  for (const JpegScan& scan : scans) {
    out.insert(out.end(), {0xFF, 0xDA, 0x00, static_cast<uint8_t>(6 + 2 * scan.components.size()),
                           static_cast<uint8_t>(scan.components.size())});
    for (uint8_t id : scan.components) out.insert(out.end(), {id, 0x00});
    out.insert(out.end(), {scan.start, scan.end, static_cast<uint8_t>((scan.high << 4) | scan.low)});
    if (arithmetic) {
      out.insert(out.end(), {0x00, 0x00});
      continue;
    }
    uint64_t blocks = 0;
    for (uint8_t id : scan.components) {
      const auto [h, v] = samplingOf(id);
      blocks += scan.components.size() > 1 ? units * h * v : blocksOf(id);
    }
    if (scan.start != 0) {
      emptyBlocks(blocks);
    } else {
      for (uint64_t i = 0; i < blocks; ++i) putBits(0, scan.high == 0 ? dcBits : 1);
    }
    while (used != 0) putBits(1, 1);
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A progressive JPEG of one flat colour: its DC scan, then its AC band at
// `refinements` bits of successive approximation (at most 13), refined a
// bit a scan; every AC scan is runs of empty blocks, a few bytes however
// large the picture. `dcBits` is the length of the code of a zero DC
// difference, a block's share of the DC scan. `components` (up to 10; the
// first sampled `firstSampling`, the others 1 x 1) are coded one a scan,
// each through the same scans: one is gray.
inline std::vector<uint8_t> ProgressiveFlatJpeg(uint32_t width, uint32_t height, uint32_t refinements,
                                                uint32_t dcBits = 1, uint32_t components = 1,
                                                uint8_t firstSampling = 0x11) {
  std::vector<JpegScan> scans;
  for (uint32_t c = 1; c <= components; ++c) scans.push_back({{static_cast<uint8_t>(c)}, 0, 0, 0, 0});
  for (uint32_t c = 1; c <= components; ++c) {
    const uint8_t id = static_cast<uint8_t>(c);
    scans.push_back({{id}, 1, 63, 0, static_cast<uint8_t>(refinements)});
    for (uint32_t bit = refinements; bit > 0; --bit) {
      scans.push_back({{id}, 1, 63, static_cast<uint8_t>(bit), static_cast<uint8_t>(bit - 1)});
    }
  }
  return ScriptedFlatJpeg(width, height, scans, components, false, dcBits, firstSampling);
}

// Scan scripts: the library's own default progression of one component and
// of a colour picture (its luma, then the two chroma), as its encoder and
// transcoder write them.
inline std::vector<JpegScan> DefaultGrayProgression() {
  return {{{1}, 0, 0, 0, 1}, {{1}, 1, 5, 0, 2}, {{1}, 6, 63, 0, 2}, {{1}, 1, 63, 2, 1}, {{1}, 0, 0, 1, 0},
          {{1}, 1, 63, 1, 0}};
}

inline std::vector<JpegScan> DefaultColourProgression() {
  return {{{1, 2, 3}, 0, 0, 0, 1}, {{1}, 1, 5, 0, 2},  {{3}, 1, 63, 0, 1},      {{2}, 1, 63, 0, 1},
          {{1}, 6, 63, 0, 2},      {{1}, 1, 63, 2, 1}, {{1, 2, 3}, 0, 0, 1, 0}, {{3}, 1, 63, 1, 0},
          {{2}, 1, 63, 1, 0},      {{1}, 1, 63, 1, 0}};
}

// The DC, the AC band at one bit short, then the band's last bit one
// coefficient a scan over coefficients 1 to `refined` (62: 64 scans).
inline std::vector<JpegScan> OneCoefficientRefinements(uint8_t refined) {
  std::vector<JpegScan> scans = {{{1}, 0, 0, 0, 0}, {{1}, 1, 63, 0, 1}};
  for (uint8_t k = 1; k <= refined; ++k) scans.push_back({{1}, k, k, 1, 0});
  return scans;
}

// The DC, then each AC coefficient in a scan of its own (64 scans).
inline std::vector<JpegScan> OneCoefficientScans() {
  std::vector<JpegScan> scans = {{{1}, 0, 0, 0, 0}};
  for (uint8_t k = 1; k <= 63; ++k) scans.push_back({{1}, k, k, 0, 0});
  return scans;
}

// The DC, the AC band at one bit short and its last bit, then a scan
// refining bit 10 (Ah 10, Al 9), which no scan sent.
inline std::vector<JpegScan> UnsentBitRefined() {
  return {{{1}, 0, 0, 0, 0}, {{1}, 1, 63, 0, 1}, {{1}, 1, 63, 1, 0}, {{1}, 1, 63, 10, 9}};
}

// The same AC band at one bit short, then its last bit over coefficients 62
// to 200, past the last coefficient.
inline std::vector<JpegScan> LastScanPast63() {
  return {{{1}, 0, 0, 0, 0}, {{1}, 1, 63, 0, 1}, {{1}, 62, 200, 1, 0}};
}
