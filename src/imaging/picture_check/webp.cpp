// WebP: a RIFF container of chunks (each a tag, a little-endian length
// and the data, padded to even): a lossy ("VP8 ") or lossless ("VP8L")
// bitstream alone, or an extended header ("VP8X") followed by optional
// alpha, profiles, animation frames ("ANMF", each holding a bitstream) and
// metadata.
#include "imaging/picture_check/format_checks.h"

#include <algorithm>

namespace picture_check {

namespace {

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

}  // namespace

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

}  // namespace picture_check
