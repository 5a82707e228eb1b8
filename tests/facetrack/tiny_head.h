// A hand-made head table small enough to follow every rule by hand:
// a square of four vertices (two triangles), a fan of two more triangles
// inside its first cell, and a separate triangle far away.
#pragma once

#include <memory>

#include "facetrack/face_model.h"

using FaceModelPtr = std::unique_ptr<CFaceModel>;

// v0 (0,0) v1 (10,0) v2 (0,10) v3 (10,10) | v4 (50,50) v5 (60,50) v6 (50,60)
// | v7 (3,1) v8 (1,3); every triangle faces the camera. Feature 0 lies at
// (5, 10.5), as far from v2 as from v3; feature 1 on v3; features 2 to 20
// on v4.
inline HeadModelData TinyHead() {
  HeadModelData m;
  m.vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}, {50, 50, 0}, {60, 50, 0}, {50, 60, 0}, {3, 1, 0}, {1, 3, 0}};
  auto tri = [](uint32_t a, uint32_t b, uint32_t c) {
    HeadTriangle t;
    t.vertex = {a, b, c};
    t.texcoord = {a, b, c};
    return t;
  };
  m.triangles = {tri(0, 2, 1), tri(1, 2, 3), tri(4, 6, 5), tri(0, 7, 1), tri(0, 8, 7)};
  m.texcoords.assign(m.vertices.size(), {1280, 1280});
  m.texcoords[1] = {1281, 1283};
  m.vertexModes.assign(m.vertices.size(), {});
  m.features[0].base = {5, 10.5f, 0};
  m.features[1].base = {10, 10, 0};
  for (uint32_t k = 2; k < kFeaturePointCount; ++k) m.features[k].base = {50, 50, 0};
  return m;
}

inline FaceModelPtr MakeModel(const HeadModelData& table, int32_t width, int32_t height, CAlignedAllocator& allocator) {
  return CreateFaceModelFrom(table, width, height, &allocator);
}
