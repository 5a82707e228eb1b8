/*
 * Draws depth-tested, texture-mapped triangles of a warp node into a colour and depth frame, and
 * restores and redraws the dirty rectangles of two nodes. DrawWarpTriangles checks a frame state's
 * buffers and passes them to the SoA rasteriser. Rasterize turns each flagged record into three
 * corners of 26.6 y and x, depth and texel u, v; RasterizeTriangle walks their rows through
 * WalkTriangleRows, and DrawSpan fills each row. ComposeWarpFrame refills a rectangle's depth with
 * the far value and its colour from the background before drawing into it, so every depth test
 * there starts clean.
 */
#include "avatar/render/warp_raster.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "avatar/render/warp_spans.h"
#include "platform/platform.h"

namespace {

// Frames beyond this side have no 32-bit 26.6 edges.
constexpr uint64_t kLargestSide = uint64_t{1} << 24;

// A clip is usable only when it is non-empty and wholly inside the frame, the frame's rows hold at
// least width pixels, and both sides are at most 2^24, so 64 times any coordinate (the 26.6 form)
// fits in int32. Sums are taken in 64 bits so that a large x plus width cannot wrap back inside.
bool ClipFits(const WarpTarget& target, const WarpClipRect& clip) {
  return clip.width != 0 && clip.height != 0 && target.width <= target.rowBytes / 4 &&
         target.width <= kLargestSide && target.height <= kLargestSide && clip.y < target.height &&
         uint64_t{clip.y} + clip.height <= target.height && clip.x < target.width &&
         uint64_t{clip.x} + clip.width <= target.width;
}

// Values at the current pixel and their steps per pixel; u and v are in 1/64 texel, so u >> 6 is
// the texel column.
struct Span {
  int32_t z, u, v;
  int32_t dz, du, dv;
};

// One row's pixels [from, to): a depth compare, and on a pass one depth
// store, one texel load and one colour store.
void DrawSpan(uint32_t* colour, int32_t* depth, int32_t from, int32_t to, Span s, const WarpTexels& texels) {
  const uint32_t pitch = texels.rowBytes / 4;
  const int64_t n = to - from;
  // Texel positions along the span are linear: when both ends lie inside
  // the region every pixel does, and the plain loop needs no tests.
  const int64_t uLast = s.u + (n - 1) * s.du, vLast = s.v + (n - 1) * s.dv;
  // Region bounds in the same 1/64-texel units as u and v.
  const int64_t uLimit = int64_t{64} * texels.width, vLimit = int64_t{64} * texels.height;
  const bool inside = s.u >= 0 && s.u < uLimit && uLast >= 0 && uLast < uLimit && s.v >= 0 && s.v < vLimit &&
                      vLast >= 0 && vLast < vLimit;
  if (inside) {
    for (int32_t x = from; x < to; ++x) {
      // Only a strictly smaller depth passes, so on a tie the pixel drawn first stays; depth is
      // written only together with its colour.
      if (depth[x] > s.z) {
        depth[x] = s.z;
        // (v & ~63) * pitch + u, shifted right by 6, equals (v >> 6) * pitch + (u >> 6) because
        // the first term is a multiple of 64: u = 200, v = 130 and pitch 100 give (12800 + 200) >>
        // 6 = 203, row 2, column 3.
        const uint32_t index = ((static_cast<uint32_t>(s.v) & ~63u) * pitch + static_cast<uint32_t>(s.u)) >> 6;
        colour[x] = texels.pixels[index];
      }
      s.z += s.dz;
      s.u += s.du;
      s.v += s.dv;
    }
    return;
  }
  // Positions past the region's edge read its edge texels.
  for (int32_t x = from; x < to; ++x) {
    if (depth[x] > s.z) {
      depth[x] = s.z;
      // Clamping to the last 1/64 step keeps both texel coordinates inside the region's rows and
      // columns.
      const uint32_t u = static_cast<uint32_t>(std::clamp<int64_t>(s.u, 0, uLimit - 1));
      const uint32_t v = static_cast<uint32_t>(std::clamp<int64_t>(s.v, 0, vLimit - 1));
      colour[x] = texels.pixels[((v & ~63u) * pitch + u) >> 6];
    }
    s.z += s.dz;
    s.u += s.du;
    s.v += s.dv;
  }
}

// Corner values of one triangle: y, then x, depth, u, v.
using Corner = int32_t[5];

void RasterizeTriangle(const WarpTarget& target, const WarpClipRect& clip, const Corner* corner,
                       const WarpTexels& texels) {
  // Clip edges in 26.6, 64 units per pixel, matching the corner coordinates.
  const int32_t cl = static_cast<int32_t>(64 * clip.x), cr = static_cast<int32_t>(64 * (clip.x + clip.width));
  const int32_t ct = static_cast<int32_t>(64 * clip.y), cb = static_cast<int32_t>(64 * (clip.y + clip.height));
  auto all = [&](auto test) { return test(corner[0]) && test(corner[1]) && test(corner[2]); };
  // A triangle whose three corners all lie beyond the same clip edge cannot reach the clip, so it
  // is dropped before any setup.
  if (all([&](const Corner& p) { return p[1] < cl; }) || all([&](const Corner& p) { return p[1] >= cr; }) ||
      all([&](const Corner& p) { return p[0] < ct; }) || all([&](const Corner& p) { return p[0] >= cb; }))
    return;
  const CornerOrder order = OrderCorners(corner[0][0], corner[1][0], corner[2][0]);
  const int32_t* T = corner[order.top];
  const int32_t* M = corner[order.middle];
  const int32_t* B = corner[order.bottom];
  // Twice the signed area of the y-sorted corners: zero means they are collinear and nothing is
  // drawn; the sign tells WalkTriangleRows whether the long top-to-bottom edge is on the left.
  const int64_t c = int64_t{B[0] - T[0]} * (M[1] - T[1]) - int64_t{M[0] - T[0]} * (B[1] - T[1]);
  if (c == 0) return;
  // Rows are sampled at y = 64 r, so the first row is the ceiling of the top (or the clip top)
  // over 64, done as a negated floor shift: a top at 100 gives -(-100 >> 6) = -(-2) = 2.
  const int32_t firstRow = -((-std::max(T[0], ct)) >> 6);
  // Both row walks stop at the clip's bottom; the middle corner is clamped into the clip so the
  // switch to the lower edge happens on a row inside it.
  const int32_t upperEnd = std::clamp(M[0], ct, cb), lowerEnd = std::min(B[0], cb);
  const uint32_t pitch = target.rowBytes / 4;
  const int32_t* rows[3] = {corner[0], corner[1], corner[2]};
  WalkTriangleRows<4>(rows, order, c, firstRow, upperEnd, lowerEnd,
                      [&](int32_t r, const WarpEdge<4>& left, const WarpEdge<4>& right) {
                        const int32_t xl = left.value[0], xr = right.value[0];
                        // Rows whose span is empty or lies wholly left or right of the clip draw
                        // nothing.
                        if (!(xl < xr && xr > cl && xl < cr)) return;
                        const int32_t width = xr - xl;
                        Span s;
                        // The span width is in 1/64 pixel, so the step per pixel is 64 times the
                        // difference over the width: a u difference of 640 over a width of 320
                        // gives du = 128, two texels per pixel.
                        s.dz = static_cast<int32_t>(WarpDivide(int64_t{64} * (right.value[1] - left.value[1]), width));
                        s.du = static_cast<int32_t>(WarpDivide(int64_t{64} * (right.value[2] - left.value[2]), width));
                        s.dv = static_cast<int32_t>(WarpDivide(int64_t{64} * (right.value[3] - left.value[3]), width));
                        int32_t from;
                        if (xl < cl) {
                          // Advanced by the whole pixels clipped away from
                          // where the span would start unclipped, so a span
                          // redrawn inside a dirty rectangle gives the same
                          // pixels as the span drawn whole.
                          const int64_t skipped = int64_t{clip.x} - ((xl + 32) >> 6);
                          from = static_cast<int32_t>(clip.x);
                          s.z = static_cast<int32_t>(left.value[1] + skipped * s.dz);
                          s.u = static_cast<int32_t>(left.value[2] + skipped * s.du + 32);
                          s.v = static_cast<int32_t>(left.value[3] + skipped * s.dv + 32);
                        } else {
                          // The span starts at xl rounded to the nearest pixel; the 32 added to u
                          // and v is half a texel, so the later >> 6 picks the nearest texel.
                          from = (xl + 32) >> 6;
                          s.z = left.value[1];
                          s.u = left.value[2] + 32;
                          s.v = left.value[3] + 32;
                        }
                        // The end is xr rounded the same way, or the clip's right side when the
                        // span reaches past it, so two spans sharing an edge value meet at the
                        // same pixel.
                        const int32_t to = xr < cr ? (xr + 32) >> 6 : static_cast<int32_t>(clip.x + clip.width);
                        if (from >= to) return;
                        // Colour and depth share one row pitch, so one offset serves both.
                        const size_t row = size_t(r) * pitch;
                        DrawSpan(target.colour + row, target.depth + row, from, to, s, texels);
                      });
}

struct Point3 {
  int32_t x, y, z;
};

template <typename PointOf>
void Rasterize(const WarpTarget& target, const WarpClipRect& clip, const WarpTriangle* triangles, uint32_t count,
               const uint8_t* flags, const int16_t* points, const uint32_t* corners, const WarpTexels& texels,
               PointOf pointOf) {
  // A missing buffer, an empty texture region, a region wider than its pitch or an unusable clip
  // draws nothing.
  if (!ClipFits(target, clip) || count == 0 || triangles == nullptr || flags == nullptr || points == nullptr ||
      corners == nullptr || target.colour == nullptr || target.depth == nullptr || texels.pixels == nullptr ||
      texels.width == 0 || texels.height == 0 || texels.width > texels.rowBytes / 4)
    return;
  // Records are visited from the last to the first, and a record with a zero flag is skipped.
  for (uint32_t t = count; t-- > 0;) {
    if (!flags[t]) continue;
    const WarpTriangle& record = triangles[t];
    Corner corner[3];
    for (int k = 0; k < 3; ++k) {
      const Point3 p = pointOf(points, record, k);
      const uint32_t uv = corners[record.corner[k]];
      // Corner layout as RasterizeTriangle expects: y first, then x, depth, and the two texel
      // coordinates taken from the record's corner word by CornerX and CornerY.
      corner[k][0] = p.y;
      corner[k][1] = p.x;
      corner[k][2] = p.z;
      corner[k][3] = CornerX(uv);
      corner[k][4] = CornerY(uv);
    }
    RasterizeTriangle(target, clip, corner, texels);
  }
}

}  // namespace

