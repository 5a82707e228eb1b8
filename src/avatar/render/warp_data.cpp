/*
 * Builds the warp data of one mesh and the per-frame state drawn from it. Mesh data (texel region,
 * corner coordinates, triangle records, vertex positions) and frame state (vertex, transformed and
 * point arrays, per-triangle and per-vertex flags) can each be allocated part by part, with
 * allocated set so Free releases them, or attached inside one caller block sized by the matching
 * Size function, where Free only resets the record. Frame state takes its counts from the mesh
 * data's buffers and keeps pointers into them, so the mesh data comes first and must outlive it.
 * BuildTextureLayout fills the records and corner coordinates and returns the region size and wrap
 * that CopyTextureRegion uses to fill a texel copy, and FindUniformTriangles scans a texel array
 * under each triangle to mark the single-colour ones.
 */
#include "avatar/render/warp_data.h"

#include <cmath>
#include <cstring>

#include "avatar/render/warp_spans.h"

// ---- mesh data records ----

void WarpMeshDataInit(WarpMeshData* data) {
  // Resets every field, leaving allocated 0 so a later Free releases nothing; a null pointer is
  // ignored.
  if (data != nullptr) *data = WarpMeshData();
}

uint32_t WarpMeshDataAllocGeometry(WarpMeshData* data, uint32_t cornerCount, uint32_t triangleCount,
                                   uint32_t vertexCount) {
  if (data == nullptr || cornerCount == 0 || triangleCount == 0) return 0;
  const uint32_t corners = U32ArrayAlloc(&data->corners, cornerCount);
  // Each buffer is allocated only when the one before succeeded, so a failure leaves the later
  // ones at their reset state.
  const uint32_t triangles = corners != 0 ? Record32Alloc(&data->triangles, triangleCount) : 0;
  const uint32_t vertices = triangles != 0 ? Vec3fSoaAlloc(&data->vertices, vertexCount) : 0;
  // Set before the failure check so WarpMeshDataFree releases whichever buffers were made; Free
  // also releases the texture region, so a geometry failure drops the whole record.
  data->allocated = 1;
  if (vertices == 0) {
    WarpMeshDataFree(data);
    return 0;
  }
  // Only this call's bytes are added, so totalBytes accumulates texture and geometry when both go
  // into one record.
  const uint32_t added = corners + triangles + vertices;
  data->totalBytes += added;
  return added;
}

uint32_t WarpMeshDataAllocTexture(WarpMeshData* data, uint32_t width, uint32_t height) {
  if (data == nullptr) return 0;
  const uint32_t bytes = Image32Alloc(&data->textureRegion, width, height);
  // As with geometry, a failure frees and resets the whole record, including any geometry already
  // in it.
  data->allocated = 1;
  if (bytes == 0) {
    WarpMeshDataFree(data);
    return 0;
  }
  data->totalBytes += bytes;
  return bytes;
}

uint32_t WarpMeshDataAlloc(WarpMeshData* data, uint32_t width, uint32_t height, uint32_t cornerCount,
                           uint32_t triangleCount, uint32_t vertexCount) {
  // Init comes first, so on every 0 return a non-null record is left reset.
  WarpMeshDataInit(data);
  if (data == nullptr || width == 0 || height == 0 || cornerCount == 0 || triangleCount == 0 || vertexCount == 0)
    return 0;
  // Texture before geometry: a geometry failure frees the texture too through WarpMeshDataFree, so
  // a 0 from either step leaves nothing allocated.
  if (WarpMeshDataAllocTexture(data, width, height) == 0) return 0;
  if (WarpMeshDataAllocGeometry(data, cornerCount, triangleCount, vertexCount) == 0) return 0;
  return data->totalBytes;
}

uint32_t WarpMeshDataSize(uint32_t width, uint32_t height, uint32_t cornerCount, uint32_t triangleCount,
                          uint32_t vertexCount) {
  // The four part sizes in the order WarpMeshDataAttach places them; a part of size 0 makes the
  // whole size 0.
  const uint32_t parts[4] = {Image32Size(width, height), U32ArraySize(cornerCount), Record32Size(triangleCount),
                             Vec3fSoaSize(vertexCount)};
  // Summed in 64 bits so a total beyond UINT32_MAX is reported as 0 instead of wrapping.
  uint64_t total = 0;
  for (uint32_t part : parts) {
    if (part == 0) return 0;
    total += part;
  }
  return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}

