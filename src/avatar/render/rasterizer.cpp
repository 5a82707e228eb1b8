// Textured, depth-tested triangle fill in integers: positions and texture
// coordinates are rounded once per triangle, then edges and interpolants
// advance in 24.8 fixed point.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <emmintrin.h>
#include <xmmintrin.h>
#include <utility>

#include "avatar/render/device_math.h"
#include "avatar/render/exact_quotient.h"
#include "avatar/render/software_device.h"
#include "avatar/render/span_fill.h"
#include "avatar/render/span_lanes_sse2.h"
#include "platform/platform.h"

namespace {

// Screen coordinates beyond this magnitude are refused before any float to
// integer conversion, so edge products stay far inside 64 bits.
constexpr float kMaxScreen = 16777216.0f;
// Depth and texture coordinates must stay inside this so their 24.8 values
// and differences fit 32 bits.
constexpr float kMaxInterpolant = 2097152.0f;

bool RoundChecked(float value, float limit, int32_t* out) {
  if (!(std::fabs(value) <= limit)) return false;  // also refuses NaN
  *out = value >= 0.0f ? static_cast<int32_t>(value + 0.5f) : static_cast<int32_t>(value - 0.5f);
  return true;
}

int32_t Clamp(int64_t value, int32_t limit) {
  if (value < 1) return 0;
  if (value >= limit) return limit;
  return static_cast<int32_t>(value);
}

// value held within [low, high].
int32_t ClampRow(int64_t value, int32_t low, int32_t high) {
  if (value <= low) return low;
  if (value >= high) return high;
  return static_cast<int32_t>(value);
}

struct TextureView {
  const uint8_t* pixels;
  int32_t rowBytes;
  int32_t height;
  int32_t maxColumn;  // bilinear keeps one texel of margin
  int32_t maxRow;
  int32_t right;      // byte step to the right neighbour
  int32_t down;       // byte step to the neighbour below
};

// n / d truncated, for d > 0. Below 2^53 the double quotient cannot round
// up to the next integer (it lies at least 1 / d below it, more than half
// an ulp), so one double division replaces the 64-bit integer one.
uint64_t Quotient(uint64_t n, uint64_t d) {
  if (n < (uint64_t{1} << 53)) return static_cast<uint64_t>(static_cast<double>(n) / static_cast<double>(d));
  return n / d;
}

class CEdgeWalk;

class CRowFiller {
public:
  // colour and depth hold the rows from firstRow on; spans every row.
  CRowFiller(const TextureView& texture, uint8_t* colour, int32_t* depth, uint32_t width, uint32_t colourRowBytes,
             bool bilinear, FrameSpan* spans, SpanFillBuild build, int32_t firstRow)
      : m_texture(texture), m_colour(colour), m_depth(depth), m_width(static_cast<int32_t>(width)),
        m_colourRowBytes(colourRowBytes), m_bilinear(bilinear), m_spans(spans), m_firstRow(firstRow) {
    // Gathers address texels by 32-bit offsets: a texture beyond that goes
    // to the AVX2 build, which the processor has as well.
    if (build == SpanFillBuild::Avx512 &&
        !(texture.rowBytes > 0 && int64_t{texture.rowBytes} * (texture.height + 1) < (int64_t{1} << 31)))
      build = SpanFillBuild::Avx2;
    m_fill = SpanFill(build, bilinear);
    // Masked groups pay off on shorter runs than the others; below about 8
    // pixels the one-pixel loop still measured faster (a group's fixed cost
    // and gathers outweigh a few scalar pixels).
    m_vectorRun = build == SpanFillBuild::Avx512 ? kMaskedRun : kVectorRun;
    // The vector fill reads each texel with its right neighbour at once.
    if (bilinear && texture.right != 4) m_fill = nullptr;
  }

  // Where row y starts in the depth and colour buffers and the span table;
  // the row walk steps these instead of working them out per row.
  struct RowStart {
    int32_t* depth;
    uint8_t* colour;
    FrameSpan* span;
  };
  RowStart Start(int32_t y) const {
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) - m_firstRow;
    return {m_depth + row * m_width, m_colour + row * m_colourRowBytes, m_spans + y};
  }
  void Next(RowStart* row) const {
    row->depth += m_width;
    row->colour += m_colourRowBytes;
    ++row->span;
  }

