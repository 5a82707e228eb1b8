// Warp data of one mesh: where each triangle corner falls in a private copy
// of the texels the mesh covers (26.6 fixed point: value x 64), one record
// per triangle, and the per-frame arrays the frame geometry fills and the
// span rasteriser draws from.
#pragma once

#include <cstdint>

#include "avatar/render/aligned_buffers.h"
#include "avatar/render/render_device.h"

struct WarpTriangle {
  uint16_t soaOffset[3];  // SoaOffset of each corner's vertex
  uint16_t corner[3];     // 3t, 3t + 1, 3t + 2: entries of the corner coordinates
  uint16_t vertex[3];     // the mesh's vertex index of each corner
  uint32_t flags;         // bit 0: every texel under the triangle is flatColour
  uint32_t flatColour;
  uint32_t reserved;
};
static_assert(sizeof(WarpTriangle) == 32, "warp triangles fill 32-byte records");

enum WarpTriangleFlag : uint32_t { WTF_UNIFORM = 1 };

// A corner coordinate: a pair of i16 (x, then y) in one u32.
inline int32_t CornerX(uint32_t packed) { return static_cast<int16_t>(packed & 0xFFFF); }
inline int32_t CornerY(uint32_t packed) { return static_cast<int16_t>(packed >> 16); }
inline uint32_t PackCorner(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(static_cast<uint16_t>(x))) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

// The largest mesh the 16-bit SoA offsets and corner indices can address.
constexpr uint32_t kWarpMaxVertices = 21844;
constexpr uint32_t kWarpMaxTriangles = 21845;

struct WarpMeshData {
  AlignedImage textureRegion;   // the texels under the triangles
  AlignedBuffer corners;        // U32Array, three per triangle
  AlignedBuffer triangles;      // Record32 of WarpTriangle
  AlignedBuffer vertices;       // Vec3fSoa: the vertex positions when built
  int32_t layout[4];            // left, top (0), right, bottom: region width and height
  int32_t wrap[2];              // minus the texel column and row of the region's corner
  uint32_t totalBytes;
  uint32_t allocated;
};

struct WarpFrameState {
  AlignedBuffer vertices;     // Vec3fSoa: current positions, refreshed each frame
  AlignedBuffer transformed;  // Vec3fSoa
  AlignedBuffer pointsA;      // Vec3sSoa: 26.6 x, 26.6 y, depth
  AlignedBuffer pointsB;
  AlignedBuffer aosPoints;    // Record8: x, y, depth, spare (nothing fills it)
  AlignedBuffer flagsA;       // ByteArray per triangle: 1 visible
  AlignedBuffer flagsB;
  AlignedBuffer vertexFlags;  // ByteArray, vertex count rounded up to 4
  // Links: the mesh data's buffers, and which of A and B is current.
  AlignedImage* textureRegion;
  AlignedBuffer* corners;
  AlignedBuffer* triangles;
  AlignedBuffer* meshVertices;
  AlignedBuffer* currentPoints;
  AlignedBuffer* previousPoints;
  AlignedBuffer* currentFlags;
  AlignedBuffer* previousFlags;
  uint32_t currentValid;
  uint32_t previousValid;
  uint32_t visible[4];  // x, y, width, height in pixels
  uint32_t visibleFlag;
  uint32_t dirty[4];
  uint32_t dirtyFlag;
  uint32_t totalBytes;
  uint32_t allocated;
};

// A mesh's own arrays as the layout reads them.
struct WarpMeshSource {
  const MeshVertex* vertices = nullptr;
  uint32_t vertexCount = 0;
  const uint16_t* indices = nullptr;  // three per triangle
  uint32_t triangleCount = 0;
};

void WarpMeshDataInit(WarpMeshData* data);
uint32_t WarpMeshDataAllocGeometry(WarpMeshData* data, uint32_t cornerCount, uint32_t triangleCount,
                                   uint32_t vertexCount);
uint32_t WarpMeshDataAllocTexture(WarpMeshData* data, uint32_t width, uint32_t height);
uint32_t WarpMeshDataAlloc(WarpMeshData* data, uint32_t width, uint32_t height, uint32_t cornerCount,
                           uint32_t triangleCount, uint32_t vertexCount);
uint32_t WarpMeshDataSize(uint32_t width, uint32_t height, uint32_t cornerCount, uint32_t triangleCount,
                          uint32_t vertexCount);
uint32_t WarpMeshDataAttach(void* block, uint32_t bytes, WarpMeshData* data, uint32_t width, uint32_t height,
                            uint32_t cornerCount, uint32_t triangleCount, uint32_t vertexCount);
void WarpMeshDataFree(WarpMeshData* data);

// Copies x, y, z of the buffer's count of vertices from the record (1), or
// returns 0 for an empty buffer or a record without vertices. Vertices the
// record lacks stay zero.
int32_t CopyMeshVertices(AlignedBuffer* buffer, const MeshRecord* mesh);

// (u + 1) x width x 64 and (v + 1) x height x 64, rounded half away from
// zero; the bounds grow to include the point. False (nothing written) for a
// coordinate that is not finite or maps beyond +-2^30.
bool MapTexturePoint(float u, float v, uint32_t width, uint32_t height, int32_t* x, int32_t* y, int32_t* minX,
                     int32_t* maxX, int32_t* minY, int32_t* maxY);

// Fills the triangle records and corner coordinates and works out the texel
// region. 1, or 0 when an argument is missing or empty, a corner's vertex
// lies outside the mesh, a texture coordinate cannot be mapped, or the
// region is wider or higher than 16-bit 26.6 coordinates reach (511 texels).
int32_t BuildTextureLayout(AlignedBuffer* corners, AlignedBuffer* triangles, const WarpMeshSource* mesh,
                           uint32_t textureWidth, uint32_t textureHeight, int32_t* left, int32_t* top, int32_t* right,
                           int32_t* bottom, int32_t* wrapX, int32_t* wrapY);

// Copies width x height texels into rows of stride pixels, starting at
// texture column -wrapX and row -wrapY (both modulo the texture's size) and
// repeating the texture in both directions. 1, or 0 for a missing or empty
// argument, a texture that is not 32-bit, or a destination too small.
int32_t CopyTextureRegion(AlignedImage* destination, const TextureRecord* texture, uint32_t width, uint32_t height,
                          uint32_t stride, int32_t wrapX, int32_t wrapY);

// Marks the triangles whose texels all have one value (flag bit 0 and the
// flat colour).
void FindUniformTriangles(AlignedBuffer* triangles, uint32_t triangleCount, const AlignedBuffer* corners,
                          uint32_t cornerCount, const uint32_t* pixels, uint32_t width, uint32_t height,
                          uint32_t stride);

uint32_t WarpFrameStateAlloc(WarpFrameState* state, WarpMeshData* data);
uint32_t WarpFrameStateSize(uint32_t vertexCount, uint32_t triangleCount);
uint32_t WarpFrameStateAttach(void* block, uint32_t bytes, WarpFrameState* state, WarpMeshData* data);
void WarpFrameStateFree(WarpFrameState* state);
