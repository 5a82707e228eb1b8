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
  uint64_t dataBytes = 0;  // of the bitstream and alpha
  bool found = false;
};

bool WebpImageChunk(const Bytes& b, uint64_t at, const uint8_t* tag, uint64_t length, WebpImage& image) {
  if (std::memcmp(tag, "ALPH", 4) == 0) {
    image.pixelBytes += kWebpAlphaPixelBytes;
    image.dataBytes += length;
    return true;
  }
  const bool lossy = std::memcmp(tag, "VP8 ", 4) == 0, lossless = std::memcmp(tag, "VP8L", 4) == 0;
  if (!lossy && !lossless) return true;
  if (image.found || !WebpBitstreamSize(b, at, length, lossless, &image.width, &image.height)) return false;
  image.pixelBytes += kWebpOutputPixelBytes;
  image.dataBytes += length;
  image.found = true;
  return true;
}

// A sound WebP as the library reads it: the canvas, the still picture or
// the first frame of an animation (the library reads every frame of an
// animation, keeping each as a picture, so it is handed only the first),
// and where the chunks an animation needs lie.
struct WebpLayout {
  uint64_t end = 0;  // of the RIFF
  uint64_t canvasW = 0, canvasH = 0;
  bool extended = false, animated = false;
  WebpImage image;  // the still picture or the first frame
  // Chunks (header included, padding too) of an animation: its header, its
  // parameters, its first frame; and how many frames it has.
  uint64_t headerAt = 0, headerBytes = 0, animAt = 0, animBytes = 0, frameAt = 0, frameBytes = 0, frames = 0;
};

bool ReadWebp(const Bytes& b, WebpLayout& w) {
  if (!b.StartsWith("RIFF", 4) || !b.Has(0, 20) || !b.TagAt(8, "WEBP")) return false;
  // The library reads the RIFF's declared length and nothing after it.
  w.end = uint64_t{b.Le32(4)} + 8;
  if (w.end < 20 || !b.Has(0, w.end)) return false;
  bool first = true;
  const bool walked = WalkRiffChunks(b, 12, w.end, [&](uint64_t at, const uint8_t* tag, uint64_t length) {
    // With its padding, when the bytes hold it (a last chunk may end without).
    const uint64_t chunkBytes = std::min(8 + length + (length & 1), w.end - (at - 8));
    if (first && std::memcmp(tag, "VP8X", 4) == 0) {
      if (length < 10) return false;
      w.extended = true;
      w.animated = (b.U8(at) & 0x02) != 0;
      w.canvasW = uint64_t{b.Le24(at + 4)} + 1;
      w.canvasH = uint64_t{b.Le24(at + 7)} + 1;
      w.headerAt = at - 8;
      w.headerBytes = chunkBytes;
    } else if (w.animated && std::memcmp(tag, "ANIM", 4) == 0) {
      w.animAt = at - 8;
      w.animBytes = chunkBytes;
    } else if (std::memcmp(tag, "ANMF", 4) == 0) {
      // Position and size of the frame on the canvas, duration, flags, then
      // the frame's chunks.
      if (!w.animated || length < 16) return false;
      const uint64_t x = uint64_t{b.Le24(at)} * 2, y = uint64_t{b.Le24(at + 3)} * 2;
      const uint64_t fw = uint64_t{b.Le24(at + 6)} + 1, fh = uint64_t{b.Le24(at + 9)} + 1;
      if (x + fw > w.canvasW || y + fh > w.canvasH) return false;
      WebpImage frame;
      const bool frameOk = WalkRiffChunks(b, at + 16, at + length, [&](uint64_t a, const uint8_t* t, uint64_t l) {
        return WebpImageChunk(b, a, t, l, frame);
      });
      if (!frameOk || !frame.found || frame.width != fw || frame.height != fh) return false;
      if (w.frames++ == 0) {
        w.image = frame;
        w.frameAt = at - 8;
        w.frameBytes = chunkBytes;
      }
    } else if (!w.animated && !WebpImageChunk(b, at, tag, length, w.image)) {
      return false;
    }
    first = false;
    return true;
  });
  if (!walked) return false;
  if (!w.extended) {
    w.canvasW = w.image.width;
    w.canvasH = w.image.height;
  }
  if (!SidesOk(w.canvasW, w.canvasH) || !w.image.found) return false;
  return w.animated || (w.image.width == w.canvasW && w.image.height == w.canvasH);
}

}  // namespace

bool CheckWebp(const Bytes& b, Plan& plan) {
  WebpLayout w;
  if (!ReadWebp(b, w)) return false;
  plan.width = w.canvasW;
  plan.height = w.canvasH;
  // The library's picture of the canvas beside the decoder's output of the
  // picture or frame.
  return DecodeFits(w.canvasW, w.canvasH, kDirect + w.image.pixelBytes);
}

// An animation of more than one frame: its header (without the flags of
// the profile and metadata it no longer carries), its parameters and its
// first frame, which the library then reads exactly as it would have.
bool WebpWithoutExtras(const Bytes& b, PictureBytes& out) {
  WebpLayout w;
  if (!ReadWebp(b, w) || !w.animated || w.frames < 2) return false;
  PictureBytes kept(b.data, b.data + 12);
  kept.insert(kept.end(), b.data + w.headerAt, b.data + w.headerAt + w.headerBytes);
  kept[20] = static_cast<uint8_t>(kept[20] & ~0x2C);  // no profile, metadata
  kept.insert(kept.end(), b.data + w.animAt, b.data + w.animAt + w.animBytes);
  kept.insert(kept.end(), b.data + w.frameAt, b.data + w.frameAt + w.frameBytes);
  const uint64_t riff = kept.size() - 8;
  for (int i = 0; i < 4; ++i) kept[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  out.swap(kept);
  return true;
}

}  // namespace picture_check
