#include "avatar/render/warp_geometry.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "avatar/render/warp_geometry_detail.h"
#include "platform/platform.h"

using namespace warpdetail;

// ---- transform and projection ----

int32_t TransformVerticesScalar(float* out, const float* in, const Matrix4x4* m, uint32_t count) {
  if (out == nullptr || in == nullptr || m == nullptr || count == 0) return 0;
  const uint32_t groups = (count + 3) / 4;
  for (uint32_t g = 0; g < groups; ++g) {
    const float* x = in + 12 * g;
    float* o = out + 12 * g;
    for (int lane = 0; lane < 4; ++lane) {
      float p[3];
      TransformPoint3(*m, x[lane], x[4 + lane], x[8 + lane], p);
      o[lane] = p[0];
      o[4 + lane] = p[1];
      o[8 + lane] = p[2];
    }
  }
  return 1;
}

int32_t ProjectVerticesPortable(int16_t* out, const float* in, uint32_t count, float centreX, float centreY,
                                float depthBias, float depthScale) {
  if (out == nullptr || in == nullptr || count == 0) return 0;
  const ProjectionConstants k(centreX, centreY, depthBias, depthScale, 64.0f, 512.0f);
  ZeroSpareLanes(out, count);
  for (uint32_t i = 0; i < count; ++i) {
    const float x = in[SoaIndex(i, 0)], y = in[SoaIndex(i, 1)], z = in[SoaIndex(i, 2)];
    const float r = Reciprocal(z);
    out[SoaIndex(i, 0)] = RoundToPoint(k.sCentreX + k.s * x * r);
    out[SoaIndex(i, 1)] = RoundToPoint(k.sCentreY - k.s * y * r);
    out[SoaIndex(i, 2)] = RoundToPoint(k.dBias + k.dScale * r);
  }
  return 1;
}

void ProjectVertices(WarpFrameState* state, float centreX, float centreY, float depthBias, float depthScale,
                     uint32_t variant) {
  if (state == nullptr || state->currentPoints == nullptr) return;
  AlignedBuffer* points = state->currentPoints;
  const uint32_t count = state->transformed.count < points->count ? state->transformed.count : points->count;
  if (count == 0) return;
  int16_t* out = static_cast<int16_t*>(points->data);
  const float* in = static_cast<const float*>(state->transformed.data);
  // A form the processor-feature point does not offer is never run.
  variant &= DispatchFeatureWord();
  if (variant & WV_SSE2)
    ProjectVerticesSse2(out, in, count, centreX, centreY, depthBias, depthScale, 64.0f, 512.0f);
  else if (variant & WV_SSE)
    ProjectVerticesSse(out, in, count, centreX, centreY, depthBias, depthScale, 64.0f, 512.0f);
  else
    ProjectVerticesPortable(out, in, count, centreX, centreY, depthBias, depthScale);
  state->currentValid = 1;
}

// ---- culling ----

namespace {

// The clip rectangle in 26.6; not valid when empty or outside the frame.
struct Clip26 {
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  bool valid = false;
};

Clip26 MakeClip(uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX, uint32_t clipY, uint32_t clipWidth,
                uint32_t clipHeight) {
  // Frames beyond 2^24 pixels a side have no 32-bit 26.6 edges.
  constexpr uint64_t kLargest = uint64_t{1} << 24;
  Clip26 clip;
  const uint64_t x = clipX, y = clipY, w = clipWidth, h = clipHeight;
  clip.left = static_cast<int32_t>(64 * (x < kLargest ? x : kLargest));
  clip.right = static_cast<int32_t>(64 * (x + w < kLargest ? x + w : kLargest));
  clip.top = static_cast<int32_t>(64 * (y < kLargest ? y : kLargest));
  clip.bottom = static_cast<int32_t>(64 * (y + h < kLargest ? y + h : kLargest));
  clip.valid = w != 0 && h != 0 && y < frameHeight && y + h <= frameHeight && x < frameWidth &&
               x + w <= frameWidth && frameWidth <= kLargest && frameHeight <= kLargest;
  return clip;
}

struct ScreenPoint {
  int32_t x, y, z;
};

ScreenPoint SoaPoint(const int16_t* points, uint32_t offset) {
  return {points[offset], points[offset + 4], points[offset + 8]};
}

ScreenPoint AosPoint(const int16_t* points, uint32_t vertex) {
  return {points[4 * size_t{vertex}], points[4 * size_t{vertex} + 1], points[4 * size_t{vertex} + 2]};
}

bool Visible(const Clip26& clip, const ScreenPoint* p) {
  if (p[0].x < clip.left && p[1].x < clip.left && p[2].x < clip.left) return false;
  if (p[0].x >= clip.right && p[1].x >= clip.right && p[2].x >= clip.right) return false;
  if (p[0].y < clip.top && p[1].y < clip.top && p[2].y < clip.top) return false;
  if (p[0].y >= clip.bottom && p[1].y >= clip.bottom && p[2].y >= clip.bottom) return false;
  if (p[0].y == p[1].y && p[1].y == p[2].y) return false;
  // 64-bit products: 16-bit differences can overflow 32 bits.
  return int64_t{p[2].y - p[0].y} * (p[1].x - p[0].x) > int64_t{p[1].y - p[0].y} * (p[2].x - p[0].x);
}

template <typename PointOf>
void Cull(uint8_t* flags, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX, uint32_t clipY,
          uint32_t clipWidth, uint32_t clipHeight, const WarpTriangle* triangles, uint32_t count,
          const int16_t* points, PointOf pointOf) {
  if (flags != nullptr && count != 0) std::memset(flags, 0, count);
  const Clip26 clip = MakeClip(frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight);
  if (!clip.valid || flags == nullptr || triangles == nullptr || points == nullptr) return;
  for (uint32_t t = count; t-- > 0;) {
    const ScreenPoint p[3] = {pointOf(points, triangles[t], 0), pointOf(points, triangles[t], 1),
                              pointOf(points, triangles[t], 2)};
    if (Visible(clip, p)) flags[t] = 1;
  }
}

}  // namespace