  // first and second hold x and the 24.8 tu, tv, pz on either edge, in
  // registers as the edge walk left them.
  void Row(const RowStart& at, __m128i first, __m128i second) {
    const int64_t x1 = _mm_cvtsi128_si32(first), x2 = _mm_cvtsi128_si32(second);
    if (x1 == x2) return;
    int32_t xs = Clamp(x1, m_width), xe = Clamp(x2, m_width);
    if (xs > xe) std::swap(xs, xe);
    FrameSpan& span = *at.span;
    span.minX = std::min(span.minX, xs);
    span.maxX = std::max(span.maxX, xe);
    if (xs == xe) return;
    // |x| <= 2^24 and |q| <= 2^29, so the differences fit 32 bits.
    const int32_t dx = static_cast<int32_t>(x2 - x1);
    const int64_t d = xs - x1;
    // Lanes 1 to 3 hold tu, tv, pz; lane 0 (x) is carried along unused.
    // A run of one pixel never steps: no division for it.
    const __m128i steps = xe - xs > 1 ? StepsPerPixel(first, second, dx) : _mm_setzero_si128();
    // d * dq / dx without a division where it is exact: at either end.
    const __m128i start = d == dx ? second : d == 0 ? first : ClippedStart(first, second, d, dx);
    const int32_t value[3] = {Lane<1>(start), Lane<2>(start), Lane<3>(start)};
    const int32_t step[3] = {Lane<1>(steps), Lane<2>(steps), Lane<3>(steps)};
    int32_t* const depthRow = at.depth;
    uint8_t* const colourRow = at.colour;
    const int64_t last = xe - xs - 1;
    if (m_inside || (Inside(value[0], value[0] + last * step[0], m_texture.maxColumn) &&
                     Inside(value[1], value[1] + last * step[1], m_texture.maxRow))) {
      // Short runs (most of an avatar's small triangles) go faster one pixel
      // at a time than in groups whose lanes stay partly empty.
      if (m_fill == nullptr || xe - xs < m_vectorRun) {
        if (m_bilinear)
          Span<true>(depthRow, colourRow, xs, xe, value, step, start, steps);
        else
          Span<false>(depthRow, colourRow, xs, xe, value, step, start, steps);
        return;
      }
      const span_fill::SpanJob job{depthRow + xs,  colourRow + 4 * ptrdiff_t{xs}, xe - xs, m_width - xs,
                                   value[0],      value[1],
                                   value[2],      step[0],
                                   step[1],       step[2],
                                   m_texture.pixels, m_texture.rowBytes,
                                   m_texture.down};
      m_fill(job);
      return;
    }
    int32_t u = value[0], v = value[1], z = value[2];
    for (int32_t x = xs; x < xe; ++x, u += step[0], v += step[1], z += step[2]) {
      if (!(z < depthRow[x])) continue;
      depthRow[x] = z;
      Sample(colourRow + 4 * x, Locate(u, v), u, v, m_bilinear);
    }
  }

  // Every texture coordinate of the triangle's corners addresses a texel
  // inside the texture. Each edge value lies between its corners' values
  // and each pixel's between its row's two edge values (the truncated start
  // offset and steps never overshoot), so then no row needs the check.
  void SetTexelsInside(bool inside) { m_inside = inside; }
  bool TexelInside(const ScreenVertex& s) const {
    // u and v are whole texels times 256 here.
    return s.u >= 0 && s.u <= m_texture.maxColumn * 256 && s.v >= 0 && s.v <= m_texture.maxRow * 256;
  }

  // Asks for the texels at the start of the next row early: the row set-up
  // hides their latency.
  void Prefetch(const CEdgeWalk& edge) const;

private:
  template <int k>
  static int32_t Lane(__m128i lanes) {
    return _mm_cvtsi128_si32(_mm_shuffle_epi32(lanes, k));
  }

