// Trains the detector's tables (see README.md):
//   vox_detector_train nets DATA CONGRESS_EYES.csv WORK [SMILING_EYES.csv] [OPTIONS]
//                                                            seven networks, bootstrapping rounds
//   vox_detector_train cascade DATA CONGRESS_EYES.csv WORK [SMILING_EYES.csv]  39 stages of discrete AdaBoost
//   vox_detector_train combine WORK [NETS.vxdt]              WORK/detector.vxdt from both
//   vox_detector_train export WORK/detector.vxdt OUT.cpp [NOTE]  the generated source
// Every step checkpoints into WORK and resumes from what is there.
#include <Magick++.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_shots.h"
#include "cascade_trainer.h"
#include "confirmed_mining.h"
#include "detector_data.h"
#include "misplaced_mining.h"
#include "search_walk.h"
#include "net_trainer.h"
#include "support/table_command.h"

using namespace detector_tools;

namespace {

constexpr FaceNetKind kChain[kFaceNetCount] = {FaceNetKind::Coarse,    FaceNetKind::EyeLeft, FaceNetKind::EyeRight,
                                               FaceNetKind::MouthBand, FaceNetKind::EyeBand, FaceNetKind::Bands,
                                               FaceNetKind::Main};
// Each network sees at least this many face-free windows.
constexpr size_t kMinNegatives = 20000;
// Round 1 mines windows that pass this many networks of the chain; later
// rounds mine the whole chain's false hits.
constexpr uint32_t kHardMiningNets = 3;
// Where the search reports a face against where its windows show it,
// measured on held-out faces with tables trained on centred faces: about
// 1.6 pixels to the left whatever the size (the merging's integer means
// truncate) and 0.026 sides lower (bottom-row-first rows). The training
// faces sit that far from their windows' centres, so the reports land on
// the faces.
constexpr double kReportShiftX = -1.6;   // pixels of the searched square
constexpr double kReportShiftY = -0.026;  // sides
// The first network in chain order that trains on the near misses (see
// NearMissJitter; their ranges are the recipe's).
constexpr uint32_t kFirstNearMissNet = 4;
constexpr const char* kNetNames[kFaceNetCount] = {"coarse", "eye_left", "eye_right", "mouth_band",
                                                  "eye_band", "bands",  "main"};
// The networks' names in the generated source.
constexpr const char* kNetIdents[kFaceNetCount] = {"Coarse", "EyeLeft", "EyeRight", "MouthBand",
                                                   "EyeBand", "Bands",  "Main"};

std::vector<FaceSource> TrainingFaces(const std::string& data, const std::string& congress) {
  std::vector<FaceSource> faces = LondonFaces(data, false);
  const std::vector<FaceSource> c = CongressFaces(data, congress, false);
  faces.insert(faces.end(), c.begin(), c.end());
  return faces;
}

// Face windows: every face `copies` times with the jitter `draw` makes, at
// a square side drawn from 24..120 and resampled as the search resamples.
// `from`, when given, gets each window's face index.
template <typename JitterFn>
std::vector<WindowInputs> FaceWindows(const std::vector<FaceSource>& faces, int copies, uint64_t seed, JitterFn draw,
                                      std::vector<uint32_t>* from = nullptr) {
  std::vector<WindowInputs> out;
  CWindowPreparer prep;
  Random rng(seed);
  for (size_t i = 0; i < faces.size(); ++i) {
    const FaceSource& f = faces[i];
    Gray src;
    if (!LoadGray(f.path, &src)) continue;
    for (int k = 0; k < copies; ++k) {
      Jitter j = draw(rng);
      // Log-uniform over the sides the tracker's search tries (30 to 115
      // pixels at 176 x 144 and beyond at 320 x 240), so the resampling's
      // loss of detail matches the runtime's.
      const int s = static_cast<int>(std::lround(24.0 * std::exp(rng.Uniform(0.0, std::log(5.0)))));
      j.shiftX += kReportShiftX / s;
      j.shiftY += kReportShiftY;
      const Gray canvas = WarpFace(src, f, s, s, 0.5 * s, 0.5 * s, s, j);
      uint8_t win[400];
      ResampleWindow(canvas, 0, 0, s, win);
      WindowInputs in;
      if (!prep.Prepare(win, 20, &in)) continue;
      out.push_back(in);
      if (from != nullptr) from->push_back(static_cast<uint32_t>(i));
    }
  }
  return out;
}

// Positives: turned by up to 10 degrees, scaled by up to 10 % larger (the
// size ladder's steps of 1.2 leave every face within 10 % of a searched
// size) and up to 16 % smaller than the window (faces of the tracker's
// least size, 30, meet 33-pixel windows first; on held-out pictures this
// also ranked true hits above false ones), shifted by up to 1 pixel of the
// 20-pixel window (the recipe's defaults).
Jitter PositiveJitter(Random& rng, const NetsRecipe& r) {
  Jitter j = RandomJitter(rng, 10.0, 0.1, r.positiveShift);
  if (j.scale < 1.0) j.scale = 1.0 - (1.0 - j.scale) * r.positiveShrink / 0.1;
  else if (r.positiveGrow != 0.1) j.scale = 1.0 + (j.scale - 1.0) * r.positiveGrow / 0.1;
  return j;
}

// Near misses: the same faces in windows that a well-placed search would
// not report: shifted by 2.5 to 5 pixels of 20, or scaled by a factor
// beyond 1.25 either way, or both (the recipe's defaults). Negatives of the
// later networks, so only well-centred windows pass and the merged hits sit
// on the face.
Jitter NearMissJitter(Random& rng, const NetsRecipe& r) {
  Jitter j = RandomJitter(rng, 10.0, 0.05, 0.05);
  const uint32_t kind = rng.Below(3);
  if (kind != 1) {
    const double d = rng.Uniform(r.nearShiftMin, r.nearShiftMax), a = rng.Uniform(0.0, 2 * M_PI);
    j.shiftX = d * std::cos(a);
    j.shiftY = d * std::sin(a);
  }
  if (kind != 0) {
    const double f = std::exp(rng.Uniform(std::log(r.nearScale), std::log(r.nearScale) + r.nearSpan));
    j.scale = rng.Next() & 1 ? f : 1.0 / f;
  }
  return j;
}

// The chain's verdict on prepared inputs: how many networks in chain order
// pass (0.3 for all but the main network, whose mark is `mainThreshold`).
uint32_t ChainPassed(CWindowPreparer& prep, const OwnedDetector& model, uint32_t trained, const WindowInputs& in,
                     double mainThreshold) {
  return ChainDepth(prep, model.Model(), trained, in, mainThreshold);
}

// Windows the search cuts from webcam shots of the training faces
// (camera_shots.h): faces (centred on the face as the positives are, moved
// by the report offset), near misses (moved or scaled as the near misses
// are) and windows on parts of the face or on the face with much of its
// surroundings. Only windows that pass the integral test, as only those
// reach the networks.
struct ShotWindows {
  std::vector<WindowInputs> faces, near, parts;
  uint32_t shots = 0;
  size_t dropped = 0;  // near misses and parts of glasses wearers' faces left out
  void Add(ShotWindows&& o) {
    faces.insert(faces.end(), o.faces.begin(), o.faces.end());
    near.insert(near.end(), o.near.begin(), o.near.end());
    parts.insert(parts.end(), o.parts.begin(), o.parts.end());
    shots += o.shots;
    dropped += o.dropped;
  }
};

// Keeps each window with odds `share` (glassesNearShare), from the caller's
// own random stream, so no other draw moves; returns how many it dropped.
size_t ThinWindows(std::vector<WindowInputs>* windows, double share, Random& rng) {
  const size_t before = windows->size();
  size_t n = 0;
  for (size_t i = 0; i < before; ++i)
    if (rng.Uniform(0.0, 1.0) < share) (*windows)[n++] = (*windows)[i];
  windows->resize(n);
  return before - n;
}
void CutShot(const CameraShot& shot, const NetsRecipe& r, Random& rng, CWindowPreparer& prep, ShotWindows* out) {
  constexpr size_t kNearPerShot = 4, kPartsPerShot = 3;
  ++out->shots;
  const EyePair& e = shot.eyes;
  const double d = std::hypot(e.e2x - e.e1x, e.e2y - e.e1y), side = shot.side;
  if (!(d > 0)) return;
  // Face centre 0.25 side below the eye midpoint, across the eye line.
  const double sign = e.e2x >= e.e1x ? 1 : -1;
  const double ux = (e.e2x - e.e1x) / d * sign, uy = (e.e2y - e.e1y) / d * sign;
  const double fx = 0.5 * (e.e1x + e.e2x) + 0.25 * side * uy, fy = 0.5 * (e.e1y + e.e2y) - 0.25 * side * ux;
  const CUprightSearchWalk walk(shot.picture);
  std::vector<const WalkWindow*> near, parts;
  for (const WalkWindow& w : walk.Windows()) {
    const double s = w.s, ratio = side / s, q = std::max<double>(1, w.s / 20);
    const double dx = w.X - fx + kReportShiftX, dy = w.Y - fy + kReportShiftY * s;
    const double tol = std::max(0.5 * q, r.positiveShift * s);
    const bool face =
        ratio <= 1.0 + r.positiveGrow && ratio >= 1.0 - r.positiveShrink && std::fabs(dx) <= tol && std::fabs(dy) <= tol;
    const double off = std::hypot(dx, dy) / s, f = std::max(ratio, 1.0 / ratio);
    const bool nearMiss = !face && ((off >= r.nearShiftMin && off <= r.nearShiftMax && f < 1.2) ||
                                    (off < 0.1 && f >= r.nearScale && f <= r.nearScale * std::exp(r.nearSpan)));
    const bool part = (s <= 0.65 * side && std::fabs(w.X - fx) < 0.5 * side && std::fabs(w.Y - fy) < 0.5 * side) ||
                      (s >= 1.7 * side && std::hypot(w.X - fx, w.Y - fy) < 0.3 * s);
    if (!face && !nearMiss && !part) continue;
    if (!walk.Pretest(w)) continue;
    if (face) {
      WindowInputs in;
      if (walk.Prepare(prep, w, &in)) out->faces.push_back(in);
    } else {
      (nearMiss ? near : parts).push_back(&w);
    }
  }
  // A few of each kind a shot, drawn at random.
  auto draw = [&](std::vector<const WalkWindow*>& from, size_t n, std::vector<WindowInputs>& to) {
    for (size_t m = 0; m < n && !from.empty(); ++m) {
      const uint32_t pick = rng.Below(static_cast<uint32_t>(from.size()));
      WindowInputs in;
      if (walk.Prepare(prep, *from[pick], &in)) to.push_back(in);
      from.erase(from.begin() + pick);
    }
  };
  draw(near, kNearPerShot, out->near);
  draw(parts, kPartsPerShot, out->parts);
}

// The hard shots' conditions, in turn: light from one side, under-exposure,
// both; three in four at the bottom of the search's range.
CameraShotSettings HardShotSettings(int k) {
  CameraShotSettings s;
  s.smallEye = 23.0;
  s.smallShare = 0.75;
  const uint32_t kinds[3] = {kFaultSideLight, kFaultDark, kFaultSideLight | kFaultDark};
  s.forcedFaults = kinds[k % 3];
  return s;
}

// The file names listed as 'glasses NAME' (congress_glasses.txt); empty
// when there is no list.
std::vector<std::string> GlassesWearers(const std::string& list) {
  std::vector<std::string> names;
  std::ifstream in(list);
  std::string kind, name;
  while (in >> kind >> name)
    if (kind == "glasses") names.push_back(name);
  return names;
}

bool Listed(const std::vector<std::string>& names, const std::string& path) {
  const std::string file = std::filesystem::path(path).filename().string();
  return std::find(names.begin(), names.end(), file) != names.end();
}

// Shots of every training face (photographs), then head-model renders of
// the London training people (poses the photographs lack); deterministic:
// each face and each render texture has its own seed. `glasses`: the listed
// glasses wearers' file names.
ShotWindows CutShotWindows(const std::vector<FaceSource>& faces, const std::vector<FaceSource>& heads,
                           const std::vector<Gray>& backgrounds, const NetsRecipe& r,
                           const std::vector<std::string>& glasses, uint64_t seed) {
  constexpr uint32_t kThreads = 3;
  std::vector<ShotWindows> perFace(faces.size());
  std::unique_ptr<CHeadShots> renders;
  if (r.headShots > 0) renders = std::make_unique<CHeadShots>(heads);
  const size_t textures = renders ? renders->Count() : 0;
  std::vector<ShotWindows> perHead(textures);
  std::vector<std::thread> pool;
  for (uint32_t t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      CWindowPreparer prep;
      for (size_t i = t; i < faces.size() && r.cameraShots + r.hardShots + r.wornShots + r.glassesShots > 0; i += kThreads) {
        Gray src;
        if (!LoadGray(faces[i].path, &src)) continue;
        Random rng(seed + 7919 * static_cast<uint64_t>(i));
        for (int k = 0; k < r.cameraShots; ++k)
          CutShot(MakeCameraShot(rng, src, faces[i], backgrounds, CameraShotSettings{}), r, rng, prep, &perFace[i]);
        for (int k = 0; k < r.hardShots; ++k)
          CutShot(MakeCameraShot(rng, src, faces[i], backgrounds, HardShotSettings(k)), r, rng, prep, &perFace[i]);
        CameraShotSettings worn;
        worn.worn = true;
        for (int k = 0; k < r.wornShots; ++k)
          CutShot(MakeCameraShot(rng, src, faces[i], backgrounds, worn), r, rng, prep, &perFace[i]);
        // After every other shot of the face, so the others stay as they were.
        CameraShotSettings small;
        small.smallEye = 25.0;
        small.smallShare = 0.75;
        const bool wearer = Listed(glasses, faces[i].path);
        for (int k = 0; k < (wearer ? r.glassesShots : 0); ++k)
          CutShot(MakeCameraShot(rng, src, faces[i], backgrounds, small), r, rng, prep, &perFace[i]);
        if (wearer && r.glassesNearShare < 1) {
          Random keep(seed + 15485863 + 7919 * static_cast<uint64_t>(i));
          perFace[i].dropped += ThinWindows(&perFace[i].near, r.glassesNearShare, keep);
          perFace[i].dropped += ThinWindows(&perFace[i].parts, r.glassesNearShare, keep);
        }
      }
      for (size_t i = t; i < textures; i += kThreads) {
        Random rng(seed + 104729 + 7919 * static_cast<uint64_t>(i));
        for (int k = 0; k < r.headShots; ++k)
          CutShot(renders->Make(rng, i, backgrounds, CameraShotSettings{}), r, rng, prep, &perHead[i]);
      }
    });
  for (std::thread& th : pool) th.join();
  ShotWindows all;
  for (ShotWindows& p : perFace) all.Add(std::move(p));
  for (ShotWindows& p : perHead) all.Add(std::move(p));
  return all;
}