void CullTrianglesSoa(uint8_t* flags, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX, uint32_t clipY,
                      uint32_t clipWidth, uint32_t clipHeight, const WarpTriangle* triangles, uint32_t count,
                      const int16_t* points) {
  Cull(flags, frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight, triangles, count, points,
       [](const int16_t* p, const WarpTriangle& t, int k) { return SoaPoint(p, t.soaOffset[k]); });
}

void CullTrianglesAos(uint8_t* flags, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX, uint32_t clipY,
                      uint32_t clipWidth, uint32_t clipHeight, const WarpTriangle* triangles, uint32_t count,
                      const int16_t* points) {
  Cull(flags, frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight, triangles, count, points,
       [](const int16_t* p, const WarpTriangle& t, int k) { return AosPoint(p, t.vertex[k]); });
}

// ---- vertex marks and bounds ----

void MarkTriangleVertices(uint8_t* vertexFlags, uint32_t flagCount, const uint8_t* triangleFlags,
                          const WarpTriangle* triangles, uint32_t count) {
  if (vertexFlags == nullptr || flagCount == 0) return;
  std::memset(vertexFlags, 0, flagCount);
  if (triangleFlags == nullptr || triangles == nullptr) return;
  for (uint32_t t = 0; t < count; ++t) {
    if (!triangleFlags[t]) continue;
    for (uint16_t v : triangles[t].vertex)
      if (v < flagCount) vertexFlags[v] = 1;
  }
}

namespace {

bool PointsDiffer(const int16_t* a, const int16_t* b, uint32_t offset) {
  return a[offset] != b[offset] || a[offset + 4] != b[offset + 4] || a[offset + 8] != b[offset + 8];
}

bool TriangleChanged(const WarpTriangle& t, uint8_t current, uint8_t previous, const int16_t* currentPoints,
                     const int16_t* previousPoints) {
  if ((current != 0) != (previous != 0)) return true;
  if (!current) return false;
  for (uint16_t offset : t.soaOffset)
    if (PointsDiffer(currentPoints, previousPoints, offset)) return true;
  return false;
}

// Running bounds in 26.6, started at the far edges of the clip rectangle.
struct Bounds26 {
  int32_t minX, maxX, minY, maxY;
  explicit Bounds26(const Clip26& clip) : minX(clip.right), maxX(clip.left), minY(clip.bottom), maxY(clip.top) {}
  void Add(const ScreenPoint& p) {
    if (p.x < minX) minX = p.x;
    if (p.x > maxX) maxX = p.x;
    if (p.y < minY) minY = p.y;
    if (p.y > maxY) maxY = p.y;
  }
  // Whole pixels cut to the clip rectangle.
  int32_t Finish(WarpRect* out, uint32_t clipX, uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight) const {
    if (minX >= maxX || minY >= maxY) return 0;
    const int64_t x = std::max<int64_t>(minX / 64, clipX), y = std::max<int64_t>(minY / 64, clipY);
    const int64_t right = std::min<int64_t>((int64_t{maxX} + 63) / 64, int64_t{clipX} + clipWidth);
    const int64_t bottom = std::min<int64_t>((int64_t{maxY} + 63) / 64, int64_t{clipY} + clipHeight);
    if (out != nullptr)
      *out = WarpRect{static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(right - x),
                      static_cast<uint32_t>(bottom - y)};
    return 1;
  }
};

}  // namespace

