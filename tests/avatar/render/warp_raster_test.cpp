/*
 * Checks the software warp rasterizer, its rectangle helpers, the fill dispatch and the frame
 * compositor against small hand-built frames. Frame owns colour and depth buffers that start at
 * kEmpty and INT32_MAX, so any pixel a call wrote shows up as a change. Triangles packs corners
 * into per-triangle records, structure-of-arrays points and packed texel coordinates, then
 * rasterizes them from a region whose texel values name their own position. SquareNode drives the
 * per-node mesh and frame-state path: place the corners, compute visibility, bounds and dirty
 * rectangle, then compose. Between frames WarpSwapFrames must run so the next dirty rectangle can
 * cover the old position.
 */
#include "avatar/render/warp_raster.h"

#include <gtest/gtest.h>

#include <vector>

#include "avatar/render/warp_geometry.h"
#include "platform/cpu_dispatch.h"
#include "support/cpu_levels.h"

namespace {

// Far depth passed to ComposeWarpFrame; it equals INT32_MAX, the value Frame starts depth with, so
// a reset depth pixel reads the same as an untouched one.
constexpr uint32_t kFar = 0x7fffffff;
// Colour of pixels nothing wrote; the tests compare against it to see which pixels were drawn.
constexpr uint32_t kEmpty = 0xEEEEEEEE;

struct Frame {
  // Colour and depth are tightly packed row-major arrays of w * h values.
  Frame(uint32_t w, uint32_t h) : width(w), height(h), colour(w * h, kEmpty), depth(w * h, INT32_MAX) {}
  // The target points into the vectors, so it is only usable while this Frame lives and the
  // vectors are not resized.
  WarpTarget Target() {
    WarpTarget t;
    t.colour = colour.data();
    t.depth = depth.data();
    t.width = width;
    t.height = height;
    t.rowBytes = 4 * width;
    return t;
  }
  uint32_t At(uint32_t x, uint32_t y) const { return colour[y * width + x]; }
  uint32_t width, height;
  std::vector<uint32_t> colour;
  std::vector<int32_t> depth;
};

// Triangles given directly: per corner screen x, y, depth (26.6) and
// texel u, v (26.6), drawn from a region whose texel (x, y) is 100 y + x.
struct Triangles {
  struct Corner {
    int16_t x, y, z;
    int16_t u, v;
  };
  // Triangle t gets its own vertices 3t, 3t + 1 and 3t + 2, so no corners are shared between
  // records.
  void Add(Corner a, Corner b, Corner c) {
    const uint32_t t = static_cast<uint32_t>(records.size());
    WarpTriangle r{};
    const Corner corners[3] = {a, b, c};
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t v = 3 * t + k;
      r.vertex[k] = static_cast<uint16_t>(v);
      r.soaOffset[k] = static_cast<uint16_t>(SoaOffset(v));
      r.corner[k] = static_cast<uint16_t>(v);
      // Points are kept in blocks of 12 int16 per four vertices, so vertex 5 needs (5 / 4 + 1) *
      // 12 = 24 entries; new blocks are zero-filled before the x, y, z lanes are written.
      if (points.size() < (v / 4 + 1) * 12) points.resize((v / 4 + 1) * 12, 0);
      points[SoaIndex(v, 0)] = corners[k].x;
      points[SoaIndex(v, 1)] = corners[k].y;
      points[SoaIndex(v, 2)] = corners[k].z;
      // Packed u, v are indexed by vertex number, which is why corner[k] is set to v above.
      uv.push_back(PackCorner(corners[k].u, corners[k].v));
    }
    records.push_back(r);
    // Every added triangle is passed to the rasterizer with flag byte 1.
    flags.push_back(1);
  }
  void Draw(Frame& frame, WarpClipRect clip, uint32_t regionWidth = 32, uint32_t regionHeight = 8) {
    // The region is rebuilt on each call, so its size can change between draws of the same
    // triangles.
    region.assign(regionWidth * regionHeight, 0);
    // A drawn colour names its texel: 101 is column 1, row 1.
    for (uint32_t y = 0; y < regionHeight; ++y)
      for (uint32_t x = 0; x < regionWidth; ++x) region[y * regionWidth + x] = 100 * y + x;
    WarpTexels texels;
    texels.pixels = region.data();
    texels.rowBytes = 4 * regionWidth;
    texels.width = regionWidth;
    texels.height = regionHeight;
    RasterizeTrianglesSoa(frame.Target(), clip, records.data(), static_cast<uint32_t>(records.size()), flags.data(),
                          points.data(), uv.data(), texels);
  }
  std::vector<WarpTriangle> records;
  std::vector<uint8_t> flags;
  std::vector<int16_t> points;
  std::vector<uint32_t> uv;
  std::vector<uint32_t> region;
};