void RasterizeTrianglesSoa(const WarpTarget& target, const WarpClipRect& clip, const WarpTriangle* triangles,
                           uint32_t count, const uint8_t* flags, const int16_t* points, const uint32_t* corners,
                           const WarpTexels& texels) {
  Rasterize(target, clip, triangles, count, flags, points, corners, texels,
            [](const int16_t* p, const WarpTriangle& t, int k) {
              // SoA points: a corner's x sits at its offset, its y four entries on and its depth
              // eight entries on.
              const uint32_t offset = t.soaOffset[k];
              return Point3{p[offset], p[offset + 4], p[offset + 8]};
            });
}

void RasterizeTrianglesAos(const WarpTarget& target, const WarpClipRect& clip, const WarpTriangle* triangles,
                           uint32_t count, const uint8_t* flags, const int16_t* points, const uint32_t* corners,
                           const WarpTexels& texels) {
  Rasterize(target, clip, triangles, count, flags, points, corners, texels,
            [](const int16_t* p, const WarpTriangle& t, int k) {
              // AoS points: four int16 per vertex, with x, y and depth first.
              const size_t at = 4 * size_t{t.vertex[k]};
              return Point3{p[at], p[at + 1], p[at + 2]};
            });
}

void DrawWarpTriangles(const WarpTarget& target, const WarpFrameState* state, const WarpClipRect& clip) {
  if (state == nullptr || state->triangles == nullptr || state->currentFlags == nullptr ||
      state->currentPoints == nullptr || state->corners == nullptr || state->textureRegion == nullptr ||
      state->meshVertices == nullptr)
    return;
  const uint32_t count = state->triangles->count;
  // The records address the points of the mesh's vertices and three
  // corners each.
  if (state->currentFlags->count < count || uint64_t{state->corners->count} < uint64_t{count} * 3 ||
      state->currentPoints->count != state->meshVertices->count)
    return;
  const AlignedImage& region = *state->textureRegion;
  WarpTexels texels;
  texels.pixels = static_cast<const uint32_t*>(region.data);
  // The region's stride counts texels, hence the times 4 for the byte pitch the rasteriser takes.
  texels.rowBytes = region.stride * 4;
  texels.width = region.width;
  texels.height = region.height;
  RasterizeTrianglesSoa(target, clip, static_cast<const WarpTriangle*>(state->triangles->data), count,
                        static_cast<const uint8_t*>(state->currentFlags->data),
                        static_cast<const int16_t*>(state->currentPoints->data),
                        static_cast<const uint32_t*>(state->corners->data), texels);
}