uint32_t WarpMeshDataAttach(void* block, uint32_t bytes, WarpMeshData* data, uint32_t width, uint32_t height,
                            uint32_t cornerCount, uint32_t triangleCount, uint32_t vertexCount) {
  // Reset first: on every 0 return the record is empty, and because allocated stays 0 a later Free
  // only resets it and never frees the caller's block.
  WarpMeshDataInit(data);
  if (data == nullptr || block == nullptr) return 0;
  const uint32_t total = WarpMeshDataSize(width, height, cornerCount, triangleCount, vertexCount);
  // The block must hold at least the computed size; bytes beyond total stay unused.
  if (total == 0 || total > bytes) return 0;
  uint8_t* at = static_cast<uint8_t*>(block);
  uint32_t left = total;
  // Advances past each placed part and reports whether it was placed; each attach helper is
  // offered only what is left of total.
  auto place = [&](uint32_t placed) {
    at += placed;
    left -= placed;
    return placed != 0;
  };
  // Texture region, corners, triangles, vertices in turn; the || chain stops at the first part
  // that fails.
  if (!place(Image32Attach(at, left, &data->textureRegion, width, height)) ||
      !place(U32ArrayAttach(at, left, &data->corners, cornerCount)) ||
      !place(Record32Attach(at, left, &data->triangles, triangleCount)) ||
      !place(Vec3fSoaAttach(at, left, &data->vertices, vertexCount))) {
    WarpMeshDataInit(data);
    return 0;
  }
  data->totalBytes = total;
  return total;
}

void WarpMeshDataFree(WarpMeshData* data) {
  if (data == nullptr) return;
  if (data->allocated) {
    Image32Free(&data->textureRegion);
    U32ArrayFree(&data->corners);
    Record32Free(&data->triangles);
    Vec3fSoaFree(&data->vertices);
  }
  *data = WarpMeshData();
}

int32_t CopyMeshVertices(AlignedBuffer* buffer, const MeshRecord* mesh) {
  if (buffer == nullptr || buffer->data == nullptr || buffer->count == 0 || mesh == nullptr ||
      mesh->vertices == nullptr)
    return 0;
  float* out = static_cast<float*>(buffer->data);
  const uint32_t count = buffer->count;
  // The last group's spare lanes read as zero.
  if (count % 4 != 0) std::memset(out + (count - 1) / 4 * 12, 0, 48);
  // The memset above clears the last group of four as 12 floats; for count 6 that is floats 12 to
  // 23. Only min(count, vertexCount) vertices are copied from the record.
  const uint32_t available = count < mesh->vertexCount ? count : mesh->vertexCount;
  for (uint32_t i = 0; i < available; ++i) {
    const MeshVertex& v = mesh->vertices[i];
    out[SoaIndex(i, 0)] = v.x;
    out[SoaIndex(i, 1)] = v.y;
    out[SoaIndex(i, 2)] = v.z;
  }
  // Entries beyond the record's vertex count are zeroed, so a short record leaves no stale
  // positions.
  for (uint32_t i = available; i < count; ++i) out[SoaIndex(i, 0)] = out[SoaIndex(i, 1)] = out[SoaIndex(i, 2)] = 0;
  return 1;
}

// ---- texture layout ----

bool MapTexturePoint(float u, float v, uint32_t width, uint32_t height, int32_t* x, int32_t* y, int32_t* minX,
                     int32_t* maxX, int32_t* minY, int32_t* maxY) {
  constexpr double kLimit = 1073741824.0;  // 2^30: far beyond any region
  // u 0.5 with width 256 gives 1.5 x 256 x 64 = 24576, texel 384 in 26.6; std::round takes halves
  // away from zero.
  const double px = std::round((double{u} + 1.0) * width * 64.0);
  const double py = std::round((double{v} + 1.0) * height * 64.0);
  // Written with ! so that NaN, for which every comparison is false, fails too; infinities exceed
  // the limit, and within +-2^30 the int32 cast cannot overflow.
  if (!(std::fabs(px) <= kLimit) || !(std::fabs(py) <= kLimit)) return false;
  const int32_t ix = static_cast<int32_t>(px), iy = static_cast<int32_t>(py);
  if (x != nullptr) *x = ix;
  if (y != nullptr) *y = iy;
  // The bounds are only widened, so the caller must seed them; a null bound pointer is skipped.
  if (minX != nullptr && ix < *minX) *minX = ix;
  if (maxX != nullptr && ix > *maxX) *maxX = ix;
  if (minY != nullptr && iy < *minY) *minY = iy;
  if (maxY != nullptr && iy > *maxY) *maxY = iy;
  return true;
}

