// The rasteriser against a plain, division-per-row reading of its formulas
// on random triangles, many of them reaching past the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "avatar/render/software_device.h"
#include "platform/cpu_dispatch.h"
#include "support/cpu_levels.h"

namespace {

struct Frame {
  std::vector<uint32_t> colour;
  std::vector<int32_t> depth;
  std::vector<FrameSpan> spans;
};

int32_t Round(float f) { return f >= 0 ? static_cast<int32_t>(f + 0.5f) : static_cast<int32_t>(f - 0.5f); }
int32_t Clamp(int64_t v, int32_t limit) { return v < 1 ? 0 : (v >= limit ? limit : static_cast<int32_t>(v)); }

struct Sv {
  int64_t px, py, q[3];  // q: tu, tv, pz
};

// Texture coordinates stay inside [0, 1] here, so no clamping is needed.
void ReferenceTriangle(const MeshVertex* in[3], const std::vector<uint8_t>& tex, int32_t tw, int32_t th, bool bilinear,
                       int32_t w, int32_t h, Frame& f) {
  Sv s[3];
  for (int k = 0; k < 3; ++k) {
    s[k].px = Round(in[k]->x * 115.0f + static_cast<float>(w / 2));
    s[k].py = Round(in[k]->y * 115.0f + static_cast<float>(h / 2));
    s[k].q[0] = Round(static_cast<float>(tw - 2) * in[k]->u);
    s[k].q[1] = Round(static_cast<float>(th - 2) * in[k]->v);
    s[k].q[2] = Round(in[k]->z * 1000.0f);
  }
  bool left = true, top = true, right = true, bottom = true;
  for (const Sv& v : s) left &= v.px < 0, top &= v.py < 0, right &= v.px >= w, bottom &= v.py >= h;
  if (left || top || right || bottom) return;
  if (s[1].py < s[0].py) std::swap(s[0], s[1]);
  if (s[2].py < s[0].py) std::swap(s[0], s[2]);
  if (s[2].py < s[1].py) std::swap(s[1], s[2]);
  const Sv &A = s[0], &B = s[1], &L = s[2];
  if (A.py == L.py) return;
  const int64_t rb = int64_t{tw} * 4;
  auto row = [&](int64_t y, const Sv& e0, const Sv& e1, int64_t te, int64_t dye, int64_t t, int64_t dy2) {
    const int64_t x1 = e0.px + (te * (e1.px - e0.px)) / dye, x2 = A.px + (t * (L.px - A.px)) / dy2;
    if (x1 == x2) return;
    int64_t q1[3], q2[3], dq[3], q[3];
    for (int k = 0; k < 3; ++k) {
      q1[k] = ((e1.q[k] - e0.q[k]) * te * 256) / dye + e0.q[k] * 256;
      q2[k] = ((L.q[k] - A.q[k]) * t * 256) / dy2 + A.q[k] * 256;
      dq[k] = (q2[k] - q1[k]) / (x2 - x1);
    }
    int32_t xs = Clamp(x1, w), xe = Clamp(x2, w);
    if (xs > xe) std::swap(xs, xe);
    FrameSpan& span = f.spans[y];
    span.minX = std::min(span.minX, xs), span.maxX = std::max(span.maxX, xe);
    for (int k = 0; k < 3; ++k) q[k] = ((xs - x1) * (q2[k] - q1[k])) / (x2 - x1) + q1[k];
    for (int32_t x = xs; x < xe; ++x) {
      const int32_t z = static_cast<int32_t>(q[2]);
      const int64_t u = q[0], v = q[1];
      for (int k = 0; k < 3; ++k) q[k] += dq[k];
      if (!(z < f.depth[y * w + x])) continue;
      f.depth[y * w + x] = z;
      const uint8_t* p = tex.data() + (v >> 8) * rb + (u >> 8) * 4;
      uint8_t* out = reinterpret_cast<uint8_t*>(&f.colour[y * w + x]);
      if (!bilinear) {
        std::memcpy(out, p, 4);
        continue;
      }
      const int64_t fu = u & 255, fv = v & 255;
      for (int k = 0; k < 3; ++k) {
        const int64_t tp = (p[k] * (256 - fu) + p[4 + k] * fu + 128) >> 8;
        const int64_t bt = (p[rb + k] * (256 - fu) + p[rb + 4 + k] * fu + 128) >> 8;
        out[k] = static_cast<uint8_t>((bt * fv + tp * (256 - fv)) >> 8);
      }
      out[3] = 0;
    }
  };
  const int64_t dy1 = B.py - A.py, dy2 = L.py - A.py, dy3 = L.py - B.py;
  for (int64_t y = Clamp(A.py, h); y < Clamp(B.py, h); ++y) row(y, A, B, y - A.py, dy1, y - A.py, dy2);
  for (int64_t y = Clamp(B.py, h); y < Clamp(L.py, h); ++y) row(y, B, L, y - B.py, dy3, y - A.py, dy2);
}

constexpr int32_t kW = 96, kH = 64, kTw = 16, kTh = 8;

// The pixel loop's build at each level of the processor-feature point.
struct SpanFillLevel {
  SpanFillBuild build;
  cpu_levels::Level level;
};
constexpr SpanFillLevel kSpanFillLevels[] = {
    {SpanFillBuild::PerPixel, cpu_levels::kPlain},
    {SpanFillBuild::Sse2, cpu_levels::kSse2},
    {SpanFillBuild::Avx2, cpu_levels::kAvx2},
    {SpanFillBuild::Avx512, cpu_levels::kAvx512},
};

// Draws count triangles from make(random, n, v) both ways, with nearest and
// bilinear sampling and with every build of the pixel loop this processor
// runs (each forced by the test mask), and compares colour, depth and
// spans; returns the fewest pixels drawn in any mode.
template <typename Make>
long CompareWithReference(int count, uint32_t seed, Make make) {
  long fewest = kW * kH;
  for (const SpanFillLevel& level : kSpanFillLevels)
  for (bool bilinear : {false, true}) {
    SCOPED_TRACE(level.level.name);
    if (!cpu_levels::Runs(level.level)) continue;  // not on this processor
    CCpuFeatureMask mask(level.level.mask);
    EXPECT_EQ(SelectSpanFill(DispatchFeatures()), level.build);
    std::mt19937 random(seed);
    std::vector<uint8_t> texture(kTw * kTh * 4);
    for (uint8_t& b : texture) b = static_cast<uint8_t>(random());
    CSoftwareRenderDevice device(0, 0);
    RenderDeviceSetup setup;
    setup.options = bilinear ? static_cast<uint32_t>(RO_BILINEAR) : 0u;
    setup.right = kW;
    setup.bottom = kH;
    EXPECT_EQ(device.Configure(&setup), 0);
    EXPECT_EQ(device.Clear(), 0);
    CRenderFrameInfo* info = device.FrameInfo();
    Frame expected{std::vector<uint32_t>(kW * kH, 0x808080), std::vector<int32_t>(kW * kH, 0x7fffffff),
                   std::vector<FrameSpan>(kH, FrameSpan{kW, 0})};
    for (int n = 0; n < count; ++n) {
      MeshVertex v[3];
      make(random, n, v);
      const MeshVertex* in[3] = {&v[0], &v[1], &v[2]};
      device.RasterizeTriangle(&v[0], &v[1], &v[2], texture.data(), kTw, kTh, kTw * 4, info->colour, kW, kH, kW * 4,
                               info->depth);
      ReferenceTriangle(in, texture, kTw, kTh, bilinear, kW, kH, expected);
    }
    fewest = std::min<long>(fewest, std::count_if(expected.depth.begin(), expected.depth.end(),
                                                  [](int32_t d) { return d != 0x7fffffff; }));
    EXPECT_EQ(std::memcmp(info->colour, expected.colour.data(), kW * kH * 4), 0) << bilinear;
    EXPECT_EQ(std::memcmp(info->depth, expected.depth.data(), kW * kH * 4), 0) << bilinear;
    for (int32_t y = 0; y < kH; ++y) {
      EXPECT_EQ(device.Spans()[y].minX, expected.spans[y].minX) << y;
      EXPECT_EQ(device.Spans()[y].maxX, expected.spans[y].maxX) << y;
    }
  }
  return fewest;
}

TEST(RasterizerReference, SpanFillBuildFollowsTheFeatures) {
  using namespace CpuBuildFlags;
  EXPECT_EQ(SelectSpanFill(0), SpanFillBuild::PerPixel);
  EXPECT_EQ(SelectSpanFill(CpuFeatureFlags::Mmx | CpuFeatureFlags::Sse), SpanFillBuild::PerPixel);
  EXPECT_EQ(SelectSpanFill(kCpuFeatureWordBuilds), SpanFillBuild::Sse2);
  EXPECT_EQ(SelectSpanFill(kCpuFeatureWordBuilds | Avx2), SpanFillBuild::Avx2);
  EXPECT_EQ(SelectSpanFill(kCpuFeatureWordBuilds | Avx512Bw), SpanFillBuild::Sse2);  // it falls back on AVX2
  EXPECT_EQ(SelectSpanFill(kCpuAllBuilds), SpanFillBuild::Avx512);
}

TEST(RasterizerReference, RandomTrianglesMatchThePlainFormulas) {
  std::uniform_real_distribution<float> px(-0.6f, 0.6f), py(-0.45f, 0.45f), z(0.2f, 0.8f), uv(0.0f, 1.0f);
  const long drawn = CompareWithReference(3000, 12345, [&](std::mt19937& random, int n, MeshVertex (&v)[3]) {
    // Mostly small triangles, some large ones reaching far outside.
    const float scale = n % 10 == 0 ? 4.0f : 0.3f;
    const float cx = px(random), cy = py(random);
    for (MeshVertex& vertex : v)
      vertex = MeshVertex{cx + scale * px(random), cy + scale * py(random), z(random), 0, uv(random), uv(random)};
  });
  EXPECT_GT(drawn, kW * kH * 9 / 10);
}

// Flat, wide triangles of every run length from one pixel to a few groups,
// many of them at the right and lower frame edges, where the last group of a
// run ends at the last pixel of a row or of the whole buffer.
TEST(RasterizerReference, RunsOfEveryLengthAtTheFrameEdgesMatchThePlainFormulas) {
  std::uniform_int_distribution<int> width(1, 40), height(1, 6), cx(40, 110), cy(30, 70);
  std::uniform_real_distribution<float> z(0.2f, 0.8f), uv(0.0f, 1.0f);
  const long drawn = CompareWithReference(600, 4242, [&](std::mt19937& random, int, MeshVertex (&v)[3]) {
    const float x = static_cast<float>(cx(random)), y = static_cast<float>(cy(random));
    const float w = static_cast<float>(width(random)), h = static_cast<float>(height(random));
    const float corners[3][2] = {{x - w, y - h}, {x + w, y + 0.3f * h}, {x, y + h}};
    for (int k = 0; k < 3; ++k)
      v[k] = MeshVertex{(corners[k][0] - kW / 2) / 115.0f, (corners[k][1] - kH / 2) / 115.0f, z(random), 0, uv(random),
                        uv(random)};
  });
  EXPECT_GT(drawn, 500);
}

// Tiny triangles on a coarse grid, so that corners often share a row or a
// column: flat tops and bottoms, parts of one or two rows, slivers between
// two pixel rows, single pixels, many of them at or past the top and left
// frame edges.
TEST(RasterizerReference, TinyTrianglesOfOneOrTwoRowsMatchThePlainFormulas) {
  std::uniform_int_distribution<int> corner(-3, 3), cx(-2, kW + 1), cy(-2, kH + 1), quarter(0, 3);
  std::uniform_real_distribution<float> z(0.2f, 0.8f), uv(0.0f, 1.0f);
  const long drawn = CompareWithReference(3000, 2828, [&](std::mt19937& random, int n, MeshVertex (&v)[3]) {
    const int x = n % 4 == 0 ? cx(random) % 4 : cx(random), y = n % 4 == 1 ? cy(random) % 4 : cy(random);
    for (MeshVertex& vertex : v) {
      // Whole pixels, or a quarter or three quarters in, so rounding puts
      // corners on the same or neighbouring rows.
      const float px = static_cast<float>(x + corner(random)) + 0.25f * static_cast<float>(quarter(random));
      const float py = static_cast<float>(y + corner(random) / 2) + 0.25f * static_cast<float>(quarter(random));
      vertex = MeshVertex{(px - kW / 2) / 115.0f, (py - kH / 2) / 115.0f, z(random), 0, uv(random), uv(random)};
    }
  });
  EXPECT_GT(drawn, 500);
}

// Depths and screen positions near the accepted limits: edge and span
// steps then need nearly all of their 32 bits.
TEST(RasterizerReference, TrianglesNearTheCoordinateLimitsMatchThePlainFormulas) {
  std::uniform_real_distribution<float> inside(-0.4f, 0.4f), far(-140000.0f, 140000.0f), z(-2090.0f, 2090.0f),
      uv(0.0f, 1.0f);
  const long drawn = CompareWithReference(400, 777, [&](std::mt19937& random, int n, MeshVertex (&v)[3]) {
    for (int k = 0; k < 3; ++k) {
      // One corner in the frame, the others anywhere up to the limit.
      const bool near = k == n % 3;
      v[k] = MeshVertex{near ? inside(random) : far(random), near ? inside(random) : far(random) / 2.0f, z(random), 0,
                        uv(random), uv(random)};
    }
  });
  EXPECT_GT(drawn, kW * kH / 2);
}

}  // namespace
