// Measures the face detector on labelled pictures (see README.md).
//
//   detect-eval [--tables MODEL.vxdt] [--detections FOUND.txt] [--candidates N] [--stages] [--windows LO HI] LIST.csv
//
// Each line of LIST.csv is `picture,left_eye_x,left_eye_y,right_eye_x,right_eye_y`
// in the picture's pixels, top row first, eyes empty for face-free pictures;
// pictures are found relative to the list's folder. Every picture becomes
// 8-bit luma stored bottom row first, as the tracker hands it, and the
// detector runs at the tracker's settings (threshold 0.5, minimum size 30,
// maximum trunc(0.8 height), upright) with the built-in tables or the given
// model file, asking for up to N candidates a picture (16 unless
// --candidates says; the tracker asks for 1; of a peer's faces the N best
// scored count). One line per found face,
// `picture,score,centre_x,centre_y,side,eye1_x,eye1_y,eye2_x,eye2_y` in top-row-first
// pixels, then the scores. With --detections the faces are read from a file
// of such lines (a peer's output) instead, and only scored.
//
// A found face matches a labelled one when its eye midpoint lies within half
// the labelled eye distance of the labelled midpoint and its eye distance
// within a factor of two of the labelled one; each labelled face takes its
// best match, every other found face is a false positive. The eye error of a
// match is the larger of its two eye-point distances over the eye distance.
// False positives are counted per frame (all frames) and, apart, per
// face-free frame (only those on face-free frames).
//
// With --stages it prints, by face size band, where the labelled faces are
// lost: how many the networks' chain finds (a pooled hit before the
// confirmation that matches as above) and how many of those pass the
// cascade's first k stages (the best of the three confirmation squares),
// and how far the chain's other pooled hits get (on face-free frames, and
// beside the faces).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "detector_data.h"

using namespace detector_tools;

namespace {

struct Truth {
  std::string picture;
  bool hasFace = false;
  double e1x = 0, e1y = 0, e2x = 0, e2y = 0;
};

struct Found {
  double score, cx, cy, side, e1x, e1y, e2x, e2y;
};

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream s(line);
  std::string p;
  while (std::getline(s, p, ',')) parts.push_back(p);
  if (!line.empty() && line.back() == ',') parts.push_back("");
  return parts;
}

bool ReadList(const std::string& path, std::vector<Truth>* list) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> p = Split(line);
    Truth t;
    t.picture = p[0];
    if (p.size() >= 5 && !p[1].empty()) {
      t.hasFace = true;
      t.e1x = std::stod(p[1]);
      t.e1y = std::stod(p[2]);
      t.e2x = std::stod(p[3]);
      t.e2y = std::stod(p[4]);
      if (t.e1x > t.e2x) {
        std::swap(t.e1x, t.e2x);
        std::swap(t.e1y, t.e2y);
      }
    }
    list->push_back(t);
  }
  return true;
}

// A found face's eye midpoint within half the labelled eye distance of the
// labelled one, its eye distance within a factor of two; the distance, or
// a negative value when it does not match.
double MatchDistance(const Truth& t, const Found& f) {
  const double d = std::hypot(t.e2x - t.e1x, t.e2y - t.e1y);
  const double fd = std::hypot(f.e2x - f.e1x, f.e2y - f.e1y);
  const double dist = std::hypot(0.5 * (f.e1x + f.e2x - t.e1x - t.e2x), 0.5 * (f.e1y + f.e2y - t.e1y - t.e2y));
  return dist < 0.5 * d && fd > 0.5 * d && fd < 2.0 * d ? dist : -1.0;
}

// Face size bands (face side = eye distance / 0.6).
constexpr int kBands[] = {30, 40, 60, 80, 100, 1000};
constexpr int kBandCount = 5;
int BandOf(const Truth& t) {
  const double side = std::hypot(t.e2x - t.e1x, t.e2y - t.e1y) / 0.6;
  int band = 0;
  while (band + 1 < kBandCount && side >= kBands[band + 1]) ++band;
  return band;
}