// Scans the face-free pictures as the search does (size ladder, steps of
// side / 20, the integral pre-test) at two reductions, and the face-free
// webcam shots at their size, and keeps windows the first `trained`
// networks pass, at most `cap` of them by reservoir.
std::vector<std::array<uint8_t, 400>> MineWindows(const std::vector<std::string>& pictures,
                                                  const std::vector<Gray>& shots, const OwnedDetector& model,
                                                  uint32_t trained, size_t cap, uint64_t seed, uint64_t* seen) {
  std::vector<std::array<uint8_t, 400>> pool;
  CWindowPreparer prep;
  Random rng(seed);
  *seen = 0;
  for (size_t item = 0; item < pictures.size() + shots.size(); ++item) {
    Gray full;
    const bool shot = item >= pictures.size();
    if (!shot && !LoadGray(pictures[item], &full)) continue;
    for (double longSide : {320.0, 640.0}) {
      if (shot && longSide != 320.0) break;
      const Gray g = shot ? shots[item - pictures.size()] : Reduce(full, std::max(full.width, full.height) / longSide);
      const uint32_t w = g.width, h = g.height;
      std::vector<uint32_t> ii(static_cast<size_t>(w) * h);
      BuildSearchIntegral(ii.data(), g.px.data(), w, h, w);
      uint32_t sizes[64];
      const uint32_t n = SearchSizes(std::min(w, h), static_cast<uint32_t>(0.8 * h), 30, sizes, 64);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t s = sizes[k], q = s / 20;
        for (uint32_t y = 0; y + s < h; y += q)
          for (uint32_t x = 0; x + s < w; x += q) {
            if (!SearchPretest(ii.data(), w, x, y, s)) continue;
            std::array<uint8_t, 400> win;
            ResampleWindow(g, x, y, s, win.data());
            if (trained > 0) {
              WindowInputs in;
              if (!prep.Prepare(win.data(), 20, &in)) continue;
              if (ChainPassed(prep, model, trained, in, 0.5) < trained) continue;
            }
            ++*seen;
            if (pool.size() < cap) {
              pool.push_back(win);
            } else {
              const uint64_t r = rng.Next() % *seen;
              if (r < cap) pool[r] = win;
            }
          }
      }
    }
  }
  return pool;
}

