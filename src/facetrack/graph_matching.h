// One pass of elastic bunch-graph matching: every node tries a small grid of
// positions around itself and keeps the offset of the best bunch similarity;
// the offsets are smoothed within groups of nodes so that parts of the face
// move together; the moved graph is scored again and kept only when the
// total similarity has grown.
#pragma once

#include <cstdint>

#include "facetrack/bunch_graph.h"
#include "facetrack/gabor_kernels.h"
#include "facetrack/image_pyramid.h"

// Largest grid side searched and largest step; larger requests are cut to
// them.
constexpr int32_t kMaxMatchingGrid = 31;
constexpr int32_t kMaxMatchingStep = 1024;

// One pass over graph on the pyramid's image. total is the total similarity
// left by the previous pass (0 before the first). columns and rows are made
// odd; grouping is 1, 2, 3, 4 or 7 node groups (others count as 1); the
// smoothing parameter picks equal weights (below 0.001), each node's own
// offset (within 0.001 of 1) or distance and similarity weights. Writes the
// similarity of each of the graph's nodes into nodeSimilarities (room for
// nodeCount values). extractionKind 0 extracts through the pyramid and the
// cache, any other reads the cache alone. 0 when the graph moved, 1 when not
// (also when work memory is short).
uint8_t Process7(const CImagePyramid& pyramid, CBunchGraph& graph, const CGaborKernelBank& bank, const void* unused4,
                 const void* unused5, float* total, int32_t step, int32_t columns, int32_t rows, uint32_t levelMask,
                 int32_t** cache, int32_t cacheRowLength, int32_t grouping, float smoothing, double* nodeSimilarities,
                 int32_t extractionKind);

// Weight of node q in the smoothing of node m's offset by distance and
// similarity: maxSimQ / (maxSimM (1 + G r e^((1 - r) B))) with r = d / dmax,
// B = 1 - 1 / p, G = dmax / 3 - 1.
float DistanceSimilarityWeight(float maxSimQ, float maxSimM, float distance, float maximumDistance, float p);
