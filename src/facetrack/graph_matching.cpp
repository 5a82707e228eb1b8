/*
 * Runs one pass of bunch-graph matching. Each node scores a grid of candidate positions against
 * its bunch of prepared jets, the best grid offsets are averaged within node groups, and the
 * averaged moves are scored again. A local lambda extracts, prepares and compares an image jet at
 * a point, sharing one scratch buffer, one prepared jet and one CGaborJet across every call. The
 * moved total is compared with both the unmoved total and the incoming total, and the accepted
 * total is written back. Once scoring has begun, the graph's bounds and edges are refreshed before
 * returning.
 */
#include "facetrack/graph_matching.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "facetrack/jet_extraction.h"
#include "facetrack/jet_similarity.h"

namespace {

// Half-open node index range [begin, end) that is smoothed as one group.
struct NodeGroup {
  int32_t begin;
  int32_t end;
};

// Node groups follow the node order of the built-in face graph: eyes, brows,
// nose, mouth and chin.
std::vector<NodeGroup> GroupsOf(int32_t grouping, int32_t n) {
  // Cut points split 0..n into consecutive groups. Grouping 1, or any unlisted value, gives no
  // cuts, so all nodes form one group. Example: grouping 3 with n = 40 gives [0,28), [28,35) and
  // [35,40); with n = 20 the cuts clamp to 20 and only [0,20) remains.
  std::vector<int32_t> cuts;
  switch (grouping) {
    case 2: cuts = {35}; break;
    case 3: cuts = {28, 35}; break;
    case 4: cuts = {16, 19, 23}; break;
    case 7: cuts = {5, 10, 13, 16, 19, 23}; break;
    default: break;
  }
  std::vector<NodeGroup> groups;
  int32_t begin = 0;
  for (int32_t cut : cuts) {
    const int32_t end = std::min(cut, n);
    if (end > begin) groups.push_back({begin, end});
    // The max keeps begin from moving backwards, so cuts clamped at n create no empty or reversed
    // groups.
    begin = std::max(begin, end);
  }
  if (n > begin) groups.push_back({begin, n});
  return groups;
}

// Rounded mean offset: trunc((a + W / 2) / W) for a > 0, else
// trunc((a - W / 2) / W); 0 where the weights give no usable mean.
float RoundedMean(float a, float w, float limit) {
  // Adding or subtracting half the weight before dividing rounds the weighted mean away from zero.
  // Example: a = 10 and w = 4 give (10 + 2) / 4 = 3 after truncation; a = -10 gives -3.
  const float q = a > 0.0f ? (a + w / 2.0f) / w : (a - w / 2.0f) / w;
  // A zero weight sum yields infinity or NaN here, which becomes no move.
  if (!std::isfinite(q)) return 0.0f;
  return std::trunc(std::clamp(q, -limit, limit));
}

// Owns a prepared jet sized for the given level count and frees it on every exit from Process7,
// including early returns.
class CPreparedJetHolder {
public:
  explicit CPreparedJetHolder(uint32_t levels) { AllocPreparedJet(&jet, levels); }
  ~CPreparedJetHolder() { FreePreparedJet(&jet); }
  CPreparedJetHolder(const CPreparedJetHolder&) = delete;
  CPreparedJetHolder& operator=(const CPreparedJetHolder&) = delete;
  PreparedJet jet;
};

}  // namespace

// r is the distance as a fraction of the group's largest distance. At r = 0 the weight is maxSimQ
// / maxSimM; at r = 1 the denominator is 1 + G = dmax / 3. Example: dmax = 30 gives G = 9, so a
// node at the far edge is weighted a tenth of the similarity ratio.
float DistanceSimilarityWeight(float maxSimQ, float maxSimM, float distance, float maximumDistance, float p) {
  const double r = static_cast<double>(distance) / maximumDistance;
  const double b = 1.0 - 1.0 / p;
  const double g = maximumDistance / 3.0 - 1.0;
  return static_cast<float>(maxSimQ / (maxSimM * (1.0 + g * r * std::exp((1.0 - r) * b))));
}

