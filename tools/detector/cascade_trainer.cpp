#include "cascade_trainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "facedetect/facedetect.h"

namespace detector_tools {

namespace {

constexpr uint32_t kFeatures = cv::kHaarFeatureCount;
constexpr double kStageHitRate = 0.9985;
constexpr uint32_t kNegativesPerStage = 3000;
constexpr uint64_t kMiningTries = 3000000;
constexpr uint32_t kThreads = 3;
// Stages trained; the rest of the layout's 39 pass every square. A budget:
// the later stages (4000 of the 4647 weak classifiers) take longer to train
// than the first run could afford.
constexpr uint32_t kTrainedStages = 30;

const std::vector<uint16_t> kStageSizes = {4,   7,   9,   16,  21,  6,   5,   7,   6,   3,   6,   8,   14,
                                           18,  22,  25,  31,  28,  36,  38,  64,  83,  61,  104, 97,  97,
                                           133, 118, 111, 165, 156, 190, 264, 318, 416, 479, 534, 576, 371};

struct Weak {
  float threshold;
  float weight;
  bool positive;
  uint16_t feature;
};
struct Stage {
  float threshold;
  std::vector<Weak> weak;
};

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(out, v);
}

std::vector<uint8_t> Record(const std::vector<Stage>& stages) {
  std::vector<uint8_t> out;
  PutU32(out, static_cast<uint32_t>(stages.size()));
  for (const Stage& s : stages) {
    PutF32(out, s.threshold);
    out.push_back(static_cast<uint8_t>(s.weak.size()));
    out.push_back(static_cast<uint8_t>(s.weak.size() >> 8));
    for (const Weak& w : s.weak) {
      PutF32(out, w.threshold);
      PutF32(out, w.weight);
      out.push_back(w.positive ? 1 : 0);
      out.push_back(static_cast<uint8_t>(w.feature));
      out.push_back(static_cast<uint8_t>(w.feature >> 8));
    }
  }
  return out;
}

std::vector<Stage> StagesOf(const cv::CCascadeClassifier& c) {
  std::vector<Stage> stages;
  for (uint32_t s = 0; s < c.Stages().Size(); ++s) {
    const cv::CascadeStage& st = c.Stages().At(s);
    Stage out{st.threshold, {}};
    for (uint32_t k = 0; k < st.weakCount; ++k) {
      const cv::WeakClassifier& w = cv::StageWeak(st, k);
      out.weak.push_back({w.featureThreshold, w.weight, w.polarity > 0, static_cast<uint16_t>(w.featureIndex)});
    }
    stages.push_back(out);
  }
  return stages;
}

// The 2610 values of the square (x, y, side) of the classifier's picture,
// as the runtime forms them: feature value times the spread norm.
void FeatureValues(const cv::CCascadeClassifier& c, int32_t x, int32_t y, int32_t side, float* out) {
  const cv::IntegralImage& ii = *c.PairPicture();
  const double norm = cv::WindowNorm(ii, x, y, side);
  for (uint32_t j = 0; j < kFeatures; ++j)
    out[j] = static_cast<float>(cv::HaarFeatureValue(ii, c.Features().At(j), x, y, side) * norm);
}

// A stage's vote summed as the runtime sums it.
float Vote(const Stage& s, const float* values) {
  float vote = 0.0f;
  for (const Weak& w : s.weak) {
    const double f = values[w.feature];
    const bool fires = w.positive ? f >= w.threshold : f <= w.threshold;
    vote = static_cast<float>(vote + (fires ? 1.0 : 0.0) * w.weight);
  }
  return vote;
}

struct Best {
  double error = 2.0;
  uint32_t feature = 0;
  float threshold = 0;
  bool positive = true;
};

// The best stump of features j = first, first + step, ... under weights w.
Best SearchStumps(const std::vector<float>& values, const std::vector<uint32_t>& sorted, const std::vector<double>& w,
                  const std::vector<uint8_t>& isFace, uint32_t n, uint32_t first, uint32_t step) {
  double tp = 0, tn = 0;
  for (uint32_t i = 0; i < n; ++i) (isFace[i] ? tp : tn) += w[i];
  Best best;
  for (uint32_t j = first; j < kFeatures; j += step) {
    const float* v = &values[static_cast<size_t>(j) * n];
    const uint32_t* order = &sorted[static_cast<size_t>(j) * n];
    double sp = 0, sn = 0;
    for (uint32_t k = 1; k < n; ++k) {
      const uint32_t prev = order[k - 1];
      (isFace[prev] ? sp : sn) += w[prev];
      const float lo = v[prev], hi = v[order[k]];
      if (!(lo < hi)) continue;
      const double ePos = sp + (tn - sn);  // fires at and above the cut
      const double eNeg = (tp - sp) + sn;  // fires below it
      const double e = std::min(ePos, eNeg);
      if (e < best.error) {
        float mid = static_cast<float>(0.5 * (double{lo} + hi));
        const bool positive = ePos <= eNeg;
        if (positive && !(mid > lo)) mid = hi;
        if (!positive && !(mid < hi)) mid = lo;
        best = {e, j, mid, positive};
      }
    }
  }
  return best;
}

Stage TrainStage(uint32_t size, const std::vector<float>& rowValues, const std::vector<uint8_t>& isFace) {
  const uint32_t n = static_cast<uint32_t>(isFace.size());
  // Feature-major copy and per-feature order.
  std::vector<float> values(static_cast<size_t>(kFeatures) * n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < kFeatures; ++j) values[static_cast<size_t>(j) * n + i] = rowValues[static_cast<size_t>(i) * kFeatures + j];
  std::vector<uint32_t> sorted(static_cast<size_t>(kFeatures) * n);
  {
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < kThreads; ++t)
      pool.emplace_back([&, t] {
        for (uint32_t j = t; j < kFeatures; j += kThreads) {
          uint32_t* o = &sorted[static_cast<size_t>(j) * n];
          const float* v = &values[static_cast<size_t>(j) * n];
          for (uint32_t i = 0; i < n; ++i) o[i] = i;
          std::stable_sort(o, o + n, [v](uint32_t a, uint32_t b) { return v[a] < v[b]; });
        }
      });
    for (auto& th : pool) th.join();
  }
  uint32_t faces = 0;
  for (uint8_t f : isFace) faces += f;
  std::vector<double> w(n);
  for (uint32_t i = 0; i < n; ++i) w[i] = isFace[i] ? 0.5 / faces : 0.5 / (n - faces);
  Stage stage{0.0f, {}};
  for (uint32_t t = 0; t < size; ++t) {
    double total = 0;
    for (double x : w) total += x;
    for (double& x : w) x /= total;
    Best parts[kThreads];
    std::vector<std::thread> pool;
    for (uint32_t th = 0; th < kThreads; ++th)
      pool.emplace_back([&, th] { parts[th] = SearchStumps(values, sorted, w, isFace, n, th, kThreads); });
    for (auto& th : pool) th.join();
    Best best = parts[0];
    for (const Best& b : parts)
      if (b.error < best.error || (b.error == best.error && b.feature < best.feature)) best = b;
    const double e = std::clamp(best.error, 1e-9, 0.499999);
    const double beta = e / (1.0 - e);
    stage.weak.push_back({best.threshold, static_cast<float>(std::log(1.0 / beta)), best.positive,
                          static_cast<uint16_t>(best.feature)});
    const float* v = &values[static_cast<size_t>(best.feature) * n];
    for (uint32_t i = 0; i < n; ++i) {
      const bool fires = best.positive ? v[i] >= best.threshold : v[i] <= best.threshold;
      if (fires == static_cast<bool>(isFace[i])) w[i] *= beta;
    }
  }
  // Threshold: the vote that keeps kStageHitRate of the faces.
  std::vector<float> votes;
  for (uint32_t i = 0; i < n; ++i)
    if (isFace[i]) votes.push_back(Vote(stage, &rowValues[static_cast<size_t>(i) * kFeatures]));
  std::sort(votes.begin(), votes.end());
  stage.threshold = votes[static_cast<size_t>((1.0 - kStageHitRate) * votes.size())];
  return stage;
}

}  // namespace

