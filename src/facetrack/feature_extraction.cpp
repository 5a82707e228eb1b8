/*
 * Finds a new face's feature points by graph matching. FastExtractFeatures checks the eye points,
 * warps the picture into a grey-filled working image with PrepareImageAndPoints, and fades its rim
 * with ApplyCircularWindow. It then places a copy of the bunch graph with
 * SetUpInitialGraphGeometry and runs two matching stages over an image pyramid. On acceptance the
 * matched nodes go back to source coordinates through the inverse transform, and a user graph is
 * filled with jets taken at the matched positions. The jet response cache is an array of planes
 * that the Create, Reset and Release functions share; extraction passes it to the matching and jet
 * code.
 */
#include "facetrack/feature_extraction.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "facetrack/gabor_kernels.h"
#include "facetrack/graph_matching.h"
#include "facetrack/image_pyramid.h"
#include "facetrack/image_warp.h"
#include "facetrack/jet_extraction.h"
#include "facetrack/tables/bunch_graph_table.h"
#include "imaging/imaging.h"

namespace {

// Bunch entries of the built-in graph that take part in matching.
constexpr int32_t kMatchingDepth = 20;
// Matching passes per stage at most.
constexpr int32_t kPassesPerStage = 3;
// Half the distance of the eyes in the working image, and how far below the
// image centre they lie.
constexpr int32_t kEyeHalfDistance = 45;
constexpr int32_t kEyeRowOffset = 25;

// Eye coordinates beyond this (in pixels) are not taken for a face.
constexpr float kMaxEyeCoordinate = 1e6f;

// Truncation that saturates instead of overflowing (positions of a graph
// scaled by an absurd ratio).
int32_t TruncateToInt(double v) {
  // NaN gives 0; values at or below -2^31 give INT32_MIN and values at or above 2^31 - 1 give
  // INT32_MAX, so the cast below only sees values in range.
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// A point counts as present when its probability exceeds FLT_EPSILON; index is not range-checked,
// so callers keep it below the array's length.
bool Present(const double* probabilities, int32_t index) {
  return probabilities[index] > static_cast<double>(FLT_EPSILON);
}

uint32_t CachePlaneBytes(int32_t plane) {
  // Planes come in groups of kJetOrientations per pyramid level, and each level halves the side:
  // with four orientations, plane 5 belongs to level 1 and has side kJetCacheSide / 2, at 8 bytes
  // per cell.
  const uint32_t side = static_cast<uint32_t>(kJetCacheSide) >> (plane / kJetOrientations);
  return side * side * 8u;
}

// Brow nodes first, middle and last take the key points; the nodes between
// take the middles of the two segments of a curve through them.
void FitBrow(CBunchGraph* graph, const double* keyPoints, int32_t first, int32_t middle, int32_t last,
             int32_t between1, int32_t between2) {
  CPointList points;
  // The three key nodes are placed exactly, and the curve is fitted through the same points so
  // that the in-between nodes lie on one smooth brow line.
  for (int32_t index : {first, middle, last}) {
    graph->SetNodePosition(index, static_cast<float>(keyPoints[2 * index]), static_cast<float>(keyPoints[2 * index + 1]));
    points.Append(CPoint2D(keyPoints[2 * index], keyPoints[2 * index + 1]));
  }
  CBezierCurve curve;
  curve.FitThroughPoints(points);
  CPoint2D point;
  // Parameter 0.5 of segment 0 and of segment 1; when Evaluate fails, that in-between node keeps
  // its earlier position.
  if (curve.Evaluate(0, 0.5, point)) {
    graph->SetNodePosition(between1, static_cast<float>(point.x), static_cast<float>(point.y));
  }
  if (curve.Evaluate(1, 0.5, point)) {
    graph->SetNodePosition(between2, static_cast<float>(point.x), static_cast<float>(point.y));
  }
}

}  // namespace

void PrepareImageAndPoints(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceRowBytes,
                           uint8_t* working, int32_t workingWidth, int32_t workingHeight, int32_t workingRowBytes,
                           float* firstEyeX, float* firstEyeY, float* secondEyeX, float* secondEyeY,
                           float transform[6], double* points, int32_t count) {
  const double lx = *firstEyeX, ly = *firstEyeY, rx = *secondEyeX, ry = *secondEyeY;
  const double dx = rx - lx;
  const double dy = ry - ly;
  // s is source pixels per working pixel, chosen so that the eyes end up 90 apart. Eyes at (100,
  // 200) and (190, 200) give s = 1 and theta = 0, and in a 512 working image they land on (211,
  // 281) and (301, 281). Coincident eyes give s = 0, so callers must reject them first, as
  // FastExtractFeatures does.
  const double s = std::sqrt(dx * dx + dy * dy) * (1.0 / 90.0);
  const double theta = std::atan2(dy, dx);
  // The eyes turned by -theta about their midpoint, their offsets divided by
  // s, and the midpoint moved to the target row.
  const double c = std::cos(-theta);
  const double sn = std::sin(-theta);
  const double mx = (lx + rx) * 0.5;
  const double my = (ly + ry) * 0.5;
  // Integer halves of the working size; the eye row lies kEyeRowOffset below the centre.
  const double tx = workingWidth / 2;
  const double ty = workingHeight / 2 + kEyeRowOffset;
  auto target = [&](double x, double y, float* outX, float* outY) {
    const double ox = x - mx;
    const double oy = y - my;
    *outX = static_cast<float>((ox * c - oy * sn) / s + tx);
    *outY = static_cast<float>((ox * sn + oy * c) / s + ty);
  };
  float l2x = 0.0f, l2y = 0.0f, r2x = 0.0f, r2y = 0.0f;
  target(lx, ly, &l2x, &l2y);
  target(rx, ry, &r2x, &r2y);

  float a[6] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  // a becomes the similarity that carries the source eyes onto their working targets. It is used
  // forward on the points and inverted at the end for the working-to-source transform.
  SimilarityFromPoints(a, l2x, l2y, r2x, r2y, *firstEyeX, *firstEyeY, *secondEyeX, *secondEyeY, 1.0f);
  *firstEyeX = l2x;
  *firstEyeY = l2y;
  *secondEyeX = r2x;
  *secondEyeY = r2y;

  // The warp needs both buffers and row strides at least as wide as the rows; without them only
  // the eyes and points move, and the working pixels keep their values.
  if (source != nullptr && working != nullptr && sourceRowBytes >= sourceWidth && workingRowBytes >= workingWidth) {
    cvipl::CImage8 destinationView;
    cvipl::CImage8 sourceView;
    destinationView.Attach(workingWidth, workingHeight, workingRowBytes - workingWidth, working);
    sourceView.Attach(sourceWidth, sourceHeight, sourceRowBytes - sourceWidth, const_cast<uint8_t*>(source));
    const double matrix[9] = {a[0], a[1], a[2], a[3], a[4], a[5], 0.0, 0.0, 1.0};
    WarpAffineBilinear(destinationView, sourceView, matrix, false);
  }
  // points may be null, and then only the eyes are converted.
  for (int32_t i = 0; points != nullptr && i < count; ++i) {
    const double x = points[2 * i];
    const double y = points[2 * i + 1];
    points[2 * i] = a[0] * x + a[1] * y + a[2];
    points[2 * i + 1] = a[3] * x + a[4] * y + a[5];
  }
  // Inverted only after a has served the warp and the points, so transform holds the
  // working-to-source map.
  InvertAffine(a);
  std::memcpy(transform, a, sizeof(a));
}

void ApplyCircularWindow(uint8_t* pixels, int32_t width, int32_t height, int32_t rowBytes, int32_t centreX,
                         int32_t centreY, int32_t size) {
  if (pixels == nullptr || width <= 0 || height <= 0 || rowBytes < width) return;
  // For size 512: band 96, outer radius 256, inner radius 160; pixels inside the inner circle are
  // left as they are.
  const int32_t band = (3 * size * 4) / 64;
  const int32_t outer = size / 2;
  const int32_t inner = outer - band;
  auto distance = [&](int32_t x, int32_t y) {
    const double ddx = static_cast<double>(x) - centreX;
    const double ddy = static_cast<double>(y) - centreY;
    return static_cast<float>(std::sqrt(ddx * ddx + ddy * ddy));
  };
  // The fill level is the mean of the pixels strictly inside the outer radius, or 128 when none
  // lie inside.
  int64_t sum = 0;
  int64_t inside = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * rowBytes;
    for (int32_t x = 0; x < width; ++x) {
      if (distance(x, y) < static_cast<float>(outer)) {
        sum += row[x];
        ++inside;
      }
    }
  }
  const int32_t mean = inside > 0 ? static_cast<int32_t>(sum / inside) : 128;
  // Cosine fall-off over the band: its argument reaches 10/3 at the outer
  // edge, a little beyond pi.
  const int32_t entries = band > 0 ? static_cast<int32_t>(band * 3.3333333333333335 + 1) : 1;
  // k = 1 / (0.05625 size), which is 1/28.8 for size 512, so the cosine argument is the depth into
  // the band times k and reaches 96/28.8 = 10/3 at the outer edge.
  const double k = 1.0 / static_cast<double>(static_cast<float>(size * 0.05625));
  std::vector<float> table(static_cast<size_t>(entries));
  for (int32_t m = 0; m < entries; ++m) table[static_cast<size_t>(m)] = static_cast<float>(std::cos(m * 0.3 * k));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * rowBytes;
    for (int32_t x = 0; x < width; ++x) {
      const float e = distance(x, y) - static_cast<float>(inner);
      if (e < 0.0f) continue;
      if (e < static_cast<float>(band)) {
        // Size 512, pixel 200, mean 100, 48 pixels into the band: m = 160, cos(1.667) is about
        // -0.096, w about 0.452, new value 145. The min keeps rounding from passing the last
        // entry.
        const int32_t m = std::min(static_cast<int32_t>(e * 3.3333333333333335), entries - 1);
        const float w = (table[static_cast<size_t>(m)] + 1.0f) * 0.5f;
        const int32_t value = mean + static_cast<int32_t>(static_cast<float>(row[x] - mean) * w);
        row[x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
      } else {
        // At or beyond the outer radius the pixel takes the mean.
        row[x] = static_cast<uint8_t>(mean);
      }
    }
  }
}

