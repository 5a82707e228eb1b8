// Where the eye points of found faces can land, and why they land where
// they do (see README.md):
//
//   vox_window_study [--tables MODEL.vxdt] LIST.csv
//
// LIST.csv as for detect-eval (`picture,left_eye_x,left_eye_y,right_eye_x,right_eye_y`,
// top row first; rows without eyes are skipped). For every labelled face
// the upright search's windows (tracker's settings) near it are walked:
//   - best: the smallest eye error of any window the search tests (its
//     eyes at the fixed places of the output: 0.3 side either side of the
//     centre, 0.25 side above it);
//   - bounds: the face the search's own merging, pooling, ranking and
//     overlap removal make if the chain accepted exactly the windows within
//     T face sides of the true square (centre in x and y, side), T = 0.05,
//     0.1, 0.15, and the trailing regions (kBounds);
//   - chain: the windows the integral test and the networks accept (main
//     network above 0.5), merged the same way (before the cascade), and
//     where they sit: mean offset (bias) and spread of their centres in eye
//     distances and of their sizes; which of the accepted windows are more
//     than 10 % off, and how (too large, too small, too high, too low, to a
//     side);
//   - stages: whether a window on the face (centre within 0.15 face sides,
//     side within 20 %) passes the integral test, and how far the best of
//     those gets along the networks' chain: where a face is lost before
//     the merge.
// One line per face, then the shares within 10 % by set (the picture
// name's prefix before '_') and by face size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "search_walk.h"

using namespace detector_tools;

namespace {

struct Row {
  std::string picture;
  double e1x, e1y, e2x, e2y;
};

std::vector<Row> ReadRows(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string p[5];
    for (auto& part : p) std::getline(s, part, ',');
    if (p[1].empty()) continue;
    rows.push_back({p[0], std::stod(p[1]), std::stod(p[2]), std::stod(p[3]), std::stod(p[4])});
  }
  return rows;
}

// Accepted regions of the bounds: window centre offsets in x and y from
// `lo` to `hi` face sides, side within `size` sides of the true one. The
// symmetric ones as asked; the trailing ones start at the true square and
// reach only towards the windows the search visits later (larger x and
// y), because the merge's running mean truncates: once a hit holds n
// detections, a window less than n + 1 pixels away moves it by nothing,
// so a hit stays near the first windows it met.
struct Region {
  double lo, hi, size;
  const char* name;
};
constexpr Region kBounds[] = {{-0.05, 0.05, 0.05, "0.05"}, {-0.10, 0.10, 0.10, "0.10"},
                              {-0.15, 0.15, 0.15, "0.15"}, {0.0, 0.10, 0.10, "0..0.10"},
                              {0.0, 0.15, 0.15, "0..0.15"}};
constexpr int kBoundCount = 5;
constexpr int kSizeEdges[] = {0, 40, 60, 80, 100, 100000};
constexpr int kSizeBands = 5;

