// Hand-made detector tables for tests and benchmarks: a synthetic face
// pattern, networks that match it, networks with random weights, and
// cascade records written from stage lists.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "facedetect/face_search.h"
#include "facedetect/window_preparation.h"

namespace detector_fixtures {

// ---- The synthetic face -----------------------------------------------------

// A 20 x 20 face as a person sees it, forehead row first: dark eyes in rows
// 0-4 (columns 1-6 and 13-18), a bright bridge below them, a dark mouth in
// rows 14-17, on a bright skin of 190.
inline std::array<uint8_t, 400> UprightFace() {
  std::array<uint8_t, 400> face;
  face.fill(190);
  auto set = [&](int row0, int row1, int col0, int col1, uint8_t v) {
    for (int r = row0; r <= row1; ++r)
      for (int c = col0; c <= col1; ++c) face[r * 20 + c] = v;
  };
  set(0, 4, 1, 6, 50);
  set(0, 4, 13, 18, 50);
  set(0, 4, 7, 12, 100);
  set(5, 6, 7, 12, 235);
  set(14, 17, 5, 14, 40);
  return face;
}

// Pastes the face scaled (nearest pixel) to side x side with its top-left
// pixel at (x, y) of a picture. Bottom row first (the detector's upright)
// stores the face's last row first.
inline void PasteFace(std::vector<uint8_t>& picture, uint32_t stride, uint32_t x, uint32_t y, uint32_t side,
                      bool bottomRowFirst = true) {
  const std::array<uint8_t, 400> face = UprightFace();
  for (uint32_t r = 0; r < side; ++r) {
    const uint32_t faceRow = r * 20 / side;
    const uint32_t stored = bottomRowFirst ? side - 1 - r : r;
    for (uint32_t c = 0; c < side; ++c) picture[(y + stored) * stride + x + c] = face[faceRow * 20 + c * 20 / side];
  }
}

// ---- Cascade records ----------------------------------------------------------

struct WeakEntry {
  float featureThreshold;
  float weight;
  bool positive;
  uint16_t feature;
};
struct StageEntry {
  float threshold;
  std::vector<WeakEntry> weak;
};

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutF32(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(out, v);
}
inline void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline std::vector<uint8_t> CascadeRecord(const std::vector<StageEntry>& stages) {
  std::vector<uint8_t> out;
  PutU32(out, static_cast<uint32_t>(stages.size()));
  for (const StageEntry& s : stages) {
    PutF32(out, s.threshold);
    PutU16(out, static_cast<uint16_t>(s.weak.size()));
    for (const WeakEntry& w : s.weak) {
      PutF32(out, w.featureThreshold);
      PutF32(out, w.weight);
      out.push_back(w.positive ? 1 : 0);
      PutU16(out, w.feature);
    }
  }
  return out;
}

// Weak classifiers per stage of the built-in cascade's layout (4647 in all).
inline const std::vector<uint16_t>& StandardStageSizes() {
  static const std::vector<uint16_t> sizes = {4,   7,   9,   16,  21,  6,   5,   7,   6,   3,   6,   8,   14,
                                              18,  22,  25,  31,  28,  36,  38,  64,  83,  61,  104, 97,  97,
                                              133, 118, 111, 165, 156, 190, 264, 318, 416, 479, 534, 576, 371};
  return sizes;
}

// Stages of the standard sizes with random features and weights; every
// stage threshold is `threshold`.
inline std::vector<StageEntry> RandomStandardStages(std::mt19937& rng, float threshold) {
  std::uniform_int_distribution<int> feature(0, cv::kHaarFeatureCount - 1);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<StageEntry> stages;
  for (uint16_t n : StandardStageSizes()) {
    StageEntry s{threshold, {}};
    for (uint16_t i = 0; i < n; ++i)
      s.weak.push_back({0.2f * unit(rng), 0.1f + std::fabs(unit(rng)), unit(rng) > 0, static_cast<uint16_t>(feature(rng))});
    stages.push_back(s);
  }
  return stages;
}

// ---- Networks -------------------------------------------------------------------

// A model that owns its arrays.
struct OwnedModel {
  std::array<FaceNetData, kFaceNetCount> nets;
  std::vector<uint8_t> cascade;
  DetectorModel Model() const {
    DetectorModel m;
    for (uint32_t k = 0; k < kFaceNetCount; ++k) m.nets[k] = nets[k].View();
    m.cascadeModel = cascade.data();
    m.cascadeModelBytes = static_cast<uint32_t>(cascade.size());
    return m;
  }
};

// Sets unit u's weights so that its sum is `gain` times the normalised dot
// product of the input with `target` (the unit's inputs only).
inline void MatchUnit(FaceNetData& net, uint32_t unit, const float* target, double gain) {
  double norm = 0;
  for (const NetConnection& r : net.runs)
    if (r.hiddenUnit == unit)
      for (uint32_t i = 0; i < r.length; ++i) norm += double{target[r.inputOffset + i]} * target[r.inputOffset + i];
  if (norm == 0) return;
  for (const NetConnection& r : net.runs)
    if (r.hiddenUnit == unit)
      for (uint32_t i = 0; i < r.length; ++i)
        net.hiddenWeights[r.weightOffset + i] = static_cast<float>(gain * target[r.inputOffset + i] / norm);
}

// The inputs each network sees for the synthetic face window.
struct FaceInputs {
  std::vector<float> full, coarse, eyeLeft, eyeRight, mouthBand, eyeBand;
};

inline FaceInputs PreparedFaceInputs() {
  // The face as the detector's window holds it: bottom row first.
  std::vector<uint8_t> window(20 * 32, 0);
  PasteFace(window, 32, 0, 0, 20);
  WindowWorkspace ws;
  NetBuffers nb;
  InitWindowWorkspace(&ws, FaceMask, 20, 20, kEqualizeCount, 8, 8);
  InitNetBuffers(&nb, kDetectorBufferShapes);
  uint32_t sum;
  int32_t dx, dy;
  FitLightingPlane(&sum, &dx, &dy, window.data(), 20, 20, 32);
  double pos, neg;
  PrepareWindow(&ws, &nb, window.data(), 20, 20, 32, 0, 0, static_cast<int32_t>(sum), dx, dy, &pos, &neg);
  FaceInputs in;
  in.full.assign(nb.main.input, nb.main.input + 400);
  in.coarse.assign(nb.coarse.input, nb.coarse.input + 64);
  auto part = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h, double n) {
    std::vector<float> v(w * h);
    ExtractSubWindow(v.data(), in.full.data(), 20, 20, 80, x, y, w, h, static_cast<float>(n * pos),
                     static_cast<float>(n * neg));
    return v;
  };
  in.eyeLeft = part(0, 12, 8, 8, 64);
  in.eyeRight = part(12, 12, 8, 8, 64);
  in.mouthBand = part(0, 0, 20, 8, 160);
  in.eyeBand = part(0, 12, 20, 8, 160);
  FreeNetBuffers(&nb);
  FreeWindowWorkspace(&ws);
  return in;
}

