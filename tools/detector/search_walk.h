// The upright search's windows one by one, for the tools that ask where
// the accepted windows of a face lie and what the search's merge makes of
// them: the same framed search picture, size ladder (tracker's settings:
// minimum 30, maximum trunc(0.8 height)), positions, integral test, window
// resampling, preparation and chain as the library's search at angle 0.
#pragma once

#include <cstdint>
#include <vector>

#include "detector_data.h"

namespace detector_tools {

// The networks in the search's chain order.
extern const FaceNetKind kChainOrder[kFaceNetCount];

// How many networks in chain order pass the prepared window (0.3 for all
// but the main network, whose mark is `mainThreshold`; the bands and main
// networks compare strictly, as the search does).
uint32_t ChainDepth(CWindowPreparer& prep, const DetectorModel& model, uint32_t nets, const WindowInputs& in,
                    double mainThreshold, double* mainScore = nullptr);

// One window of the upright search: corner (x, y) and side s in the search
// picture, and the detection centre (X, Y) the search computes for it, in
// the picture's bottom-row-first pixels.
struct WalkWindow {
  uint32_t x, y, s;
  int32_t X, Y;
};

class CUprightSearchWalk {
public:
  explicit CUprightSearchWalk(const Gray& picture);
  const std::vector<WalkWindow>& Windows() const { return m_windows; }  // in the search's order
  bool Pretest(const WalkWindow& w) const;
  // Resamples and prepares the window; false when the preparation fails.
  bool Prepare(CWindowPreparer& prep, const WalkWindow& w, WindowInputs* in) const;

private:
  uint32_t m_roiW = 0, m_roiH = 0;
  SearchPictureShape m_shape;
  Gray m_rotated;  // the framed search picture, width = its stride
  std::vector<uint32_t> m_integral;
  std::vector<WalkWindow> m_windows;
};

// Where a window (or a hit) puts the eyes: (X -/+ 0.3 s, Y + 0.25 s), and
// the larger eye error over the true eye distance; true eyes in the same
// bottom-row-first pixels.
struct EyePair {
  double e1x, e1y, e2x, e2y;
};
double EyeErrorOf(double X, double Y, double side, const EyePair& truth);

// What the search's merging, pooling, ranking and overlap removal make of
// these detections (in the order given, side and centre as the search
// hands them, with their main-network scores), before any confirmation:
// the reported faces, best first.
std::vector<FaceCandidate> MergeAsSearch(const std::vector<WalkWindow>& detections, const std::vector<float>& scores,
                                         uint32_t roiW, uint32_t roiH);

}  // namespace detector_tools