int TrainNets(const std::string& data, const std::string& congress, const std::string& work,
              const std::string& smiling, const NetsRecipe& recipe, const MisplacedSettings& misplacedSettings) {
  std::vector<FaceSource> faces = TrainingFaces(data, congress);
  if (!smiling.empty()) {
    const std::vector<FaceSource> s = LondonSmilingFaces(data, smiling, false);
    faces.insert(faces.end(), s.begin(), s.end());
  }
  const std::vector<std::string> pictures = NonfacePictures(data, false);
  std::printf("faces %zu, face-free pictures %zu\n", faces.size(), pictures.size());
  auto positiveJitter = [&recipe](Random& rng) { return PositiveJitter(rng, recipe); };
  auto nearMissJitter = [&recipe](Random& rng) { return NearMissJitter(rng, recipe); };
  const uint64_t seed = 1000 * recipe.seed;
  const bool glassesListed = recipe.glassesShots > 0 || recipe.glassesNearShare < 1;
  const std::vector<std::string> glasses = glassesListed ? GlassesWearers(recipe.glassesList) : std::vector<std::string>{};
  if (glassesListed) {
    size_t trained = 0;
    for (const FaceSource& f : faces) trained += Listed(glasses, f.path) ? 1 : 0;
    std::printf("glasses wearers listed: %zu, %zu of them training faces\n", glasses.size(), trained);
  }
  std::vector<WindowInputs> positives = FaceWindows(faces, 12, 20261214 + seed, positiveJitter);
  std::vector<uint32_t> nearFrom;
  std::vector<WindowInputs> nearMisses =
      FaceWindows(faces, recipe.nearCopies, 20261215 + seed, nearMissJitter, &nearFrom);
  if (recipe.glassesNearShare < 1) {
    // Thinned in place, the windows of other faces kept in their order.
    Random keep(20261238 + seed);
    size_t n = 0;
    for (size_t i = 0; i < nearMisses.size(); ++i)
      if (!Listed(glasses, faces[nearFrom[i]].path) || keep.Uniform(0.0, 1.0) < recipe.glassesNearShare)
        nearMisses[n++] = nearMisses[i];
    std::printf("near misses of glasses wearers dropped: %zu of %zu\n", nearMisses.size() - n, nearMisses.size());
    nearMisses.resize(n);
  }
  // Webcam shots: their face windows train as faces, their near misses as
  // the near misses do, and windows on parts of faces as negatives of every
  // network (those the earlier ones pass).
  std::vector<WindowInputs> partWindows;
  std::vector<Gray> freeShots;
  std::vector<Gray> backgrounds;
  const bool faceShots = recipe.cameraShots > 0 || recipe.headShots > 0 || recipe.hardShots > 0 ||
                         recipe.wornShots > 0 || recipe.glassesShots > 0;
  if (faceShots || recipe.freeShots > 0 || recipe.confirmedRounds > 0)
    backgrounds = LoadBackgrounds(pictures);
  if (faceShots || recipe.freeShots > 0) {
    if (faceShots) {
      ShotWindows shots =
          CutShotWindows(faces, LondonFaces(data, false), backgrounds, recipe, glasses, 20261235 + seed);
      std::printf("webcam shots %u: %zu face windows, %zu near misses, %zu windows on parts of faces "
                  "(%zu of glasses wearers dropped)\n",
                  shots.shots, shots.faces.size(), shots.near.size(), shots.parts.size(), shots.dropped);
      positives.insert(positives.end(), shots.faces.begin(), shots.faces.end());
      nearMisses.insert(nearMisses.end(), shots.near.begin(), shots.near.end());
      partWindows = std::move(shots.parts);
    }
    Random rng(20261236 + seed);
    for (int k = 0; k < recipe.freeShots; ++k) freeShots.push_back(MakeFaceFreeShot(rng, backgrounds, true));
  }
  // Held-out faces, only to print where the chain loses them.
  std::vector<FaceSource> held = LondonFaces(data, true);
  const std::vector<FaceSource> heldCongress = CongressFaces(data, congress, true);
  held.insert(held.end(), heldCongress.begin(), heldCongress.end());
  if (!smiling.empty()) {
    const std::vector<FaceSource> s = LondonSmilingFaces(data, smiling, true);
    held.insert(held.end(), s.begin(), s.end());
  }
  const std::vector<WindowInputs> heldPositives = FaceWindows(held, 4, 20261216, positiveJitter);
  const std::vector<WindowInputs> heldNearMisses = FaceWindows(held, 4, 20261217, nearMissJitter);
  std::printf("positive windows %zu, near misses %zu; held out %zu and %zu\n", positives.size(), nearMisses.size(),
              heldPositives.size(), heldNearMisses.size());
  OwnedDetector model;
  for (uint32_t k = 0; k < kFaceNetCount; ++k) model.nets[k] = MakeFaceNetLayout(kChain[k]);
  const std::string ckpt = work + "/nets.vxdt";
  uint32_t doneRounds = 0;
  {
    std::ifstream r(work + "/nets.round");
    r >> doneRounds;
  }
  if (doneRounds > 0 && !LoadDetector(ckpt, &model)) return 1;
  // The cascade the confirmed rounds search with.
  std::vector<uint8_t> cascade;
  if (recipe.confirmedRounds > 0) {
    std::ifstream in(work + "/cascade.bin", std::ios::binary);
    cascade.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (cascade.empty()) {
      std::fprintf(stderr, "confirmed rounds need a trained cascade in %s/cascade.bin\n", work.c_str());
      return 1;
    }
  }
  std::vector<std::array<uint8_t, 400>> pool;
  constexpr uint32_t kRounds = 4;
  // Rounds after kRounds also learn from the search's own misplaced hits on
  // the training faces (misplaced_mining.h), and rounds after those from the
  // whole detector's false hits (confirmed_mining.h).
  std::vector<WindowInputs> misplaced, tight, confirmed;
  const uint32_t firstConfirmed = kRounds + misplacedSettings.rounds;
  const ConfirmedSettings confirmedSettings{recipe.confirmedRounds, recipe.confirmedFreeShots,
                                            recipe.confirmedFaceShots, recipe.confirmedCopies};
  for (uint32_t round = 0; round < firstConfirmed + recipe.confirmedRounds; ++round) {
    // Round 0 mines windows that pass the pre-test, round 1 the false hits
    // of the coarse and eye networks trained so far, later rounds those of
    // the whole chain.
    uint64_t seen = 0;
    const uint32_t trained = round == 0 ? 0 : round == 1 ? kHardMiningNets : kFaceNetCount;
    std::vector<std::array<uint8_t, 400>> mined =
        MineWindows(pictures, freeShots, model, trained, 60000, 7 + round, &seen);
    std::printf("round %u: mined %zu of %" PRIu64 " windows\n", round, mined.size(), seen);
    pool.insert(pool.end(), mined.begin(), mined.end());
    if (round >= firstConfirmed) {
      OwnedDetector chain = model;
      chain.cascade = cascade;
      ConfirmedWindows c =
          MineConfirmed(faces, backgrounds, chain.Model(), confirmedSettings, 20261240 + 1000003 * round + seed);
      std::printf("round %u: %u shots, false hits in %u (%u hits), %zu accepted windows in them\n", round, c.frames,
                  c.framesWithFalse, c.falseHits, c.windows.size());
      confirmed.insert(confirmed.end(), c.windows.begin(), c.windows.end());
    } else if (round >= kRounds) {
      MisplacedWindows m = MineMisplaced(faces, model.Model(), misplacedSettings, 31337 + round);
      std::printf("round %u: %u frames, faces found in %u, %" PRIu64 " accepted windows: %zu misplaced, %zu tight\n",
                  round, m.frames, m.found, m.accepted, m.misplaced.size(), m.tight.size());
      misplaced.insert(misplaced.end(), m.misplaced.begin(), m.misplaced.end());
      tight.insert(tight.end(), m.tight.begin(), m.tight.end());
    }
    if (round < doneRounds) continue;
    CWindowPreparer prep;
    std::vector<WindowInputs> negatives;
    negatives.reserve(pool.size());
    for (const auto& w : pool) {
      WindowInputs in;
      if (prep.Prepare(w.data(), 20, &in)) negatives.push_back(in);
    }
    for (uint32_t k = 0; k < kFaceNetCount; ++k) {
      std::vector<const float*> pos, neg;
      for (const WindowInputs& in : positives) pos.push_back(in.For(kChain[k]));
      for (const WindowInputs& in : tight) pos.push_back(in.For(kChain[k]));
      // Bootstrapped negatives: what the earlier networks pass; while they
      // are few, topped up from the rest of the pool in pool order.
      std::vector<const float*> rest;
      for (const WindowInputs& in : negatives)
        (ChainPassed(prep, model, k, in, 0.5) == k ? neg : rest).push_back(in.For(kChain[k]));
      for (size_t i = 0; neg.size() < kMinNegatives && i < rest.size(); ++i) neg.push_back(rest[i]);
      size_t nearUsed = 0;
      for (const WindowInputs& in : partWindows)
        if (ChainPassed(prep, model, k, in, 0.5) == k) neg.push_back(in.For(kChain[k])), ++nearUsed;
      if (k >= kFirstNearMissNet)
        for (const WindowInputs& in : nearMisses)
          if (ChainPassed(prep, model, k, in, 0.5) == k) neg.push_back(in.For(kChain[k])), ++nearUsed;
      if (k >= misplacedSettings.firstNet)
        for (const WindowInputs& in : misplaced)
          if (ChainPassed(prep, model, k, in, 0.5) == k) neg.push_back(in.For(kChain[k])), ++nearUsed;
      for (const WindowInputs& in : confirmed)
        if (ChainPassed(prep, model, k, in, 0.5) == k)
          for (int c = 0; c < recipe.confirmedCopies; ++c) neg.push_back(in.For(kChain[k]));
      NetTrainSettings settings;
      settings.seed = 100 * round + k + 1 + seed;
      settings.epochs = round == 0 ? 10 : 6;
      settings.warmStart = round > 0;
      settings.positiveBoost = recipe.faceWeight;
      TrainNet(&model.nets[k], kChain[k], pos, neg, settings);
      auto kept = [&](const std::vector<WindowInputs>& set) {
        uint32_t n = 0;
        for (const WindowInputs& in : set) n += ChainPassed(prep, model, k + 1, in, 0.5) == k + 1;
        return n / std::max(1.0, static_cast<double>(set.size()));
      };
      std::printf("round %u net %s: %zu faces, %zu others (%zu near misses); chain keeps %.4f of faces, %.4f of "
                  "mined, %.4f of near misses%s; held out: %.4f of faces, %.4f of near misses\n",
                  round, kNetNames[k], pos.size(), neg.size(), nearUsed, kept(positives), kept(negatives),
                  kept(nearMisses),
                  confirmed.empty() ? "" : (", " + std::to_string(kept(confirmed)) + " of confirmed false hits").c_str(),
                  kept(heldPositives), kept(heldNearMisses));
      std::fflush(stdout);
    }
    if (!SaveDetector(ckpt, model)) return 1;
    std::ofstream(work + "/nets.round") << round + 1 << "\n";
  }
  return 0;
}

