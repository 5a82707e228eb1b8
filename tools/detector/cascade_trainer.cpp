#include "cascade_trainer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "camera_shots.h"
#include "facedetect/face_search.h"

namespace detector_tools {

namespace {

constexpr uint32_t kFeatures = cv::kHaarFeatureCount;
// Stage thresholds share one budget of lost faces instead of one hit rate
// each: every stage picks the threshold that minimises
//   ln(share of its mined negatives passed) - lambda x ln(share of faces kept),
// so a stage gives up a face only where that buys real rejection (a stage
// that passes every negative is wasted). lambda rises while the stages so
// far have lost more than their share of the overall budget and falls while
// they have lost less; no stage keeps fewer than kStageHitFloor of its faces.
constexpr double kLambda = 100.0;
constexpr double kStageHitFloor = 0.995;
constexpr uint32_t kSmallStage = 20;
constexpr double kSmallStageFaceShare = 0.9;
// Negatives per stage (the recipe's): squares the confirmation asks about
// around the chain's false hits, topped up with random squares (at least a
// fifth of them, so the stages stay sound on any square).
constexpr uint64_t kMiningTriesPerNegative = 1000;
constexpr uint32_t kThreads = 3;
// When the pool's squares run short: rounds of moved and rescaled copies
// of them (neighbouring squares a hit of another size or place would ask
// about).
constexpr uint32_t kVariantRounds = 12;
// Reductions of each face-free picture the frames are cut from.
constexpr double kLevelFactors[] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.2};
// Each training face this many times in a frame, and at most this many of
// the chain's pooled hits on it as positives.
constexpr int kFaceCopies = 10;
constexpr size_t kHitsPerFace = 2;
// Face side bands of the printed figures (as the evaluation bands them).
constexpr uint32_t kSizeBands = 6;
const char* const kSizeBandNames[kSizeBands] = {"< 30", "30-39", "40-59", "60-79", "80-99", "100+"};
uint32_t SizeBand(double side) {
  return side < 30 ? 0 : side < 40 ? 1 : side < 60 ? 2 : side < 80 ? 3 : side < 100 ? 4 : 5;
}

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

// Boosts `size` stumps; the threshold is left to ChooseThreshold.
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
  // Small stages start with most of the weight on the faces: balanced
  // weights pick stumps that lose many faces, and a threshold that then
  // keeps nearly all of them rejects nothing.
  const double faceShare = size < kSmallStage ? kSmallStageFaceShare : 0.5;
  std::vector<double> w(n);
  for (uint32_t i = 0; i < n; ++i) w[i] = isFace[i] ? faceShare / faces : (1.0 - faceShare) / (n - faces);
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
  return stage;
}

// The stage threshold with the least ln(negatives passed) - lambda x
// ln(faces kept) over the face votes that keep at least kStageHitFloor of
// the faces. Rows [0, faces) are faces, [faces, faces + negatives) the
// negatives the share is measured on.
float ChooseThreshold(const Stage& stage, const std::vector<float>& rows, uint32_t faces, uint32_t negatives,
                      double lambda) {
  std::vector<float> fv, nv;
  for (uint32_t i = 0; i < faces + negatives; ++i)
    (i < faces ? fv : nv).push_back(Vote(stage, &rows[static_cast<size_t>(i) * kFeatures]));
  std::sort(fv.begin(), fv.end());
  std::sort(nv.begin(), nv.end());
  const double floorPass = 0.5 / std::max<uint32_t>(1, negatives);
  float best = fv.empty() ? 0.0f : fv[0];
  double bestCost = 1e300;
  for (size_t k = 0; k < fv.size(); ++k) {
    if (k > 0 && fv[k] == fv[k - 1]) continue;
    const double kept = static_cast<double>(fv.size() - k) / fv.size();
    if (kept < kStageHitFloor) break;
    const size_t below = static_cast<size_t>(std::lower_bound(nv.begin(), nv.end(), fv[k]) - nv.begin());
    const double passed = nv.empty() ? 1.0 : static_cast<double>(nv.size() - below) / nv.size();
    const double cost = std::log(std::max(passed, floorPass)) - lambda * std::log(kept);
    if (cost < bestCost) {
      bestCost = cost;
      best = fv[k];
    }
  }
  return best;
}