  // A row clipped at its start (d strictly between 0 and dx): first +
  // d * (second - first) / dx in 64 bits for tu, tv and pz.
  static __m128i __attribute__((noinline)) ClippedStart(__m128i first, __m128i second, int64_t d, int32_t dx) {
    alignas(16) int32_t start[4], to[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(start), first);
    _mm_store_si128(reinterpret_cast<__m128i*>(to), second);
    for (int k = 1; k < 4; ++k) start[k] = static_cast<int32_t>((d * int64_t{to[k] - start[k]}) / dx + start[k]);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(start));
  }

  // (second - first) / dx truncated toward zero for tu, tv and pz, two
  // lanes at a time (|dq| < 2^31), exactly as exact_quotient explains.
  static __m128i StepsPerPixel(__m128i first, __m128i second, int32_t dx) {
    const __m128i dq = _mm_sub_epi32(second, first);
    const exact_quotient::CDivisor divisor(dx);
    // Lanes 1 to 3 hold tu, tv, pz; lane 0 (x) is divided along and dropped.
    return _mm_unpacklo_epi64(divisor.Quotients(dq), divisor.Quotients(_mm_unpackhi_epi64(dq, dq)));
  }

  // Both ends of a linear run of 24.8 texel coordinates lie in [0, max]
  // texels: no pixel of the run needs clamping or wrapping.
  static bool Inside(int64_t first, int64_t last, int32_t max) {
    const int64_t limit = (int64_t{max} << 8) + 255;
    return first >= 0 && last >= 0 && first <= limit && last <= limit;
  }

  // Runs at least this long go to the 4- and 8-lane fills, to the masked
  // 8-lane fill from kMaskedRun on.
  static constexpr int32_t kVectorRun = 32, kMaskedRun = 9;

  template <bool Bilinear>
  void Span(int32_t* depthRow, uint8_t* colourRow, int32_t xs, int32_t xe, const int32_t (&value)[3],
            const int32_t (&step)[3], __m128i start, __m128i steps) const {
    int32_t u = value[0], v = value[1], z = value[2];
    // u and v also run in two lanes, from which both filter weights come
    // at once: the row's start values and steps shifted down one lane
    // (the lanes above carry along unused).
    __m128i uv = _mm_srli_si128(start, 4);
    const __m128i uvStep = _mm_srli_si128(steps, 4);
    // The texture's fields in locals: the pixel stores could alias the
    // filler, and the loop would load them again for every pixel.
    const uint8_t* const texels = m_texture.pixels;
    const ptrdiff_t rowBytes = m_texture.rowBytes, right = m_texture.right, down = m_texture.down;
    for (int32_t x = xs; x < xe; ++x, u += step[0], v += step[1], z += step[2], uv = _mm_add_epi32(uv, uvStep)) {
      if (!(z < depthRow[x])) continue;
      depthRow[x] = z;
      const uint8_t* p = texels + static_cast<ptrdiff_t>(v >> 8) * rowBytes + 4 * (u >> 8);
      if (Bilinear)
        Blend(colourRow + 4 * x, p, right, down, Weights(uv));
      else
        std::memcpy(colourRow + 4 * x, p, 4);
    }
  }

  using FillRoutine = void (*)(const span_fill::SpanJob&);
  static FillRoutine SpanFill(SpanFillBuild build, bool bilinear) {
    switch (build) {
      case SpanFillBuild::Sse2:
        return bilinear ? span_fill::FillSpan<span_fill::CLanesSse2, true> : span_fill::FillSpan<span_fill::CLanesSse2, false>;
      case SpanFillBuild::Avx2:
        return bilinear ? span_fill::FillSpanAvx2Bilinear : span_fill::FillSpanAvx2Nearest;
      case SpanFillBuild::Avx512:
        return bilinear ? span_fill::FillSpanAvx512Bilinear : span_fill::FillSpanAvx512Nearest;
      default:
        return nullptr;
    }
  }

  // Per lane (256 - f) | f << 16 for the fraction f of each 24.8 lane.
  static __m128i Weights(__m128i uv) {
    const __m128i fraction = _mm_and_si128(uv, _mm_set1_epi32(255));
    return _mm_add_epi32(_mm_set1_epi32(256), _mm_sub_epi32(_mm_slli_epi32(fraction, 16), fraction));
  }

  const uint8_t* Locate(int32_t u, int32_t v) const {
    int32_t row = v >> 8;
    const int32_t column = std::clamp(u >> 8, 0, m_texture.maxColumn);
    // The texture wraps once vertically; anything further is held at the
    // edge.
    if (row < 0)
      row += m_texture.height - 1;
    else if (row > m_texture.height)
      row -= m_texture.height - 1;
    row = std::clamp(row, 0, m_texture.maxRow);
    return m_texture.pixels + static_cast<ptrdiff_t>(row) * m_texture.rowBytes + 4 * column;
  }

  void Sample(uint8_t* out, const uint8_t* p, int32_t u, int32_t v, bool bilinear) const {
    if (bilinear)
      Blend(out, p, m_texture.right, m_texture.down, Weights(_mm_setr_epi32(u, v, 0, 0)));
    else
      std::memcpy(out, p, 4);
  }

  // weights: lane 0 horizontal, lane 1 vertical, each (256 - f) | f << 16.
  static void Blend(uint8_t* out, const uint8_t* p, ptrdiff_t right, ptrdiff_t down, __m128i weights) {
    // Each channel pair (left, right) sits in two 16-bit lanes, so one
    // multiply-add per row gives p00 * (256 - fu) + p10 * fu exactly; the
    // vertical pass pairs (top, bottom) the same way. All sums stay below
    // 2^16, so this is the same integer arithmetic as channel by channel.
    const __m128i zero = _mm_setzero_si128();
    const __m128i upper = _mm_unpacklo_epi8(_mm_unpacklo_epi8(Load(p), Load(p + right)), zero);
    const __m128i lower = _mm_unpacklo_epi8(_mm_unpacklo_epi8(Load(p + down), Load(p + down + right)), zero);
    const __m128i across = _mm_shuffle_epi32(weights, 0x00);
    const __m128i rounding = _mm_set1_epi32(128);
    const __m128i top = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(upper, across), rounding), 8);
    const __m128i bottom = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(lower, across), rounding), 8);
    const __m128i vertical = _mm_shuffle_epi32(weights, 0x55);
    const __m128i blend = _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(top, _mm_slli_epi32(bottom, 16)), vertical), 8);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(blend, zero), zero);
    // The fourth byte of a filtered pixel is always zero.
    const int32_t pixel = _mm_cvtsi128_si32(bytes) & 0x00FFFFFF;
    std::memcpy(out, &pixel, 4);
  }

  static __m128i Load(const uint8_t* p) {
    int32_t value;
    std::memcpy(&value, p, 4);
    return _mm_cvtsi32_si128(value);
  }

  TextureView m_texture;
  uint8_t* m_colour;
  int32_t* m_depth;
  int32_t m_width;
  uint32_t m_colourRowBytes;
  bool m_bilinear;
  FrameSpan* m_spans;
  int32_t m_firstRow;
  FillRoutine m_fill = nullptr;
  int32_t m_vectorRun = kVectorRun;
  bool m_inside = false;
};