// The networks: NETS.vxdt when given, else WORK/nets.vxdt, else the
// built-in ones; the cascade: WORK/cascade.bin.
int Combine(const std::string& work, const std::string& netsPath) {
  OwnedDetector nets;
  const std::string path = netsPath.empty() ? work + "/nets.vxdt" : netsPath;
  if (!LoadDetector(path, &nets)) {
    if (!netsPath.empty() || BuiltInDetectorModel() == nullptr) return 1;
    nets = OwnDetector(*BuiltInDetectorModel());
    std::printf("networks: the built-in ones\n");
  }
  std::ifstream in(work + "/cascade.bin", std::ios::binary);
  nets.cascade.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (nets.cascade.empty() && BuiltInDetectorModel() != nullptr) {
    // No cascade trained yet: the built-in one, to measure the networks.
    nets.cascade = OwnDetector(*BuiltInDetectorModel()).cascade;
    std::printf("cascade: the built-in one\n");
  }
  if (!CheckDetectorModel(nets.Model())) {
    std::fprintf(stderr, "combined model does not check\n");
    return 1;
  }
  return SaveDetector(work + "/detector.vxdt", nets) ? 0 : 1;
}

void WriteFloats(FILE* f, const char* name, const std::vector<float>& v) {
  std::fprintf(f, "alignas(16) const float %s[%zu] = {", name, v.size());
  for (size_t i = 0; i < v.size(); ++i) std::fprintf(f, "%s%a", i % 6 == 0 ? "\n    " : " ", double{v[i]}), std::fputc(',', f);
  std::fprintf(f, "\n};\n");
}