// The --stages report.
int StageReport(const DetectorModel& model, const std::vector<Truth>& list, const std::filesystem::path& base) {
  cv::CCascadeClassifier cascade(model.cascadeModel, model.cascadeModelBytes);
  const uint32_t stageCount = cascade.Stages().Size();
  std::vector<std::vector<uint32_t>> survived(kBandCount, std::vector<uint32_t>(stageCount + 1, 0));
  uint32_t faces[kBandCount] = {}, chainFound[kBandCount] = {};
  // The chain's other hits (on face-free frames; beside the face in face
  // frames): how many pass the cascade's first k stages.
  std::vector<uint32_t> freeSurvived(stageCount + 1, 0), besideSurvived(stageCount + 1, 0);
  uint32_t freeFrames = 0;
  std::vector<FaceHit> hits;
  FaceSearchOptions options;
  options.pooledHits = &hits;
  for (const Truth& t : list) {
    Gray g;
    if (!LoadGray((base / t.picture).string(), &g)) return 1;
    const uint32_t w = static_cast<uint32_t>(g.width), h = static_cast<uint32_t>(g.height);
    const FaceSearchRequest request = {g.px.data(), w, h, w, 0, 0, w, h, 0.5, 30, static_cast<uint32_t>(0.8 * h), 0, 0};
    FaceCandidate out[16];
    SearchFaces(model, CurrentDetectorBuild(), request, out, 16, options);
    cv::CascadeSetGrayImage(&cascade, w, h, w, g.px.data());
    // Stages the best of a hit's three confirmation squares passes.
    auto depthOf = [&](const FaceHit& hit) {
      int64_t radii[3];
      ConfirmationRadii(hit.side, radii);
      uint32_t depth = 0;
      for (int64_t r : radii) {
        const ConfirmationSquare q = ConfirmationSquareOf(hit.x, hit.y, r, w, h);
        depth = std::max(depth, cascade.StagesPassed(q.x, q.y, q.side, q.height));
      }
      return depth;
    };
    int band = -1;
    if (t.hasFace) {
      band = BandOf(t);
      ++faces[band];
    } else {
      ++freeFrames;
    }
    int best = -1;
    for (const FaceHit& hit : hits) {
      // Back to top-row-first rows, eyes where the output puts them.
      const double top = h - 1.0, x = hit.x, y = hit.y, s = hit.side;
      const Found f{0, x, top - y, s, x - 0.3 * s, top - (y + 0.25 * s), x + 0.3 * s, top - (y + 0.25 * s)};
      const uint32_t depth = depthOf(hit);
      if (t.hasFace && MatchDistance(t, f) >= 0) {
        best = std::max(best, static_cast<int>(depth));
        continue;
      }
      std::vector<uint32_t>& other = t.hasFace ? besideSurvived : freeSurvived;
      for (uint32_t k = 0; k <= depth; ++k) ++other[k];
    }
    if (best < 0) continue;
    ++chainFound[band];
    for (int k = 0; k <= best; ++k) ++survived[band][static_cast<size_t>(k)];
  }
  std::printf("# band: faces, found by the chain, then passing stages 1, 2, ... (cumulative)\n");
  for (int b = 0; b < kBandCount; ++b) {
    std::printf("# %d-%d px: %u, chain %u, stages", kBands[b], kBands[b + 1] - 1, faces[b], chainFound[b]);
    for (uint32_t k = 1; k <= stageCount; ++k) std::printf(" %u", survived[b][k]);
    std::printf("\n");
  }
  std::printf("# the chain's other pooled hits, then passing stages 1, 2, ... (cumulative)\n");
  std::printf("# in %u face-free frames: %u, stages", freeFrames, freeSurvived[0]);
  for (uint32_t k = 1; k <= stageCount; ++k) std::printf(" %u", freeSurvived[k]);
  std::printf("\n# beside the faces: %u, stages", besideSurvived[0]);
  for (uint32_t k = 1; k <= stageCount; ++k) std::printf(" %u", besideSurvived[k]);
  std::printf("\n");
  return 0;
}