namespace {
// Whole texels below and above a 26.6 value.
int32_t FloorTexel(int32_t v) { return v >> 6; }
// Arithmetic shift floors, so FloorTexel(-1) is -1; negating around it rounds up: 65 gives -((-65)
// >> 6) = 2, 64 gives 1, -65 gives -1.
int32_t CeilTexel(int32_t v) { return -((-v) >> 6); }
}  // namespace

int32_t BuildTextureLayout(AlignedBuffer* corners, AlignedBuffer* triangles, const WarpMeshSource* mesh,
                           uint32_t textureWidth, uint32_t textureHeight, int32_t* left, int32_t* top, int32_t* right,
                           int32_t* bottom, int32_t* wrapX, int32_t* wrapY) {
  if (corners == nullptr || triangles == nullptr || mesh == nullptr || corners->data == nullptr ||
      triangles->data == nullptr || corners->count == 0 || triangles->count == 0)
    return 0;
  // kWarpMaxTriangles x 3 = 65535, the largest index a uint16 corner field holds; the 64-bit
  // product keeps 3 x count from wrapping.
  const uint32_t count = triangles->count;
  // Every record must fit its 16-bit fields and every corner its vertex.
  if (count > kWarpMaxTriangles || uint64_t{count} * 3 > corners->count || count > mesh->triangleCount ||
      mesh->vertexCount > kWarpMaxVertices || mesh->vertices == nullptr || mesh->indices == nullptr)
    return 0;
  // Every index is checked before any vertex is read, so the mapping below indexes vertices
  // directly.
  for (uint32_t c = 0; c < 3 * count; ++c)
    if (mesh->indices[c] >= mesh->vertexCount) return 0;
  auto map = [&](uint32_t c, int32_t* x, int32_t* y, int32_t* minX, int32_t* maxX, int32_t* minY, int32_t* maxY) {
    const MeshVertex& v = mesh->vertices[mesh->indices[c]];
    return MapTexturePoint(v.u, v.v, textureWidth, textureHeight, x, y, minX, maxX, minY, maxY);
  };
  // The bounds start at the first corner's point.
  int32_t x = 0, y = 0;
  // Seeding from a real corner keeps the bounds within the mapped range; the loop maps corner 0
  // again, which changes nothing.
  if (!map(0, &x, &y, nullptr, nullptr, nullptr, nullptr)) return 0;
  int32_t minX = x, maxX = x, minY = y, maxY = y;
  for (uint32_t c = 0; c < 3 * count; ++c)
    if (!map(c, &x, &y, &minX, &maxX, &minY, &maxY)) return 0;
  // Example: minX 100 and maxX 700 give x0 1 and x1 11 (700 / 64 is about 10.9, rounded up).
  const int32_t x0 = FloorTexel(minX), x1 = CeilTexel(maxX), y0 = FloorTexel(minY), y1 = CeilTexel(maxY);
  // Corner coordinates are 16-bit 26.6 values from the region's corner.
  if (int64_t{maxX} - 64 * int64_t{x0} > INT16_MAX || int64_t{maxY} - 64 * int64_t{y0} > INT16_MAX) return 0;

  WarpTriangle* records = static_cast<WarpTriangle*>(triangles->data);
  uint32_t* coordinates = static_cast<uint32_t*>(corners->data);
  for (uint32_t t = 0; t < count; ++t) {
    WarpTriangle& record = records[t];
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t c = 3 * t + k;
      const uint16_t i = mesh->indices[c];
      // The narrowing casts rely on the limits checked above: corner indices below 65535 and the
      // vertex count at most kWarpMaxVertices.
      record.soaOffset[k] = static_cast<uint16_t>(SoaOffset(i));
      record.corner[k] = static_cast<uint16_t>(c);
      record.vertex[k] = i;
      // This repeats a mapping that already succeeded for the same corner, so its result is not
      // checked; subtracting 64 x x0 makes every coordinate at least 0 and, by the check above, at
      // most 32767.
      map(c, &x, &y, nullptr, nullptr, nullptr, nullptr);
      coordinates[c] = PackCorner(x - 64 * x0, y - 64 * y0);
    }
  }
  if (left != nullptr) *left = 0;
  if (top != nullptr) *top = 0;
  // Right and bottom count the texels from x0 to x1 and y0 to y1 inclusive (11 for the example
  // above); left and top are always 0.
  if (right != nullptr) *right = x1 - x0 + 1;
  if (bottom != nullptr) *bottom = y1 - y0 + 1;
  // Minus the region's first texel, which CopyTextureRegion turns back into its starting column
  // and row.
  if (wrapX != nullptr) *wrapX = -x0;
  if (wrapY != nullptr) *wrapY = -y0;
  return 1;
}