int32_t MarkChangedTriangleVertices(uint8_t* vertexFlags, uint32_t vertexCount, const WarpTriangle* triangles,
                                    uint32_t count, const uint8_t* currentFlags, const uint8_t* previousFlags,
                                    const int16_t* currentPoints, const int16_t* previousPoints) {
  if (vertexFlags != nullptr && vertexCount != 0) std::memset(vertexFlags, 0, vertexCount);
  if (vertexFlags == nullptr || vertexCount == 0 || triangles == nullptr || count == 0 || currentFlags == nullptr ||
      previousFlags == nullptr || currentPoints == nullptr || previousPoints == nullptr)
    return 0;
  int32_t changed = 0;
  for (uint32_t t = 0; t < count; ++t) {
    if (!TriangleChanged(triangles[t], currentFlags[t], previousFlags[t], currentPoints, previousPoints)) continue;
    for (uint16_t v : triangles[t].vertex)
      if (v < vertexCount) vertexFlags[v] = 1;
    changed = 1;
  }
  return changed;
}

int32_t BoundsOfMarkedVertices(WarpRect* out, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                               uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight, const int16_t* points,
                               const uint8_t* vertexFlags, uint32_t vertexCount) {
  const Clip26 clip = MakeClip(frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight);
  Bounds26 bounds(clip);
  if (clip.valid && points != nullptr && vertexFlags != nullptr)
    for (uint32_t i = 0; i < vertexCount; ++i)
      if (vertexFlags[i]) bounds.Add(SoaPoint(points, SoaOffset(i)));
  return bounds.Finish(out, clipX, clipY, clipWidth, clipHeight);
}

int32_t BoundsOfVisibleTriangles(WarpRect* out, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                                 uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight, const int16_t* points,
                                 const uint8_t* triangleFlags, const WarpTriangle* triangles, uint32_t count) {
  const Clip26 clip = MakeClip(frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight);
  Bounds26 bounds(clip);
  if (clip.valid && points != nullptr && triangleFlags != nullptr && triangles != nullptr)
    for (uint32_t t = 0; t < count; ++t)
      if (triangleFlags[t])
        for (uint16_t offset : triangles[t].soaOffset) bounds.Add(SoaPoint(points, offset));
  return bounds.Finish(out, clipX, clipY, clipWidth, clipHeight);
}

int32_t DirtyBoundsOfChangedTriangles(WarpRect* out, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                                      uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight,
                                      const WarpTriangle* triangles, uint32_t count, const uint8_t* currentFlags,
                                      const uint8_t* previousFlags, const int16_t* currentPoints,
                                      const int16_t* previousPoints) {
  const Clip26 clip = MakeClip(frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight);
  Bounds26 bounds(clip);
  if (clip.valid && triangles != nullptr && currentFlags != nullptr && previousFlags != nullptr &&
      currentPoints != nullptr && previousPoints != nullptr)
    for (uint32_t t = 0; t < count; ++t)
      if (TriangleChanged(triangles[t], currentFlags[t], previousFlags[t], currentPoints, previousPoints))
        for (uint16_t offset : triangles[t].soaOffset) {
          bounds.Add(SoaPoint(currentPoints, offset));
          bounds.Add(SoaPoint(previousPoints, offset));
        }
  return bounds.Finish(out, clipX, clipY, clipWidth, clipHeight);
}

// ---- the frame state ----

namespace {

// Triangles the state can address: records, and both flag arrays.
uint32_t TriangleCount(const WarpFrameState* state) {
  uint32_t count = state->triangles != nullptr ? state->triangles->count : 0;
  if (state->flagsA.count < count) count = state->flagsA.count;
  if (state->flagsB.count < count) count = state->flagsB.count;
  return count;
}

const WarpTriangle* Triangles(const WarpFrameState* state) {
  return state->triangles != nullptr ? static_cast<const WarpTriangle*>(state->triangles->data) : nullptr;
}

const int16_t* Points(const AlignedBuffer* buffer) {
  return buffer != nullptr ? static_cast<const int16_t*>(buffer->data) : nullptr;
}

uint8_t* Flags(AlignedBuffer* buffer) { return buffer != nullptr ? static_cast<uint8_t*>(buffer->data) : nullptr; }

bool NonEmpty(const WarpRect& r) { return r.width != 0 && r.height != 0; }

}  // namespace

void ComputeTriangleVisibility(WarpFrameState* state, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                               uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight) {
  if (state == nullptr) return;
  CullTrianglesSoa(Flags(state->currentFlags), frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight,
                   Triangles(state), TriangleCount(state), Points(state->currentPoints));
}

