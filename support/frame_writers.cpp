/*
 * Sizes raw frames, writes 4:2:0 frames as a YUV4MPEG2 stream and padded blue-green-red frames as
 * PPM pictures, and reads YUV4MPEG2 streams back. CY4mWriter is used as Open, then WriteFrame per
 * frame, then Close; a failed write sets a flag that later calls keep reporting. CY4mReader parses
 * the header line in Open, then each ReadFrame takes one FRAME line and the stored bytes,
 * converting 4:2:2, 4:4:4 and gray to 4:2:0 before any flip. ParseY4mLuma works on a whole stream
 * in memory and keeps only each frame's luma plane.
 */
#include "support/frame_writers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "wav_file.h"

// Counts in 64 bits and rounds chroma sides up: 5 x 3 gives 15 luma bytes plus two 3 x 2 chroma
// planes, 27 in all.
uint64_t I420FrameBytes(uint32_t width, uint32_t height) {
  const uint64_t cw = (static_cast<uint64_t>(width) + 1) / 2;
  const uint64_t ch = (static_cast<uint64_t>(height) + 1) / 2;
  return static_cast<uint64_t>(width) * height + 2 * cw * ch;
}

// Each row is 3 bytes a pixel rounded up to a multiple of 4: width 5 needs 15 bytes, padded to 16,
// so a 5 x 2 frame is 32 bytes.
uint64_t Bgr24FrameBytes(uint32_t width, uint32_t height) {
  return ((static_cast<uint64_t>(width) * 3 + 3) / 4) * 4 * height;
}

FrameRate RationalFrameRate(double fps) {
  // NaN fails the first test, and the 1e6 cap keeps the rate times 1000 inside 32 bits.
  if (!(fps > 0.0) || !std::isfinite(fps) || fps > 1e6) return {0, 1};
  // Rounds to thousandths and reduces: 29.97 gives 29970/1000, gcd 10, so 2997:100; 25 gives 25:1.
  // A rate below 0.0005 rounds to 0 and yields 0:1.
  uint64_t num = static_cast<uint64_t>(std::llround(fps * 1000.0));
  uint64_t den = 1000;
  if (num == 0) return {0, 1};
  const uint64_t g = std::gcd(num, den);
  return {static_cast<uint32_t>(num / g), static_cast<uint32_t>(den / g)};
}

bool CY4mWriter::Open(const std::string& path, uint32_t width, uint32_t height, FrameRate rate) {
  // Any stream still open is finished first, so a writer can be reused.
  Close();
  if (width == 0 || height == 0 || rate.num == 0 || rate.den == 0) return false;
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr) return false;
  m_width = width;
  m_height = height;
  m_frames = 0;
  // The failure flag is reset here from the header write alone.
  m_failed = std::fprintf(m_file, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", width, height, rate.num,
                          rate.den) < 0;
  return !m_failed;
}

bool CY4mWriter::WriteFrame(const uint8_t* frame, uint64_t bytes, bool flip) {
  // The frame must be exactly one 4:2:0 frame of the opened size; a mismatch writes nothing and
  // leaves the flag alone.
  if (m_file == nullptr || frame == nullptr || bytes != I420FrameBytes(m_width, m_height)) return false;
  // A failed write sets m_failed but the remaining planes are still attempted; the flag stays set,
  // so this and later frames return false and are not counted.
  if (std::fputs("FRAME\n", m_file) < 0) m_failed = true;
  const uint32_t cw = (m_width + 1) / 2;
  const uint32_t ch = (m_height + 1) / 2;
  const struct {
    uint32_t w, h;
  } planes[3] = {{m_width, m_height}, {cw, ch}, {cw, ch}};
  const uint8_t* plane = frame;
  for (const auto& p : planes) {
    if (!flip) {
      const size_t n = static_cast<size_t>(p.w) * p.h;
      if (std::fwrite(plane, 1, n, m_file) != n) m_failed = true;
    } else {
      // Counts r down from h - 1 to 0 without wrapping, writing the bottom row first.
      for (uint32_t r = p.h; r-- > 0;)
        if (std::fwrite(plane + static_cast<size_t>(r) * p.w, 1, p.w, m_file) != p.w) m_failed = true;
    }
    // Planes lie back to back: luma, then the two cw x ch chroma planes.
    plane += static_cast<size_t>(p.w) * p.h;
  }
  if (!m_failed) ++m_frames;
  return !m_failed;
}

bool CY4mWriter::Close() {
  // Closing twice, or without an Open, just reports whether every earlier write succeeded.
  if (m_file == nullptr) return !m_failed;
  if (std::fclose(m_file) != 0) m_failed = true;
  m_file = nullptr;
  return !m_failed;
}