WarpClipRect Whole(const Frame& f) { return WarpClipRect{0, 0, f.width, f.height}; }

TEST(WarpRaster, FlatTriangleIsNeverDrawn) {
  Frame frame(16, 16);
  Triangles t;
  // All three corners sit at y = 64, so the triangle has zero area and must leave every pixel at
  // kEmpty.
  t.Add({0, 64, 0, 0, 0}, {640, 64, 0, 0, 0}, {300, 64, 0, 0, 0});
  t.Draw(frame, Whole(frame));
  for (uint32_t c : frame.colour) ASSERT_EQ(c, kEmpty);
}

TEST(WarpRaster, SpanStartsAtPixelCentres) {
  // Coordinates are 26.6 fixed point, 64 units per pixel; the two left edges differ by one unit on
  // either side of 160.
  for (int16_t left : {160, 159}) {
    Frame frame(16, 16);
    Triangles t;
    // Vertical left edge at x = left; rows are sampled at y = 64 r.
    t.Add({left, 0, 0, 0, 0}, {800, 0, 0, 0, 0}, {left, 640, 0, 0, 0});
    t.Draw(frame, Whole(frame));
    // 64 n + 32 starts at pixel n + 1, 64 n + 31 at pixel n (n = 2).
    EXPECT_EQ(frame.At(2, 0), left == 160 ? kEmpty : 0u) << left;
    EXPECT_EQ(frame.At(3, 0), 0u) << left;
    // depth[3] is pixel (3, 0), which receives the triangle's z of 0.
    EXPECT_EQ(frame.depth[3], 0);
  }
}

TEST(WarpRaster, EqualDepthKeepsTheFirstDrawn) {
  Frame frame(16, 16);
  Triangles t;
  // Record 1 is drawn first (last record first) and keeps its texels.
  t.Add({0, 0, 7, 0, 0}, {640, 0, 7, 0, 0}, {0, 640, 7, 0, 0});
  t.Add({0, 0, 7, 64, 64}, {640, 0, 7, 64, 64}, {0, 640, 7, 64, 64});
  t.Draw(frame, Whole(frame));
  // 101 is texel (1, 1), so record 0, drawn second at the same depth, did not replace record 1.
  EXPECT_EQ(frame.At(1, 1), 101u);
  // A nearer triangle drawn later wins.
  Triangles nearer;
  // u of 128 is two texels, so this triangle paints texel (2, 0), value 2, and wins because z 6 is
  // nearer than 7.
  nearer.Add({0, 0, 6, 128, 0}, {640, 0, 6, 128, 0}, {0, 640, 6, 128, 0});
  nearer.Draw(frame, Whole(frame));
  EXPECT_EQ(frame.At(1, 1), 2u);
  // Index 16 + 1 is pixel (1, 1) in a 16-wide frame.
  EXPECT_EQ(frame.depth[16 + 1], 6);
}

TEST(WarpRaster, ClippedSpanAdvancesTheTexture) {
  // u runs one texel per pixel: u = x + 640 along the row.
  Frame whole(16, 16), clipped(16, 16);
  Triangles t;
  // u goes from 0 at x = -640 to 1280 at x = 640, so pixel 4 (x 256 to 319) reads u 896 to 959,
  // all texel 14.
  t.Add({-640, 0, 0, 0, 0}, {640, 0, 0, 1280, 0}, {-640, 640, 0, 0, 0});
  t.Draw(whole, Whole(whole));
  // The clip is x 4, width 8, so only columns 4 to 11 may change.
  t.Draw(clipped, WarpClipRect{4, 0, 8, 16});
  EXPECT_EQ(whole.At(4, 0), 14u);
  EXPECT_EQ(clipped.At(4, 0), 14u);
  EXPECT_EQ(clipped.At(3, 0), kEmpty);
  EXPECT_EQ(clipped.At(9, 0), whole.At(9, 0));
  // Column 12 is the first past the clip's right edge.
  EXPECT_EQ(clipped.At(12, 0), kEmpty);
}