void WriteRuns(FILE* f, const char* name, const std::vector<NetConnection>& v) {
  std::fprintf(f, "const NetConnection %s[%zu] = {", name, v.size());
  for (size_t i = 0; i < v.size(); ++i)
    std::fprintf(f, "%s{%u, %u, %u, %u},", i % 4 == 0 ? "\n    " : " ", v[i].inputOffset, v[i].weightOffset,
                 v[i].length, v[i].hiddenUnit);
  std::fprintf(f, "\n};\n");
}

int Export(const std::string& modelPath, const std::string& outPath, const std::string& command,
           const std::string& note) {
  OwnedDetector m;
  if (!LoadDetector(modelPath, &m) || !CheckDetectorModel(m.Model())) return 1;
  FILE* f = std::fopen(outPath.c_str(), "w");
  if (f == nullptr) return 1;
  std::fprintf(f,
               "// Generated by tools/detector (vox_detector_train export); do not edit.\n"
               "// Command: tools/detector/train.sh DATA WORK (see tools/detector/README.md), which runs\n"
               "//   vox_detector_train nets DATA WORK/congress_eyes.csv WORK/model WORK/smiling_eyes.csv\n"
               "//   vox_detector_train cascade DATA WORK/congress_eyes.csv WORK/model WORK/smiling_eyes.csv\n"
               "//   vox_detector_train combine WORK/model\n"
               "//   %s\n"
               "// from faces/london neutral and smiling (CC BY 4.0, see NOTICE) and faces/congress\n"
               "// (public domain) training identities, their eyes located by label_congress.py and\n"
               "// vox_bunchgraph label-eyes, negatives from nonfaces/ training pictures (held out:\n"
               "// every fifth of each set).\n%s"
               "#include \"facedetect/tables/trained_detector.h\"\n\nnamespace {\n\n",
               command.c_str(), note.empty() ? "" : ("// " + note + "\n").c_str());
  for (uint32_t k = 0; k < kFaceNetCount; ++k) {
    const std::string base = std::string("k") + kNetIdents[k];
    WriteFloats(f, (base + "Hidden").c_str(), m.nets[k].hiddenWeights);
    WriteFloats(f, (base + "Out").c_str(), m.nets[k].outWeights);
    WriteRuns(f, (base + "Runs").c_str(), m.nets[k].runs);
    WriteRuns(f, (base + "Padded").c_str(), m.nets[k].paddedRuns);
  }
  std::fprintf(f, "const uint8_t kCascade[%zu] = {", m.cascade.size());
  for (size_t i = 0; i < m.cascade.size(); ++i) std::fprintf(f, "%s%u,", i % 16 == 0 ? "\n    " : " ", m.cascade[i]);
  std::fprintf(f, "\n};\n\nDetectorModel MakeModel() {\n  DetectorModel m;\n");
  for (uint32_t k = 0; k < kFaceNetCount; ++k) {
    const FaceNetData& n = m.nets[k];
    const std::string b = std::string("k") + kNetIdents[k];
    std::fprintf(f,
                 "  m.nets[%u] = {%sHidden, %zuu, %sOut, %sRuns, %sPadded, %uu, %uu, %zuu, %zuu, %zuu};\n", k,
                 b.c_str(), n.hiddenWeights.size(), b.c_str(), b.c_str(), b.c_str(), n.inputCount, n.hiddenUnits,
                 n.outWeights.size(), n.runs.size(), n.paddedRuns.size());
  }
  std::fprintf(f,
               "  m.cascadeModel = kCascade;\n  m.cascadeModelBytes = sizeof(kCascade);\n  return m;\n}\n\n"
               "}  // namespace\n\nconst DetectorModel& TrainedDetectorModel() {\n"
               "  static const DetectorModel model = MakeModel();\n  return model;\n}\n");
  std::fclose(f);
  return 0;
}