// A face-free frame cut from a reduced training picture, and the squares
// the confirmation asks about around the chain's pooled hits in it.
struct PoolFrame {
  int32_t shot = -1;  // a webcam shot's picture (its index) instead of a cut
  uint32_t level = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  uint8_t mirror = 0;
  std::vector<ConfirmationSquare> squares;
};

Gray CutFrame(const Gray& g, const PoolFrame& f) {
  Gray out;
  out.width = f.w;
  out.height = f.h;
  out.px.resize(static_cast<size_t>(f.w) * f.h);
  for (int32_t y = 0; y < f.h; ++y)
    for (int32_t x = 0; x < f.w; ++x)
      out.px[static_cast<size_t>(y) * f.w + x] = g.At(f.mirror ? f.x + f.w - 1 - x : f.x + x, f.y + y);
  return out;
}

// The three squares the confirmation asks about around a pooled hit, cut
// at the frame's edges as it cuts them.
void AddConfirmationSquares(const FaceHit& hit, uint32_t w, uint32_t h, std::vector<ConfirmationSquare>* squares) {
  int64_t radii[3];
  ConfirmationRadii(hit.side, radii);
  for (int64_t r : radii) squares->push_back(ConfirmationSquareOf(hit.x, hit.y, r, w, h));
}

// The search at the tracker's settings on a frame: its pooled hits, before
// the confirmation, in *hits.
void PooledHits(const DetectorModel& model, DetectorBuild build, const Gray& g, std::vector<FaceHit>* hits) {
  FaceSearchOptions options;
  options.pooledHits = hits;
  hits->clear();
  const uint32_t w = static_cast<uint32_t>(g.width), h = static_cast<uint32_t>(g.height);
  const FaceSearchRequest request = {g.px.data(), w, h, w, 0, 0, w, h, 0.5, 30, static_cast<uint32_t>(0.8 * h), 0, 0};
  FaceCandidate out[16];
  SearchFaces(model, build, request, out, 16, options);
}

// Tracker frames (176 x 144, 320 x 240, 640 x 480) and whole reduced
// pictures, mirrored at random.
std::vector<PoolFrame> PoolFrameSpecs(const std::vector<Gray>& levels, size_t count) {
  std::vector<PoolFrame> frames;
  Random rng(2222);
  static const int32_t kSizes[3][2] = {{176, 144}, {320, 240}, {640, 480}};
  while (frames.size() < count) {
    PoolFrame f;
    f.level = rng.Below(static_cast<uint32_t>(levels.size()));
    const Gray& g = levels[f.level];
    const uint32_t kind = rng.Below(8);
    if (kind < 7) {
      const int32_t* size = kSizes[kind < 3 ? 0 : kind < 6 ? 1 : 2];
      f.w = size[0];
      f.h = size[1];
    } else {
      f.w = g.width;
      f.h = g.height;
    }
    f.mirror = static_cast<uint8_t>(rng.Next() & 1);
    if (f.w > g.width || f.h > g.height) continue;
    f.x = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(g.width - f.w + 1)));
    f.y = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(g.height - f.h + 1)));
    frames.push_back(f);
  }
  return frames;
}

