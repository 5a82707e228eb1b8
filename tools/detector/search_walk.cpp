/*
 * Repeats the library's upright search at angle 0 one window at a time, so tools can inspect each
 * window. The constructor frames the picture, builds its integral image and lists every window
 * position and size. Callers then run Pretest, Prepare and ChainDepth on a window, in that order,
 * and collect the accepted windows with their main scores for MergeAsSearch. EyeErrorOf measures
 * how far a window's fixed eye points lie from the true eyes.
 */
#include "search_walk.h"

#include <algorithm>
#include <cmath>

namespace detector_tools {

const FaceNetKind kChainOrder[kFaceNetCount] = {FaceNetKind::Coarse,    FaceNetKind::EyeLeft, FaceNetKind::EyeRight,
                                                FaceNetKind::MouthBand, FaceNetKind::EyeBand, FaceNetKind::Bands,
                                                FaceNetKind::Main};

uint32_t ChainDepth(CWindowPreparer& prep, const DetectorModel& model, uint32_t nets, const WindowInputs& in,
                    double mainThreshold, double* mainScore) {
  for (uint32_t k = 0; k < nets; ++k) {
    const FaceNetKind kind = kChainOrder[k];
    const double score = prep.Score(model.Net(kind), kind, in);
    const bool strict = kind == FaceNetKind::Bands || kind == FaceNetKind::Main;
    const double mark = kind == FaceNetKind::Main ? mainThreshold : static_cast<double>(0.3f);
    // Bands and Main need score > mark, the others score >= 0.3f widened to double; both forms
    // also reject a NaN score. Example: Coarse passing and EyeLeft failing returns 1.
    if (strict ? !(score > mark) : !(score >= mark)) return k;
    // Written only when Main passes.
    if (kind == FaceNetKind::Main && mainScore != nullptr) *mainScore = score;
  }
  return nets;
}

CUprightSearchWalk::CUprightSearchWalk(const Gray& picture) {
  m_roiW = static_cast<uint32_t>(picture.width);
  m_roiH = static_cast<uint32_t>(picture.height);
  m_shape = SearchPictureFor(m_roiW, m_roiH, 0.0, 1.0);
  m_rotated.width = static_cast<int>(m_shape.stride);
  m_rotated.height = static_cast<int>(m_shape.height);
  // Pixels outside the picture are set to 255.
  m_rotated.px.assign(static_cast<size_t>(m_shape.stride) * m_shape.height, 255);
  RotateSearchImage(m_rotated.px.data(), picture.px.data(), m_roiW, m_roiH, m_roiW, 0.0, 1.0, 255);
  m_integral.assign(m_rotated.px.size(), 0);
  BuildSearchIntegral(m_integral.data(), m_rotated.px.data(), m_shape.width, m_shape.height, m_shape.stride);
  uint32_t sizes[64];
  // Sizes run from 30 up to trunc(0.8 roiH), capped by the search picture's smaller side, with
  // room for 64 of them.
  const uint32_t n = SearchSizes(std::min(m_shape.width, m_shape.height), static_cast<uint32_t>(0.8 * m_roiH), 30,
                                 sizes, 64);
  for (uint32_t k = 0; k < n; ++k) {
    // The step is a twentieth of the side: s = 30 moves 1 pixel at a time, s = 100 moves 5. The
    // strict x + s < width keeps a window off the last column.
    const uint32_t s = sizes[k], q = s / 20;
    for (uint32_t y = 0; y + s < m_shape.height; y += q)
      for (uint32_t x = 0; x + s < m_shape.width; x += q) {
        // At angle 0 the search's turn of the centre is the identity.
        const int32_t X = static_cast<int32_t>(x + s / 2) + m_shape.offX;
        const int32_t Y = static_cast<int32_t>(y + s / 2) + m_shape.offY;
        // Windows whose centre falls outside the original picture are left out.
        if (X < 0 || Y < 0 || X >= static_cast<int32_t>(m_roiW) || Y >= static_cast<int32_t>(m_roiH)) continue;
        m_windows.push_back({x, y, s, X, Y});
      }
  }
}

bool CUprightSearchWalk::Pretest(const WalkWindow& w) const {
  return SearchPretest(m_integral.data(), m_shape.stride, w.x, w.y, w.s);
}

bool CUprightSearchWalk::Prepare(CWindowPreparer& prep, const WalkWindow& w, WindowInputs* in) const {
  // Holds the 20 by 20 window, the size that Prepare is told.
  uint8_t win[400];
  ResampleWindow(m_rotated, w.x, w.y, w.s, win);
  return prep.Prepare(win, 20, in);
}

double EyeErrorOf(double X, double Y, double side, const EyePair& t) {
  const double d = std::hypot(t.e2x - t.e1x, t.e2y - t.e1y);
  // The half side passes through float, as in the library's float arithmetic; the eyes sit 0.3
  // side either side of X and 0.25 side above Y.
  const double half = static_cast<float>(0.5f * static_cast<float>(side));
  const double ax = X - 0.6 * half, bx = X + 0.6 * half, y = Y + 0.5 * half;
  // Truth eyes in either order.
  const bool swap = t.e1x > t.e2x;
  const double t1x = swap ? t.e2x : t.e1x, t1y = swap ? t.e2y : t.e1y;
  const double t2x = swap ? t.e1x : t.e2x, t2y = swap ? t.e1y : t.e2y;
  // Example: side 50 at (100, 100) puts the eyes at (85, 112.5) and (115, 112.5). True eyes at
  // (85, 112.5) and (115, 115) give d ≈ 30.1 and an error of 2.5 / 30.1 ≈ 0.083.
  return std::max(std::hypot(ax - t1x, y - t1y), std::hypot(bx - t2x, y - t2y)) / d;
}

std::vector<FaceCandidate> MergeAsSearch(const std::vector<WalkWindow>& detections, const std::vector<float>& scores,
                                         uint32_t roiW, uint32_t roiH) {
  (void)roiW;
  (void)roiH;
  // Room for at least 200 hits, or for two per detection plus two.
  const uint32_t capacity = static_cast<uint32_t>(std::max<size_t>(200, 2 * detections.size() + 2));
  std::vector<FaceHit> hits(capacity);
  uint32_t count = 0;
  for (size_t i = 0; i < detections.size(); ++i)
    MergeDetection(hits.data(), &count, capacity, detections[i].X, detections[i].Y, detections[i].s, 0.0,
                   scores[i]);
  PoolHits(hits.data(), count);
  std::vector<FaceHit*> ranked(count);
  uint32_t n = RankHits(hits.data(), count, ranked.data(), 0.1);
  if (n > 1) n = RemoveOverlappingHits(ranked.data(), n);
  std::vector<FaceCandidate> out(n);
  // WriteCandidates can return fewer than n, so out is cut to the count it returns.
  n = WriteCandidates(out.data(), n, ranked.data(), n, 0.1, 0, 0);
  out.resize(n);
  return out;
}

}  // namespace detector_tools
