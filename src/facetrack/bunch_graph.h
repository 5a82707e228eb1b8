// The face model of feature location: nodes with 2D positions, each with a
// bunch of Gabor jets showing that facial point on many faces (and the same
// bunch prepared for fast comparison), plus edges between nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facetrack/gabor_kernels.h"
#include "facetrack/jet_similarity.h"

struct GraphNode {
  GraphNode() = default;
  GraphNode(const GraphNode&) = delete;
  GraphNode& operator=(const GraphNode&) = delete;
  ~GraphNode() { FreeBunchJetSet(&prepared); }

  float x = 0.0f;
  float y = 0.0f;
  std::vector<CGaborJet> bunch;
  BunchJetSet prepared;
};

struct GraphEdge {
  int32_t from = 0;
  int32_t to = 0;
  float dx = 0.0f;
  float dy = 0.0f;
};

// Bounds on what a graph is made with; a model beyond them is refused.
constexpr int32_t kMaxGraphNodes = 4096;
constexpr int32_t kMaxGraphEdges = 16384;
constexpr int32_t kMaxGraphDepth = 1000;

class CBunchGraph {
public:
  CBunchGraph() = default;
  CBunchGraph(const CBunchGraph&) = delete;
  CBunchGraph& operator=(const CBunchGraph&) = delete;
  virtual ~CBunchGraph() { Clear(); }

  // Indexes outside the graph are ignored (outputs left as they are).
  void GetNodePosition(int32_t index, float* x, float* y) const;
  void SetNodePosition(int32_t index, float x, float y);
  void GetEdge(int32_t index, int32_t* from, int32_t* to) const;
  void SetEdge(int32_t index, int32_t from, int32_t to);

  void Clear();
  // Zeroed nodes and edges; each node's prepared bunch allocated for depth
  // entries. Counts beyond the bounds (or negative) make an empty graph.
  void Create(int32_t nodes, int32_t edges, int32_t depth);
  void AddJet(int32_t node, const CGaborJet& jet);
  // Builds the graph from a model block: header of node count, edge count
  // and depth (f32), node positions, edges; then five node-major tables of
  // the prepared bunches (null skips one). false for a header beyond the
  // bounds or with an edge outside the nodes.
  bool LoadFromMemory(const float* header, const int32_t* coefficients, const int32_t* magnitudes,
                      const float* normInv, const int16_t* doubledCoefficients, const int16_t* doubledMagnitudes);
  // This graph becomes a copy of source with depth min(maximumDepth, source
  // depth); bunches shorter than that are padded with their last jet (or a
  // zero jet) both in the prepared form and, with copyJets, in the jets.
  void CopyFrom(const CBunchGraph& source, int32_t maximumDepth, bool copyJets);

  void MoveToOrigin(float* minimumX, float* minimumY);
  void UpdateBounds();
  void UpdateEdges();
  void Shift(float dx, float dy);
  void Scale(float centreX, float centreY, float sx, float sy);

  int32_t nodeCount = 0;
  int32_t edgeCount = 0;
  std::unique_ptr<GraphNode[]> nodes;
  std::unique_ptr<GraphEdge[]> edges;
  float centerX = 0.0f;
  float centerY = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  int32_t depth = 0;
};

// A position rounded to a whole pixel: trunc(v + 0.50001), so 2.49999 -> 3.
float RoundGraphPosition(double v);

// Words of the model header: counts and depth, 2 per node, 2 per edge.
constexpr int32_t BunchGraphHeaderWords(int32_t nodes, int32_t edges) { return 3 + 2 * nodes + 2 * edges; }