int TrainCascade(const std::string& data, const std::vector<FaceSource>& faces,
                 const std::vector<std::string>& pictures, const std::string& work) {
  (void)data;
  const auto start = std::chrono::steady_clock::now();
  const std::string ckpt = work + "/cascade.bin";
  std::vector<Stage> stages;
  {
    std::ifstream in(ckpt, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) {
      cv::CCascadeClassifier c(bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (!c.ModelUsable()) return 1;
      stages = StagesOf(c);
      std::printf("resuming after %zu stages\n", stages.size());
    }
  }
  // Positives: every training face six times in a tracker frame (176 x 144
  // or 320 x 240, face side 30 to 0.8 of the height, anywhere in the frame)
  // with jitter, and the square the search tests around a hit: twice the
  // side, cut at the frame's edges as the confirmation cuts it.
  std::vector<float> posValues;
  {
    Random rng(424242);
    const uint8_t empty[4] = {0, 0, 0, 0};
    cv::CCascadeClassifier probe(empty, 4);
    for (const FaceSource& f : faces) {
      Gray src;
      if (!LoadGray(f.path, &src)) continue;
      for (int k = 0; k < 6; ++k) {
        const Jitter j = RandomJitter(rng, 10.0, 0.12, 0.06);
        const bool large = rng.Next() & 1;
        const int32_t W = large ? 320 : 176, H = large ? 240 : 144;
        const double side = rng.Uniform(30.0, 0.8 * H);
        const int32_t cx = static_cast<int32_t>(rng.Uniform(0.5 * side, W - 0.5 * side));
        const int32_t cy = static_cast<int32_t>(rng.Uniform(0.5 * side, H - 0.5 * side));
        const Gray frame = WarpFace(src, f, W, H, cx, cy, side, j);
        cv::CascadeSetGrayImage(&probe, W, H, W, frame.px.data());
        const int32_t r = static_cast<int32_t>(side);
        const int32_t x0 = std::max(0, cx - r), y0 = std::max(0, cy - r);
        const int32_t x1 = std::min(cx + r, W - 1);
        int32_t s = x1 - x0;
        if (x0 + s >= W) s = W - x0 - 1;
        if (y0 + s >= H) s = H - y0 - 1;
        if (s <= 0) continue;
        posValues.resize(posValues.size() + kFeatures);
        FeatureValues(probe, x0, y0, s, &posValues[posValues.size() - kFeatures]);
      }
    }
  }
  const uint32_t allFaces = static_cast<uint32_t>(posValues.size() / kFeatures);
  std::printf("cascade positives %u\n", allFaces);
  // Face-free pictures at their size and reduced to a 320 long side.
  std::vector<Gray> negPictures;
  for (const std::string& p : pictures) {
    Gray g;
    if (!LoadGray(p, &g)) continue;
    negPictures.push_back(Reduce(g, std::max(g.width, g.height) / 320.0));
    negPictures.push_back(std::move(g));
  }
  while (stages.size() < kStageSizes.size()) {
    const uint32_t index = static_cast<uint32_t>(stages.size());
    const std::vector<uint8_t> record = Record(stages);
    cv::CCascadeClassifier current(record.data(), static_cast<uint32_t>(record.size()));
    // Faces the stages so far keep.
    std::vector<float> rows;
    std::vector<uint8_t> isFace;
    for (uint32_t i = 0; i < allFaces; ++i) {
      const float* v = &posValues[static_cast<size_t>(i) * kFeatures];
      bool pass = true;
      for (const Stage& s : stages) pass = pass && !(Vote(s, v) < s.threshold);
      if (!pass) continue;
      rows.insert(rows.end(), v, v + kFeatures);
      isFace.push_back(1);
    }
    const uint32_t keptFaces = static_cast<uint32_t>(isFace.size());
    // Negatives: random squares the stages so far pass.
    Random rng(1000 + index);
    uint64_t tries = 0;
    uint32_t negatives = 0;
    std::vector<float> tmp(kFeatures);
    // After a stage that passes everything the mining has already come up
    // short; later stages pass everything too.
    const bool exhausted = index >= kTrainedStages || (!stages.empty() && stages.back().weak[0].weight == 0.0f);
    while (!exhausted && negatives < kNegativesPerStage && tries < kMiningTries) {
      const Gray& g = negPictures[rng.Below(static_cast<uint32_t>(negPictures.size()))];
      cv::CascadeSetGrayImage(&current, g.width, g.height, g.width, g.px.data());
      // Squares lie strictly inside: the pair picture's far corner is the
      // last pixel.
      const int32_t m = std::min(g.width, g.height) - 1;
      if (m < 40) continue;
      for (int k = 0; k < 2000 && negatives < kNegativesPerStage; ++k, ++tries) {
        const int32_t side = 40 + static_cast<int32_t>(rng.Below(static_cast<uint32_t>(m - 39)));
        const int32_t x = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(g.width - side)));
        const int32_t y = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(g.height - side)));
        if (current.StagesPassed(x, y, side, side) < stages.size()) continue;
        FeatureValues(current, x, y, side, tmp.data());
        rows.insert(rows.end(), tmp.begin(), tmp.end());
        isFace.push_back(0);
        ++negatives;
      }
    }
    Stage stage;
    if (negatives < 50) {
      // Nothing left to reject within the mining budget: a stage that
      // passes every square keeps the layout's size.
      stage.threshold = 0.0f;
      for (uint16_t k = 0; k < kStageSizes[index]; ++k) stage.weak.push_back({0.0f, 0.0f, true, 0});
    } else {
      stage = TrainStage(kStageSizes[index], rows, isFace);
    }
    uint32_t negPass = 0;
    for (uint32_t i = keptFaces; i < isFace.size(); ++i)
      negPass += !(Vote(stage, &rows[static_cast<size_t>(i) * kFeatures]) < stage.threshold);
    stages.push_back(stage);
    const std::vector<uint8_t> out = Record(stages);
    std::ofstream(ckpt, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("stage %u (%u weak): faces %u, negatives %u after %llu tries (pass rate %.2e), stage passes %.3f of "
                "them; %.0f s\n",
                index, kStageSizes[index], keptFaces, negatives, static_cast<unsigned long long>(tries),
                tries ? negatives / double(tries) : 0.0, negatives ? negPass / double(negatives) : 0.0, secs);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace detector_tools