void SetUpInitialGraphGeometry(CBunchGraph* graph, int32_t cx, int32_t cy, const double* keyPoints,
                               const double* pointProbabilities, int32_t count, uint8_t* fitted) {
  // Cleared first, so that every early return reports no scaling.
  if (fitted != nullptr) *fitted = 0;
  // Nodes 0 and 9 are the eyes, so a graph of fewer than 10 nodes cannot be placed.
  if (graph == nullptr || graph->nodeCount < 10) return;
  // The mouth and brow rules address nodes up to 47 of the built-in layout.
  const bool complete = keyPoints != nullptr && pointProbabilities != nullptr && count == graph->nodeCount &&
                        graph->nodeCount >= 48;
  // Called only when complete holds, so short-circuit evaluation guarantees that
  // pointProbabilities is not null here.
  auto all = [&](std::initializer_list<int32_t> indexes) {
    for (int32_t i : indexes) {
      if (!Present(pointProbabilities, i)) return false;
    }
    return true;
  };
  const GraphNode* nodes = graph->nodes.get();
  if (complete && all({0, 9, 36, 39, 44, 47, 42, 41})) {
    // The graph's mouth takes x from nodes 41 and 42 and y from nodes 39 and 47; the key points'
    // mouth takes x from points 36, 41, 42 and 44 (entries 72, 82, 84, 88) and y from points 39
    // and 47. keyPoints must share the frame of (cx, cy), which is working coordinates when
    // FastExtractFeatures calls.
    const double gex = (nodes[0].x + nodes[9].x) / 2.0;
    const double gey = (nodes[0].y + nodes[9].y) / 2.0;
    const double gmx = (nodes[41].x + nodes[42].x) / 2.0;
    const double gmy = (nodes[39].y + nodes[47].y) / 2.0;
    const double g = std::hypot(gex - gmx, gey - gmy);
    const double pmx = (keyPoints[72] + keyPoints[82] + keyPoints[84] + keyPoints[88]) * 0.25;
    const double pmy = (keyPoints[79] + keyPoints[95]) * 0.5;
    const double p = std::hypot(cx - pmx, cy - pmy);
    // A graph mouth 100 from its eye midpoint and a key mouth 120 from (cx, cy) give ratio 1.2,
    // stretching y offsets from the eye midpoint by 1.2 while x stays. A zero graph distance
    // leaves the graph unscaled.
    const double ratio = g == 0.0 ? 1.0 : p / g;
    graph->Scale(static_cast<float>(gex), static_cast<float>(gey), 1.0f, static_cast<float>(ratio));
    if (fitted != nullptr) *fitted = 1;
  }
  // Scaling about the eye midpoint keeps that midpoint fixed, so this whole-pixel shift lands it
  // on (cx, cy); TruncateToInt keeps absurd positions from overflowing.
  const float dx = static_cast<float>(static_cast<double>(cx) - TruncateToInt((nodes[9].x + nodes[0].x) * 0.5));
  const float dy = static_cast<float>(static_cast<double>(cy) - TruncateToInt((nodes[9].y + nodes[0].y) * 0.5));
  graph->Shift(dx, dy);
  // The brows are set after the shift because FitBrow writes absolute key-point positions, which a
  // later shift would move away.
  if (complete && all({18, 20, 22, 23, 25, 27})) {
    FitBrow(graph, keyPoints, 18, 20, 22, 19, 21);
    FitBrow(graph, keyPoints, 23, 25, 27, 24, 26);
  }
}