TEST(WarpRaster, TexelsPastTheRegionReadItsEdge) {
  Frame frame(16, 16);
  Triangles t;
  // u reaches 64 x 40 on a region 32 texels wide, v runs below it.
  t.Add({0, 0, 0, 0, 0}, {1024, 0, 0, 2560, 0}, {0, 1024, 0, 0, 2000});
  t.Draw(frame, Whole(frame));
  // Reads past the right edge return column 31 of row 0.
  EXPECT_EQ(frame.At(15, 0), 31u);
  // Reads below the region return its last row, 7, hence 700.
  EXPECT_EQ(frame.At(0, 14), 700u);
}

TEST(WarpRaster, RefusesMisplacedClips) {
  Frame frame(16, 16);
  Triangles t;
  // This triangle covers the top-left corner, so any clip that was accepted would have drawn
  // something.
  t.Add({0, 0, 0, 0, 0}, {640, 0, 0, 0, 0}, {0, 640, 0, 0, 0});
  // Each clip fails a different bound of the 16 x 16 frame: width 17, x at 16, y 10 plus height 7,
  // and zero width.
  t.Draw(frame, WarpClipRect{0, 0, 17, 16});
  t.Draw(frame, WarpClipRect{16, 0, 1, 1});
  t.Draw(frame, WarpClipRect{0, 10, 4, 7});
  t.Draw(frame, WarpClipRect{0, 0, 0, 4});
  for (uint32_t c : frame.colour) ASSERT_EQ(c, kEmpty);
}

TEST(WarpRaster, RectangleRoutines) {
  std::vector<uint32_t> a(8 * 4, 0), b(4 * 4, 5);
  // Arguments after the buffer are x, y, width, height, pitch in words and value: columns 1 to 3
  // of rows 1 and 2.
  FillRect32(a.data(), 1, 1, 3, 2, 8, 9);
  EXPECT_EQ(a[1 * 8 + 1], 9u);
  EXPECT_EQ(a[2 * 8 + 3], 9u);
  // Column 4 is one past the three-wide fill.
  EXPECT_EQ(a[2 * 8 + 4], 0u);
  // Not inside both pictures: nothing.
  CopyRect32(a.data(), 6, 0, 8, 4, 8, b.data(), 0, 0, 4, 4, 4, 3, 1);
  EXPECT_EQ(a[6], 0u);
  // Width 3 from column 5 ends at column 7 inside the 8-wide destination, so rows 0 and 1 receive
  // b's value 5.
  CopyRect32(a.data(), 5, 0, 8, 4, 8, b.data(), 1, 1, 4, 4, 4, 3, 2);
  EXPECT_EQ(a[5], 5u);
  EXPECT_EQ(a[8 + 7], 5u);
  // Rectangles are x, y, width, height; r3 only touches r1's right edge at x 4 and does not count
  // as overlapping.
  const uint32_t r1[4] = {0, 0, 4, 4}, r2[4] = {3, 3, 2, 2}, r3[4] = {4, 0, 2, 2}, empty[4] = {1, 1, 0, 4};
  EXPECT_TRUE(RectsOverlap(r1, r2));
  EXPECT_FALSE(RectsOverlap(r1, r3));
  // A zero-width rectangle overlaps nothing, even when its position lies inside r1.
  EXPECT_FALSE(RectsOverlap(r1, empty));
}