bool WritePpm(const std::string& path, const uint8_t* frame, uint64_t bytes, uint32_t width, uint32_t height,
              bool flip) {
  if (frame == nullptr || width == 0 || height == 0 || bytes != Bgr24FrameBytes(width, height)) return false;
  // One padded source row; the PPM rows written are unpadded, 3 bytes a pixel.
  const size_t stride = static_cast<size_t>(Bgr24FrameBytes(width, 1));
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    // With flip the bottom stored row becomes the first output row.
    const uint8_t* src = frame + static_cast<size_t>(flip ? height - 1 - y : y) * stride;
    uint8_t* dst = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      // Blue and red trade places, turning blue-green-red into PPM's red-green-blue.
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fprintf(f, "P6\n%u %u\n255\n", width, height) > 0;
  ok = ok && std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  // The file is closed even after a failed write, and a failed close also makes the result false.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

namespace {

bool Y4mFail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// A decimal number of at most 9 digits at the start of text (so it fits 32 bits).
bool Y4mNumber(const std::string& text, size_t* at, uint32_t* value) {
  // Nine digits at most keep v below 10^9, so it fits 32 bits; a tenth digit is left unread, and
  // the caller then finds its token not fully consumed.
  size_t i = *at;
  uint32_t v = 0;
  while (i < text.size() && i - *at < 9 && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
  // With no digit, *at is untouched and false is returned.
  if (i == *at) return false;
  *at = i;
  *value = v;
  return true;
}

}  // namespace

bool ParseY4mHeader(const std::string& header, Y4mHeader* out, std::string* error) {
  static const char kMagic[] = "YUV4MPEG2 ";
  // The magic includes its trailing space, so a bare YUV4MPEG2 line fails.
  if (header.compare(0, sizeof kMagic - 1, kMagic) != 0) return Y4mFail(error, "not a YUV4MPEG2 stream");
  Y4mHeader y4m;
  size_t pos = sizeof kMagic - 1;
  // Tokens are split on single spaces; empty ones from doubled spaces are skipped, and a repeated
  // tag overwrites the earlier value.
  while (pos < header.size()) {
    const size_t space = header.find(' ', pos);
    const std::string token = header.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
    pos = space == std::string::npos ? header.size() : space + 1;
    if (token.empty()) continue;
    // Index 1 skips the tag letter; each numeric tag must use the whole rest of its token.
    size_t at = 1;
    bool ok = true;
    switch (token[0]) {
      case 'W': ok = Y4mNumber(token, &at, &y4m.width) && at == token.size(); break;
      case 'H': ok = Y4mNumber(token, &at, &y4m.height) && at == token.size(); break;
      case 'F':
        // F30000:1001 gives num 30000 and den 1001; a missing colon or trailing characters fail.
        ok = Y4mNumber(token, &at, &y4m.rate.num) && at < token.size() && token[at++] == ':' &&
             Y4mNumber(token, &at, &y4m.rate.den) && at == token.size();
        break;
      case 'C':
        // A header with no C tag keeps the default 4:2:0.
        if (token == "C420" || token == "C420jpeg" || token == "C420paldv" || token == "C420mpeg2")
          y4m.chroma = Y4mChroma::k420;
        else if (token == "C422")
          y4m.chroma = Y4mChroma::k422;
        else if (token == "C444")
          y4m.chroma = Y4mChroma::k444;
        else if (token == "Cmono")
          y4m.chroma = Y4mChroma::kMono;
        else
          return Y4mFail(error, "colour space " + token.substr(1) +
                                    " is not 8-bit 4:2:0, 4:2:2, 4:4:4 or mono; make a 4:2:0 copy with: "
                                    "ffmpeg -i IN -pix_fmt yuv420p OUT.y4m");
        break;
      default: break;  // interlacing, aspect, comments: not needed here
    }
    if (!ok) return Y4mFail(error, "bad header field " + token);
  }
  // Checked after all tokens, so tag order does not matter and a missing W, H or F shows up as
  // zero.
  if (y4m.width == 0 || y4m.height == 0 || y4m.width > kY4mMaxSide || y4m.height > kY4mMaxSide)
    return Y4mFail(error, "frame size missing or outside 1 to " + std::to_string(kY4mMaxSide));
  if (y4m.rate.num == 0 || y4m.rate.den == 0) return Y4mFail(error, "frame rate missing or 0");
  *out = y4m;
  return true;
}

// For 5 x 3: 4:2:2 has full-height chroma 3 wide, 15 + 18 = 33 bytes; 4:4:4 gives 45; gray 15.
uint64_t Y4mFrameBytes(const Y4mHeader& header) {
  const uint64_t luma = static_cast<uint64_t>(header.width) * header.height;
  const uint64_t cw = (static_cast<uint64_t>(header.width) + 1) / 2;
  switch (header.chroma) {
    case Y4mChroma::k420: return I420FrameBytes(header.width, header.height);
    case Y4mChroma::k422: return luma + 2 * cw * header.height;
    case Y4mChroma::k444: return 3 * luma;
    case Y4mChroma::kMono: return luma;
  }
  return 0;
}

namespace {

// One chroma plane of w x h samples (sw x sh of 4:2:2 or 4:4:4) reduced to
// the 4:2:0 plane of cw x ch: each sample the rounded mean of the block it
// covers, cut at the right and bottom edges of odd sides.
void ReduceChroma(const uint8_t* from, uint32_t sw, uint32_t sh, bool halveColumns, uint32_t cw, uint32_t ch,
                  uint8_t* to) {
  for (uint32_t y = 0; y < ch; ++y) {
    // The bottom index is clamped, so for an odd source height the last output row averages one
    // row instead of two.
    const uint32_t y0 = 2 * y, y1 = std::min(2 * y + 1, sh - 1);
    for (uint32_t x = 0; x < cw; ++x) {
      const uint32_t x0 = halveColumns ? 2 * x : x;
      // Columns are halved only for 4:4:4; 4:2:2 chroma is already cw wide, so x0 equals x1 there.
      const uint32_t x1 = halveColumns ? std::min(2 * x + 1, sw - 1) : x;
      // n counts the samples really summed: 4 for a full 2 x 2 block, 2 at a cut edge or for
      // 4:2:2, 1 at a cut corner.
      const uint32_t n = (x1 != x0 ? 2u : 1u) * (y1 != y0 ? 2u : 1u);
      uint32_t sum = from[static_cast<size_t>(y0) * sw + x0];
      if (x1 != x0) sum += from[static_cast<size_t>(y0) * sw + x1];
      if (y1 != y0) {
        sum += from[static_cast<size_t>(y1) * sw + x0];
        if (x1 != x0) sum += from[static_cast<size_t>(y1) * sw + x1];
      }
      // Adding n / 2 rounds to nearest: samples 10 and 11 give (21 + 1) / 2 = 11.
      to[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>((sum + n / 2) / n);
    }
  }
}

// A whole stored frame of the header's colour space as 4:2:0, in place.
void ToI420(const Y4mHeader& header, std::vector<uint8_t>* frame) {
  if (header.chroma == Y4mChroma::k420) return;
  const uint32_t w = header.width, h = header.height;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t plane = static_cast<size_t>(cw) * ch;
  // Filling with 128 gives gray frames neutral chroma; luma is copied over unchanged.
  std::vector<uint8_t> out(luma + 2 * plane, 128);
  std::copy_n(frame->data(), luma, out.data());
  if (header.chroma != Y4mChroma::kMono) {
    const bool full = header.chroma == Y4mChroma::k444;
    // Stored 4:2:2 chroma rows are cw wide and 4:4:4 ones w wide, both at full height.
    const uint32_t sw = full ? w : cw;
    const size_t stored = static_cast<size_t>(sw) * h;
    for (int p = 0; p < 2; ++p)
      ReduceChroma(frame->data() + luma + p * stored, sw, h, full, cw, ch, out.data() + luma + p * plane);
  }
  // Afterwards *frame is I420FrameBytes long.
  frame->swap(out);
}

}  // namespace

CY4mReader::~CY4mReader() {
  // Standard input, used for "-", is left open.
  if (m_file != nullptr && m_file != stdin) std::fclose(m_file);
}

bool CY4mReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    const int c = std::fgetc(m_file);
    // Reaching the end before a newline fails, even with characters already read.
    if (c == EOF) return false;
    if (c == '\n') return true;
    // A line over kY4mMaxLine characters fails rather than growing without bound.
    if (line->size() >= kY4mMaxLine) return false;
    line->push_back(static_cast<char>(c));
  }
}

bool CY4mReader::Open(const std::string& path, std::string* error) {
  m_file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (m_file == nullptr) return Y4mFail(error, "cannot open " + path);
  std::string line;
  if (!ReadLine(&line)) return Y4mFail(error, "header line missing or too long");
  return ParseY4mHeader(line, &m_header, error);
}

bool CY4mReader::ReadFrame(std::vector<uint8_t>* frame, bool flip) {
  if (m_file == nullptr) return false;
  std::string line;
  // Only the FRAME prefix is checked; parameters after it are ignored.
  if (!ReadLine(&line) || line.compare(0, 5, "FRAME") != 0) return false;
  // The frame grows as its bytes arrive, in pieces that double up to the
  // whole: a header that declares a huge frame over a short stream costs
  // memory for the bytes really there, not for what it declares.
  const size_t total = static_cast<size_t>(Y4mFrameBytes(m_header));
  frame->clear();
  while (frame->size() < total) {
    const size_t at = frame->size();
    // The first piece is kY4mReadPiece and each later one equals what is already read: a 6 MiB
    // frame arrives as 1, 1, 2 and 2 MiB.
    const size_t piece = std::min(total - at, std::max(kY4mReadPiece, at));
    frame->resize(at + piece);
    const size_t got = std::fread(frame->data() + at, 1, piece, m_file);
    if (got != piece) {
      // A short read keeps just the bytes that arrived, unconverted.
      frame->resize(at + got);
      return false;
    }
  }
  // Converting first means the flip below always sees 4:2:0 planes.
  ToI420(m_header, frame);
  if (!flip) return true;
  const uint32_t cw = (m_header.width + 1) / 2;
  const uint32_t ch = (m_header.height + 1) / 2;
  const struct {
    uint32_t w, h;
  } planes[3] = {{m_header.width, m_header.height}, {cw, ch}, {cw, ch}};
  uint8_t* plane = frame->data();
  for (const auto& p : planes) {
    // Swaps rows from the outside in; a one-row plane swaps nothing, and the header check
    // guarantees h is at least 1.
    for (uint32_t top = 0, bottom = p.h - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(plane + static_cast<size_t>(top) * p.w, plane + static_cast<size_t>(top + 1) * p.w,
                       plane + static_cast<size_t>(bottom) * p.w);
    plane += static_cast<size_t>(p.w) * p.h;
  }
  return true;
}

bool ParseY4mLuma(const uint8_t* bytes, size_t size, Y4mLuma* out, std::string* error) {
  constexpr size_t kMaxLine = kY4mMaxLine;
  // Finds the newline ending the line at `at` within kY4mMaxLine bytes; none in that window counts
  // as no line.
  auto line = [&](size_t at, size_t* end) {
    const size_t limit = std::min(size, at + kMaxLine);
    const void* nl = at < limit ? std::memchr(bytes + at, '\n', limit - at) : nullptr;
    if (nl == nullptr) return false;
    *end = static_cast<size_t>(static_cast<const uint8_t*>(nl) - bytes);
    return true;
  };
  static const char kMagic[] = "YUV4MPEG2 ";
  if (bytes == nullptr || size < sizeof kMagic - 1 || std::memcmp(bytes, kMagic, sizeof kMagic - 1) != 0)
    return Y4mFail(error, "not a YUV4MPEG2 stream");
  size_t end = 0;
  if (!line(0, &end)) return Y4mFail(error, "header line missing or too long");
  Y4mLuma y4m;
  Y4mHeader header;
  // The header string stops before the newline, as ParseY4mHeader expects.
  if (!ParseY4mHeader(std::string(reinterpret_cast<const char*>(bytes), end), &header, error)) return false;
  y4m.width = header.width;
  y4m.height = header.height;
  y4m.rate = header.rate;
  const uint64_t lumaBytes = static_cast<uint64_t>(y4m.width) * y4m.height;
  const uint64_t frameBytes = Y4mFrameBytes(header);
  size_t at = end + 1;
  while (at < size) {
    // Fewer than 5 bytes left, or anything but FRAME at a frame boundary, fails the whole parse.
    if (size - at < 5 || std::memcmp(bytes + at, "FRAME", 5) != 0) return Y4mFail(error, "frame header missing");
    if (!line(at, &end)) break;  // a cut frame header: the stream ends here
    at = end + 1;
    // Frames are stepped over at their stored size, so 4:2:2, 4:4:4 and gray streams advance
    // correctly though only luma is kept.
    if (size - at < frameBytes) break;  // a cut last frame is left out
    // Copies the first width x height bytes, the luma plane, top row first as stored.
    y4m.frames.emplace_back(bytes + at, bytes + at + lumaBytes);
    at += frameBytes;
  }
  *out = std::move(y4m);
  return true;
}

bool ReadY4mLuma(const std::string& path, Y4mLuma* out, std::string* error) {
  std::vector<uint8_t> bytes;
  // The whole file is read into memory before parsing.
  if (!ReadWholeFile(path, &bytes)) return Y4mFail(error, "cannot open or read " + path);
  return ParseY4mLuma(bytes.data(), bytes.size(), out, error);
}
