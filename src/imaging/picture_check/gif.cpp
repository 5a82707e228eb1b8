// GIF: header, screen, colour table, then extension and image blocks
// whose data come in sub-blocks of up to 255 bytes.
#include "imaging/picture_check/format_checks.h"

namespace picture_check {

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

namespace {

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

}  // namespace

bool CheckGif(const Bytes& b, Plan& plan) {
  return WalkGif(b, plan, [](uint64_t, uint64_t, uint32_t, uint32_t) {});
}

// The header and colour table, the last graphic control before the first
// frame (it names the transparent colour) and that frame: comment,
// application and text extensions hold nothing the engine uses, and the
// library keeps every profile an application extension carries.
bool GifWithoutExtras(const Bytes& b, PictureBytes& out) {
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
  PictureBytes kept;
  kept.reserve(header + (controlEnd - control) + (frameEnd - frame) + 1);
  kept.insert(kept.end(), b.data, b.data + header);
  kept.insert(kept.end(), b.data + control, b.data + controlEnd);
  kept.insert(kept.end(), b.data + frame, b.data + frameEnd);
  kept.push_back(0x3B);
  out.swap(kept);
  return true;
}

}  // namespace picture_check
