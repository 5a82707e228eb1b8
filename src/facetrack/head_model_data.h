// The head model table: one little-endian block with the mesh, its texture
// coordinates, four deformation modes per vertex and the 21 feature points.
// The reader checks every count, index and value before the model uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kFeaturePointCount = 21;
constexpr uint32_t kModeCount = 4;
// Texture coordinates are in 1/64 pixel of this grid.
constexpr uint32_t kTextureGrid = 512;

struct HeadVertex {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

struct HeadTriangle {
  std::array<uint32_t, 3> vertex{};
  std::array<uint32_t, 3> texcoord{};
};

struct HeadFeature {
  HeadVertex base;
  std::array<HeadVertex, kModeCount> mode{};
};

struct HeadModelData {
  std::vector<HeadVertex> vertices;
  std::vector<HeadTriangle> triangles;
  std::vector<std::array<uint16_t, 2>> texcoords;
  // Displacement of each vertex in modes 0 to 3.
  std::vector<std::array<HeadVertex, kModeCount>> vertexModes;
  std::array<HeadFeature, kFeaturePointCount> features{};
  // Stored in the header; the model does not read it.
  uint32_t gridValue = kTextureGrid;
};

// Largest coordinate or displacement the reader accepts, so that rounding to
// 1/64 unit always fits 32 bits.
constexpr float kHeadModelCoordinateLimit = 1.0e6f;

// Byte size of a table with these counts.
uint64_t HeadModelTableSize(uint32_t triangles, uint32_t vertices, uint32_t texcoords);

// False, out untouched, unless the block is exactly one well-formed table:
// sizes agree with the counts, the feature count is 21, vertex indices are
// below the vertex count (at most 65536 vertices, since indices are 16-bit),
// texture-coordinate indices below their count, and every float is finite
// and within the coordinate limit.
bool ParseHeadModelTable(const uint8_t* bytes, size_t size, HeadModelData& out);

// The table bytes of a model (indices must fit 16 bits).
std::vector<uint8_t> WriteHeadModelTable(const HeadModelData& model);

// The built-in head (generated, see tables/head_model_table.h).
const HeadModelData& BuiltinHeadModel();