uint8_t Process7(const CImagePyramid& pyramid, CBunchGraph& graph, const CGaborKernelBank& bank,
                 const MatchingPass& pass, int32_t** cache, int32_t cacheRowLength, float* total,
                 double* nodeSimilarities) {
  int32_t step = pass.step, columns = pass.columns, rows = pass.rows;
  const uint32_t levelMask = pass.levelMask;
  const int32_t grouping = pass.grouping, extractionKind = pass.extractionKind;
  const float smoothing = pass.smoothing;
  const int32_t n = graph.nodeCount;
  // Without somewhere to store the total, or with no nodes, nothing is searched and the graph is
  // left alone.
  if (total == nullptr || n <= 0) return 1;
  // Odd sides give the grid a centre cell at the node's own position. Clamping afterwards keeps
  // them odd, because the limit of 31 is odd.
  if (columns % 2 == 0) ++columns;
  if (rows % 2 == 0) ++rows;
  columns = std::clamp(columns, 1, kMaxMatchingGrid);
  step = std::clamp(step, -kMaxMatchingStep, kMaxMatchingStep);
  rows = std::clamp(rows, 1, kMaxMatchingGrid);
  const uint32_t levels = JetLevelsNum(levelMask);
  // Mode 0 uses equal weights, mode 1 keeps each node's own offset, and mode 2 uses distance and
  // similarity weights with smoothing as p.
  const int32_t mode = smoothing < 0.001f ? 0 : (std::fabs(1.0f - smoothing) < 0.001f ? 1 : 2);

  CJetScratch scratch(bank.kernelSize[0]);
  CPreparedJetHolder prepared(levels);
  // A failed scratch allocation ends the pass before any scoring and leaves total unchanged.
  if (scratch.Data() == nullptr) return 1;
  CGaborJet jet;

  // Returns the node's bunch similarity at (x, y), or -1 when BunchSimilarity reports failure. The
  // shared jet and prepared jet are overwritten on each call.
  auto score = [&](int32_t node, float x, float y) -> double {
    if (extractionKind == 0) {
      jet.ExtractAtLevels(cache, cacheRowLength, scratch.Data(), &pyramid, &bank, x, y);
    } else {
      jet.ExtractFromCache(cache, cacheRowLength, &bank, x, y);
    }
    jet.realLevelMask = levelMask;
    jet.imagLevelMask = levelMask;
    PrepareImageJet(&prepared.jet, &jet);
    const BunchJetSet& bunch = graph.nodes[node].prepared;
    // Compares at most depth bunch entries and never more than the prepared set holds; a negative
    // depth compares none.
    const uint32_t entries = std::min(static_cast<uint32_t>(std::max(graph.depth, 0)), bunch.count);
    float similarity = 0.0f;
    if (BunchSimilarity(bunch.coefficients, bunch.magnitudes, bunch.normInv, prepared.jet.coefficients,
                        prepared.jet.magnitudes, prepared.jet.normInv, &similarity, entries, levels) < 0) {
      return -1.0;
    }
    return similarity;
  };

  std::vector<float> offsetX(n), offsetY(n), maxSim(n), moveX(n), moveY(n);
  std::vector<double> current(n), moved(n);
  // Grid index (hc, hr) is the centre cell, at offset zero.
  const int32_t hc = columns / 2;
  const int32_t hr = rows / 2;
  // Used as trunc(v + half) to round a coordinate to a whole pixel, with halves going up.
  const float half = 0.50001f;

  // Step 1: local search.
  float oldTotal = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float x = graph.nodes[i].x;
    const float y = graph.nodes[i].y;
    // The top-left cell is the node rounded to a pixel, less half the grid. Example: x = 50.3, hc
    // = 1 and step = 4 give trunc(46.80001) = 46, so the columns sit at 46, 50 and 54.
    const float x0 = std::trunc(x - static_cast<float>(hc * step) + half);
    const float y0 = std::trunc(y - static_cast<float>(hr * step) + half);
    // Starting at -1 means a cell replaces the centre only with a strictly higher score. Ties keep
    // the earlier cell, and if every score is -1 the offset stays zero.
    float best = -1.0f;
    int32_t bestColumn = hc;
    int32_t bestRow = hr;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c) {
        const double s = score(i, x0 + static_cast<float>(c * step), y0 + static_cast<float>(r * step));
        if (s > best) {
          best = static_cast<float>(s);
          bestColumn = c;
          bestRow = r;
        }
        // The centre cell's score is the node's unmoved similarity, which feeds oldTotal.
        if (r == hr && c == hc) current[i] = s;
      }
    }
    maxSim[i] = best;
    if (nodeSimilarities != nullptr) nodeSimilarities[i] = current[i];
    oldTotal += static_cast<float>(current[i]);
    offsetX[i] = static_cast<float>((bestColumn - hc) * step);
    offsetY[i] = static_cast<float>((bestRow - hr) * step);
  }

  // Step 2: smoothing of the offsets within each group.
  const float limit = static_cast<float>(std::max(hc, hr)) * std::fabs(static_cast<float>(step)) + 1.0f;
  // limit, one pixel past the grid's farthest reach, bounds each smoothed move; weights is resized
  // for each group.
  std::vector<float> weights;
  for (const NodeGroup& group : GroupsOf(grouping, n)) {
    const int32_t size = group.end - group.begin;
    weights.assign(static_cast<size_t>(size), 0.0f);
    for (int32_t m = group.begin; m < group.end; ++m) {
      moveX[m] = 0.0f;
      moveY[m] = 0.0f;
      // A lone node never moves, because its own search offset is not applied.
      if (size == 1) continue;
      // A node without a positive best score (or with none at all) takes
      // the plain mean of its group.
      const bool plain = !(maxSim[m] > 0.0f);
      float dmax = 0.0f;
      if (!plain && mode == 2) {
        for (int32_t q = group.begin; q < group.end; ++q) {
          dmax = std::max(dmax, std::hypot(graph.nodes[q].x - graph.nodes[m].x, graph.nodes[q].y - graph.nodes[m].y));
        }
      }
      float w = 0.0f;
      for (int32_t q = group.begin; q < group.end; ++q) {
        float weight = 1.0f;
        if (!plain) {
          if (mode == 0) {
            // A constant weight cancels in the mean, so mode 0 gives the unweighted group mean.
            weight = 1.0f / static_cast<float>(n);
          } else if (mode == 1) {
            // Only the node's own weight is non-zero, so the mean returns its own offset.
            weight = q == m ? maxSim[m] : 0.0f;
          } else if (dmax > 0.0f) {
            const float d = std::hypot(graph.nodes[q].x - graph.nodes[m].x, graph.nodes[q].y - graph.nodes[m].y);
            // For q = m the distance is 0, which gives the node's own weight as 1.
            weight = DistanceSimilarityWeight(maxSim[q], maxSim[m], d, dmax, smoothing);
          }
          // All nodes of the group on one spot: equal weights.
        }
        weights[static_cast<size_t>(q - group.begin)] = weight;
        w += weight;
      }
      float ax = 0.0f;
      float ay = 0.0f;
      for (int32_t q = group.begin; q < group.end; ++q) {
        ax += weights[static_cast<size_t>(q - group.begin)] * offsetX[q];
        ay += weights[static_cast<size_t>(q - group.begin)] * offsetY[q];
      }
      moveX[m] = RoundedMean(ax, w, limit);
      moveY[m] = RoundedMean(ay, w, limit);
    }
  }

  // Step 3: the moved graph scored again.
  float newTotal = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    // The moved position is the node rounded to a pixel plus its whole-pixel move, matching the
    // rounding used for the grid.
    const float x = std::trunc(graph.nodes[i].x + half) + moveX[i];
    const float y = std::trunc(graph.nodes[i].y + half) + moveY[i];
    moved[i] = score(i, x, y);
    newTotal += static_cast<float>(moved[i]);
  }

  // Step 4: keep the move only for a real gain over the last pass.
  const long double gain = static_cast<long double>(newTotal) - static_cast<long double>(*total);
  // A move is accepted only when the new total is not below the unmoved total and exceeds the
  // incoming total by at least 0.01.
  const bool rejected = newTotal < oldTotal || gain < 0.0L || gain < static_cast<long double>(0.01);
  // A refused move leaves the nodes and nodeSimilarities at their step-1 values, but total still
  // becomes the unmoved total.
  uint8_t result = 1;
  if (rejected) {
    *total = oldTotal;
  } else {
    *total = newTotal;
    for (int32_t i = 0; i < n; ++i) {
      graph.nodes[i].x += moveX[i];
      graph.nodes[i].y += moveY[i];
      if (nodeSimilarities != nullptr) nodeSimilarities[i] = moved[i];
    }
    result = 0;
  }
  // Bounds and edges are recomputed after both outcomes.
  graph.UpdateBounds();
  graph.UpdateEdges();
  return result;
}