// a + (t * delta) / dy (truncating) for t = t0, t0 + 1, ... without a
// division per step: t >= 0, so the quotient of |t * delta| by dy advances
// by a fixed quotient and remainder. The four lanes step x, tu, tv and pz
// along one edge together. Values stay between the edge's ends (one step
// past at most), and |delta| < 2^31 and dy < 2^25, so every lane fits 32
// bits.
class CEdgeWalk {
public:
  CEdgeWalk(const ScreenVertex& a, const ScreenVertex& b, int64_t t0, int64_t dy) {
    // x and the 24.8 tu, tv, pz at both ends (|q| <= 2^29).
    const __m128i from = _mm_load_si128(reinterpret_cast<const __m128i*>(&a));
    const __m128i to = _mm_load_si128(reinterpret_cast<const __m128i*>(&b));
    const __m128i delta = _mm_sub_epi32(to, from);
    const __m128i negative = _mm_srai_epi32(delta, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(delta, negative), negative);
    const uint32_t rows = static_cast<uint32_t>(dy);
    // The four quotients and remainders of magnitude / rows, two lanes at a
    // time: integers below 2^31 divide exactly as exact_quotient explains,
    // and quotient * rows <= magnitude is exact too.
    const __m128d divisor = _mm_set1_pd(static_cast<double>(rows));
    const exact_quotient::CDivisor by(static_cast<int32_t>(rows));
    const __m128d mLow = _mm_cvtepi32_pd(magnitude), mHigh = _mm_cvtepi32_pd(_mm_unpackhi_epi64(magnitude, magnitude));
    const __m128d qLow = _mm_cvtepi32_pd(_mm_cvttpd_epi32(by.Apply(mLow)));
    const __m128d qHigh = _mm_cvtepi32_pd(_mm_cvttpd_epi32(by.Apply(mHigh)));
    const __m128i quotient = _mm_unpacklo_epi64(_mm_cvttpd_epi32(qLow), _mm_cvttpd_epi32(qHigh));
    m_stepRemainder = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_sub_pd(mLow, _mm_mul_pd(qLow, divisor))),
                                         _mm_cvttpd_epi32(_mm_sub_pd(mHigh, _mm_mul_pd(qHigh, divisor))));
    m_sign = _mm_or_si128(negative, _mm_set1_epi32(1));
    m_step = _mm_sub_epi32(_mm_xor_si128(quotient, negative), negative);
    m_value = from;
    m_remainder = _mm_setzero_si128();
    if (t0 == 1) {
      // One row down: the quotient and remainder of one step (the
      // remainder is below dy, so no carry).
      m_value = _mm_add_epi32(from, m_step);
      m_remainder = m_stepRemainder;
    } else if (t0 != 0) {
      // Clipped at the top: start t0 rows down. t0 * magnitude = t0 *
      // quotient * rows + t0 * rest, and t0 * rest < 2^50 divides as exactly
      // as the magnitude itself.
      alignas(16) int32_t value[4], remainder[4], q[4], rest[4], sign[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(value), from);
      _mm_store_si128(reinterpret_cast<__m128i*>(q), quotient);
      _mm_store_si128(reinterpret_cast<__m128i*>(rest), m_stepRemainder);
      _mm_store_si128(reinterpret_cast<__m128i*>(sign), m_sign);
      for (int k = 0; k < 4; ++k) {
        const uint64_t part = static_cast<uint64_t>(t0) * static_cast<uint32_t>(rest[k]);
        const uint64_t partQuotient = Quotient(part, uint64_t{rows});
        value[k] = static_cast<int32_t>(
            value[k] + sign[k] * static_cast<int64_t>(static_cast<uint64_t>(t0) * static_cast<uint32_t>(q[k]) +
                                                      partQuotient));
        remainder[k] = static_cast<int32_t>(part - partQuotient * rows);
      }
      m_value = _mm_load_si128(reinterpret_cast<const __m128i*>(value));
      m_remainder = _mm_load_si128(reinterpret_cast<const __m128i*>(remainder));
    }
    m_dy = _mm_set1_epi32(static_cast<int32_t>(rows));
    m_wrapAbove = _mm_set1_epi32(static_cast<int32_t>(rows) - 1);
  }
  __m128i Value() const { return m_value; }
  void Advance() {
    m_value = _mm_add_epi32(m_value, m_step);
    m_remainder = _mm_add_epi32(m_remainder, m_stepRemainder);
    // remainder >= dy in lanes where the quotient gains one more.
    const __m128i wrap = _mm_cmpgt_epi32(m_remainder, m_wrapAbove);
    m_remainder = _mm_sub_epi32(m_remainder, _mm_and_si128(wrap, m_dy));
    m_value = _mm_add_epi32(m_value, _mm_and_si128(wrap, m_sign));
  }