int32_t FastExtractFeatures(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowBytes, double* keyPoints,
                            double* pointProbabilities, int32_t count, uint32_t /*reserved*/,
                            const CBunchGraph* bunchGraph, int32_t** cache, CBunchGraph* userGraph) {
  // -1 is for missing or malformed input, and 0 for well-formed input that yields no face. The
  // eyes are points 0 and 9, at entries 0-1 and 18-19.
  if (keyPoints == nullptr || pointProbabilities == nullptr || count < 10) return -1;
  if (!Present(pointProbabilities, 0) || !Present(pointProbabilities, 9)) return -1;
  float lx = static_cast<float>(keyPoints[0]);
  float ly = static_cast<float>(keyPoints[1]);
  float rx = static_cast<float>(keyPoints[18]);
  float ry = static_cast<float>(keyPoints[19]);
  if (bunchGraph == nullptr) return -1;
  if (pixels == nullptr || width <= 0 || height <= 0 || rowBytes < width) return -1;
  // Eyes on one spot (or not numbers, or beyond any picture) give no
  // normalising transform.
  const float ex = rx - lx;
  const float ey = ry - ly;
  for (float v : {lx, ly, rx, ry}) {
    // The negated <= also turns NaN away.
    if (!(std::fabs(v) <= kMaxEyeCoordinate)) return 0;
  }
  // Compares the squared eye distance, so eyes closer than about 3.5e-4 pixels are refused before
  // PrepareImageAndPoints divides by it.
  if (!(ex * ex + ey * ey >= FLT_EPSILON)) {
    return 0;
  }
  // A graph without both eye nodes cannot be placed.
  if (bunchGraph->nodeCount < 10) return 0;

  // Matching moves this copy's nodes, while the const bunchGraph keeps the model layout that the
  // user graph takes its node positions from below.
  CBunchGraph graph;
  graph.CopyFrom(*bunchGraph, kMatchingDepth, true);

  cvipl::CImage8 working;
  working.Create(kWorkingImageSide, kWorkingImageSide);
  // Grey 128 stays wherever the warp writes nothing, that is, where working pixels map outside the
  // source.
  const uint8_t grey = 128;
  working.Fill(&grey);

  float transform[6] = {};
  // Afterwards the eyes and keyPoints are in working coordinates, and transform maps working
  // coordinates back to the source.
  PrepareImageAndPoints(pixels, width, height, rowBytes, working.Data(), working.Width(), working.Height(),
                        working.Stride(), &lx, &ly, &rx, &ry, transform, keyPoints, count);
  // Centred on the image centre, not on the eyes, with the full side as diameter.
  ApplyCircularWindow(working.Data(), working.Width(), working.Height(), working.Stride(), kWorkingImageSide / 2,
                      kWorkingImageSide / 2, kWorkingImageSide);
  const int32_t cx = static_cast<int32_t>((rx + lx) * 0.5);
  const int32_t cy = static_cast<int32_t>((ry + ly) * 0.5);

  CImagePyramid pyramid;
  CGaborKernelBank bank;
  pyramid.Build(working, bank.kernelSize[0], 2.0f);

  uint8_t fitted = 0;
  SetUpInitialGraphGeometry(&graph, cx, cy, keyPoints, pointProbabilities, count, &fitted);

  float total = 0.0f;
  // From here on every return leaves the probabilities written, all zero on rejection; both
  // returns of 0 below leave keyPoints in working coordinates.
  std::fill(pointProbabilities, pointProbabilities + count, 0.0);
  // Matching writes one similarity per graph node, which may be more than
  // the caller's count.
  std::vector<double> similarities(static_cast<size_t>(std::max(graph.nodeCount, 0)), 0.0);

  struct Stage {
    int32_t step;
    int32_t grouping;
    float smoothing;
  };
  for (const Stage& stage : {Stage{4, 1, 0.25f}, Stage{2, 3, 0.3f}}) {
    pyramid.firstLevel = 0;
    pyramid.endLevel = pyramid.levelCount;
    uint32_t levelMask = 0;
    // Level l sets bit 3 - l: a 4-level pyramid gives 0xF, a 3-level one 0xE.
    for (int32_t l = pyramid.firstLevel; l < pyramid.endLevel; ++l) levelMask |= 1u << (3 - l);
    MatchingPass pass;
    pass.step = stage.step;
    pass.levelMask = levelMask;
    pass.grouping = stage.grouping;
    pass.smoothing = stage.smoothing;
    // A nonzero return from Process7 ends the stage before its third pass.
    for (int32_t round = 0; round < kPassesPerStage; ++round) {
      if (Process7(pyramid, graph, bank, pass, cache, kWorkingImageSide, &total, similarities.data()) != 0) break;
    }
  }

  const int32_t n = std::min(count, graph.nodeCount);
  std::copy_n(similarities.begin(), std::max(n, 0), pointProbabilities);
  // Acceptance needs a total of at least 0.2 per node: 48 nodes need 9.6.
  const bool accepted = total >= static_cast<float>(n) * 0.2f;
  if (!accepted) {
    std::fill(pointProbabilities, pointProbabilities + std::max(n, 0), 0.0);
    return 0;
  }
  // Without a user graph, the accepted similarities stay in pointProbabilities and keyPoints stay
  // in working coordinates.
  if (userGraph == nullptr) return 0;

  userGraph->Create(graph.nodeCount, graph.edgeCount, 1);
  CJetScratch work(bank.kernelSize[0]);
  // Every node gets the same confidence: total divided by n.
  const float share = total * (1.0f / static_cast<float>(n));
  for (int32_t i = 0; i < n; ++i) {
    const float x = graph.nodes[i].x;
    const float y = graph.nodes[i].y;
    CGaborJet jet;
    // The jet is taken at the matched working position, which transform then carries into source
    // coordinates.
    jet.ExtractAtLevels(cache, kWorkingImageSide, work.Data(), &pyramid, &bank, x, y);
    keyPoints[2 * i] = static_cast<double>(transform[0]) * x + static_cast<double>(transform[1]) * y + transform[2];
    keyPoints[2 * i + 1] =
        static_cast<double>(transform[3]) * x + static_cast<double>(transform[4]) * y + transform[5];
    pointProbabilities[i] = share;
    // The user node keeps the model position from bunchGraph, not the matched one, and carries
    // this face's jet as its one bunch entry.
    if (i < userGraph->nodeCount && i < bunchGraph->nodeCount) {
      GraphNode& node = userGraph->nodes[i];
      node.x = bunchGraph->nodes[i].x;
      node.y = bunchGraph->nodes[i].y;
      userGraph->AddJet(i, jet);
      PrepareBunchJets(&node.prepared, node.bunch.data(), 1);
    }
  }
  // Edges are copied index by index, up to the shorter of the two lists; bounds and edge data are
  // refreshed afterwards.
  for (int32_t e = 0; e < userGraph->edgeCount && e < bunchGraph->edgeCount; ++e) {
    userGraph->edges[e].from = bunchGraph->edges[e].from;
    userGraph->edges[e].to = bunchGraph->edges[e].to;
  }
  userGraph->UpdateBounds();
  userGraph->UpdateEdges();
  return 1;
}