// Writes N webcam shots of training faces (PNG, top row first) and their
// eyes as a detect-eval list, to look at what the networks train on.
int WriteShots(const std::string& data, const std::string& congress, const std::string& out, int count, bool heads,
               bool worn) {
  const std::vector<FaceSource> faces = TrainingFaces(data, congress);
  const std::vector<Gray> backgrounds = LoadBackgrounds(NonfacePictures(data, false));
  std::unique_ptr<CHeadShots> renders;
  if (heads) renders = std::make_unique<CHeadShots>(LondonFaces(data, false));
  std::filesystem::create_directories(out);
  std::ofstream list(out + "/shots.csv");
  Random rng(4711);
  for (int k = 0; k < count && !faces.empty(); ++k) {
    const FaceSource& f = faces[rng.Below(static_cast<uint32_t>(faces.size()))];
    Gray src;
    if (!heads && !LoadGray(f.path, &src)) return 1;
    const CameraShot shot = heads ? renders->Make(rng, rng.Below(static_cast<uint32_t>(renders->Count())), backgrounds,
                                                  CameraShotSettings{})
                                  : MakeCameraShot(rng, src, f, backgrounds, CameraShotSettings{.worn = worn});
    char name[64];
    std::snprintf(name, sizeof name, "shot_%04d.png", k);
    std::vector<uint8_t> top(shot.picture.px.size());
    const int w = shot.picture.width, h = shot.picture.height;
    for (int y = 0; y < h; ++y)
      std::memcpy(&top[static_cast<size_t>(y) * w], &shot.picture.px[static_cast<size_t>(h - 1 - y) * w], w);
    Magick::Image image;
    image.read(static_cast<size_t>(w), static_cast<size_t>(h), "I", Magick::CharPixel, top.data());
    image.write(out + "/" + name);
    list << name << "," << shot.eyes.e1x << "," << h - 1 - shot.eyes.e1y << "," << shot.eyes.e2x << ","
         << h - 1 - shot.eyes.e2y << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MisplacedSettings misplaced;
  if (!TakeMisplacedOption(&argc, argv, &misplaced)) {
    std::fprintf(stderr, "--misplaced ROUNDS[,OFF[,TIGHT[,FIRSTNET]]]: bad value\n");
    return 2;
  }
  // --dev-fold K: training fold K stays out of training (sets for choosing
  // thresholds come from it).
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--dev-fold") != 0) continue;
    const int fold = std::atoi(argv[i + 1]);
    if (fold < 0 || fold > 3 || argv[i + 1][0] < '0' || argv[i + 1][0] > '3' || argv[i + 1][1] != '\0') {
      std::fprintf(stderr, "--dev-fold takes 0 to 3\n");
      return 2;
    }
    SetDevFold(fold);
    std::printf("development fold %d left out of training\n", fold);
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    break;
  }
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "nets" && argc >= 5) {
    // An optional SMILING_EYES.csv, then the recipe's options.
    const int first = argc >= 6 && std::strncmp(argv[5], "--", 2) != 0 ? 6 : 5;
    NetsRecipe recipe;
    if (!ParseNetsRecipe(std::vector<std::string>(argv + first, argv + argc), &recipe)) return 2;
    std::filesystem::create_directories(argv[4]);
    return TrainNets(argv[2], argv[3], argv[4], first == 6 ? argv[5] : "", recipe, misplaced);
  }
  if (cmd == "cascade" && argc >= 5) {
    // An optional SMILING_EYES.csv, then the recipe's options.
    const int first = argc >= 6 && std::strncmp(argv[5], "--", 2) != 0 ? 6 : 5;
    CascadeRecipe recipe;
    if (!ParseCascadeRecipe(std::vector<std::string>(argv + first, argv + argc), &recipe)) {
      std::fprintf(stderr, "cascade options: --camera-shots N, --worn-shots N, --free-shots N, --plain-copies N, --also-nets NETS.vxdt, "
                           "--negatives N, "
                           "--pool-frames N, --kept-faces F\n");
      return 2;
    }
    std::filesystem::create_directories(argv[4]);
    std::vector<FaceSource> faces = TrainingFaces(argv[2], argv[3]);
    if (first == 6) {
      const std::vector<FaceSource> s = LondonSmilingFaces(argv[2], argv[5], false);
      faces.insert(faces.end(), s.begin(), s.end());
    }
    return TrainCascade(argv[2], faces, NonfacePictures(argv[2], false), argv[4], recipe);
  }
  if (cmd == "combine" && (argc == 3 || argc == 4)) return Combine(argv[2], argc == 4 ? argv[3] : "");
  if (cmd == "shots" && (argc == 6 || argc == 7))
    return WriteShots(argv[2], argv[3], argv[4], std::atoi(argv[5]), argc == 7 && std::strcmp(argv[6], "heads") == 0,
                      argc == 7 && std::strcmp(argv[6], "worn") == 0);
  if (cmd == "export" && (argc == 4 || argc == 5)) {
    // The header names the model by its place in train.sh's work folder and
    // the table by its place in the repository, not by this machine's
    // folders. NOTE: a provenance line for the header (e.g. where a
    // checkpoint came from).
    const std::filesystem::path model = argv[2];
    const bool fromWork = model.filename() == "detector.vxdt" && model.parent_path().filename() == "model";
    const std::string line = "vox_detector_train export " +
                             (fromWork ? std::string("WORK/model/detector.vxdt") : table_command::RepoPath(argv[2])) +
                             " " + table_command::RepoPath(argv[3]);
    return Export(argv[2], argv[3], line, argc == 5 ? argv[4] : "");
  }
  std::fprintf(stderr,
               "usage: vox_detector_train [--dev-fold K] [--misplaced ROUNDS[,OFF[,TIGHT[,FIRSTNET]]]] nets DATA\n"
               "           CONGRESS_EYES.csv WORK\n"
               "           [SMILING_EYES.csv] [--pos-shift F] [--pos-grow F] [--pos-shrink F] [--near-shift LO HI]\n"
               "           [--near-scale F] [--near-span S] [--near-copies N] [--seed N] [--camera-shots N]\n"
               "           [--free-shots N] [--head-shots N] [--face-weight F] [--hard-shots N] [--worn-shots N]\n"
               "           [--glasses-shots N] [--glasses-near-share F] [--glasses-list FILE]\n"
               "           [--confirmed-rounds N] [--confirmed-free N] [--confirmed-faces N] [--confirmed-copies N]\n"
               "       vox_detector_train [--dev-fold K] cascade DATA CONGRESS_EYES.csv WORK [SMILING_EYES.csv]\n"
               "           [--camera-shots N] [--worn-shots N] [--free-shots N] [--plain-copies N] [--also-nets NETS.vxdt]\n"
               "           [--negatives N] [--pool-frames N] [--kept-faces F]\n"
               "       vox_detector_train combine WORK [NETS.vxdt]\n"
               "       vox_detector_train shots DATA CONGRESS_EYES.csv OUT N [heads|worn]   (webcam shots to look at)\n"
               "       vox_detector_train export MODEL.vxdt OUT.cpp [NOTE]\n");
  return 2;
}