// Every build of the fill, forced by the test mask, writes exactly the
// rectangle's words, whatever its start and width (the wider stores and
// their tails).
TEST(WarpRaster, FillBuildsWriteExactlyTheRectangle) {
  // Only row 1 is filled; rows 0 and 2 and the words around the span must keep the guard value.
  constexpr uint32_t kPitch = 96, kGuard = 0xA5A5A5A5u, kValue = 0x7fffffffu;
  // SelectFill maps a feature set to a build: word-sized builds alone give Sse2, all builds give
  // Avx2.
  EXPECT_EQ(SelectFill(kCpuFeatureWordBuilds), FillBuild::Sse2);
  EXPECT_EQ(SelectFill(kCpuAllBuilds), FillBuild::Avx2);
  const struct {
    FillBuild build;
    cpu_levels::Level level;
  } levels[] = {{FillBuild::Sse2, cpu_levels::kPlain}, {FillBuild::Avx2, cpu_levels::kAvx2}};
  for (const auto& [build, level] : levels) {
    // Levels the processor cannot run are skipped rather than failed.
    if (!cpu_levels::Runs(level)) continue;  // not on this processor
    CCpuFeatureMask mask(level.mask);
    // While mask is alive DispatchFeatures must report the forced level, so the fill under test is
    // the expected build.
    ASSERT_EQ(SelectFill(DispatchFeatures()), build);
    for (uint32_t x = 0; x < 9; ++x)
      for (uint32_t width = 0; width <= 80; ++width) {
        // Starts 0 to 8 and widths 0 to 80 give every alignment and tail length of the wide
        // stores, including an empty span.
        std::vector<uint32_t> words(kPitch * 3, kGuard);
        FillRect32(words.data(), x, 1, width, 1, kPitch, kValue);
        for (uint32_t i = 0; i < words.size(); ++i) {
          const bool inside = i >= kPitch + x && i < kPitch + x + width;
          ASSERT_EQ(words[i], inside ? kValue : kGuard) << static_cast<int>(build) << " " << x << " " << width;
        }
      }
  }
}

// A node state of one square (two triangles) of one texel's colour.
class SquareNode {
public:
  // Two triangles over four corners (0, 1, 2 and 1, 3, 2) with a 1 x 1 texture holding the
  // square's colour.
  explicit SquareNode(uint32_t colour) {
    const uint16_t indices[] = {0, 1, 2, 1, 3, 2};
    WarpMeshDataInit(&data);
    WarpMeshDataAllocGeometry(&data, 6, 2, 4);
    WarpMeshDataAllocTexture(&data, 1, 1);
    *static_cast<uint32_t*>(data.textureRegion.data) = colour;
    WarpTriangle* records = static_cast<WarpTriangle*>(data.triangles.data);
    for (uint32_t k = 0; k < 6; ++k) {
      records[k / 3].vertex[k % 3] = indices[k];
      records[k / 3].soaOffset[k % 3] = static_cast<uint16_t>(SoaOffset(indices[k]));
      // Corner slots are numbered 0 to 5 per triangle corner, while vertex indices repeat corners
      // 1 and 2.
      records[k / 3].corner[k % 3] = static_cast<uint16_t>(k);
    }
    // The frame state is built from data, so data must outlive it; the destructor frees state
    // first.
    WarpFrameStateAlloc(&state, &data);
  }
  ~SquareNode() {
    WarpFrameStateFree(&state);
    WarpMeshDataFree(&data);
  }
  // Pixels [x0, x1) x [y0, y1) at a depth.
  void Place(int x0, int y0, int x1, int y1, int16_t z, uint32_t w, uint32_t h) {
    // Place writes pixel corners as 26.6 units (64 per pixel) into the current points.
    int16_t* p = static_cast<int16_t*>(state.currentPoints->data);
    const int xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (uint32_t i = 0; i < 4; ++i) {
      p[SoaIndex(i, 0)] = static_cast<int16_t>(64 * xs[i]);
      p[SoaIndex(i, 1)] = static_cast<int16_t>(64 * ys[i]);
      p[SoaIndex(i, 2)] = z;
    }
    // The state is marked valid before the three computations, which run in this order:
    // visibility, then bounds, then dirty rectangle.
    state.currentValid = 1;
    ComputeTriangleVisibility(&state, w, h, 0, 0, w, h);
    ComputeVisibleBounds(&state, w, h, 0, 0, w, h);
    ComputeDirtyRect(&state, w, h, 0, 0, w, h);
  }
  WarpMeshData data;
  WarpFrameState state;
};

