// The built-in face bunch graph: its layout (54 nodes, 21 edges; eyes 90
// pixels apart on row 161, chin at row 0) and the trained jet tables, five
// node-major arrays of 100 prepared bunch entries per node.
#pragma once

#include <cstdint>

constexpr int32_t kBuiltinGraphNodes = 54;
constexpr int32_t kBuiltinGraphEdges = 21;
constexpr int32_t kBuiltinGraphDepth = 100;
constexpr int32_t kBuiltinGraphEntries = kBuiltinGraphNodes * kBuiltinGraphDepth;

// Node count, edge count and depth, then (x, y) per node, then (from, to)
// per edge, all as f32.
extern const float kBunchGraphHeader[3 + 2 * kBuiltinGraphNodes + 2 * kBuiltinGraphEdges];

// Per entry: 16 real then 16 imaginary parts; 16 magnitudes; 4 inverse
// norms (all four levels first, level 0 alone last); the parts doubled and
// the magnitudes doubled, kept to 16 bits.
extern const int32_t kBunchGraphCoefficients[kBuiltinGraphEntries * 32];
extern const int32_t kBunchGraphMagnitudes[kBuiltinGraphEntries * 16];
extern const float kBunchGraphNormInv[kBuiltinGraphEntries * 4];
extern const int16_t kBunchGraphDoubledCoefficients[kBuiltinGraphEntries * 32];
extern const int16_t kBunchGraphDoubledMagnitudes[kBuiltinGraphEntries * 16];