// ---- rectangles and the compositor ----

namespace {
// Whole registers of 32-bit words: 16 bytes in the baseline build, 32 with
// AVX2.
typedef uint32_t Words4 __attribute__((vector_size(16)));
typedef uint32_t Words8 __attribute__((vector_size(32)));

// std::fill of 32-bit words compiles to one 4-byte store per word at -O2;
// whole-register stores keep a frame restore at memory speed. Inlined into
// each build, so the wide copy takes its caller's instruction set.
template <class Wide>
__attribute__((always_inline)) inline void FillWordsIn(uint32_t* line, size_t count, uint32_t value) {
  constexpr size_t kWords = sizeof(Wide) / sizeof(uint32_t);
  // Adding a scalar to a zero vector puts the value into every lane.
  const Wide wide = Wide{} + value;
  size_t i = 0;
  // Four registers per pass, then single registers, then single words: with 4-word registers a
  // count of 37 runs the first loop twice up to 32, the second once up to 36, and stores the last
  // word alone.
  for (; i + 4 * kWords <= count; i += 4 * kWords) {
    // memcpy stores need no alignment, so a row may start at any word.
    std::memcpy(line + i, &wide, sizeof wide);
    std::memcpy(line + i + kWords, &wide, sizeof wide);
    std::memcpy(line + i + 2 * kWords, &wide, sizeof wide);
    std::memcpy(line + i + 3 * kWords, &wide, sizeof wide);
  }
  for (; i + kWords <= count; i += kWords) std::memcpy(line + i, &wide, sizeof wide);
  for (; i < count; ++i) line[i] = value;
}

void FillWords(uint32_t* line, size_t count, uint32_t value) { FillWordsIn<Words4>(line, count, value); }

// A frame's restore runs out of cache at 720p, where 32-byte stores measured
// 15-20 % faster.
__attribute__((target("avx2"))) void FillWordsAvx2(uint32_t* line, size_t count, uint32_t value) {
  FillWordsIn<Words8>(line, count, value);
}
}  // namespace