private:
  __m128i m_value, m_step, m_sign, m_remainder, m_stepRemainder, m_dy, m_wrapAbove;
};

void CRowFiller::Prefetch(const CEdgeWalk& edge) const {
  // tu and tv of the edge's next row, texels whole.
  const __m128i texel = _mm_srai_epi32(edge.Value(), 8);
  const int32_t column = _mm_cvtsi128_si32(_mm_srli_si128(texel, 4));
  const int32_t row = _mm_cvtsi128_si32(_mm_srli_si128(texel, 8));
  // Integer arithmetic on the address: a prefetch never faults, and the
  // address may lie outside the texture.
  const uintptr_t at = reinterpret_cast<uintptr_t>(m_texture.pixels) +
                       static_cast<uintptr_t>(static_cast<ptrdiff_t>(row) * m_texture.rowBytes +
                                              4 * static_cast<ptrdiff_t>(column));
  _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(at + static_cast<uintptr_t>(m_texture.down)), _MM_HINT_T0);
}

// Fills rows [from, to) between two edges.
// The edges are walked in local copies, which the compiler can keep in
// registers; the second edge goes on from where this part left it.
void WalkRows(CRowFiller& filler, int32_t from, int32_t to, const CEdgeWalk& firstEdge, CEdgeWalk& secondEdge) {
  CEdgeWalk first = firstEdge, second = secondEdge;
  CRowFiller::RowStart row = filler.Start(from);
  for (int32_t y = from; y < to; ++y) {
    const __m128i a = first.Value(), b = second.Value();
    first.Advance();
    second.Advance();
    filler.Prefetch(first);
    filler.Row(row, a, b);
    filler.Next(&row);
  }
  secondEdge = second;
}

// One texture, frame and sampling for any number of triangles: the
// rasteriser's set-up that does not depend on the triangle. Only the frame's
// rows [rows.first, rows.last) are drawn, into buffers that start at the
// first of them; every row's pixels are those of drawing the whole frame.
class CTriangleSetup {
public:
  CTriangleSetup(const TextureView& texture, uint8_t* colour, int32_t* depth, uint32_t width, uint32_t height,
                 uint32_t colourRowBytes, bool bilinear, FrameSpan* spans, SpanFillBuild build, RowWindow rows)
      : m_filler(texture, colour, depth, width, colourRowBytes, bilinear, spans, build, rows.first),
        m_width(static_cast<int32_t>(width)), m_height(static_cast<int32_t>(height)), m_top(rows.first),
        m_bottom(rows.last) {}

  // Vertex flags: which side of the frame a vertex lies beyond (a triangle
  // whose three corners share one lies wholly outside), its texel inside
  // the texture, its coordinates in the rasteriser's range.
  static constexpr uint32_t kLeftOf = 1, kAbove = 2, kRightOf = 4, kBelow = 8, kOutside = 15, kTexelInside = 16,
                            kInRange = 32;
  void Mark(ScreenVertex* s) const {
    s->flags = (s->px < 0 ? kLeftOf : 0) | (s->py < 0 ? kAbove : 0) | (s->px >= m_width ? kRightOf : 0) |
               (s->py >= m_height ? kBelow : 0) | (m_filler.TexelInside(*s) ? kTexelInside : 0) | kInRange;
  }

