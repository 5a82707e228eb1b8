// Locating the facial feature points of a newly found face: the face is
// warped into a 512 x 512 working image by its eyes (90 pixels apart, on one
// row), faded to its mean brightness outside a circle, and the built-in face
// bunch graph, placed on the eyes, is matched to it by two graph-matching
// stages (coarse, then fine). A good match yields every node's position in
// the source picture, one common confidence, and a user graph with this
// face's own jets.
#pragma once

#include <cstdint>
#include <memory>

#include "facetrack/bunch_graph.h"

// Side of the working image.
constexpr int32_t kWorkingImageSide = 512;

// 1 success; 0 no acceptable match (or no user graph), also for two eye
// points on one spot; -1 for an absent eye point (probability not above
// FLT_EPSILON), a null bunch graph, fewer than 10 points, or a missing or
// malformed picture. The picture is 8-bit gray, width x height pixels, rows
// rowBytes apart. keyPoints and pointProbabilities hold count entries; on
// entry points 0 and 9 are the eyes (0 the one that the working image puts
// on the left).
int32_t FastExtractFeatures(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowBytes, double* keyPoints,
                            double* pointProbabilities, int32_t count, uint32_t reserved,
                            const CBunchGraph* bunchGraph, int32_t** cache, CBunchGraph* userGraph);

// Warps the source into the working image so that the eyes land on
// (W/2 - 45, H/2 + 25) and (W/2 + 45, H/2 + 25), moves the eyes and the
// count points into working coordinates and writes the working-to-source
// transform. Working pixels that map outside the source keep their value.
void PrepareImageAndPoints(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceRowBytes,
                           uint8_t* working, int32_t workingWidth, int32_t workingHeight, int32_t workingRowBytes,
                           float* firstEyeX, float* firstEyeY, float* secondEyeX, float* secondEyeY,
                           float transform[6], double* points, int32_t count);

// Fades the picture outside a circle of diameter size about the centre
// towards the mean of what lies inside it, in place.
void ApplyCircularWindow(uint8_t* pixels, int32_t width, int32_t height, int32_t rowBytes, int32_t centreX,
                         int32_t centreY, int32_t size);

// Places the graph on the face: its eye midpoint on (cx, cy); with every
// point present, also scaled vertically to the mouth and with the brows on
// curves through the brow points (*fitted = 1 when scaled).
void SetUpInitialGraphGeometry(CBunchGraph* graph, int32_t cx, int32_t cy, const double* keyPoints,
                               const double* pointProbabilities, int32_t count, uint8_t* fitted);

std::unique_ptr<CBunchGraph> CreateBuiltinBunchGraph();
std::unique_ptr<CBunchGraph> CreateEmptyGraph();

// The jet response cache: 16 planes (see jet_extraction.h), handed out as
// an owner that releases them.
void ReleaseJetResponseCache(int32_t** cache);
struct JetResponseCacheRelease {
  void operator()(int32_t** cache) const { ReleaseJetResponseCache(cache); }
};
using JetResponseCache = std::unique_ptr<int32_t*, JetResponseCacheRelease>;
// Null when memory is short.
JetResponseCache CreateJetResponseCache();
// Every byte of every plane to 0xFF (nothing computed).
void ResetJetResponseCache(int32_t** cache);