std::unique_ptr<CBunchGraph> CreateBuiltinBunchGraph() {
  auto graph = std::make_unique<CBunchGraph>();
  graph->LoadFromMemory(kBunchGraphHeader, kBunchGraphCoefficients, kBunchGraphMagnitudes, kBunchGraphNormInv,
                        kBunchGraphDoubledCoefficients, kBunchGraphDoubledMagnitudes);
  return graph;
}

std::unique_ptr<CBunchGraph> CreateEmptyGraph() { return std::make_unique<CBunchGraph>(); }

JetResponseCache CreateJetResponseCache() {
  // The () sets every plane pointer to null, so when an allocation fails, the owner's deleter
  // frees the planes made so far and finds nulls for the rest.
  JetResponseCache cache(new int32_t*[kJetCachePlanes]());
  for (int32_t i = 0; i < kJetCachePlanes; ++i) {
    cache.get()[i] = static_cast<int32_t*>(AlignedAlloc64(CachePlaneBytes(i)));
    if (cache.get()[i] == nullptr) return nullptr;
  }
  // Touched once here, at set-up, so that the first track start (on the
  // tracker thread, or in an audio call that waits for it) does not also
  // pay for faulting in its 10 MiB.
  ResetJetResponseCache(cache.get());
  return cache;
}

void ResetJetResponseCache(int32_t** cache) {
  if (cache == nullptr) return;
  for (int32_t i = 0; i < kJetCachePlanes; ++i) {
    // Null planes are skipped, so a partly built cache can still be reset.
    if (cache[i] != nullptr) std::memset(cache[i], 0xFF, CachePlaneBytes(i));
  }
}

void ReleaseJetResponseCache(int32_t** cache) {
  if (cache == nullptr) return;
  for (int32_t i = 0; i < kJetCachePlanes; ++i) {
    void* plane = cache[i];
    // AlignedFree64 is handed a copy of the plane pointer; the array itself goes with delete[],
    // matching the new[] in CreateJetResponseCache.
    AlignedFree64(&plane);
  }
  delete[] cache;
}
