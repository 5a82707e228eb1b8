// Textured, depth-tested triangle fill in integers: positions and texture
// coordinates are rounded once per triangle, then edges and interpolants
// advance in 24.8 fixed point.
#include <algorithm>
#include <cmath>
#include <utility>

#include "avatar/render/software_device.h"

namespace {

struct ScreenVertex {
  int32_t px, py, pz, tu, tv;
};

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

struct TextureView {
  const uint8_t* pixels;
  int32_t rowBytes;
  int32_t height;
  int32_t maxColumn;  // bilinear keeps one texel of margin
  int32_t maxRow;
  int32_t right;      // byte step to the right neighbour
  int32_t down;       // byte step to the neighbour below
};

// One 24.8 edge value pair of an interpolant.
struct Edge {
  int64_t q1, q2;
};

class CRowFiller {
public:
  CRowFiller(const TextureView& texture, uint8_t* colour, int32_t* depth, uint32_t width, uint32_t colourRowBytes,
             bool bilinear, FrameSpan* spans)
      : m_texture(texture), m_colour(colour), m_depth(depth), m_width(static_cast<int32_t>(width)),
        m_colourRowBytes(colourRowBytes), m_bilinear(bilinear), m_spans(spans) {}

  void Row(int32_t y, int64_t x1, int64_t x2, const Edge (&q)[3]) {
    if (x1 == x2) return;
    int32_t xs = Clamp(x1, m_width), xe = Clamp(x2, m_width);
    if (xs > xe) std::swap(xs, xe);
    FrameSpan& span = m_spans[y];
    span.minX = std::min(span.minX, xs);
    span.maxX = std::max(span.maxX, xe);
    if (xs == xe) return;
    const int64_t dx = x2 - x1;
    int32_t value[3], step[3];
    for (int k = 0; k < 3; ++k) {
      step[k] = static_cast<int32_t>((q[k].q2 - q[k].q1) / dx);
      value[k] = static_cast<int32_t>(((xs - x1) * (q[k].q2 - q[k].q1)) / dx + q[k].q1);
    }
    int32_t* depthRow = m_depth + static_cast<ptrdiff_t>(y) * m_width;
    uint8_t* colourRow = m_colour + static_cast<ptrdiff_t>(y) * m_colourRowBytes;
    int32_t u = value[0], v = value[1], z = value[2];
    for (int32_t x = xs; x < xe; ++x, u += step[0], v += step[1], z += step[2]) {
      if (!(z < depthRow[x])) continue;
      depthRow[x] = z;
      Shade(colourRow + 4 * x, u, v);
    }
  }

private:
  void Shade(uint8_t* out, int32_t u, int32_t v) const {
    int32_t row = v >> 8;
    const int32_t column = std::clamp(u >> 8, 0, m_texture.maxColumn);
    // The texture wraps once vertically; anything further is held at the
    // edge.
    if (row < 0)
      row += m_texture.height - 1;
    else if (row > m_texture.height)
      row -= m_texture.height - 1;
    row = std::clamp(row, 0, m_texture.maxRow);
    const uint8_t* p = m_texture.pixels + static_cast<ptrdiff_t>(row) * m_texture.rowBytes + 4 * column;
    if (!m_bilinear) {
      out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = p[3];
      return;
    }
    const int32_t fu = u & 255, fv = v & 255;
    const uint8_t* below = p + m_texture.down;
    for (int k = 0; k < 3; ++k) {
      const int32_t top = (p[k] * (256 - fu) + p[m_texture.right + k] * fu + 128) >> 8;
      const int32_t bottom = (below[k] * (256 - fu) + below[m_texture.right + k] * fu + 128) >> 8;
      out[k] = static_cast<uint8_t>((bottom * fv + top * (256 - fv)) >> 8);
    }
    out[3] = 0;
  }

  TextureView m_texture;
  uint8_t* m_colour;
  int32_t* m_depth;
  int32_t m_width;
  uint32_t m_colourRowBytes;
  bool m_bilinear;
  FrameSpan* m_spans;
};

// 24.8 value of interpolant k along an edge from a to b after t of dy rows.
int64_t EdgeValue(int32_t a, int32_t b, int64_t t, int64_t dy) { return (int64_t{b - a} * t * 256) / dy + int64_t{a} * 256; }

int32_t Component(const ScreenVertex& v, int k) { return k == 0 ? v.tu : (k == 1 ? v.tv : v.pz); }

}  // namespace

