// Per-frame geometry of a warp node: its vertices transformed and projected
// to 16-bit 26.6 screen points (x, y growing down, depth), the triangles
// that face the viewer inside the clip rectangle, the visible rectangle and
// the rectangle that changed since the previous frame.
//
// The transform and projection come in a plain and in vector builds, chosen
// per call by a variant word with the processor-feature bits 0x20 (SSE) and
// 0x40 (SSE2), narrowed to what the processor-feature point offers (callers
// pass DispatchFeatureWord() for the fastest); every build gives the plain
// build's bytes.
#pragma once

#include <cstdint>

#include "avatar/render/matrix4x4.h"
#include "avatar/render/warp_data.h"

enum WarpVariant : uint32_t {
  WV_SSE = 0x20,
  WV_SSE2 = 0x40,
};

// Rows 0 to 2 of the matrix applied to column vectors (TransformPoint3:
// x' = m[0][0] x + m[0][1] y + m[0][2] z + m[0][3], likewise y' and z'), for
// whole groups of four, spare lanes included.
// 1, or 0 when count is 0 or a pointer is null. The vector form needs
// 16-byte aligned data.
int32_t TransformVerticesScalar(float* out, const float* in, const Matrix4x4* m, uint32_t count);
int32_t TransformVerticesSse(float* out, const float* in, const Matrix4x4* m, uint32_t count);

// Per vertex: r = 1 / z (+-65535 when |z| <= 1/65535, + for z >= 0),
// X = s cx + s x r, Y = s cy - s y r, Z = d bias + d scale r, each clamped
// to +-32767 (a NaN to +32767) and rounded half away from zero, all in
// single precision. Spare lanes of the last group are zero. 1, or 0 for a
// null pointer or a count of 0.
int32_t ProjectVerticesPortable(int16_t* out, const float* in, uint32_t count, float centreX, float centreY,
                                float depthBias, float depthScale);
int32_t ProjectVerticesSse(int16_t* out, const float* in, uint32_t count, float centreX, float centreY,
                           float depthBias, float depthScale, float s, float d);
int32_t ProjectVerticesSse2(int16_t* out, const float* in, uint32_t count, float centreX, float centreY,
                            float depthBias, float depthScale, float s, float d);
// The state's transformed vertices into its current points (s = 64, the
// 26.6 factor; d = 512, the depth factor); sets current valid.
void ProjectVertices(WarpFrameState* state, float centreX, float centreY, float depthBias, float depthScale,
                     uint32_t variant);

// Triangle flags: 1 when the triangle lies partly inside the clip rectangle,
// has height and turns front ((y2 - y0)(x1 - x0) > (y1 - y0)(x2 - x0)).
void CullTrianglesSoa(uint8_t* flags, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX, uint32_t clipY,
                      uint32_t clipWidth, uint32_t clipHeight, const WarpTriangle* triangles, uint32_t count,
                      const int16_t* points);
// The same over four i16 (x, y, depth, spare) per vertex.
void CullTrianglesAos(uint8_t* flags, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX, uint32_t clipY,
                      uint32_t clipWidth, uint32_t clipHeight, const WarpTriangle* triangles, uint32_t count,
                      const int16_t* points);

void MarkTriangleVertices(uint8_t* vertexFlags, uint32_t flagCount, const uint8_t* triangleFlags,
                          const WarpTriangle* triangles, uint32_t count);
// Marks the vertices of triangles that appeared, disappeared or moved; 1
// when any did.
int32_t MarkChangedTriangleVertices(uint8_t* vertexFlags, uint32_t vertexCount, const WarpTriangle* triangles,
                                    uint32_t count, const uint8_t* currentFlags, const uint8_t* previousFlags,
                                    const int16_t* currentPoints, const int16_t* previousPoints);

// Pixel rectangle around the marked vertices, cut to the clip rectangle; 1,
// or 0 (outputs untouched) when it is empty.
struct WarpRect {
  uint32_t x, y, width, height;
};
int32_t BoundsOfMarkedVertices(WarpRect* out, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                               uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight, const int16_t* points,
                               const uint8_t* vertexFlags, uint32_t vertexCount);
int32_t BoundsOfVisibleTriangles(WarpRect* out, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                                 uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight, const int16_t* points,
                                 const uint8_t* triangleFlags, const WarpTriangle* triangles, uint32_t count);
int32_t DirtyBoundsOfChangedTriangles(WarpRect* out, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                                      uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight,
                                      const WarpTriangle* triangles, uint32_t count, const uint8_t* currentFlags,
                                      const uint8_t* previousFlags, const int16_t* currentPoints,
                                      const int16_t* previousPoints);

void ComputeTriangleVisibility(WarpFrameState* state, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                               uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight);
void ComputeVisibleBounds(WarpFrameState* state, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                          uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight);
void ComputeDirtyRect(WarpFrameState* state, uint32_t frameWidth, uint32_t frameHeight, uint32_t clipX,
                      uint32_t clipY, uint32_t clipWidth, uint32_t clipHeight);
// Current and previous points, flags and valid flags change places.
void WarpSwapFrames(WarpFrameState* state);

AlignedBuffer* WarpCurrentPoints(WarpFrameState* state);
AlignedBuffer* WarpPreviousPoints(WarpFrameState* state);
AlignedBuffer* WarpCurrentTriangleFlags(WarpFrameState* state);
AlignedBuffer* WarpPreviousTriangleFlags(WarpFrameState* state);
uint32_t WarpPreviousValid(const WarpFrameState* state);
void WarpMarkCurrentValid(WarpFrameState* state);
void WarpInvalidateFrames(WarpFrameState* state);

// One flagged triangle and its depth key, (z0 + z1 + z2 + 1) / 3.
struct WarpDepthKey {
  uint32_t triangle;
  int16_t key;
  int16_t spare;
};
// Records of the flagged triangles, last first; the number written.
uint32_t BuildDepthKeys(WarpDepthKey* out, const uint8_t* triangleFlags, const WarpTriangle* triangles,
                        uint32_t count, const int16_t* points);
