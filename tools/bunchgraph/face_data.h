// Faces for training and measuring the face bunch graph: the London set's
// frontal neutral pictures with their 189 hand-placed landmarks, mapped to
// the graph's 54 nodes, and the frames the tracker would see of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bunchgraph {

constexpr int kNodes = 54;

// An 8-bit gray picture, rows stored bottom row first (as the tracker gets
// camera frames), width bytes per row.
struct GrayPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// One London face at full resolution: the picture and the 54 node positions
// in its coordinates (bottom row first).
struct LabelledFace {
  std::string id;
  GrayPicture picture;
  Point nodes[kNodes];
};

// London people held out of training: every fifth in the order of their ids
// (index 4, 9, 14, ...).
bool IsHeldOut(int index);

// Ids of the London neutral frontal faces with templates, in order.
std::vector<std::string> LondonIds(const std::string& dataDir);
// Reads one face; false when the picture or its template cannot be read.
bool LoadLondonFace(const std::string& dataDir, const std::string& id, LabelledFace* face);
// A picture decoded to gray, bottom row first; false on failure.
bool LoadGrayPicture(const std::string& path, GrayPicture* picture);

// The 54 node positions from the 189 landmarks of one template (in the
// template's own top-down coordinates).
void MapLandmarksToNodes(const std::vector<Point>& landmarks, Point nodes[kNodes]);

// The tracker's frame of a face: the picture reduced (area average) so that
// the eyes lie eyeDistance apart, placed in a 176 x 144 frame with the eye
// midpoint at (88 + shiftX, 79 + shiftY), the rest of the frame filled with
// the picture's border mean. The node positions follow.
void MakeTrackingFrame(const LabelledFace& face, double eyeDistance, double shiftX, double shiftY,
                       GrayPicture* frame, Point nodes[kNodes]);

// A small deterministic generator for perturbations and samples.
class Random {
public:
  explicit Random(uint64_t seed) : m_state(seed) {}
  uint64_t Next();
  // Uniform in [a, b).
  double Uniform(double a, double b);

private:
  uint64_t m_state;
};

}  // namespace bunchgraph