// Runs the search at the tracker's settings over every frame and keeps the
// three squares of each pooled hit, cut at the frame's edges as the
// confirmation cuts them. Cached in `path`, under a mark and the number of
// reduced pictures the frames were cut from (a cache made from other
// pictures is not used).
constexpr uint32_t kPoolCacheMark = 0x4c505856;  // "VXPL"
std::vector<PoolFrame> BuildPool(const DetectorModel& model, const std::vector<Gray>& levels, size_t count,
                                 const std::string& path) {
  std::vector<PoolFrame> frames = PoolFrameSpecs(levels, count);
  // The frames' specifications come from one random sequence, so a cache
  // of fewer frames holds the first ones of a larger pool.
  size_t cached = 0;
  {
    std::ifstream in(path, std::ios::binary);
    uint32_t mark = 0, levelCount = 0, n = 0;
    if (in.read(reinterpret_cast<char*>(&mark), 4) && mark == kPoolCacheMark &&
        in.read(reinterpret_cast<char*>(&levelCount), 4) && levelCount == levels.size() &&
        in.read(reinterpret_cast<char*>(&n), 4) && n <= frames.size()) {
      for (size_t i = 0; i < n; ++i) {
        PoolFrame& f = frames[i];
        uint32_t count = 0;
        in.read(reinterpret_cast<char*>(&count), 4);
        f.squares.resize(count);
        in.read(reinterpret_cast<char*>(f.squares.data()), static_cast<std::streamsize>(count * sizeof(ConfirmationSquare)));
      }
      if (in) cached = n;
      if (cached == frames.size()) return frames;
      for (size_t i = cached; i < n; ++i) frames[i].squares.clear();
    }
  }
  const DetectorBuild build = CurrentDetectorBuild();
  std::vector<std::thread> pool;
  for (uint32_t t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      std::vector<FaceHit> hits;
      for (size_t i = cached + t; i < frames.size(); i += kThreads) {
        PoolFrame& f = frames[i];
        const Gray g = CutFrame(levels[f.level], f);
        PooledHits(model, build, g, &hits);
        for (const FaceHit& hit : hits) AddConfirmationSquares(hit, g.width, g.height, &f.squares);
      }
    });
  for (auto& th : pool) th.join();
  std::ofstream out(path, std::ios::binary);
  const uint32_t header[3] = {kPoolCacheMark, static_cast<uint32_t>(levels.size()), static_cast<uint32_t>(frames.size())};
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  for (const PoolFrame& f : frames) {
    const uint32_t count = static_cast<uint32_t>(f.squares.size());
    out.write(reinterpret_cast<const char*>(&count), 4);
    out.write(reinterpret_cast<const char*>(f.squares.data()), static_cast<std::streamsize>(count * sizeof(ConfirmationSquare)));
  }
  return frames;
}

// A training face in a tracker frame: half of them on their own portrait,
// half cut out with a feathered oval and laid over a face-free crop, as a
// face sits in front of any background.
Gray FaceFrame(Random& rng, const Gray& src, const FaceSource& f, const std::vector<Gray>& backgrounds, int32_t W,
               int32_t H, double cx, double cy, double side, const Jitter& j, bool areaExact) {
  Gray frame = WarpFace(src, f, W, H, cx, cy, side, j, areaExact);
  if (backgrounds.empty() || (rng.Next() & 1)) return frame;
  const Gray& b = backgrounds[rng.Below(static_cast<uint32_t>(backgrounds.size()))];
  if (b.width < W || b.height < H) return frame;
  const int32_t bx = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(b.width - W + 1)));
  const int32_t by = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(b.height - H + 1)));
  LayOverBackground(rng, &frame, b, bx, by, cx, cy, side);
  return frame;
}

}  // namespace

bool ParseCascadeRecipe(const std::vector<std::string>& args, CascadeRecipe* recipe) {
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const int v = std::atoi(args[i + 1].c_str());
    if (args[i] == "--camera-shots" && v >= 0 && v <= 100) recipe->cameraShots = v;
    else if (args[i] == "--worn-shots" && v >= 0 && v <= 100) recipe->wornShots = v;
    else if (args[i] == "--free-shots" && v >= 0 && v <= 1000000) recipe->freeShots = v;
    else if (args[i] == "--also-nets" && !args[i + 1].empty()) recipe->alsoNets = args[i + 1];
    else if (args[i] == "--negatives" && v >= 500 && v <= 200000) recipe->negatives = v;
    else if (args[i] == "--plain-copies" && v >= 0 && v <= 100) recipe->plainCopies = v;
    else if (args[i] == "--turned-pictures" && (args[i + 1] == "0" || args[i + 1] == "1")) recipe->turnedPictures = v == 1;
    else if (args[i] == "--pool-frames" && v >= 1000 && v <= 5000000) recipe->poolFrames = v;
    else if (args[i] == "--kept-faces" && std::atof(args[i + 1].c_str()) > 0.5 && std::atof(args[i + 1].c_str()) < 1.0)
      recipe->keptFaces = std::atof(args[i + 1].c_str());
    else return false;
  }
  return args.size() % 2 == 0;
}