// Output weight that puts a single matching unit's pass mark of 0.3 at half
// of the face's own match: 2 atanh(0.3) / tanh(0.25).
constexpr double kMatchOut = 2.5275;
// The same for the main network with a threshold of 0.35.
constexpr double kMainMatchOut = 2.9842;
constexpr double kMainThreshold = 0.35;

// Networks that accept windows matching the synthetic face: one matching
// unit per part network, two for the band network, the six row stripes of
// the main network.
inline std::array<FaceNetData, kFaceNetCount> FaceMatchingNets() {
  const FaceInputs in = PreparedFaceInputs();
  std::array<FaceNetData, kFaceNetCount> nets;
  for (uint32_t k = 0; k < kFaceNetCount; ++k) nets[k] = MakeFaceNetLayout(static_cast<FaceNetKind>(k));
  auto single = [&](FaceNetKind kind, const std::vector<float>& target) {
    FaceNetData& net = nets[static_cast<uint32_t>(kind)];
    MatchUnit(net, 0, target.data(), 1.0);
    net.outWeights[0] = static_cast<float>(kMatchOut);
  };
  single(FaceNetKind::Coarse, in.coarse);
  single(FaceNetKind::EyeLeft, in.eyeLeft);
  single(FaceNetKind::EyeRight, in.eyeRight);
  single(FaceNetKind::MouthBand, in.mouthBand);
  single(FaceNetKind::EyeBand, in.eyeBand);
  FaceNetData& bands = nets[static_cast<uint32_t>(FaceNetKind::Bands)];
  MatchUnit(bands, 0, in.full.data(), 1.0);
  MatchUnit(bands, 8, in.full.data(), 1.0);
  bands.outWeights[0] = bands.outWeights[8] = static_cast<float>(kMatchOut / 2);
  FaceNetData& main = nets[static_cast<uint32_t>(FaceNetKind::Main)];
  for (uint32_t u = 20; u < 26; ++u) {
    MatchUnit(main, u, in.full.data(), 1.0);
    main.outWeights[u] = static_cast<float>(kMainMatchOut / 6);
  }
  return nets;
}

// Random weights: hidden weights uniform in +-hiddenScale, output weights
// (every slot, also of units without connections) in +-outScale.
inline FaceNetData RandomNet(FaceNetKind kind, std::mt19937& rng, double hiddenScale, double outScale) {
  FaceNetData net = MakeFaceNetLayout(kind);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const NetConnection& r : net.runs)
    for (uint32_t i = 0; i < r.length; ++i) net.hiddenWeights[r.weightOffset + i] = static_cast<float>(hiddenScale * unit(rng));
  for (float& w : net.outWeights) w = static_cast<float>(outScale * unit(rng));
  return net;
}

// Typical magnitude of each network's inputs (400 or 64 times a deviation,
// or n x 255 x a relative deviation), so random hidden sums come out of
// order one.
inline double InputMagnitude(FaceNetKind kind) {
  switch (kind) {
    case FaceNetKind::Coarse: return 64 * 50.0;
    case FaceNetKind::EyeLeft:
    case FaceNetKind::EyeRight: return 64 * 128.0;
    case FaceNetKind::MouthBand:
    case FaceNetKind::EyeBand: return 160 * 128.0;
    default: return 400 * 50.0;
  }
}

inline FaceNetData ScaledRandomNet(FaceNetKind kind, std::mt19937& rng) {
  const FaceNetShape shape = FaceNetShapeOf(kind);
  const double perUnit = static_cast<double>(shape.hiddenWeights) / shape.hiddenUnits;
  return RandomNet(kind, rng, 2.0 / (std::sqrt(perUnit) * InputMagnitude(kind)), 1.0);
}

}  // namespace detector_fixtures