// Shares within 10 % of one group of faces.
struct Tally {
  uint32_t faces = 0;
  uint32_t best = 0, bestPretest = 0, bound[kBoundCount] = {}, chainFound = 0, chainGood = 0, meanGood = 0;
  // Faces with a window on them; one passing the integral test; the best
  // of those reaching past network k of the chain (depth k + 1).
  uint32_t onFace = 0, onFacePretest = 0, depth[kFaceNetCount] = {};
  // Accepted windows more than 10 % off: count, too large, too small, too high, too low, sideways.
  uint64_t accepted = 0, bad = 0, large = 0, small = 0, high = 0, low = 0, side = 0;
  // Sums for bias and spread over faces with accepted windows.
  double biasX = 0, biasY = 0, biasS = 0, sdX = 0, sdY = 0, sdS = 0;
  void Print(const char* name) const {
    const double f = std::max(1u, faces), c = std::max(1u, chainFound);
    std::printf("# %-10s faces %4u: best window %.3f (passing the integral test %.3f); bounds", name, faces,
                best / f, bestPretest / f);
    for (int b = 0; b < kBoundCount; ++b) std::printf(" %s %.3f", kBounds[b].name, bound[b] / f);
    std::printf("; chain finds %u, merged within 10 %% %.3f, its windows' mean within 10 %% %.3f\n", chainFound,
                chainGood / c, meanGood / c);
    std::printf("#            accepted windows %llu, > 10 %% off %.3f: too large %.3f, too small %.3f, too high %.3f, "
                "too low %.3f, sideways %.3f (shares of the accepted, one window may count twice)\n",
                static_cast<unsigned long long>(accepted), bad / std::max(1.0, double(accepted)),
                large / std::max(1.0, double(accepted)), small / std::max(1.0, double(accepted)),
                high / std::max(1.0, double(accepted)), low / std::max(1.0, double(accepted)),
                side / std::max(1.0, double(accepted)));
    std::printf("#            per face: bias x %+.3f y %+.3f (eye distances, y up), size %+.1f %%; spread within a "
                "face x %.3f y %.3f, size %.1f %%\n",
                biasX / c, biasY / c, 100 * biasS / c, sdX / c, sdY / c, 100 * sdS / c);
    std::printf("#            stages: a window on the face %u, passing the integral test %u, past the networks", onFace,
                onFacePretest);
    for (uint32_t k = 0; k < kFaceNetCount; ++k) std::printf(" %u", depth[k]);
    std::printf(" (chain order)\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string tables, listPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tables" && i + 1 < argc)
      tables = argv[++i];
    else
      listPath = a;
  }
  const std::vector<Row> rows = listPath.empty() ? std::vector<Row>() : ReadRows(listPath);
  if (rows.empty()) {
    std::fprintf(stderr, "usage: vox_window_study [--tables MODEL.vxdt] LIST.csv\n");
    return 2;
  }
  OwnedDetector owned;
  if (!tables.empty()) {
    if (!LoadDetector(tables, &owned)) return 1;
  } else {
    if (BuiltInDetectorModel() == nullptr) return 1;
    owned = OwnDetector(*BuiltInDetectorModel());
  }
  const DetectorModel model = owned.Model();
  const std::filesystem::path base = std::filesystem::path(listPath).parent_path();
  CWindowPreparer prep;
  std::map<std::string, Tally> tallies;
  std::printf("# picture,side,best,bound05,bound10,bound15,trail10,trail15,accepted,chain_err,mean_err,seed_err,bias_x,bias_y,bias_size,"
              "sd_x,sd_y,sd_size,on_face_pretest,on_face_depth\n");
  for (const Row& r : rows) {
    Gray g;
    if (!LoadGray((base / r.picture).string(), &g)) return 1;
    const double top = g.height - 1.0;
    const EyePair truth{r.e1x, top - r.e1y, r.e2x, top - r.e2y};
    const double d = std::hypot(truth.e2x - truth.e1x, truth.e2y - truth.e1y), side = d / 0.6;
    // The true face square: its centre 0.25 side below the eye midpoint,
    // across the eye axis (rows grow upward).
    const double sgn = truth.e2x >= truth.e1x ? 1.0 : -1.0;
    const double ux = sgn * (truth.e2x - truth.e1x) / d, uy = sgn * (truth.e2y - truth.e1y) / d;
    const double cx = 0.5 * (truth.e1x + truth.e2x) + 0.25 * side * uy;
    const double cy = 0.5 * (truth.e1y + truth.e2y) - 0.25 * side * ux;
    const CUprightSearchWalk walk(g);
    double best = 1e9, bestPretest = 1e9;
    bool onFace = false, onFacePretest = false;
    uint32_t onFaceDepth = 0;
    std::vector<WalkWindow> within[kBoundCount], accepted;
    std::vector<float> ones[kBoundCount], scores;
    for (const WalkWindow& w : walk.Windows()) {
      const double dx = (w.X - cx) / side, dy = (w.Y - cy) / side, ds = w.s / side - 1.0;
      if (std::hypot(dx, dy) > 0.5 || w.s > 1.6 * side || w.s < side / 1.6) continue;
      const double e = EyeErrorOf(w.X, w.Y, w.s, truth);
      best = std::min(best, e);
      for (int b = 0; b < kBoundCount; ++b)
        if (std::min(dx, dy) >= kBounds[b].lo && std::max(dx, dy) <= kBounds[b].hi && std::fabs(ds) <= kBounds[b].size) {
          within[b].push_back(w);
          ones[b].push_back(1.0f);
        }
      const bool near = std::hypot(dx, dy) <= 0.15 && std::fabs(ds) <= 0.2;
      onFace = onFace || near;
      if (!walk.Pretest(w)) continue;
      onFacePretest = onFacePretest || near;
      bestPretest = std::min(bestPretest, e);
      WindowInputs in;
      if (!walk.Prepare(prep, w, &in)) continue;
      double score = 0;
      const uint32_t depth = ChainDepth(prep, model, kFaceNetCount, in, static_cast<double>(0.5f), &score);
      if (near) onFaceDepth = std::max(onFaceDepth, depth);
      if (depth < kFaceNetCount) continue;
      accepted.push_back(w);
      scores.push_back(static_cast<float>(score));
    }
    auto topError = [&](const std::vector<WalkWindow>& dets, const std::vector<float>& sc) {
      if (dets.empty()) return 1e9;
      const std::vector<FaceCandidate> faces = MergeAsSearch(dets, sc, g.width, g.height);
      // The best-ranked reported face that lies on the true face (as the
      // evaluation matches: eye midpoint within half the eye distance).
      for (const FaceCandidate& c : faces) {
        const double mx = 0.5 * (c.firstEyeX + c.secondEyeX), my = 0.5 * (c.firstEyeY + c.secondEyeY);
        if (std::hypot(mx - 0.5 * (truth.e1x + truth.e2x), my - 0.5 * (truth.e1y + truth.e2y)) < 0.5 * d)
          return EyeErrorOf(c.centerX, c.centerY, c.side, truth);
      }
      return 1e9;
    };
    double bound[kBoundCount];
    for (int b = 0; b < kBoundCount; ++b) bound[b] = topError(within[b], ones[b]);
    const double chainErr = topError(accepted, scores);
    // Bias and spread of the accepted windows (eye distances; size as log ratio).
    double mx = 0, my = 0, ms = 0, vx = 0, vy = 0, vs = 0;
    const std::string set = r.picture.substr(r.picture.rfind('/') + 1, r.picture.find('_', r.picture.rfind('/') + 1) -
                                                                           r.picture.rfind('/') - 1);
    int band = 0;
    while (band + 1 < kSizeBands && side >= kSizeEdges[band + 1]) ++band;
    const std::string bandName = std::to_string(kSizeEdges[band]) + "-" +
                                 (band + 1 < kSizeBands ? std::to_string(kSizeEdges[band + 1] - 1) : std::string("up"));
    for (const std::string& key : {std::string("all"), set, bandName}) {
      Tally& t = tallies[key];
      ++t.faces;
      t.best += best <= 0.1;
      t.bestPretest += bestPretest <= 0.1;
      t.onFace += onFace;
      t.onFacePretest += onFacePretest;
      for (uint32_t k = 0; k < onFaceDepth; ++k) ++t.depth[k];
      for (int b = 0; b < kBoundCount; ++b) t.bound[b] += bound[b] <= 0.1;
    }
    double meanErr = 1e9;
    // The first accepted window in the search's order: the merge's running
    // mean starts there and, truncating, moves little after a few windows.
    const double seedErr = accepted.empty() ? -1.0 : EyeErrorOf(accepted[0].X, accepted[0].Y, accepted[0].s, truth);
    if (!accepted.empty() && chainErr < 1e8) {
      for (const WalkWindow& w : accepted) {
        mx += (w.X - cx) / d, my += (w.Y - cy) / d, ms += std::log(w.s / side);
      }
      const double n = static_cast<double>(accepted.size());
      mx /= n, my /= n, ms /= n;
      for (const WalkWindow& w : accepted) {
        vx += std::pow((w.X - cx) / d - mx, 2), vy += std::pow((w.Y - cy) / d - my, 2),
            vs += std::pow(std::log(w.s / side) - ms, 2);
      }
      vx = std::sqrt(vx / n), vy = std::sqrt(vy / n), vs = std::sqrt(vs / n);
      meanErr = EyeErrorOf(cx + mx * d, cy + my * d, side * std::exp(ms), truth);
      for (const std::string& key : {std::string("all"), set, bandName}) {
        Tally& t = tallies[key];
        ++t.chainFound;
        t.chainGood += chainErr <= 0.1;
        t.meanGood += meanErr <= 0.1;
        t.biasX += mx, t.biasY += my, t.biasS += ms, t.sdX += vx, t.sdY += vy, t.sdS += vs;
        for (const WalkWindow& w : accepted) {
          ++t.accepted;
          if (EyeErrorOf(w.X, w.Y, w.s, truth) <= 0.1) continue;
          ++t.bad;
          const double ox = (w.X - cx) / d, oy = (w.Y - cy) / d, ls = std::log(w.s / side);
          t.large += ls > 0.1;
          t.small += ls < -0.1;
          t.high += oy > 0.1;
          t.low += oy < -0.1;
          t.side += std::fabs(ox) > 0.1;
        }
      }
    }
    std::printf("%s,%.1f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%zu,%.3f,%.3f,%.3f,%+.3f,%+.3f,%+.3f,%.3f,%.3f,%.3f,%d,%u\n",
                r.picture.c_str(), side, best, bound[0], bound[1], bound[2], bound[3], bound[4], accepted.size(),
                chainErr < 1e8 ? chainErr : -1.0,
                meanErr < 1e8 ? meanErr : -1.0, seedErr, mx, my, ms, vx, vy, vs, onFacePretest ? 1 : 0, onFaceDepth);
  }
  for (const auto& [name, t] : tallies) t.Print(name.c_str());
  return 0;
}