  // The triangle's rows, its corners marked; 0 drawn, -2 wholly outside the
  // frame, -3 no height.
  int32_t Draw(const ScreenVertex* a, const ScreenVertex* b, const ScreenVertex* c) {
    const uint32_t all = a->flags & b->flags & c->flags;
    if (all & kOutside) return -2;
    // Sorted by py with the same three compare-and-swaps on pointers.
    if (b->py < a->py) std::swap(a, b);
    if (c->py < a->py) std::swap(a, c);
    if (c->py < b->py) std::swap(b, c);
    const ScreenVertex &A = *a, &B = *b, &L = *c;
    if (A.py == L.py) return -3;
    // Rows outside the window are skipped as rows outside the frame are: the
    // edges start exactly where stepping to the window's first row would
    // leave them.
    const int32_t upperFrom = ClampRow(A.py, m_top, m_bottom), upperTo = ClampRow(B.py, m_top, m_bottom);
    const int32_t lowerFrom = ClampRow(B.py, m_top, m_bottom), lowerTo = ClampRow(L.py, m_top, m_bottom);
    // No row of the frame (a sliver between two pixel rows): nothing to
    // set up.
    if (upperFrom >= upperTo && lowerFrom >= lowerTo) return 0;
    m_filler.SetTexelsInside((all & kTexelInside) != 0);
    const int64_t dy1 = int64_t{B.py} - A.py, dy2 = int64_t{L.py} - A.py, dy3 = int64_t{L.py} - B.py;
    // The long edge A to L serves both parts; rows run on without a gap.
    // When the top row is unclipped both edges start at A there, so it
    // draws nothing: the walk starts one row down, and an upper part of one
    // row needs no edge A to B at all.
    const bool skipTop = upperFrom < upperTo && upperFrom == A.py;
    const int32_t longFrom = upperFrom < upperTo ? upperFrom + skipTop : lowerFrom;
    CEdgeWalk longEdge(A, L, int64_t{longFrom} - A.py, dy2);
    if (skipTop) {
      if (upperFrom + 1 < upperTo) {
        CEdgeWalk first(A, B, 1, dy1);
        WalkRows(m_filler, upperFrom + 1, upperTo, first, longEdge);
      }
    } else if (upperFrom < upperTo) {
      CEdgeWalk first(A, B, int64_t{upperFrom} - A.py, dy1);
      WalkRows(m_filler, upperFrom, upperTo, first, longEdge);
    }
    if (lowerFrom < lowerTo) {
      CEdgeWalk first(B, L, int64_t{lowerFrom} - B.py, dy3);
      WalkRows(m_filler, lowerFrom, lowerTo, first, longEdge);
    }
    return 0;
  }

private:
  CRowFiller m_filler;
  int32_t m_width, m_height;
  int32_t m_top, m_bottom;
};

// TransformVertex and ToScreen of a vertex (v folded already) in lanes:
// the same float operations in the same order on each value, so the same
// numbers.
class CVertexRounding {
public:
  CVertexRounding(const Matrix4x4& m, uint32_t width, uint32_t height, uint32_t textureWidth, uint32_t textureHeight)
      : m_row{_mm_setr_ps(m.At(0, 0), m.At(0, 1), m.At(0, 2), 0.0f), _mm_setr_ps(m.At(1, 0), m.At(1, 1), m.At(1, 2), 0.0f),
              _mm_setr_ps(m.At(2, 0), m.At(2, 1), m.At(2, 2), 0.0f), _mm_setr_ps(m.At(3, 0), m.At(3, 1), m.At(3, 2), 0.0f)},
        m_scale(_mm_setr_ps(115.0f, static_cast<float>(static_cast<int64_t>(textureWidth) - 2),
                            static_cast<float>(static_cast<int64_t>(textureHeight) - 2), 1000.0f)),
        m_offset(_mm_setr_ps(static_cast<float>(width / 2), 0.0f, 0.0f, 0.0f)),
        m_limit(_mm_setr_ps(kMaxScreen, kMaxInterpolant, kMaxInterpolant, kMaxInterpolant)),
        m_halfHeight(static_cast<float>(height / 2)) {}

  // False when a value is out of the rasteriser's range (or not a number).
  bool Round(const MeshVertex& in, ScreenVertex* out) const {
    // ((x m11 + y m21) + z m31) + m41 per lane: x', y', z'.
    const __m128 p = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(in.x), m_row[0]),
                                                      _mm_mul_ps(_mm_set1_ps(in.y), m_row[1])),
                                           _mm_mul_ps(_mm_set1_ps(in.z), m_row[2])),
                                m_row[3]);
    alignas(16) float transformed[4];
    _mm_store_ps(transformed, p);
    out->x = transformed[0];
    out->y = transformed[1];
    // x' 115 + W / 2, (TW - 2) u, (TH - 2) v, z' 1000 (the added zeros
    // change no rounded value).
    const __m128 value = _mm_add_ps(_mm_mul_ps(_mm_setr_ps(transformed[0], in.u, in.v, transformed[2]), m_scale), m_offset);
    const float y = transformed[1] * 115.0f + m_halfHeight;
    const __m128 sign = _mm_and_ps(value, _mm_set1_ps(-0.0f));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), value);
    if (_mm_movemask_ps(_mm_cmple_ps(magnitude, m_limit)) != 15 || !(std::fabs(y) <= kMaxScreen)) return false;
    // Half away from zero: x + 0.5 or x - 0.5, truncated (-0 gives 0 as
    // well).
    const __m128i whole = _mm_cvttps_epi32(_mm_add_ps(value, _mm_or_ps(sign, _mm_set1_ps(0.5f))));
    // px, then tu, tv and pz times 256.
    const __m128i first = _mm_setr_epi32(-1, 0, 0, 0);
    const __m128i lanes = _mm_or_si128(_mm_and_si128(first, whole), _mm_andnot_si128(first, _mm_slli_epi32(whole, 8)));
    _mm_store_si128(reinterpret_cast<__m128i*>(out), lanes);
    RoundChecked(y, kMaxScreen, &out->py);
    return true;
  }