int32_t CopyTextureRegion(AlignedImage* destination, const TextureRecord* texture, uint32_t width, uint32_t height,
                          uint32_t stride, int32_t wrapX, int32_t wrapY) {
  if (destination == nullptr || destination->data == nullptr || texture == nullptr || width == 0 || height == 0 ||
      stride == 0)
    return 0;
  if (texture->pixels == nullptr || texture->width == 0 || texture->height == 0 || texture->bitsPerPixel != 32)
    return 0;
  // The rows must fit the destination's block.
  if (width > stride || uint64_t{stride} * (height - 1) + width > destination->capacity / 4) return 0;
  const uint32_t w = texture->width, h = texture->height;
  // w converts to int64, so the remainder keeps its sign before + w makes it non-negative: wrapX
  // -300 with w 256 gives column 44, wrapX 5 gives 251.
  const int64_t columnStart = ((-int64_t{wrapX}) % w + w) % w;
  const int64_t rowStart = ((-int64_t{wrapY}) % h + h) % h;
  const uint32_t* source = reinterpret_cast<const uint32_t*>(texture->pixels);
  uint32_t* out = static_cast<uint32_t*>(destination->data);
  uint32_t row = static_cast<uint32_t>(rowStart);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* line = source + size_t{row} * w;
    uint32_t* target = out + size_t{y} * stride;
    uint32_t column = static_cast<uint32_t>(columnStart);
    // Counters wrap by comparison instead of a modulo per texel, repeating the texture when the
    // region is wider or higher than it.
    for (uint32_t x = 0; x < width; ++x) {
      target[x] = line[column];
      if (++column == w) column = 0;
    }
    if (++row == h) row = 0;
  }
  return 1;
}