FillBuild SelectFill(uint64_t features) {
  return features & CpuBuildFlags::Avx2 ? FillBuild::Avx2 : FillBuild::Sse2;
}

void FillRect32(uint32_t* pixels, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pitch,
                uint32_t value) {
  // The build is chosen again on each call; pitch counts words, not bytes.
  void (*fill)(uint32_t*, size_t, uint32_t) =
      SelectFill(DispatchFeatures()) == FillBuild::Avx2 ? FillWordsAvx2 : FillWords;
  for (uint32_t row = 0; row < height; ++row) fill(pixels + (size_t{y} + row) * pitch + x, width, value);
}

void CopyRect32(uint32_t* destination, uint32_t destinationX, uint32_t destinationY, uint32_t destinationWidth,
                uint32_t destinationHeight, uint32_t destinationPitch, const uint32_t* source, uint32_t sourceX,
                uint32_t sourceY, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t sourcePitch, uint32_t width,
                uint32_t height) {
  if (destination == nullptr || source == nullptr) return;
  // Ends are summed in 64 bits so that a large origin cannot wrap around and pass; a failing test
  // copies nothing.
  if (uint64_t{destinationX} + width > destinationWidth || uint64_t{destinationY} + height > destinationHeight ||
      uint64_t{sourceX} + width > sourceWidth || uint64_t{sourceY} + height > sourceHeight ||
      destinationWidth > destinationPitch || sourceWidth > sourcePitch)
    return;
  for (uint32_t row = 0; row < height; ++row) {
    const uint32_t* from = source + (size_t{sourceY} + row) * sourcePitch + sourceX;
    std::copy(from, from + width, destination + (size_t{destinationY} + row) * destinationPitch + destinationX);
  }
}

bool RectsOverlap(const uint32_t* a, const uint32_t* b) {
  // Rectangles are x, y, width and height with exclusive right and bottom ends, so touching edges
  // do not overlap: {0,0,10,10} and {10,0,5,5} fail on 10 < 10.
  const uint64_t ax = a[0], ay = a[1], ar = ax + a[2], ab = ay + a[3];
  const uint64_t bx = b[0], by = b[1], br = bx + b[2], bb = by + b[3];
  return ax < ar && ay < ab && bx < br && by < bb && ax < br && bx < ar && ay < bb && by < ab;
}