void ComputeVisibleBounds(WarpFrameState* state, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                          uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight) {
  if (state == nullptr) return;
  const uint32_t vertices = state->currentPoints != nullptr ? state->currentPoints->count : 0;
  MarkTriangleVertices(Flags(&state->vertexFlags), state->vertexFlags.count, Flags(state->currentFlags),
                       Triangles(state), TriangleCount(state));
  WarpRect rect;
  state->visibleFlag = BoundsOfMarkedVertices(&rect, frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight,
                                              Points(state->currentPoints), Flags(&state->vertexFlags),
                                              vertices < state->vertexFlags.count ? vertices : state->vertexFlags.count);
  if (state->visibleFlag) {
    state->visible[0] = rect.x;
    state->visible[1] = rect.y;
    state->visible[2] = rect.width;
    state->visible[3] = rect.height;
  }
}

void ComputeDirtyRect(WarpFrameState* state, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                      uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight) {
  if (state == nullptr) return;
  if (!state->previousValid) {
    state->dirty[0] = clipX;
    state->dirty[1] = clipY;
    state->dirty[2] = clipWidth;
    state->dirty[3] = clipHeight;
    state->dirtyFlag = 1;
    return;
  }
  const uint32_t vertices = state->currentPoints != nullptr ? state->currentPoints->count : 0;
  const uint32_t marked = vertices < state->vertexFlags.count ? vertices : state->vertexFlags.count;
  if (!MarkChangedTriangleVertices(Flags(&state->vertexFlags), marked, Triangles(state), TriangleCount(state),
                                   Flags(state->currentFlags), Flags(state->previousFlags),
                                   Points(state->currentPoints), Points(state->previousPoints))) {
    state->dirtyFlag = 0;
    return;
  }
  WarpRect before{}, after{};
  const bool hasBefore =
      BoundsOfMarkedVertices(&before, frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight,
                             Points(state->previousPoints), Flags(&state->vertexFlags), marked) &&
      NonEmpty(before);
  const bool hasAfter =
      BoundsOfMarkedVertices(&after, frameWidth, frameHeight, clipX, clipY, clipWidth, clipHeight,
                             Points(state->currentPoints), Flags(&state->vertexFlags), marked) &&
      NonEmpty(after);
  if (!hasBefore && !hasAfter) {
    state->dirtyFlag = 0;
    return;
  }
  WarpRect rect = hasBefore ? before : after;
  if (hasBefore && hasAfter) {
    const uint32_t x = std::min(before.x, after.x), y = std::min(before.y, after.y);
    const uint32_t right = std::max(before.x + before.width, after.x + after.width);
    const uint32_t bottom = std::max(before.y + before.height, after.y + after.height);
    rect = WarpRect{x, y, right - x, bottom - y};
  }
  state->dirty[0] = rect.x;
  state->dirty[1] = rect.y;
  state->dirty[2] = rect.width;
  state->dirty[3] = rect.height;
  state->dirtyFlag = 1;
}

void WarpSwapFrames(WarpFrameState* state) {
  if (state == nullptr) return;
  std::swap(state->currentPoints, state->previousPoints);
  std::swap(state->currentFlags, state->previousFlags);
  std::swap(state->currentValid, state->previousValid);
}

AlignedBuffer* WarpCurrentPoints(WarpFrameState* state) { return state != nullptr ? state->currentPoints : nullptr; }
AlignedBuffer* WarpPreviousPoints(WarpFrameState* state) { return state != nullptr ? state->previousPoints : nullptr; }
AlignedBuffer* WarpCurrentTriangleFlags(WarpFrameState* state) {
  return state != nullptr ? state->currentFlags : nullptr;
}
AlignedBuffer* WarpPreviousTriangleFlags(WarpFrameState* state) {
  return state != nullptr ? state->previousFlags : nullptr;
}
uint32_t WarpPreviousValid(const WarpFrameState* state) { return state != nullptr ? state->previousValid : 0; }
void WarpMarkCurrentValid(WarpFrameState* state) {
  if (state != nullptr) state->currentValid = 1;
}
void WarpInvalidateFrames(WarpFrameState* state) {
  if (state == nullptr) return;
  state->currentValid = 0;
  state->previousValid = 0;
}

uint32_t BuildDepthKeys(WarpDepthKey* out, const uint8_t* triangleFlags, const WarpTriangle* triangles,
                        uint32_t count, const int16_t* points) {
  if (out == nullptr || triangleFlags == nullptr || triangles == nullptr || points == nullptr || count == 0)
    return 0;
  uint32_t written = 0;
  for (uint32_t t = count; t-- > 0;) {
    if (!triangleFlags[t]) continue;
    int32_t sum = 1;
    for (uint16_t offset : triangles[t].soaOffset) sum += points[offset + 8];
    out[written++] = WarpDepthKey{t, static_cast<int16_t>(sum / 3), 0};
  }
  return written;
}