void FindUniformTriangles(AlignedBuffer* triangles, uint32_t triangleCount, const AlignedBuffer* corners,
                          uint32_t cornerCount, const uint32_t* pixels, uint32_t width, uint32_t height,
                          uint32_t stride) {
  if (triangles == nullptr || triangles->data == nullptr || corners == nullptr || corners->data == nullptr ||
      pixels == nullptr || triangleCount == 0 || cornerCount == 0 || width == 0 || height == 0 || stride == 0 ||
      width > stride)
    return;
  // Counts are clamped to the buffers' entry counts so records and corners past them are never
  // read.
  if (triangleCount > triangles->count) triangleCount = triangles->count;
  if (cornerCount > corners->count) cornerCount = corners->count;
  WarpTriangle* records = static_cast<WarpTriangle*>(triangles->data);
  const uint32_t* coordinates = static_cast<const uint32_t*>(corners->data);
  // The region's right and bottom edges in 26.6.
  const int32_t right = 64 * static_cast<int32_t>(width), bottom = 64 * static_cast<int32_t>(height);
  uint32_t running = 0;
  for (uint32_t t = triangleCount; t-- > 0;) {
    WarpTriangle& record = records[t];
    // Cleared before any skip, so a skipped triangle keeps flatColour 0.
    record.flatColour = 0;
    if (record.corner[0] >= cornerCount || record.corner[1] >= cornerCount || record.corner[2] >= cornerCount)
      continue;
    int32_t p[3][2];
    for (int k = 0; k < 3; ++k) {
      // Each point holds y first and x second, so index 0 is the row axis that OrderCorners sorts
      // on.
      p[k][0] = CornerY(coordinates[record.corner[k]]);
      p[k][1] = CornerX(coordinates[record.corner[k]]);
    }
    // A triangle whose three corners all lie right of or below the region covers none of its
    // texels.
    if ((p[0][1] > right && p[1][1] > right && p[2][1] > right) ||
        (p[0][0] > bottom && p[1][0] > bottom && p[2][0] > bottom))
      continue;
    // Keeps only triangles whose edges 0-1 and 0-2 have a positive cross product in (x, y);
    // zero-area and opposite-winding triangles are skipped.
    if (int64_t{p[1][1] - p[0][1]} * (p[2][0] - p[0][0]) <= int64_t{p[2][1] - p[0][1]} * (p[1][0] - p[0][0]))
      continue;
    const CornerOrder order = OrderCorners(p[0][0], p[1][0], p[2][0]);
    const int32_t* T = p[order.top];
    const int32_t* M = p[order.middle];
    const int32_t* B = p[order.bottom];
    // Top and bottom on the same row leave no height to scan.
    if (T[0] == B[0]) continue;
    // Cross product of T-B and T-M, zero when the three corners are collinear; the row walk
    // receives it with the corner order.
    const int64_t c = int64_t{B[0] - T[0]} * (M[1] - T[1]) - int64_t{M[0] - T[0]} * (B[1] - T[1]);
    bool uniform = true;
    if (c != 0) {
      bool first = true;
      const int32_t* rows[3] = {p[0], p[1], p[2]};
      // The section ends and the first row are clamped to the region, so rows above 0 or below
      // bottom are not walked.
      const int32_t upperEnd = M[0] < 0 ? 0 : (M[0] > bottom ? bottom : M[0]);
      const int32_t lowerEnd = B[0] < bottom ? B[0] : bottom;
      const int32_t firstRow = CeilTexel(T[0] > 0 ? T[0] : 0);
      WalkTriangleRows<1>(rows, order, c, firstRow, upperEnd, lowerEnd,
                          [&](int32_t r, const WarpEdge<1>& l, const WarpEdge<1>& rr) {
                            const int32_t xl = l.value[0], xr = rr.value[0];
                            if (!uniform || xl >= xr) return;
                            // (x + 32) / 64 rounds a 26.6 edge to the nearest column: xl 100 and
                            // xr 300 give from 2 and to 5, columns 2 to 4.
                            const int32_t from = xl <= 0 ? 0 : (xl + 32) / 64;
                            const int32_t to = xr >= right ? static_cast<int32_t>(width) : (xr + 32) / 64;
                            const uint32_t* line = pixels + size_t(r) * stride;
                            for (int32_t col = from; col < to; ++col) {
                              // The first texel met sets running; a later different texel clears
                              // uniform, and the check at the top of the callback then skips the
                              // remaining rows.
                              if (first) {
                                running = line[col];
                                first = false;
                              } else if (line[col] != running) {
                                uniform = false;
                                return;
                              }
                            }
                          });
    }
    if (uniform) {
      record.flags |= WTF_UNIFORM;
      record.flatColour = running;
    }
  }
}

// ---- frame state ----