TEST(WarpCompose, RedrawsOnlyDirtyRectangles) {
  Frame frame(24, 8);
  SquareNode first(0xA), second(0xB);
  first.Place(0, 0, 4, 4, 5, 24, 8);
  second.Place(10, 0, 14, 4, 5, 24, 8);
  // No previous frames: both dirty over the whole frame.
  ASSERT_EQ(ComposeWarpFrame(&first.state, &second.state, nullptr, 24, 8, frame.colour.data(), frame.depth.data(),
                             kFar, 1, 0x1),
            1);
  // The trailing arguments end with 0x1, the colour left where no square was drawn, as at (20, 6).
  EXPECT_EQ(frame.At(1, 1), 0xAu);
  EXPECT_EQ(frame.At(11, 1), 0xBu);
  EXPECT_EQ(frame.At(20, 6), 0x1u);
  // Swapping makes this frame's positions the previous ones that the next dirty rectangle is
  // compared with.
  WarpSwapFrames(&first.state);
  WarpSwapFrames(&second.state);

  // Only the second moves, away from the first: the first is not redrawn.
  frame.colour[1 * 24 + 1] = 0x77;
  first.Place(0, 0, 4, 4, 5, 24, 8);
  second.Place(12, 0, 16, 4, 5, 24, 8);
  // The first square did not move, so it has no dirty rectangle.
  EXPECT_EQ(first.state.dirtyFlag, 0u);
  ASSERT_EQ(second.state.dirtyFlag, 1u);
  ComposeWarpFrame(&first.state, &second.state, nullptr, 24, 8, frame.colour.data(), frame.depth.data(), kFar, 1,
                   0x1);
  EXPECT_EQ(frame.At(1, 1), 0x77u);
  // Column 10 was covered only by the second square's old position, so it is cleared back to 0x1.
  EXPECT_EQ(frame.At(10, 1), 0x1u);
  EXPECT_EQ(frame.At(15, 1), 0xBu);
}

TEST(WarpCompose, OverlappingDirtyRectanglesRestoreTheirUnion) {
  Frame frame(12, 12);
  WarpFrameState first{}, second{};
  const uint32_t a[4] = {0, 0, 4, 4}, b[4] = {2, 2, 4, 4};
  // Dirty rectangles are x, y, width, height: a spans 0 to 3, b spans 2 to 5, and their bounding
  // union spans 0 to 5 both ways.
  std::copy(a, a + 4, first.dirty);
  std::copy(b, b + 4, second.dirty);
  first.dirtyFlag = second.dirtyFlag = 1;
  ASSERT_EQ(ComposeWarpFrame(&first, &second, nullptr, 12, 12, frame.colour.data(), frame.depth.data(), kFar, 1, 3),
            1);
  // (5, 0) lies in the union but in neither rectangle.
  EXPECT_EQ(frame.At(5, 0), 3u);
  // (0, 5) also lies only in the union, so the whole bounding box is cleared to colour 3.
  EXPECT_EQ(frame.At(0, 5), 3u);
  // (6, 6) lies outside the union and keeps kEmpty.
  EXPECT_EQ(frame.At(6, 6), kEmpty);
  // depth[5] is pixel (5, 0), reset to kFar, which equals the starting value.
  EXPECT_EQ(frame.depth[5], INT32_MAX);

  // Neither dirty: 0 and nothing happens. A background picture is copied
  // in place of the colour.
  first.dirtyFlag = second.dirtyFlag = 0;
  EXPECT_EQ(ComposeWarpFrame(&first, &second, nullptr, 12, 12, frame.colour.data(), frame.depth.data(), kFar, 1, 3),
            0);
  std::vector<uint32_t> picture(12 * 12, 0x42);
  const TextureRecord background{12, 12, 32, reinterpret_cast<uint8_t*>(picture.data())};
  first.dirtyFlag = 1;
  // Only first is dirty, so only rectangle a takes the picture; (5, 0) keeps the 3 written
  // earlier.
  ComposeWarpFrame(&first, &second, &background, 12, 12, frame.colour.data(), frame.depth.data(), kFar, 1, 3);
  EXPECT_EQ(frame.At(3, 3), 0x42u);
  EXPECT_EQ(frame.At(5, 0), 3u);
}

}  // namespace
