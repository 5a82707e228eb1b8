// PNM: "P1" to "P6", then the width, the height and (but for the
// bitmaps P1 and P4) the largest sample value as decimal numbers between
// white space and comments (from "#" to the end of the line); after the
// last number one white space character, then the samples: binary for P4
// to P6, decimal numbers for P1 to P3.
#include "imaging/picture_check/format_checks.h"

namespace picture_check {

namespace {

bool PnmSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The end of the comment starting at `at` (the line break, or the end).
uint64_t PnmCommentEnd(const Bytes& b, uint64_t at) {
  while (at < b.size && b.U8(at) != '\n' && b.U8(at) != '\r') ++at;
  return at;
}

struct PnmHeader {
  uint32_t kind = 0;  // 1 to 6
  uint64_t width = 0, height = 0, maxValue = 1;
  uint64_t dataAt = 0;  // first byte of the samples
};

bool ReadPnmHeader(const Bytes& b, PnmHeader& header) {
  if (!b.Has(0, 3) || b.U8(0) != 'P' || b.U8(1) < '1' || b.U8(1) > '6') return false;
  header.kind = b.U8(1) - '0';
  const int numbers = header.kind == 1 || header.kind == 4 ? 2 : 3;
  uint64_t values[3] = {0, 0, 1};
  uint64_t at = 2;
  for (int n = 0; n < numbers; ++n) {
    // White space and comments before each number; at least one.
    const uint64_t before = at;
    while (at < b.size && (PnmSpace(b.U8(at)) || b.U8(at) == '#')) {
      at = b.U8(at) == '#' ? PnmCommentEnd(b, at) : at + 1;
    }
    if (at == before || at >= b.size) return false;
    uint64_t value = 0;
    const uint64_t digits = at;
    while (at < b.size && b.U8(at) >= '0' && b.U8(at) <= '9') {
      value = value * 10 + (b.U8(at++) - '0');
      if (value > 0xFFFFFFFF) return false;
    }
    if (at == digits) return false;
    values[n] = value;
  }
  // One white space character (or a comment up to its line break) ends the
  // header.
  if (at < b.size && b.U8(at) == '#') at = PnmCommentEnd(b, at);
  if (at >= b.size || !PnmSpace(b.U8(at))) return false;
  header.width = values[0];
  header.height = values[1];
  header.maxValue = values[2];
  header.dataAt = at + 1;
  return header.maxValue >= 1 && header.maxValue <= 65535;
}

}  // namespace

bool CheckPnm(const Bytes& b, Plan& plan) {
  PnmHeader header;
  if (!ReadPnmHeader(b, header)) return false;
  // Bitmaps and gray pictures are laid out in colour, then again in gray.
  const bool gray = header.kind != 3 && header.kind != 6;
  if (!SizeOk(header.width, header.height, gray ? kDirectTwice : kDirect)) return false;
  plan.width = header.width;
  plan.height = header.height;
  const uint64_t pixels = header.width * header.height, rest = b.size - header.dataAt;
  const uint64_t sampleBytes = header.maxValue > 255 ? 2 : 1;
  switch (header.kind) {
    case 1: return rest >= pixels;  // a digit each
    case 2: return rest + 1 >= 2 * pixels;  // a digit and a separator each
    case 3: return rest + 1 >= 6 * pixels;
    case 4: return rest >= CeilDiv(header.width, 8) * header.height;
    case 5: return rest >= pixels * sampleBytes;
    default: return rest >= 3 * pixels * sampleBytes;
  }
}

// The picture without comments: the library collects them into one text,
// measuring it afresh for every comment, so a few hundred kilobytes of them
// cost seconds. Each comment goes up to its line break, which stays and
// separates as before; in binary pictures only the header can hold them.
bool PnmWithoutComments(const Bytes& b, PictureBytes& out) {
  PnmHeader header;
  if (!ReadPnmHeader(b, header)) return false;
  const uint64_t textEnd = header.kind <= 3 ? b.size : header.dataAt;
  if (std::memchr(b.data, '#', textEnd) == nullptr) return false;
  PictureBytes kept;
  kept.reserve(b.size);
  for (uint64_t at = 0; at < textEnd;) {
    if (b.U8(at) == '#') {
      at = PnmCommentEnd(b, at);
    } else {
      kept.push_back(b.data[at++]);
    }
  }
  kept.insert(kept.end(), b.data + textEnd, b.data + b.size);
  out.swap(kept);
  return true;
}

}  // namespace picture_check
