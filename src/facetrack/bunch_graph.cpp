/*
 * Builds, loads, copies and moves a face graph of positioned nodes, each with a bunch of jets and
 * a prepared form of that bunch, plus edges that name two nodes by index. LoadFromMemory checks
 * the whole header before Create allocates anything. It then sets positions and moves the graph so
 * its least x and y are 0, derives the edge offsets, and copies the node-major prepared tables.
 * nodeCount, edgeCount and depth always describe the arrays Create made. Every position change is
 * rounded through RoundGraphPosition. Scale recomputes bounds and edge offsets afterwards; Shift
 * only moves the nodes.
 */
#include "facetrack/bunch_graph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Accepts only 0..limit; NaN fails because every comparison with it is false. The value is
// truncated, so 3.7 gives 3.
bool CountFromHeader(float value, int32_t limit, int32_t* out) {
  if (!(value >= 0.0f && value <= static_cast<float>(limit))) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

float RoundGraphPosition(double v) {
  // Truncation moves toward zero, so negatives round up: -1.6 gives -1.09999, then -1.
  const double r = v + 0.50001;
  // Positions beyond any picture are kept as they are rather than converted.
  if (!(std::fabs(r) < 1e9)) return static_cast<float>(v);
  return static_cast<float>(std::trunc(r));
}

void CBunchGraph::GetNodePosition(int32_t index, float* x, float* y) const {
  if (index < 0 || index >= nodeCount) return;
  *x = nodes[index].x;
  *y = nodes[index].y;
}

void CBunchGraph::SetNodePosition(int32_t index, float x, float y) {
  if (index < 0 || index >= nodeCount) return;
  nodes[index].x = x;
  nodes[index].y = y;
}

void CBunchGraph::GetEdge(int32_t index, int32_t* from, int32_t* to) const {
  if (index < 0 || index >= edgeCount) return;
  *from = edges[index].from;
  *to = edges[index].to;
}

void CBunchGraph::SetEdge(int32_t index, int32_t from, int32_t to) {
  if (index < 0 || index >= edgeCount) return;
  edges[index].from = from;
  edges[index].to = to;
}

void CBunchGraph::Clear() {
  // Each node's destructor frees its prepared bunch. The centre and size fields are not reset
  // here.
  nodes.reset();
  edges.reset();
  nodeCount = 0;
  edgeCount = 0;
  depth = 0;
}

void CBunchGraph::Create(int32_t nodeTotal, int32_t edgeTotal, int32_t bunchDepth) {
  // Clearing first means refused counts leave an empty graph, not the old one.
  Clear();
  if (nodeTotal < 0 || nodeTotal > kMaxGraphNodes || edgeTotal < 0 || edgeTotal > kMaxGraphEdges || bunchDepth < 0 ||
      bunchDepth > kMaxGraphDepth) {
    return;
  }
  // A zero count leaves that array null, which the loops never touch because the counts are 0.
  if (nodeTotal > 0) nodes = std::make_unique<GraphNode[]>(nodeTotal);
  if (edgeTotal > 0) edges = std::make_unique<GraphEdge[]>(edgeTotal);
  nodeCount = nodeTotal;
  edgeCount = edgeTotal;
  depth = bunchDepth;
  // Each node's prepared set is sized for depth entries; LoadFromMemory later tests its pointers
  // before copying into it.
  for (int32_t i = 0; i < nodeCount; ++i) AllocBunchJetSet(&nodes[i].prepared, static_cast<uint32_t>(depth));
}

void CBunchGraph::AddJet(int32_t node, const CGaborJet& jet) {
  if (node < 0 || node >= nodeCount) return;
  nodes[node].bunch.push_back(jet);
}

bool CBunchGraph::LoadFromMemory(const float* header, const int32_t* coefficients, const int32_t* magnitudes,
                                 const float* normInv, const int16_t* doubledCoefficients,
                                 const int16_t* doubledMagnitudes) {
  int32_t nodeTotal = 0;
  int32_t edgeTotal = 0;
  int32_t bunchDepth = 0;
  // Layout: [0] nodes, [1] edges, [2] depth, then x,y per node, then from,to per edge. With 3
  // nodes and 2 edges, positions are words 3..8 and edges 9..12.
  if (header == nullptr || !CountFromHeader(header[0], kMaxGraphNodes, &nodeTotal) ||
      !CountFromHeader(header[1], kMaxGraphEdges, &edgeTotal) ||
      !CountFromHeader(header[2], kMaxGraphDepth, &bunchDepth)) {
    Clear();
    return false;
  }
  const float* edgeWords = header + 3 + 2 * nodeTotal;
  // Edges are checked before Create, so a bad one leaves an empty graph rather than a half-built
  // one. Each index must be below nodeTotal, so with no nodes any edge is refused.
  for (int32_t e = 0; e < edgeTotal; ++e) {
    for (int32_t k = 0; k < 2; ++k) {
      const float v = edgeWords[2 * e + k];
      if (!(v >= 0.0f && v < static_cast<float>(nodeTotal))) {
        Clear();
        return false;
      }
    }
  }
  Create(nodeTotal, edgeTotal, bunchDepth);
  for (int32_t i = 0; i < nodeCount; ++i) {
    nodes[i].x = header[3 + 2 * i];
    nodes[i].y = header[4 + 2 * i];
  }
  for (int32_t e = 0; e < edgeCount; ++e) {
    edges[e].from = static_cast<int32_t>(edgeWords[2 * e]);
    edges[e].to = static_cast<int32_t>(edgeWords[2 * e + 1]);
  }
  float minimumX = 0.0f;
  float minimumY = 0.0f;
  // The minimums it returns are not needed here. Positions are rounded while they are moved.
  MoveToOrigin(&minimumX, &minimumY);
  // Offsets are taken after the move so they use the rounded positions.
  UpdateEdges();
  const size_t entries = static_cast<size_t>(depth);
  for (int32_t i = 0; i < nodeCount; ++i) {
    GraphNode& node = nodes[i];
    // Tables are node-major: node i starts at entry i * depth. With depth 10, node 2 starts at
    // entry 20, which is word 640 of the coefficient table.
    const size_t first = static_cast<size_t>(i) * entries;
    if (coefficients != nullptr) {
      const int32_t* block = coefficients + first * 32;
      // 32 int32 words, 128 bytes, per entry.
      if (node.prepared.coefficients != nullptr) std::memcpy(node.prepared.coefficients, block, entries * 128);
      // The jets are rebuilt from the same words, and only when coefficients are given; otherwise
      // the bunch keeps what it had, which is empty after Create.
      node.bunch.resize(entries);
      for (size_t e = 0; e < entries; ++e) {
        CGaborJet& jet = node.bunch[e];
        std::memcpy(jet.re, block + e * 32, sizeof(jet.re));
        std::memcpy(jet.im, block + e * 32 + kJetCoefficients, sizeof(jet.im));
        jet.realLevelMask = 15;
        jet.imagLevelMask = 15;
      }
    }
    if (magnitudes != nullptr && node.prepared.magnitudes != nullptr) {
      // Per entry: 16 int32 magnitudes (64 bytes), 4 floats of normInv (16 bytes), 32 int16
      // doubled coefficients (64 bytes), 16 int16 doubled magnitudes (32 bytes).
      std::memcpy(node.prepared.magnitudes, magnitudes + first * 16, entries * 64);
    }
    if (normInv != nullptr && node.prepared.normInv != nullptr) {
      std::memcpy(node.prepared.normInv, normInv + first * 4, entries * 16);
    }
    if (doubledCoefficients != nullptr && node.prepared.doubledCoefficients != nullptr) {
      std::memcpy(node.prepared.doubledCoefficients, doubledCoefficients + first * 32, entries * 64);
    }
    if (doubledMagnitudes != nullptr && node.prepared.doubledMagnitudes != nullptr) {
      std::memcpy(node.prepared.doubledMagnitudes, doubledMagnitudes + first * 16, entries * 32);
    }
  }
  return true;
}

void CBunchGraph::CopyFrom(const CBunchGraph& source, int32_t maximumDepth, bool copyJets) {
  if (&source == this) {
    // Copying onto itself would clear the source first: copy through a
    // temporary instead.
    CBunchGraph copy;
    copy.CopyFrom(source, maximumDepth, copyJets);
    std::swap(nodes, copy.nodes);
    std::swap(edges, copy.edges);
    nodeCount = copy.nodeCount;
    edgeCount = copy.edgeCount;
    depth = copy.depth;
    centerX = copy.centerX;
    centerY = copy.centerY;
    width = copy.width;
    height = copy.height;
    return;
  }
  // The depth is clamped to 0..source depth, so a negative maximumDepth gives depth 0.
  Create(source.nodeCount, source.edgeCount, std::max(0, std::min(maximumDepth, source.depth)));
  const size_t entries = static_cast<size_t>(depth);
  std::vector<CGaborJet> padded;
  for (int32_t i = 0; i < nodeCount; ++i) {
    const GraphNode& from = source.nodes[i];
    GraphNode& to = nodes[i];
    to.x = from.x;
    to.y = from.y;
    // Takes the first min(depth, bunch size) jets of the source.
    padded.assign(std::min(entries, from.bunch.size()), CGaborJet());
    std::copy_n(from.bunch.begin(), padded.size(), padded.begin());
    while (padded.size() < entries) padded.push_back(padded.empty() ? CGaborJet() : padded.back());
    if (entries > 0) PrepareBunchJets(&to.prepared, padded.data(), static_cast<uint32_t>(entries));
    // Create made fresh nodes, so without copyJets the bunch stays empty while the prepared form
    // is filled.
    if (copyJets) to.bunch = padded;
  }
  for (int32_t e = 0; e < edgeCount; ++e) {
    edges[e].from = source.edges[e].from;
    edges[e].to = source.edges[e].to;
  }
  // Positions are copied as they are, not moved to the origin.
  UpdateBounds();
  UpdateEdges();
}

void CBunchGraph::MoveToOrigin(float* minimumX, float* minimumY) {
  // The starting value caps the minimum: when every x exceeds 10000 the nodes move by only 10000.
  // With no nodes, 10000 is reported.
  float mx = 10000.0f;
  float my = 10000.0f;
  for (int32_t i = 0; i < nodeCount; ++i) {
    mx = std::min(mx, nodes[i].x);
    my = std::min(my, nodes[i].y);
  }
  width = 0.0f;
  height = 0.0f;
  for (int32_t i = 0; i < nodeCount; ++i) {
    nodes[i].x = RoundGraphPosition(static_cast<double>(nodes[i].x) - mx);
    nodes[i].y = RoundGraphPosition(static_cast<double>(nodes[i].y) - my);
    width = std::max(width, nodes[i].x);
    height = std::max(height, nodes[i].y);
  }
  // Width here is the largest coordinate after the move. Nodes at x 5 and 12 become 0 and 7,
  // giving width 7 and centerX trunc(8 * 0.5) = 4.
  centerX = std::trunc((width + 1.0f) * 0.5f);
  centerY = std::trunc((height + 1.0f) * 0.5f);
  if (minimumX != nullptr) *minimumX = mx;
  if (minimumY != nullptr) *minimumY = my;
}

void CBunchGraph::UpdateBounds() {
  // An empty graph leaves the centre and size as they were.
  if (nodeCount <= 0) return;
  float minX = nodes[0].x;
  float maxX = nodes[0].x;
  float minY = nodes[0].y;
  float maxY = nodes[0].y;
  for (int32_t i = 1; i < nodeCount; ++i) {
    minX = std::min(minX, nodes[i].x);
    maxX = std::max(maxX, nodes[i].x);
    minY = std::min(minY, nodes[i].y);
    maxY = std::max(maxY, nodes[i].y);
  }
  centerX = std::trunc((minX + maxX + 1.0f) * 0.5f);
  centerY = std::trunc((minY + maxY + 1.0f) * 0.5f);
  // The span counts pixels inclusively: x from 0 to 7 gives width 8.
  width = maxX - minX + 1.0f;
  height = maxY - minY + 1.0f;
}

void CBunchGraph::UpdateEdges() {
  for (int32_t e = 0; e < edgeCount; ++e) {
    GraphEdge& edge = edges[e];
    // SetEdge does not check indices, so an edge outside the nodes gets a zero offset instead of
    // an out-of-range read.
    if (edge.from < 0 || edge.from >= nodeCount || edge.to < 0 || edge.to >= nodeCount) {
      edge.dx = 0.0f;
      edge.dy = 0.0f;
      continue;
    }
    edge.dx = nodes[edge.to].x - nodes[edge.from].x;
    edge.dy = nodes[edge.to].y - nodes[edge.from].y;
  }
}

void CBunchGraph::Shift(float dx, float dy) {
  for (int32_t i = 0; i < nodeCount; ++i) {
    // Edges and bounds are left as they were.
    nodes[i].x = RoundGraphPosition(static_cast<double>(dx) + nodes[i].x);
    nodes[i].y = RoundGraphPosition(static_cast<double>(dy) + nodes[i].y);
  }
}

void CBunchGraph::Scale(float centreX, float centreY, float sx, float sy) {
  // The centre must lie in 0..width by 0..height, or nothing moves.
  if (centreX < 0.0f || centreX > width || centreY < 0.0f || centreY > height) return;
  for (int32_t i = 0; i < nodeCount; ++i) {
    // Node x 10, centre 4, sx 1.5 gives (10 - 4) * 1.5 + 4 = 13, which rounds to 13.
    nodes[i].x = RoundGraphPosition((static_cast<double>(nodes[i].x) - centreX) * sx + centreX);
    nodes[i].y = RoundGraphPosition((static_cast<double>(nodes[i].y) - centreY) * sy + centreY);
  }
  UpdateBounds();
  UpdateEdges();
}