private:
  __m128 m_row[4];
  __m128 m_scale, m_offset, m_limit;
  float m_halfHeight;
};

// The set-up for drawing into colour and depth from the texture; none when
// the arguments leave nothing to draw into or sample from.
std::optional<CTriangleSetup> SetupFor(const uint8_t* texturePixels, uint32_t textureWidth, uint32_t textureHeight,
                                       uint32_t textureRowBytes, uint8_t* colour, uint32_t width, uint32_t height,
                                       uint32_t colourRowBytes, int32_t* depth, FrameSpan* spans, uint32_t renderHeight,
                                       bool bilinear, SpanFillBuild build, RowWindow rows) {
  if (texturePixels == nullptr || textureWidth == 0 || textureHeight == 0 || colour == nullptr ||
      depth == nullptr || spans == nullptr || width == 0 || height == 0 || height > renderHeight ||
      rows.first < 0 || rows.last < rows.first || rows.last > static_cast<int64_t>(height))
    return std::nullopt;
  const int32_t tw = static_cast<int32_t>(std::min<uint32_t>(textureWidth, 1u << 20));
  const int32_t th = static_cast<int32_t>(std::min<uint32_t>(textureHeight, 1u << 20));
  const TextureView texture{texturePixels,
                            static_cast<int32_t>(textureRowBytes),
                            th,
                            bilinear ? std::max(tw - 2, 0) : tw - 1,
                            bilinear ? std::max(th - 2, 0) : th - 1,
                            bilinear && tw >= 2 ? 4 : 0,
                            bilinear && th >= 2 ? static_cast<int32_t>(textureRowBytes) : 0};
  return std::optional<CTriangleSetup>(std::in_place, texture, colour, depth, width, height, colourRowBytes, bilinear,
                                       spans, build, rows);
}

}  // namespace

SpanFillBuild SelectSpanFill(uint64_t features) {
  // The AVX-512 build falls back on the AVX2 one for huge textures.
  constexpr uint64_t kAvx512 = CpuBuildFlags::Avx512Bw | CpuBuildFlags::Avx2;
  if ((features & kAvx512) == kAvx512) return SpanFillBuild::Avx512;
  if (features & CpuBuildFlags::Avx2) return SpanFillBuild::Avx2;
  if (features & CpuFeatureFlags::Sse2) return SpanFillBuild::Sse2;
  return SpanFillBuild::PerPixel;
}

bool CSoftwareRenderDevice::ToScreen(const MeshVertex& v, uint32_t width, uint32_t height, uint32_t textureWidth,
                                     uint32_t textureHeight, ScreenVertex* out) {
  const float halfW = static_cast<float>(width / 2), halfH = static_cast<float>(height / 2);
  int32_t tu = 0, tv = 0, pz = 0;
  if (!(RoundChecked(v.x * 115.0f + halfW, kMaxScreen, &out->px) &&
        RoundChecked(v.y * 115.0f + halfH, kMaxScreen, &out->py) && RoundChecked(v.z * 1000.0f, kMaxInterpolant, &pz) &&
        RoundChecked(static_cast<float>(static_cast<int64_t>(textureWidth) - 2) * v.u, kMaxInterpolant, &tu) &&
        RoundChecked(static_cast<float>(static_cast<int64_t>(textureHeight) - 2) * v.v, kMaxInterpolant, &tv)))
    return false;
  // Within the limit these stay below 2^29 in magnitude.
  out->u = tu * 256;
  out->v = tv * 256;
  out->z = pz * 256;
  return true;
}

int32_t CSoftwareRenderDevice::RasterizeTriangle(const MeshVertex* v0, const MeshVertex* v1, const MeshVertex* v2,
                                                 const uint8_t* texturePixels, uint32_t textureWidth,
                                                 uint32_t textureHeight, uint32_t textureRowBytes, uint8_t* colour,
                                                 uint32_t width, uint32_t height, uint32_t colourRowBytes,
                                                 int32_t* depth) {
  const MeshVertex* in[3] = {v0, v1, v2};
  ScreenVertex s[3];
  for (int k = 0; k < 3; ++k)
    if (!ToScreen(*in[k], width, height, textureWidth, textureHeight, &s[k])) return -2;
  std::optional<CTriangleSetup> setup =
      SetupFor(texturePixels, textureWidth, textureHeight, textureRowBytes, colour, width, height, colourRowBytes, depth,
               m_pSpans.get(), m_renderHeight, m_bilinear != 0, SelectSpanFill(DispatchFeatures()),
               RowWindow{0, static_cast<int32_t>(height)});
  if (!setup) return -2;
  for (ScreenVertex& vertex : s) setup->Mark(&vertex);
  return setup->Draw(&s[0], &s[1], &s[2]);
}