int32_t CSoftwareRenderDevice::RasterizeTriangle(const MeshVertex* v0, const MeshVertex* v1, const MeshVertex* v2,
                                                 const uint8_t* texturePixels, uint32_t textureWidth,
                                                 uint32_t textureHeight, uint32_t textureRowBytes, uint8_t* colour,
                                                 uint32_t width, uint32_t height, uint32_t colourRowBytes,
                                                 int32_t* depth) {
  if (texturePixels == nullptr || textureWidth == 0 || textureHeight == 0 || colour == nullptr ||
      depth == nullptr || m_pSpans == nullptr || width == 0 || height == 0 || height > m_renderHeight)
    return -2;
  const MeshVertex* in[3] = {v0, v1, v2};
  ScreenVertex s[3];
  const float halfW = static_cast<float>(width / 2), halfH = static_cast<float>(height / 2);
  for (int k = 0; k < 3; ++k) {
    const MeshVertex& v = *in[k];
    if (!RoundChecked(v.x * 115.0f + halfW, kMaxScreen, &s[k].px) ||
        !RoundChecked(v.y * 115.0f + halfH, kMaxScreen, &s[k].py) ||
        !RoundChecked(v.z * 1000.0f, kMaxInterpolant, &s[k].pz) ||
        !RoundChecked(static_cast<float>(static_cast<int64_t>(textureWidth) - 2) * v.u, kMaxInterpolant, &s[k].tu) ||
        !RoundChecked(static_cast<float>(static_cast<int64_t>(textureHeight) - 2) * v.v, kMaxInterpolant, &s[k].tv))
      return -2;
  }
  const int32_t W = static_cast<int32_t>(width), H = static_cast<int32_t>(height);
  if ((s[0].px < 0 && s[1].px < 0 && s[2].px < 0) || (s[0].py < 0 && s[1].py < 0 && s[2].py < 0) ||
      (s[0].px >= W && s[1].px >= W && s[2].px >= W) || (s[0].py >= H && s[1].py >= H && s[2].py >= H))
    return -2;
  if (s[1].py < s[0].py) std::swap(s[0], s[1]);
  if (s[2].py < s[0].py) std::swap(s[0], s[2]);
  if (s[2].py < s[1].py) std::swap(s[1], s[2]);
  const ScreenVertex &A = s[0], &B = s[1], &L = s[2];
  if (A.py == L.py) return -3;

  const bool bilinear = m_bilinear != 0;
  const int32_t tw = static_cast<int32_t>(std::min<uint32_t>(textureWidth, 1u << 20));
  const int32_t th = static_cast<int32_t>(std::min<uint32_t>(textureHeight, 1u << 20));
  TextureView texture{texturePixels,
                      static_cast<int32_t>(textureRowBytes),
                      th,
                      bilinear ? std::max(tw - 2, 0) : tw - 1,
                      bilinear ? std::max(th - 2, 0) : th - 1,
                      bilinear && tw >= 2 ? 4 : 0,
                      bilinear && th >= 2 ? static_cast<int32_t>(textureRowBytes) : 0};
  CRowFiller filler(texture, colour, depth, width, colourRowBytes, bilinear, m_pSpans);

  const int64_t dy1 = int64_t{B.py} - A.py, dy2 = int64_t{L.py} - A.py, dy3 = int64_t{L.py} - B.py;
  Edge q[3];
  for (int32_t y = Clamp(A.py, H), end = Clamp(B.py, H); y < end; ++y) {
    const int64_t t = int64_t{y} - A.py;
    const int64_t x1 = A.px + (t * (int64_t{B.px} - A.px)) / dy1;
    const int64_t x2 = A.px + (t * (int64_t{L.px} - A.px)) / dy2;
    for (int k = 0; k < 3; ++k)
      q[k] = {EdgeValue(Component(A, k), Component(B, k), t, dy1), EdgeValue(Component(A, k), Component(L, k), t, dy2)};
    filler.Row(y, x1, x2, q);
  }
  for (int32_t y = Clamp(B.py, H), end = Clamp(L.py, H); y < end; ++y) {
    const int64_t t2 = int64_t{y} - B.py, t = int64_t{y} - A.py;
    const int64_t x1 = B.px + (t2 * (int64_t{L.px} - B.px)) / dy3;
    const int64_t x2 = A.px + (t * (int64_t{L.px} - A.px)) / dy2;
    for (int k = 0; k < 3; ++k)
      q[k] = {EdgeValue(Component(B, k), Component(L, k), t2, dy3), EdgeValue(Component(A, k), Component(L, k), t, dy2)};
    filler.Row(y, x1, x2, q);
  }
  return 0;
}
