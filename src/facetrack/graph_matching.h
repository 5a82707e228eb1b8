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

// How one pass searches and smooths.
struct MatchingPass {
  int32_t step = 4;         // grid spacing in pixels of level 0
  int32_t columns = 3;      // grid columns and rows; even values are raised by 1
  int32_t rows = 3;
  uint32_t levelMask = 15;  // jet levels used: 15, 7, 3 or 1
  int32_t grouping = 1;     // 1, 2, 3, 4 or 7 node groups (others count as 1)
  // Equal weights (below 0.001), each node's own offset (within 0.001 of 1)
  // or distance and similarity weights.
  float smoothing = 0.25f;
  // 0 extracts jets through the pyramid and the cache, any other value
  // reads the cache alone.
  int32_t extractionKind = 0;
};

// One pass over graph on the pyramid's image, with the image's jet response
// cache (level-0 rows of cacheRowLength pixels). total is the total
// similarity left by the previous pass (0 before the first). Writes the
// similarity of each of the graph's nodes into nodeSimilarities (room for
// nodeCount values). 0 when the graph moved, 1 when not (also when work
// memory is short).
uint8_t Process7(const CImagePyramid& pyramid, CBunchGraph& graph, const CGaborKernelBank& bank,
                 const MatchingPass& pass, int32_t** cache, int32_t cacheRowLength, float* total,
                 double* nodeSimilarities);

// Weight of node q in the smoothing of node m's offset by distance and
// similarity: maxSimQ / (maxSimM (1 + G r e^((1 - r) B))) with r = d / dmax,
// B = 1 - 1 / p, G = dmax / 3 - 1.
float DistanceSimilarityWeight(float maxSimQ, float maxSimM, float distance, float maximumDistance, float p);