void CSoftwareRenderDevice::RasterizeMesh(const MeshRecord& record, const Matrix4x4& transform,
                                          const TextureRecord& texture, uint32_t textureRowBytes,
                                          ScreenVertex* prepared, uint32_t count) {
  if (!PrepareMesh(record, transform, texture, textureRowBytes, prepared, count)) return;
  RasterizeTriangles(record.indices, record.triangleCount, record.vertexCount, prepared, texture, textureRowBytes,
                     m_frameInfo.colour, m_frameInfo.depth, RowWindow{0, static_cast<int32_t>(m_renderHeight)});
}

bool CSoftwareRenderDevice::PrepareMesh(const MeshRecord& record, const Matrix4x4& transform,
                                        const TextureRecord& texture, uint32_t textureRowBytes,
                                        ScreenVertex* prepared, uint32_t count) {
  // The marks depend on the frame and the texture, never on the rows drawn.
  std::optional<CTriangleSetup> setup =
      SetupFor(texture.pixels, texture.width, texture.height, textureRowBytes, m_frameInfo.colour, m_renderWidth,
               m_renderHeight, m_renderWidth * 4, m_frameInfo.depth, m_pSpans.get(), m_renderHeight, m_bilinear != 0,
               SelectSpanFill(DispatchFeatures()), RowWindow{0, static_cast<int32_t>(m_renderHeight)});
  if (!setup) return false;
  const CVertexRounding rounding(transform, m_renderWidth, m_renderHeight, texture.width, texture.height);
  for (uint32_t i = 0; i < count; ++i) {
    ScreenVertex& out = prepared[i];
    MeshVertex vertex = record.vertices[i];
    WrapV(&vertex);
    if (rounding.Round(vertex, &out))
      setup->Mark(&out);
    else
      out.flags = 0;  // refused by every triangle using it
  }
  return true;
}

void CSoftwareRenderDevice::RasterizeTriangles(const uint16_t* indices, uint32_t triangleCount, uint32_t vertexCount,
                                               const ScreenVertex* prepared, const TextureRecord& texture,
                                               uint32_t textureRowBytes, uint8_t* colour, int32_t* depth,
                                               RowWindow window) {
  std::optional<CTriangleSetup> setup =
      SetupFor(texture.pixels, texture.width, texture.height, textureRowBytes, colour, m_renderWidth, m_renderHeight,
               m_renderWidth * 4, depth, m_pSpans.get(), m_renderHeight, m_bilinear != 0, SelectSpanFill(DispatchFeatures()), window);
  if (!setup) return;
  // Triangles this far ahead get their corners asked for early: the
  // facing test would otherwise wait for them.
  constexpr uint32_t kAhead = 8;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const uint16_t* index = indices + 3 * size_t{t};
    // Integer arithmetic on the address: an index past the vertices is
    // refused below, and a prefetch never faults.
    if (t + kAhead < triangleCount)
      for (int k = 0; k < 3; ++k)
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(prepared) +
                                                   uintptr_t{index[3 * kAhead + k]} * sizeof(ScreenVertex)),
                     _MM_HINT_T0);
    if (index[0] >= vertexCount || index[1] >= vertexCount || index[2] >= vertexCount) continue;
    const ScreenVertex &a = prepared[index[0]], &b = prepared[index[1]], &c = prepared[index[2]];
    const float e = (a.y - c.y) * (a.x - b.x) - (a.y - b.y) * (a.x - c.x);
    if (!(e > 0.0f) || !(a.flags & b.flags & c.flags & CTriangleSetup::kInRange)) continue;
    setup->Draw(&a, &b, &c);
  }
}

int32_t CSoftwareRenderDevice::DeferMesh(const MeshRecord& record, const Matrix4x4& transform,
                                         const TextureRecord& texture, uint32_t textureRowBytes) {
  if (record.triangleCount == 0) return RR_OK;
  // 16-bit indices reach no vertex past 65535.
  const uint32_t reachable = std::min<uint32_t>(record.vertexCount, 65536);
  try {
    if (m_deferredCount == m_deferred.size()) m_deferred.emplace_back();
    DeferredMesh& mesh = m_deferred[m_deferredCount];
    mesh.vertices.resize(reachable);
    mesh.indices.assign(record.indices, record.indices + 3 * size_t{record.triangleCount});
    mesh.texture = texture;
    mesh.textureRowBytes = textureRowBytes;
    mesh.vertexCount = record.vertexCount;
    if (!PrepareMesh(record, transform, texture, textureRowBytes, mesh.vertices.data(), reachable)) return RR_OK;
  } catch (const std::bad_alloc&) {
    return RR_NO_MEMORY;
  }
  ++m_deferredCount;
  return RR_OK;
}