int32_t ComposeWarpFrame(const WarpFrameState* first, const WarpFrameState* second, const TextureRecord* background,
                         uint32_t frameWidth, uint32_t frameHeight, uint32_t* colour, int32_t* depth, int32_t farDepth,
                         uint32_t fillFlag, uint32_t backgroundColour) {
  const bool firstDirty = first != nullptr && first->dirtyFlag != 0;
  const bool secondDirty = second != nullptr && second->dirtyFlag != 0;
  // With neither node dirty the frame is left untouched and 0 is returned; a missing colour or
  // depth buffer still returns 1.
  if (!firstDirty && !secondDirty) return 0;
  if (colour == nullptr || depth == nullptr) return 1;
  WarpTarget target;
  target.colour = colour;
  target.depth = depth;
  target.width = frameWidth;
  target.height = frameHeight;
  // The frame is tightly packed: its pitch equals frameWidth for colour, for depth and for the
  // fills below.
  target.rowBytes = 4 * frameWidth;
  // Rectangles come from the frame's own clip; cut them to it all the same.
  auto inFrame = [&](const uint32_t* r) {
    // The origin is clamped into the frame and the size to what remains: {630,10,50,20} in a
    // 640-wide frame keeps x = 630 and gets width 10.
    const uint32_t x = std::min(r[0], frameWidth), y = std::min(r[1], frameHeight);
    return WarpClipRect{x, y, std::min(r[2], frameWidth - x), std::min(r[3], frameHeight - y)};
  };
  // Depth goes back to farDepth so redrawn triangles test against an empty rectangle; colour comes
  // from the background picture when there is one, else from backgroundColour when fillFlag is
  // set, else it keeps its old pixels.
  auto restore = [&](const WarpClipRect& r) {
    FillRect32(reinterpret_cast<uint32_t*>(depth), r.x, r.y, r.width, r.height, frameWidth,
               static_cast<uint32_t>(farDepth));
    if (background != nullptr && background->pixels != nullptr)
      CopyRect32(colour, r.x, r.y, frameWidth, frameHeight, frameWidth,
                 reinterpret_cast<const uint32_t*>(background->pixels), r.x, r.y, background->width,
                 background->height, background->width, r.width, r.height);
    else if (fillFlag)
      FillRect32(colour, r.x, r.y, r.width, r.height, frameWidth, backgroundColour);
  };
  // When a node's dirty rectangle meets the other node's visible rectangle, the other node is
  // redrawn into it as well, because the restore erased its pixels there.
  const bool firstOverlap = firstDirty && second != nullptr && RectsOverlap(first->dirty, second->visible);
  const bool secondOverlap = secondDirty && first != nullptr && RectsOverlap(second->dirty, first->visible);
  // Overlapping dirty rectangles are joined into their bounding box and restored once, so that
  // neither redraw is erased by the other's restore.
  if (firstDirty && secondDirty && RectsOverlap(first->dirty, second->dirty)) {
    const uint32_t x = std::min(first->dirty[0], second->dirty[0]), y = std::min(first->dirty[1], second->dirty[1]);
    const uint32_t right = std::max(first->dirty[0] + first->dirty[2], second->dirty[0] + second->dirty[2]);
    const uint32_t bottom = std::max(first->dirty[1] + first->dirty[3], second->dirty[1] + second->dirty[3]);
    const uint32_t joined[4] = {x, y, right - x, bottom - y};
    const WarpClipRect r = inFrame(joined);
    restore(r);
    // The first node is drawn first, so it keeps the pixels where depths tie.
    DrawWarpTriangles(target, first, r);
    DrawWarpTriangles(target, second, r);
    return 1;
  }
  if (firstDirty) {
    const WarpClipRect r = inFrame(first->dirty);
    restore(r);
    DrawWarpTriangles(target, first, r);
    if (firstOverlap) DrawWarpTriangles(target, second, r);
  }
  if (secondDirty) {
    const WarpClipRect r = inFrame(second->dirty);
    restore(r);
    DrawWarpTriangles(target, second, r);
    if (secondOverlap) DrawWarpTriangles(target, first, r);
  }
  return 1;
}