int TrainCascade(const std::string& data, const std::vector<FaceSource>& faces,
                 const std::vector<std::string>& pictures, const std::string& work, const CascadeRecipe& recipe) {
  (void)data;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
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
  // The networks whose false hits the cascade learns to reject: WORK's
  // nets.vxdt when there is one, else the built-in tables.
  OwnedDetector chain;
  if (!LoadDetector(work + "/nets.vxdt", &chain)) {
    if (BuiltInDetectorModel() == nullptr) return 1;
    chain = OwnDetector(*BuiltInDetectorModel());
    std::printf("mining with the built-in networks\n");
  } else {
    std::printf("mining with %s/nets.vxdt\n", work.c_str());
    // The networks trainer writes its checkpoint without a cascade, and the
    // search returns nothing when it cannot build one: borrow the built-in
    // cascade (only the hits before confirmation are mined).
    if (chain.cascade.empty() && BuiltInDetectorModel() != nullptr)
      chain.cascade = OwnDetector(*BuiltInDetectorModel()).cascade;
  }
  // The networks of the webcam shots' second search, with the chain's
  // cascade borrowed likewise.
  OwnedDetector also;
  if (!recipe.alsoNets.empty()) {
    if (!LoadDetector(recipe.alsoNets, &also)) return 1;
    std::printf("webcam shots searched with %s as well\n", recipe.alsoNets.c_str());
    if (also.cascade.empty()) also.cascade = chain.cascade;
  }
  // Face-free pictures at their size and reduced (and turned, when the
  // recipe says so).
  const int turns = recipe.turnedPictures ? 4 : 1;
  std::vector<Gray> levels;
  for (const std::string& p : pictures) {
    Gray g;
    if (!LoadGray(p, &g)) continue;
    for (int q = 0; q < turns; ++q) {
      const Gray t = Turned(g, q);
      for (double k : kLevelFactors) levels.push_back(Reduce(t, k));
    }
  }
  // Positives: every training face kFaceCopies times in a tracker frame
  // (176 x 144 or 320 x 240, face side log-uniform from 26 to 0.8 of the
  // height, anywhere in the frame) with jitter, half of them area-reduced
  // by their whole scale as a camera shows a small face; the search runs on
  // the frame and the squares the confirmation tests first around each
  // pooled hit on the face become positives. So the cascade learns the
  // places, sizes and edge cuts the runtime hands it for true faces (faces
  // the networks miss never reach the cascade).
  std::vector<float> posValues;
  // Webcam shots whose pooled hits lie beside the face (or face-free
  // shots' hits): their pictures, and pool frames that point at them.
  std::vector<Gray> shotPictures;
  std::vector<PoolFrame> shotFrames;
  std::vector<Gray> shotBackgrounds =
      recipe.cameraShots + recipe.wornShots > 0 || recipe.freeShots > 0 ? LoadBackgrounds(pictures) : std::vector<Gray>{};
  for (size_t i = 0, n = shotBackgrounds.size(); i < n && turns > 1; ++i)
    for (int q = 1; q < turns; ++q) shotBackgrounds.push_back(Turned(shotBackgrounds[i], q));
  {
    std::vector<std::vector<float>> perFace(faces.size());
    std::vector<std::vector<Gray>> perFaceShots(faces.size());
    std::vector<std::vector<PoolFrame>> perFaceShotFrames(faces.size());
    std::vector<std::array<double, 4>> offsets;  // dx, dy (eye distances), size ratio, true side
    std::vector<std::vector<std::array<double, 4>>> perFaceOffsets(faces.size());
    std::vector<uint32_t> framesBySize(kSizeBands, 0), foundBySize(kSizeBands, 0);
    std::vector<std::vector<uint32_t>> perFaceFrames(faces.size()), perFaceFound(faces.size());
    const DetectorModel model = chain.Model();
    const DetectorModel alsoModel = also.Model();
    const DetectorBuild build = CurrentDetectorBuild();
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < kThreads; ++t)
      pool.emplace_back([&, t] {
        std::vector<FaceHit> alsoHits;
        const uint8_t empty[4] = {0, 0, 0, 0};
        cv::CCascadeClassifier probe(empty, 4);
        std::vector<FaceHit> hits;
        FaceSearchOptions options;
        options.pooledHits = &hits;
        for (size_t i = t; i < faces.size(); i += kThreads) {
          const FaceSource& f = faces[i];
          perFaceFrames[i].assign(kSizeBands, 0);
          perFaceFound[i].assign(kSizeBands, 0);
          Gray src;
          if (!LoadGray(f.path, &src)) continue;
          Random rng(424242 + 7919 * static_cast<uint64_t>(i));
          // Webcam shots first, then plain frames (by default only when
          // there are no shots).
          const int plain = recipe.plainCopies >= 0 ? recipe.plainCopies : recipe.cameraShots + recipe.wornShots > 0 ? 0 : kFaceCopies;
          const int allShots = recipe.cameraShots + recipe.wornShots;
          for (int k = 0; k < allShots + plain; ++k) {
            const bool shots = k < allShots;
            Gray frame;
            double mx = 0, my = 0, d = 0;
            int32_t W = 0, H = 0;
            if (shots) {
              CameraShot shot =
                  MakeCameraShot(rng, src, f, shotBackgrounds, CameraShotSettings{.worn = k >= recipe.cameraShots});
              frame = std::move(shot.picture);
              W = frame.width;
              H = frame.height;
              mx = 0.5 * (shot.eyes.e1x + shot.eyes.e2x);
              my = 0.5 * (shot.eyes.e1y + shot.eyes.e2y);
              d = std::hypot(shot.eyes.e2x - shot.eyes.e1x, shot.eyes.e2y - shot.eyes.e1y);
            } else {
              const Jitter j = RandomJitter(rng, 10.0, 0.10, 0.03);
              const bool large = rng.Next() & 1;
              const bool areaExact = rng.Next() & 1;
              W = large ? 320 : 176;
              H = large ? 240 : 144;
              const double side = std::exp(rng.Uniform(std::log(26.0), std::log(0.8 * H)));
              const int32_t cx = static_cast<int32_t>(rng.Uniform(0.5 * side, W - 0.5 * side));
              const int32_t cy = static_cast<int32_t>(rng.Uniform(0.5 * side, H - 0.5 * side));
              frame = FaceFrame(rng, src, f, levels, W, H, cx, cy, side, j, areaExact);
              // The face's true eye midpoint and eye distance in the frame.
              mx = cx + j.shiftX * side;
              my = cy + 0.25 * side * j.scale + j.shiftY * side;
              d = 0.6 * side * j.scale;
            }
            const uint32_t band = SizeBand(d / 0.6);
            ++perFaceFrames[i][band];
            const uint32_t w = static_cast<uint32_t>(W), h = static_cast<uint32_t>(H);
            const FaceSearchRequest request = {frame.px.data(), w, h, w, 0, 0, w, h,
                                               0.5, 30, static_cast<uint32_t>(0.8 * h), 0, 0};
            FaceCandidate out[16];
            hits.clear();
            SearchFaces(model, build, request, out, 16, options);
            if (shots && !recipe.alsoNets.empty()) {
              PooledHits(alsoModel, build, frame, &alsoHits);
              hits.insert(hits.end(), alsoHits.begin(), alsoHits.end());
            }
            // Hits on the face as the evaluation counts them: eye midpoint
            // within half the eye distance, eye distance within a factor 2.
            std::vector<std::pair<double, FaceHit>> on;
            for (const FaceHit& hit : hits) {
              const double hd = 0.6 * hit.side;
              const double dist = std::hypot(hit.x - mx, hit.y + 0.25 * hit.side - my);
              if (dist < 0.5 * d && hd > 0.5 * d && hd < 2.0 * d) on.push_back({dist, hit});
            }
            std::stable_sort(on.begin(), on.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            if (!on.empty()) ++perFaceFound[i][band];
            if (shots) {
              // The other hits: on parts of the face, or beside it.
              PoolFrame beside;
              for (const FaceHit& hit : hits) {
                const double hd = 0.6 * hit.side;
                const double dist = std::hypot(hit.x - mx, hit.y + 0.25 * hit.side - my);
                if (!(dist < 0.5 * d && hd > 0.5 * d && hd < 2.0 * d)) AddConfirmationSquares(hit, w, h, &beside.squares);
              }
              if (!beside.squares.empty()) {
                beside.shot = static_cast<int32_t>(perFaceShots[i].size());
                perFaceShots[i].push_back(frame);
                perFaceShotFrames[i].push_back(std::move(beside));
              }
            }
            cv::CascadeSetGrayImage(&probe, w, h, w, frame.px.data());
            for (size_t m = 0; m < on.size() && m < kHitsPerFace; ++m) {
              const FaceHit& hit = on[m].second;
              int64_t radii[3];
              ConfirmationRadii(hit.side, radii);
              const ConfirmationSquare q = ConfirmationSquareOf(hit.x, hit.y, radii[0], w, h);
              int32_t x0, y0, s;
              if (!probe.SquareOf(q.x, q.y, q.side, &x0, &y0, &s)) continue;
              perFace[i].resize(perFace[i].size() + kFeatures);
              FeatureValues(probe, x0, y0, s, &perFace[i][perFace[i].size() - kFeatures]);
              perFaceOffsets[i].push_back({(hit.x - mx) / d, (hit.y + 0.25 * hit.side - my) / d, 0.6 * hit.side / d, d / 0.6});
            }
          }
        }
      });
    for (auto& th : pool) th.join();
    for (size_t i = 0; i < faces.size(); ++i) {
      for (size_t k = 0; k < perFaceShots[i].size(); ++k) {
        perFaceShotFrames[i][k].shot = static_cast<int32_t>(shotPictures.size());
        shotPictures.push_back(std::move(perFaceShots[i][k]));
        shotFrames.push_back(std::move(perFaceShotFrames[i][k]));
      }
      posValues.insert(posValues.end(), perFace[i].begin(), perFace[i].end());
      offsets.insert(offsets.end(), perFaceOffsets[i].begin(), perFaceOffsets[i].end());
      for (uint32_t b = 0; b < kSizeBands && !perFaceFrames[i].empty(); ++b) {
        framesBySize[b] += perFaceFrames[i][b];
        foundBySize[b] += perFaceFound[i][b];
      }
    }
    // Where the runtime's squares sit on true faces.
    for (uint32_t b = 0; b < kSizeBands; ++b) {
      double n = 0, sx = 0, sy = 0, sr = 0, qx = 0, qy = 0, qr = 0;
      for (const auto& o : offsets) {
        if (SizeBand(o[3]) != b) continue;
        n += 1;
        sx += o[0], sy += o[1], sr += o[2];
        qx += o[0] * o[0], qy += o[1] * o[1], qr += o[2] * o[2];
      }
      if (n == 0) continue;
      auto sd = [n](double s1, double s2) { return std::sqrt(std::max(0.0, s2 / n - (s1 / n) * (s1 / n))); };
      std::printf("face side %s: %u of %u frames with a hit on the face; %.0f squares, hit offset x %.3f +- %.3f, "
                  "y %.3f +- %.3f eye distances, size ratio %.3f +- %.3f\n",
                  kSizeBandNames[b], foundBySize[b], framesBySize[b], n, sx / n, sd(sx, qx), sy / n, sd(sy, qy),
                  sr / n, sd(sr, qr));
    }
  }
  const uint32_t allFaces = static_cast<uint32_t>(posValues.size() / kFeatures);
  std::printf("cascade positives %u (%.0f s)\n", allFaces, elapsed());
  std::vector<PoolFrame> poolFrames =
      BuildPool(chain.Model(), levels, static_cast<size_t>(recipe.poolFrames), work + "/cascade_pool.bin");
  if (recipe.cameraShots + recipe.wornShots > 0 || recipe.freeShots > 0) {
    // Face-free webcam shots, each from its own seed, searched as the pool's
    // frames are; those with pooled hits join the pool with the face
    // shots' hits beside their faces.
    std::vector<Gray> freePictures(static_cast<size_t>(recipe.freeShots));
    std::vector<PoolFrame> freeFrames(freePictures.size());
    const DetectorModel model = chain.Model();
    const DetectorModel alsoModel = also.Model();
    const DetectorBuild build = CurrentDetectorBuild();
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < kThreads; ++t)
      workers.emplace_back([&, t] {
        std::vector<FaceHit> hits;
        for (size_t i = t; i < freePictures.size(); i += kThreads) {
          Random rng(5150 + 7919 * static_cast<uint64_t>(i));
          const Gray g = MakeFaceFreeShot(rng, shotBackgrounds, true);
          PooledHits(model, build, g, &hits);
          for (const FaceHit& hit : hits) AddConfirmationSquares(hit, g.width, g.height, &freeFrames[i].squares);
          if (!recipe.alsoNets.empty()) {
            PooledHits(alsoModel, build, g, &hits);
            for (const FaceHit& hit : hits) AddConfirmationSquares(hit, g.width, g.height, &freeFrames[i].squares);
          }
          if (!freeFrames[i].squares.empty()) freePictures[i] = g;
        }
      });
    for (auto& th : workers) th.join();
    size_t besideFaces = shotFrames.size(), freeWithHits = 0;
    for (size_t i = 0; i < freePictures.size(); ++i) {
      if (freeFrames[i].squares.empty()) continue;
      ++freeWithHits;
      freeFrames[i].shot = static_cast<int32_t>(shotPictures.size());
      shotPictures.push_back(std::move(freePictures[i]));
      shotFrames.push_back(std::move(freeFrames[i]));
    }
    std::printf("webcam shots in the pool: %zu face shots with hits beside the face, %zu of %d face-free shots "
                "with hits (%.0f s)\n",
                besideFaces, freeWithHits, recipe.freeShots, elapsed());
    poolFrames.insert(poolFrames.end(), shotFrames.begin(), shotFrames.end());
  }
  auto frameOf = [&](const PoolFrame& f) {
    return f.shot >= 0 ? shotPictures[static_cast<size_t>(f.shot)] : CutFrame(levels[f.level], f);
  };
  {
    uint64_t squares = 0;
    uint32_t withHits = 0;
    for (const PoolFrame& f : poolFrames) {
      squares += f.squares.size();
      withHits += !f.squares.empty();
    }
    std::printf("pool: %zu frames, %u with pooled hits, %llu squares (%.0f s)\n", poolFrames.size(), withHits,
                static_cast<unsigned long long>(squares), elapsed());
    std::fflush(stdout);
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
    std::vector<float> tmp(kFeatures);
    auto addNegative = [&](int32_t x, int32_t y, int32_t side) {
      FeatureValues(current, x, y, side, tmp.data());
      rows.insert(rows.end(), tmp.begin(), tmp.end());
      isFace.push_back(0);
    };
    // After a stage that passes everything the mining has already come up
    // short; later stages pass everything too.
    const bool exhausted = !stages.empty() && stages.back().weak[0].weight == 0.0f;
    // Mined: the pool's squares that the stages so far pass, frames in a
    // fresh random order; when they run short, moved and rescaled copies.
    Random rng(1000 + index);
    uint32_t mined = 0, variants = 0;
    uint64_t poolTested = 0, variantsTested = 0;
    const uint32_t negativesWanted = static_cast<uint32_t>(recipe.negatives);
    const uint32_t minedWanted = negativesWanted - negativesWanted / 5;
    auto minePool = [&](const std::vector<uint32_t>& order, bool moved, uint64_t* tested) {
      for (uint32_t i : order) {
        if (mined >= minedWanted) return;
        const PoolFrame& f = poolFrames[i];
        if (f.squares.empty()) continue;
        const Gray g = frameOf(f);
        cv::CascadeSetGrayImage(&current, g.width, g.height, g.width, g.px.data());
        for (const ConfirmationSquare& q : f.squares) {
          if (mined >= minedWanted) return;
          ++*tested;
          ConfirmationSquare v = q;
          if (moved) {
            const double side = q.side * rng.Uniform(0.85, 1.2);
            const double cx = q.x + 0.5 * q.side + rng.Uniform(-0.08, 0.08) * q.side;
            const double cy = q.y + 0.5 * q.side + rng.Uniform(-0.08, 0.08) * q.side;
            v = ConfirmationSquareOf(static_cast<int64_t>(cx), static_cast<int64_t>(cy),
                                     static_cast<int64_t>(0.5 * side), static_cast<uint32_t>(g.width),
                                     static_cast<uint32_t>(g.height));
          }
          int32_t x0, y0, s;
          if (current.StagesPassed(v.x, v.y, v.side, v.height) < stages.size()) continue;
          if (!current.SquareOf(v.x, v.y, v.side, &x0, &y0, &s)) continue;
          addNegative(x0, y0, s);
          ++mined;
          variants += moved;
        }
      }
    };
    if (!exhausted) {
      std::vector<uint32_t> order(poolFrames.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      for (uint32_t i = static_cast<uint32_t>(order.size()); i > 1; --i) std::swap(order[i - 1], order[rng.Below(i)]);
      minePool(order, false, &poolTested);
      std::vector<uint32_t> inOrder(poolFrames.size());
      for (uint32_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
      for (uint32_t round = 0; round < kVariantRounds && mined < minedWanted; ++round)
        minePool(inOrder, true, &variantsTested);
    }
    // Filler: random squares the stages so far pass.
    uint64_t tries = 0;
    uint32_t filler = 0;
    const uint64_t maxTries = kMiningTriesPerNegative * negativesWanted;
    while (!exhausted && mined + filler < negativesWanted && tries < maxTries) {
      const Gray& g = levels[rng.Below(static_cast<uint32_t>(levels.size()))];
      cv::CascadeSetGrayImage(&current, g.width, g.height, g.width, g.px.data());
      // Squares lie strictly inside: the pair picture's far corner is the
      // last pixel.
      const int32_t m = std::min(g.width, g.height) - 1;
      if (m < 40) continue;
      for (int k = 0; k < 2000 && mined + filler < negativesWanted; ++k, ++tries) {
        const int32_t side = 40 + static_cast<int32_t>(rng.Below(static_cast<uint32_t>(m - 39)));
        const int32_t x = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(g.width - side)));
        const int32_t y = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(g.height - side)));
        if (current.StagesPassed(x, y, side, side) < stages.size()) continue;
        addNegative(x, y, side);
        ++filler;
      }
    }
    const uint32_t negatives = mined + filler;
    Stage stage;
    double lambda = 0;
    if (negatives < 50) {
      // Nothing left to reject within the mining budget: a stage that
      // passes every square keeps the layout's size.
      stage.threshold = 0.0f;
      for (uint16_t k = 0; k < kStageSizes[index]; ++k) stage.weak.push_back({0.0f, 0.0f, true, 0});
    } else {
      stage = TrainStage(kStageSizes[index], rows, isFace);
      // Budget: planned loss of the stages so far against the loss so far.
      const double budget = -std::log(recipe.keptFaces);
      const double planned = budget * index / kStageSizes.size();
      const double used = -std::log(static_cast<double>(keptFaces) / allFaces);
      const double ratio = (used + 0.1 * budget) / (planned + 0.1 * budget);
      lambda = kLambda * std::clamp(ratio * ratio, 0.25, 16.0);
      const uint32_t measured = mined >= 300 ? mined : negatives;
      stage.threshold = ChooseThreshold(stage, rows, keptFaces, measured, lambda);
    }
    uint32_t negPass = 0, minedPass = 0, facePass = 0;
    for (uint32_t i = 0; i < isFace.size(); ++i) {
      const bool pass = !(Vote(stage, &rows[static_cast<size_t>(i) * kFeatures]) < stage.threshold);
      if (i < keptFaces) facePass += pass;
      else negPass += pass;
      if (i >= keptFaces && i < keptFaces + mined) minedPass += pass;
    }
    stages.push_back(stage);
    const std::vector<uint8_t> out = Record(stages);
    std::ofstream(ckpt, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    std::printf("stage %u (%u weak, lambda %.0f): faces %u of %u, hit rate %.4f; negatives %u mined of %llu pool squares "
                "(pass %.2e) and %u of %llu variants + %u random of %llu tries (pass %.2e); stage passes %.3f of "
                "mined, %.3f of all; %.0f s\n",
                index, kStageSizes[index], lambda, keptFaces, allFaces, keptFaces ? facePass / double(keptFaces) : 0.0,
                mined - variants, static_cast<unsigned long long>(poolTested),
                poolTested ? (mined - variants) / double(poolTested) : 0.0, variants,
                static_cast<unsigned long long>(variantsTested), filler,
                static_cast<unsigned long long>(tries), tries ? filler / double(tries) : 0.0,
                mined ? minedPass / double(mined) : 0.0, negatives ? negPass / double(negatives) : 0.0, elapsed());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace detector_tools