namespace {

// The frame state points into the mesh data's own buffers; A starts as current and B as previous,
// with neither marked valid.
void LinkFrameState(WarpFrameState* state, WarpMeshData* data) {
  state->textureRegion = &data->textureRegion;
  state->corners = &data->corners;
  state->triangles = &data->triangles;
  state->meshVertices = &data->vertices;
  state->currentPoints = &state->pointsA;
  state->previousPoints = &state->pointsB;
  state->currentFlags = &state->flagsA;
  state->previousFlags = &state->flagsB;
  state->currentValid = 0;
  state->previousValid = 0;
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
uint32_t VertexFlagCount(uint32_t vertexCount) { return (vertexCount + 3) & ~3u; }

}  // namespace

uint32_t WarpFrameStateAlloc(WarpFrameState* state, WarpMeshData* data) {
  if (state == nullptr) return 0;
  *state = WarpFrameState();
  if (data == nullptr) return 0;
  const uint32_t vertices = data->vertices.count, triangles = data->triangles.count;
  if (vertices == 0 || triangles == 0) return 0;
  // Set before allocating so WarpFrameStateFree releases whatever parts were made if one fails.
  state->allocated = 1;
  uint64_t total = 0;
  // All eight allocations run, left to right as the braced initialiser guarantees, before any
  // result is checked; the first zero then frees them all.
  const uint32_t parts[8] = {
      Vec3fSoaAlloc(&state->vertices, vertices),     Vec3fSoaAlloc(&state->transformed, vertices),
      Vec3sSoaAlloc(&state->pointsA, vertices),      Vec3sSoaAlloc(&state->pointsB, vertices),
      Record8Alloc(&state->aosPoints, vertices),     ByteArrayAlloc(&state->flagsA, triangles),
      ByteArrayAlloc(&state->flagsB, triangles),     ByteArrayAlloc(&state->vertexFlags, VertexFlagCount(vertices)),
  };
  for (uint32_t part : parts) {
    if (part == 0) {
      WarpFrameStateFree(state);
      return 0;
    }
    total += part;
  }
  LinkFrameState(state, data);
  state->totalBytes = static_cast<uint32_t>(total);
  return state->totalBytes;
}

uint32_t WarpFrameStateSize(uint32_t vertexCount, uint32_t triangleCount) {
  if (vertexCount == 0 || triangleCount == 0) return 0;
  // The same eight parts as WarpFrameStateAttach places, in its order, with the two triangle flag
  // arrays sized by triangle count.
  const uint32_t parts[8] = {Vec3fSoaSize(vertexCount),  Vec3fSoaSize(vertexCount),  Vec3sSoaSize(vertexCount),
                             Vec3sSoaSize(vertexCount),  Record8Size(vertexCount),   ByteArraySize(triangleCount),
                             ByteArraySize(triangleCount), ByteArraySize(VertexFlagCount(vertexCount))};
  uint64_t total = 0;
  for (uint32_t part : parts) {
    if (part == 0) return 0;
    total += part;
  }
  return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}

uint32_t WarpFrameStateAttach(void* block, uint32_t bytes, WarpFrameState* state, WarpMeshData* data) {
  if (state == nullptr) return 0;
  *state = WarpFrameState();
  if (block == nullptr || data == nullptr) return 0;
  const uint32_t vertices = data->vertices.count, triangles = data->triangles.count;
  // Counts come from the mesh data's vertex and triangle buffers, so the mesh data must be
  // allocated or attached first.
  const uint32_t total = WarpFrameStateSize(vertices, triangles);
  if (total == 0 || total > bytes) return 0;
  uint8_t* at = static_cast<uint8_t*>(block);
  uint32_t left = total;
  auto place = [&](uint32_t placed) {
    at += placed;
    left -= placed;
    return placed != 0;
  };
  // allocated stays 0 for an attached state, so WarpFrameStateFree only resets it and leaves the
  // block to its owner.
  if (!place(Vec3fSoaAttach(at, left, &state->vertices, vertices)) ||
      !place(Vec3fSoaAttach(at, left, &state->transformed, vertices)) ||
      !place(Vec3sSoaAttach(at, left, &state->pointsA, vertices)) ||
      !place(Vec3sSoaAttach(at, left, &state->pointsB, vertices)) ||
      !place(Record8Attach(at, left, &state->aosPoints, vertices)) ||
      !place(ByteArrayAttach(at, left, &state->flagsA, triangles)) ||
      !place(ByteArrayAttach(at, left, &state->flagsB, triangles)) ||
      !place(ByteArrayAttach(at, left, &state->vertexFlags, VertexFlagCount(vertices)))) {
    *state = WarpFrameState();
    return 0;
  }
  LinkFrameState(state, data);
  state->totalBytes = total;
  return total;
}

void WarpFrameStateFree(WarpFrameState* state) {
  if (state == nullptr) return;
  if (state->allocated) {
    // Freed in reverse allocation order; an attached state skips this and is only reset.
    ByteArrayFree(&state->vertexFlags);
    ByteArrayFree(&state->flagsB);
    ByteArrayFree(&state->flagsA);
    Record8Free(&state->aosPoints);
    Vec3sSoaFree(&state->pointsB);
    Vec3sSoaFree(&state->pointsA);
    Vec3fSoaFree(&state->transformed);
    Vec3fSoaFree(&state->vertices);
  }
  *state = WarpFrameState();
}
