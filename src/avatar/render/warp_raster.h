// Span rasterisers of the warp path and the compositor that redraws two warp
// nodes by their dirty rectangles: fixed-point scanlines, nearest texels of
// the node's texture region, a 32-bit depth test (smaller is nearer, equal
// keeps the pixel drawn first), no per-pixel division.
#pragma once

#include <cstdint>

#include "avatar/render/render_device.h"
#include "avatar/render/warp_data.h"

// The texels a rasteriser reads: the node's texture region.
struct WarpTexels {
  const uint32_t* pixels = nullptr;
  uint32_t rowBytes = 0;  // texel pitch x 4
  uint32_t width = 0;     // texels a row can be read from
  uint32_t height = 0;
};

// The frame drawn into: colour pixels and depth with the same row pitch.
struct WarpTarget {
  uint32_t* colour = nullptr;
  int32_t* depth = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t rowBytes = 0;  // at least 4 x width
};

struct WarpClipRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Draws the flagged triangles, last record first, with their screen points
// (SoA: x at the record's offset, y 4 and depth 8 further) and corner
// coordinates. Nothing is drawn for an empty or misplaced clip rectangle, a
// pitch below the frame width or no texels. Texel positions are kept inside
// the region.
void RasterizeTrianglesSoa(const WarpTarget& target, const WarpClipRect& clip, const WarpTriangle* triangles,
                           uint32_t count, const uint8_t* flags, const int16_t* points, const uint32_t* corners,
                           const WarpTexels& texels);
// The same with four i16 per vertex (x, y, depth, spare) by vertex index,
// dividing without the tables.
void RasterizeTrianglesAos(const WarpTarget& target, const WarpClipRect& clip, const WarpTriangle* triangles,
                           uint32_t count, const uint8_t* flags, const int16_t* points, const uint32_t* corners,
                           const WarpTexels& texels);

// The node of a frame state, clipped; nothing when the state's buffers do
// not match one another.
void DrawWarpTriangles(const WarpTarget& target, const WarpFrameState* state, const WarpClipRect& clip);

// value into every pixel of the rectangle; no bounds are tested. In the
// build SelectFill gives for the processor-feature point's features.
void FillRect32(uint32_t* pixels, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pitch,
                uint32_t value);
// Builds of the fill, all writing the same words: 16-byte stores, and
// 32-byte stores where AVX2 is offered.
enum class FillBuild : uint8_t { Sse2, Avx2 };
FillBuild SelectFill(uint64_t features);
// A rectangle between two pictures; nothing unless it lies inside both.
void CopyRect32(uint32_t* destination, uint32_t destinationX, uint32_t destinationY, uint32_t destinationWidth,
                uint32_t destinationHeight, uint32_t destinationPitch, const uint32_t* source, uint32_t sourceX,
                uint32_t sourceY, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t sourcePitch, uint32_t width,
                uint32_t height);
// Both rectangles non-empty and each starting before the other ends.
bool RectsOverlap(const uint32_t* a, const uint32_t* b);

// Restores the dirty rectangles of two node states over the background
// (picture or colour) and redraws the nodes into them; 0 when neither is
// dirty, else 1.
int32_t ComposeWarpFrame(const WarpFrameState* first, const WarpFrameState* second, const TextureRecord* background,
                         uint32_t frameWidth, uint32_t frameHeight, uint32_t* colour, int32_t* depth, int32_t farDepth,
                         uint32_t fillFlag, uint32_t backgroundColour);