// The --windows report: for each labelled face whose side (eye distance /
// 0.6) lies in [lo, hi), the windows the upright search tests near it (the
// same rotated picture, ladder, positions and integral test as the search):
// side, centre offset from the true face square in face sides, size ratio,
// and how far each gets (the integral test, then the networks in chain
// order, with the scores). Then per window size, over the windows centred
// within 0.1 face sides, where the chain stops them.
int WindowReport(const DetectorModel& model, const std::vector<Truth>& list, const std::filesystem::path& base,
                 double lo, double hi) {
  static const FaceNetKind kChainOrder[kFaceNetCount] = {FaceNetKind::Coarse,    FaceNetKind::EyeLeft,
                                                         FaceNetKind::EyeRight,  FaceNetKind::MouthBand,
                                                         FaceNetKind::EyeBand,   FaceNetKind::Bands,
                                                         FaceNetKind::Main};
  CWindowPreparer prep;
  // stopped[s][k]: near windows of side s stopped at stage k (0 the integral
  // test, 1..7 the networks, 8 passed everything).
  std::map<uint32_t, std::array<uint32_t, kFaceNetCount + 2>> stopped;
  uint32_t faces = 0, facesWithPass = 0;
  uint32_t smallFails[4] = {}, smallCount = 0;
  double smallMargin[4] = {};
  for (const Truth& t : list) {
    if (!t.hasFace) continue;
    const double d = std::hypot(t.e2x - t.e1x, t.e2y - t.e1y), side = d / 0.6;
    if (side < lo || side >= hi) continue;
    Gray g;
    if (!LoadGray((base / t.picture).string(), &g)) return 1;
    ++faces;
    const uint32_t w = static_cast<uint32_t>(g.width), h = static_cast<uint32_t>(g.height);
    // True face square in bottom-row-first ROI pixels: eyes 0.25 side above the centre.
    const double top = h - 1.0;
    const double fcx = 0.5 * (t.e1x + t.e2x), fcy = top - 0.5 * (t.e1y + t.e2y) - 0.25 * side;
    const SearchPictureShape shape = SearchPictureFor(w, h, 0.0, 1.0);
    std::vector<uint8_t> r(static_cast<size_t>(shape.stride) * shape.height);
    std::vector<uint32_t> ii(r.size());
    RotateSearchImage(r.data(), g.px.data(), w, h, w, 0.0, 1.0, 255);
    BuildSearchIntegral(ii.data(), r.data(), shape.width, shape.height, shape.stride);
    Gray rg;
    rg.width = static_cast<int>(shape.stride);
    rg.height = static_cast<int>(shape.height);
    rg.px = r;
    uint32_t sizes[64];
    const uint32_t n = SearchSizes(std::min(shape.width, shape.height), static_cast<uint32_t>(0.8 * h), 30, sizes, 64);
    std::printf("%s side %.1f centre (%.1f, %.1f)\n", t.picture.c_str(), side, fcx, fcy);
    bool anyPass = false;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t s = sizes[k], q = s / 20;
      if (s > 1.6 * side || s < side / 1.6) continue;
      // Best window of this side: deepest in the chain, then highest last score.
      int bestDepth = -1;
      double bestScore = -2, bestOx = 0, bestOy = 0;
      double bestScores[kFaceNetCount] = {};
      uint32_t near = 0, pretestFail = 0;
      for (uint32_t y = 0; y + s < shape.height; y += q)
        for (uint32_t x = 0; x + s < shape.width; x += q) {
          const double X = static_cast<int32_t>(x + s / 2) + shape.offX, Y = static_cast<int32_t>(y + s / 2) + shape.offY;
          const double ox = (X - fcx) / side, oy = (Y - fcy) / side;
          if (std::hypot(ox, oy) > 0.25) continue;
          const bool close = std::hypot(ox, oy) <= 0.1;
          int depth = 0;
          double scores[kFaceNetCount] = {};
          if (SearchPretest(ii.data(), shape.stride, x, y, s)) {
            depth = 1;
            uint8_t win[400];
            ResampleWindow(rg, x, y, s, win);
            WindowInputs in;
            if (prep.Prepare(win, 20, &in)) {
              for (uint32_t j = 0; j < kFaceNetCount; ++j) {
                const FaceNetKind kind = kChainOrder[j];
                scores[j] = prep.Score(model.Net(kind), kind, in);
                const bool strict = kind == FaceNetKind::Bands || kind == FaceNetKind::Main;
                const double mark = kind == FaceNetKind::Main ? static_cast<double>(0.5f) : static_cast<double>(0.3f);
                const bool pass = strict ? scores[j] > mark : scores[j] >= mark;
                if (!pass) break;
                depth = static_cast<int>(j) + 2;
              }
            }
          } else {
            ++pretestFail;
          }
          if (close && q == 1) {
            // Which of the small windows' four integral tests fail.
            auto at = [&](int64_t c, int64_t rr) -> int64_t {
              if (x + c < 0 || y + rr < 0) return 0;
              return ii[static_cast<size_t>((y + rr) * shape.stride + x + c)];
            };
            auto box = [&](int64_t c0, int64_t c1, int64_t r0, int64_t r1) {
              return at(c1, r1) - at(c0 - 1, r1) - at(c1, r0 - 1) + at(c0 - 1, r0 - 1);
            };
            const SmallWindowBands b = SmallWindowBandsOf(s);
            const int64_t n = s, n2 = n * n;
            const int64_t m[4] = {
                box(0, b.c50, b.r50 + 1, b.r75) - box(0, b.c50, b.r75 + 1, n - 1) - n2,
                box(b.c50 + 1, n - 1, b.r50 + 1, b.r75) - box(b.c50 + 1, n - 1, b.r75 + 1, n - 1) - n2,
                3 * box(b.c33 + 1, b.c66, b.r60 + 1, n - 1) - box(0, n - 1, b.r60 + 1, n - 1) - 3 * n2,
                box(1, n - 2, b.r35 + 1, b.r70) - box(1, n - 2, 1, b.r35) - 3 * n2};
            for (int j = 0; j < 4; ++j) {
              smallFails[j] += m[j] <= 0;
              smallMargin[j] += static_cast<double>(m[j]) / n2;
            }
            ++smallCount;
          }
          if (close) {
            ++near;
            ++stopped[s][static_cast<size_t>(depth)];
          }
          if (depth == kFaceNetCount + 1) anyPass = true;
          const double last = depth >= 1 ? scores[std::min<int>(depth - 1, kFaceNetCount - 1)] : -2;
          if (depth > bestDepth || (depth == bestDepth && last > bestScore)) {
            bestDepth = depth;
            bestScore = last;
            bestOx = ox;
            bestOy = oy;
            std::copy(scores, scores + kFaceNetCount, bestScores);
          }
        }
      std::printf("  s %u (x%.2f of the face): %u windows within 0.1, integral test fails %u within 0.25; best "
                  "(%+.2f, %+.2f) reaches %d:",
                  s, s / side, near, pretestFail, bestOx, bestOy, bestDepth);
      for (int j = 0; j < bestDepth && j < static_cast<int>(kFaceNetCount); ++j) std::printf(" %.2f", bestScores[j]);
      std::printf("\n");
    }
    facesWithPass += anyPass;
  }
  std::printf("# faces %u, with a window within 0.25 sides passing the chain %u\n", faces, facesWithPass);
  std::printf("# windows within 0.1 face sides, by side: stopped by the integral test, then by each network, "
              "passed\n");
  std::printf("# windows below 40 px within 0.1 face sides: %u; each integral test fails (mean margin / side^2):",
              smallCount);
  for (int j = 0; j < 4; ++j) std::printf(" %u (%+.2f)", smallFails[j], smallMargin[j] / std::max(1u, smallCount));
  std::printf("\n");
  for (const auto& [s, c] : stopped) {
    std::printf("# s %u:", s);
    for (uint32_t v : c) std::printf(" %u", v);
    std::printf("\n");
  }
  return 0;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string tables, detections, listPath;
  bool stageReport = false;
  double windowLo = 0, windowHi = 0;
  uint32_t candidates = 16;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--stages") {
      stageReport = true;
    } else if (a == "--windows" && i + 2 < argc) {
      windowLo = std::stod(argv[++i]);
      windowHi = std::stod(argv[++i]);
    } else if (a == "--candidates" && i + 1 < argc) {
      candidates = static_cast<uint32_t>(std::clamp(std::atoi(argv[++i]), 1, 16));
    } else if (a == "--tables" && i + 1 < argc) {
      tables = argv[++i];
    } else if (a == "--detections" && i + 1 < argc) {
      detections = argv[++i];
    } else {
      listPath = a;
    }
  }
  std::vector<Truth> list;
  if (listPath.empty() || !ReadList(listPath, &list)) {
    std::fprintf(stderr, "usage: detect-eval [--tables MODEL.vxdt] [--detections FOUND.txt] [--candidates N] [--stages] "
                 "[--windows LO HI] LIST.csv\n");
    return 2;
  }
  OwnedDetector owned;
  const DetectorModel* model = nullptr;
  DetectorModel loaded;
  if (!tables.empty()) {
    if (!LoadDetector(tables, &owned) || !CheckDetectorModel(owned.Model())) {
      std::fprintf(stderr, "%s: not a usable detector model\n", tables.c_str());
      return 1;
    }
    loaded = owned.Model();
    model = &loaded;
  } else if (detections.empty() && !DetectorAvailable()) {
    std::fprintf(stderr, "no built-in detector tables\n");
    return 1;
  }
  const std::filesystem::path base = std::filesystem::path(listPath).parent_path();
  if (stageReport) return StageReport(model != nullptr ? *model : *BuiltInDetectorModel(), list, base);
  if (windowHi > windowLo)
    return WindowReport(model != nullptr ? *model : *BuiltInDetectorModel(), list, base, windowLo, windowHi);
  std::map<std::string, std::vector<Found>> external;
  if (!detections.empty()) {
    std::ifstream in(detections);
    std::string line;
    while (std::getline(in, line)) {
      const std::vector<std::string> p = Split(line);
      if (p.size() != 9 || line[0] == '#') continue;
      Found f{std::stod(p[1]), std::stod(p[2]), std::stod(p[3]), std::stod(p[4]),
              std::stod(p[5]), std::stod(p[6]), std::stod(p[7]), std::stod(p[8])};
      external[p[0]].push_back(f);
    }
  }
  uint32_t faces = 0, hits = 0, falsePositives = 0, frames = 0, freeFrames = 0, freeFalse = 0;
  uint32_t bandFaces[kBandCount] = {}, bandHits[kBandCount] = {};
  std::vector<double> eyeErrors;
  // (score, is a hit) of every found face, for recall at a false-positive budget.
  std::vector<std::pair<double, bool>> scored;
  for (const Truth& t : list) {
    std::vector<Found> found;
    if (!detections.empty()) {
      found = external[t.picture];
      // A peer's N best-scored faces.
      std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.score > b.score; });
      if (found.size() > candidates) found.resize(candidates);
    } else {
      Gray g;
      if (!LoadGray((base / t.picture).string(), &g)) return 1;
      FaceCandidate out[16];
      const uint32_t n = DetectAsTracker(model, g, out, candidates);
      for (uint32_t k = 0; k < n; ++k) {
        const FaceCandidate& c = out[k];
        const double top = g.height - 1;  // back to top-row-first rows
        Found f{c.score, c.centerX, top - c.centerY, c.side, c.firstEyeX, top - c.firstEyeY, c.secondEyeX, top - c.secondEyeY};
        if (f.e1x > f.e2x) {
          std::swap(f.e1x, f.e2x);
          std::swap(f.e1y, f.e2y);
        }
        found.push_back(f);
        std::printf("%s,%.4f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\n", t.picture.c_str(), f.score, f.cx, f.cy, f.side,
                    f.e1x, f.e1y, f.e2x, f.e2y);
      }
    }
    ++frames;
    if (!t.hasFace) {
      ++freeFrames;
      freeFalse += static_cast<uint32_t>(found.size());
    }
    int best = -1;
    double bestDist = 0;
    if (t.hasFace) {
      ++faces;
      ++bandFaces[BandOf(t)];
      const double d = std::hypot(t.e2x - t.e1x, t.e2y - t.e1y);
      for (size_t k = 0; k < found.size(); ++k) {
        const double dist = MatchDistance(t, found[k]);
        if (dist >= 0 && (best < 0 || dist < bestDist)) {
          best = static_cast<int>(k);
          bestDist = dist;
        }
      }
      if (best >= 0) {
        ++hits;
        ++bandHits[BandOf(t)];
        const Found& f = found[static_cast<size_t>(best)];
        eyeErrors.push_back(std::max(std::hypot(f.e1x - t.e1x, f.e1y - t.e1y), std::hypot(f.e2x - t.e2x, f.e2y - t.e2y)) / d);
      }
    }
    for (size_t k = 0; k < found.size(); ++k) {
      scored.push_back({found[k].score, static_cast<int>(k) == best});
      if (static_cast<int>(k) != best) ++falsePositives;
    }
  }
  double mean = 0;
  for (double e : eyeErrors) mean += e;
  mean = eyeErrors.empty() ? NAN : mean / eyeErrors.size();
  uint32_t within10 = 0;
  for (double e : eyeErrors) within10 += e <= 0.10;
  std::printf("# pictures %u, labelled faces %u\n", frames, faces);
  std::printf("# recall %.4f (%u of %u)\n", faces ? hits / double(faces) : NAN, hits, faces);
  std::printf("# recall by face side:");
  for (int b = 0; b < kBandCount; ++b) std::printf(" %d-%d px %u/%u%s", kBands[b], kBands[b + 1] - 1, bandHits[b], bandFaces[b], b + 1 < kBandCount ? "," : "\n");
  std::printf("# false positives per frame %.4f (%u in %u frames)\n", frames ? falsePositives / double(frames) : NAN,
              falsePositives, frames);
  std::printf("# false positives per face-free frame %.4f (%u in %u face-free frames)\n",
              freeFrames ? freeFalse / double(freeFrames) : NAN, freeFalse, freeFrames);
  std::printf("# eye error / eye distance: mean %.4f, 95th percentile %.4f, within 0.10: %.4f\n", mean,
              Percentile(eyeErrors, 0.95), eyeErrors.empty() ? NAN : within10 / double(eyeErrors.size()));
  // Recall when only found faces scoring above a cut count, at the largest
  // cut-off whose false positives stay within 1 per 100 frames.
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const double rate : {0.01, 0.005, 0.004}) {
    uint32_t h = 0, fp = 0, bestHits = 0;
    double cut = NAN;
    for (size_t i = 0; i < scored.size(); ++i) {
      (scored[i].second ? h : fp) += 1;
      const bool boundary = i + 1 == scored.size() || scored[i + 1].first != scored[i].first;
      if (boundary && fp <= frames * rate && h >= bestHits) {
        bestHits = h;
        cut = scored[i].first;
      }
    }
    std::printf("# recall at <= %g false positives per frame: %.4f (score >= %.4f)\n", rate,
                faces ? bestHits / double(faces) : NAN, cut);
  }
  return 0;
}
