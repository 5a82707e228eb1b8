// bunchgraph: trains the jets of the built-in face bunch graph on real faces
// and measures feature location on held-out ones.
//
//   bunchgraph train DATA OUT.cpp     jets from the London faces in DATA (the
//                                     shared faces folder) into OUT.cpp
//   bunchgraph evaluate DATA          feature location on the held-out faces
//   bunchgraph phase-tables OUT.cpp   the sub-pixel phase tables
//   bunchgraph label-eyes FOLDER EYES.csv OUT.csv
//                                     pupils of FOLDER's pictures refined
//                                     from the rough eyes in EYES.csv
//
// Deterministic: the same data give the same tables byte for byte.
#include <Magick++.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "face_data.h"
#include "facetrack/feature_extraction.h"
#include "facetrack/gabor_kernels.h"
#include "facetrack/image_pyramid.h"
#include "facetrack/jet_extraction.h"
#include "facetrack/jet_similarity.h"
#include "facetrack/tables/bunch_graph_table.h"
#include "imaging/cvipl/image.h"
#include "phase_tables.h"
#include "support/table_command.h"

using namespace bunchgraph;

namespace {

// Eye distances (tracking-frame pixels) the jets are trained at.
constexpr double kTrainEyeDistances[] = {20.0, 28.0, 38.0, 50.0, 64.0};
// And measured at.
constexpr double kEvalEyeDistances[] = {18.0, 24.0, 32.0, 44.0, 58.0, 70.0};
constexpr int kEvalTrials = 2;
// The nodes the tracking object's start fit uses.
constexpr int kStartNodes[14] = {0, 9, 29, 33, 41, 42, 20, 25, 6, 3, 15, 12, 36, 44};

struct Scratch {
  Scratch() : owner(CreateJetResponseCache()), cache(owner.get()), work(CGaborKernelBank().kernelSize[0]) {}
  JetResponseCache owner;
  int32_t** cache;
  CJetScratch work;
};

// Jets of one frame at the given points, through the library's own
// normalisation, fade and pyramid.
void ExtractFrameJets(const GrayPicture& frame, const Point nodes[kNodes], Scratch& scratch, CGaborJet jets[kNodes]) {
  cvipl::CImage8 working;
  working.Create(kWorkingImageSide, kWorkingImageSide);
  const uint8_t grey = 128;
  working.Fill(&grey);
  float lx = static_cast<float>(nodes[0].x), ly = static_cast<float>(nodes[0].y);
  float rx = static_cast<float>(nodes[9].x), ry = static_cast<float>(nodes[9].y);
  double points[2 * kNodes];
  for (int i = 0; i < kNodes; ++i) {
    points[2 * i] = nodes[i].x;
    points[2 * i + 1] = nodes[i].y;
  }
  float transform[6];
  PrepareImageAndPoints(frame.pixels.data(), frame.width, frame.height, frame.width, working.Data(), working.Width(),
                        working.Height(), working.Stride(), &lx, &ly, &rx, &ry, transform, points, kNodes);
  ApplyCircularWindow(working.Data(), working.Width(), working.Height(), working.Stride(), kWorkingImageSide / 2,
                      kWorkingImageSide / 2, kWorkingImageSide);
  CGaborKernelBank bank;
  CImagePyramid pyramid;
  pyramid.Build(working, bank.kernelSize[0], 2.0f);
  pyramid.firstLevel = 0;
  pyramid.endLevel = pyramid.levelCount;
  ResetJetResponseCache(scratch.cache);
  for (int i = 0; i < kNodes; ++i) {
    jets[i].ExtractAtLevels(scratch.cache, kWorkingImageSide, scratch.work.Data(), &pyramid, &bank,
                            static_cast<float>(points[2 * i]), static_cast<float>(points[2 * i + 1]));
  }
}

// Similarities of every candidate (as image jet) to every candidate (as
// bunch entry), over all four levels.
std::vector<float> SimilarityMatrix(const std::vector<CGaborJet>& candidates) {
  const uint32_t n = static_cast<uint32_t>(candidates.size());
  BunchJetSet set;
  AllocBunchJetSet(&set, n);
  PrepareBunchJets(&set, candidates.data(), n);
  PreparedJet image;
  AllocPreparedJet(&image, 4);
  std::vector<float> s(static_cast<size_t>(n) * n, 0.0f);
  for (uint32_t i = 0; i < n; ++i) {
    PrepareImageJet(&image, &candidates[i]);
    for (uint32_t j = 0; j < n; ++j) {
      BunchSimilarity(set.coefficients + j * 32, set.magnitudes + j * 16, set.normInv + j * 4, image.coefficients,
                      image.magnitudes, image.normInv, &s[static_cast<size_t>(i) * n + j], 1, 4);
    }
  }
  FreePreparedJet(&image);
  FreeBunchJetSet(&set);
  return s;
}

// Greedy covering: each pick adds the most to the summed best similarity
// of all candidates, so the first picks are the most representative and
// the most unlike each other. Ties take the lower index.
std::vector<uint32_t> SelectEntries(const std::vector<float>& s, uint32_t n, uint32_t picks) {
  std::vector<double> best(n, 0.0);
  std::vector<bool> taken(n, false);
  std::vector<uint32_t> order;
  for (uint32_t k = 0; k < picks && k < n; ++k) {
    double bestGain = -1.0;
    uint32_t choice = 0;
    for (uint32_t c = 0; c < n; ++c) {
      if (taken[c]) continue;
      double gain = 0.0;
      for (uint32_t i = 0; i < n; ++i) gain += std::max(0.0, static_cast<double>(s[static_cast<size_t>(i) * n + c]) - best[i]);
      if (gain > bestGain) {
        bestGain = gain;
        choice = c;
      }
    }
    taken[choice] = true;
    order.push_back(choice);
    for (uint32_t i = 0; i < n; ++i) best[i] = std::max(best[i], static_cast<double>(s[static_cast<size_t>(i) * n + choice]));
  }
  return order;
}

template <typename T>
void WriteArray(FILE* f, const char* declaration, const T* values, size_t count, const char* format) {
  std::fprintf(f, "\n%s = {\n", declaration);
  for (size_t i = 0; i < count; ++i) {
    if (i % 16 == 0) std::fprintf(f, "    ");
    std::fprintf(f, format, values[i]);
    std::fprintf(f, i % 16 == 15 || i + 1 == count ? ",\n" : ", ");
  }
  std::fprintf(f, "};\n");
}

bool WriteJetTables(const char* path, const std::string& command, const std::vector<CGaborJet>& entries,
                    const std::string& provenance) {
  std::vector<int32_t> coefficients, magnitudes;
  std::vector<float> normInv;
  std::vector<int16_t> doubledCoefficients, doubledMagnitudes;
  for (int node = 0; node < kNodes; ++node) {
    BunchJetSet set;
    AllocBunchJetSet(&set, kBuiltinGraphDepth);
    PrepareBunchJets(&set, entries.data() + static_cast<size_t>(node) * kBuiltinGraphDepth, kBuiltinGraphDepth);
    coefficients.insert(coefficients.end(), set.coefficients, set.coefficients + kBuiltinGraphDepth * 32);
    magnitudes.insert(magnitudes.end(), set.magnitudes, set.magnitudes + kBuiltinGraphDepth * 16);
    normInv.insert(normInv.end(), set.normInv, set.normInv + kBuiltinGraphDepth * 4);
    doubledCoefficients.insert(doubledCoefficients.end(), set.doubledCoefficients,
                               set.doubledCoefficients + kBuiltinGraphDepth * 32);
    doubledMagnitudes.insert(doubledMagnitudes.end(), set.doubledMagnitudes,
                             set.doubledMagnitudes + kBuiltinGraphDepth * 16);
    FreeBunchJetSet(&set);
  }
  for (int32_t v : coefficients) {
    if (v <= -(1 << 17) || v >= (1 << 17)) {
      std::fprintf(stderr, "coefficient %d beyond 2^17\n", v);
      return false;
    }
  }
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  std::fprintf(f,
               "// Generated by tools/bunchgraph; do not edit. Command:\n//   %s\n"
               "// %s\n"
               "#include \"facetrack/tables/bunch_graph_table.h\"\n",
               command.c_str(), provenance.c_str());
  WriteArray(f, "const int32_t kBunchGraphCoefficients[kBuiltinGraphEntries * 32]", coefficients.data(),
             coefficients.size(), "%d");
  WriteArray(f, "const int32_t kBunchGraphMagnitudes[kBuiltinGraphEntries * 16]", magnitudes.data(), magnitudes.size(),
             "%d");
  WriteArray(f, "const float kBunchGraphNormInv[kBuiltinGraphEntries * 4]", normInv.data(), normInv.size(), "%.9ef");
  WriteArray(f, "const int16_t kBunchGraphDoubledCoefficients[kBuiltinGraphEntries * 32]",
             doubledCoefficients.data(), doubledCoefficients.size(), "%d");
  WriteArray(f, "const int16_t kBunchGraphDoubledMagnitudes[kBuiltinGraphEntries * 16]", doubledMagnitudes.data(),
             doubledMagnitudes.size(), "%d");
  return std::fclose(f) == 0;
}

// Mean node positions of the faces in the model's frame (first eye at
// (33, 161), second at (123, 161)), beside the model's own positions.
void PrintMappingCheck(const std::vector<LabelledFace>& faces) {
  double sx[kNodes] = {}, sy[kNodes] = {};
  for (const LabelledFace& face : faces) {
    const Point& a = face.nodes[0];
    const Point& b = face.nodes[9];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    const double c = dx / len, s = dy / len, k = 90.0 / len;
    for (int i = 0; i < kNodes; ++i) {
      const double px = face.nodes[i].x - a.x, py = face.nodes[i].y - a.y;
      sx[i] += 33.0 + k * (c * px + s * py);
      sy[i] += 161.0 + k * (-s * px + c * py);
    }
  }
  std::printf("node  mean(x, y) of the faces   model(x, y)\n");
  for (int i = 0; i < kNodes; ++i) {
    std::printf("%4d  %7.1f %7.1f           %5.0f %5.0f\n", i, sx[i] / faces.size(), sy[i] / faces.size(),
                kBunchGraphHeader[3 + 2 * i], kBunchGraphHeader[4 + 2 * i]);
  }
}

int Train(const std::string& data, const char* out, const std::string& command) {
  const std::vector<std::string> ids = LondonIds(data);
  std::vector<LabelledFace> faces;
  std::string heldOut;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (IsHeldOut(static_cast<int>(i))) {
      heldOut += (heldOut.empty() ? "" : " ") + ids[i];
      continue;
    }
    LabelledFace face;
    if (!LoadLondonFace(data, ids[i], &face)) return 1;
    faces.push_back(std::move(face));
  }
  std::fprintf(stderr, "%zu training faces; held out: %s\n", faces.size(), heldOut.c_str());
  PrintMappingCheck(faces);

  Scratch scratch;
  Random random(24);
  // candidates[node][sample]
  std::vector<std::vector<CGaborJet>> candidates(kNodes);
  for (const LabelledFace& face : faces) {
    for (double d : kTrainEyeDistances) {
      GrayPicture frame;
      Point nodes[kNodes];
      MakeTrackingFrame(face, d, random.Uniform(-4.0, 4.0), random.Uniform(-4.0, 4.0), &frame, nodes);
      CGaborJet jets[kNodes];
      ExtractFrameJets(frame, nodes, scratch, jets);
      for (int i = 0; i < kNodes; ++i) candidates[i].push_back(jets[i]);
    }
  }
  std::vector<CGaborJet> entries;
  for (int node = 0; node < kNodes; ++node) {
    const std::vector<CGaborJet>& c = candidates[node];
    const uint32_t n = static_cast<uint32_t>(c.size());
    const std::vector<uint32_t> order = SelectEntries(SimilarityMatrix(c), n, kBuiltinGraphDepth);
    for (int k = 0; k < kBuiltinGraphDepth; ++k) entries.push_back(c[order[static_cast<size_t>(k) % order.size()]]);
    std::fprintf(stderr, "node %d: %u candidates\n", node, n);
  }
  const std::string provenance =
      "Jets of " + std::to_string(faces.size()) +
      " London Set neutral frontal faces (DeBruine & Jones 2017, CC BY 4.0; see NOTICE),\n"
      "// each reduced to eye distances 20, 28, 38, 50 and 64 px in a 176 x 144 frame; per node\n"
      "// the 100 entries in greedy covering order (the first 20 take part in matching).\n"
      "// London people held out for evaluation: " + heldOut + ".";
  return WriteJetTables(out, command, entries, provenance) ? 0 : 1;
}

// A picture placed in the middle of a 176 x 144 frame (cut where larger),
// the rest grey; both bottom row first.
GrayPicture CentreInFrame(const GrayPicture& picture, int* offsetX, int* offsetY) {
  GrayPicture frame;
  frame.width = 176;
  frame.height = 144;
  frame.pixels.assign(176 * 144, 128);
  *offsetX = (176 - picture.width) / 2;
  *offsetY = (144 - picture.height) / 2;
  for (int y = 0; y < 144; ++y) {
    const int sy = y - *offsetY;
    if (sy < 0 || sy >= picture.height) continue;
    for (int x = 0; x < 176; ++x) {
      const int sx = x - *offsetX;
      if (sx >= 0 && sx < picture.width) {
        frame.pixels[static_cast<size_t>(y) * 176 + x] = picture.pixels[static_cast<size_t>(sy) * picture.width + sx];
      }
    }
  }
  return frame;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t index = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * v.size())) - 1);
  return v[index];
}

// Feature location started from the given eyes (first x, y, second x, y in
// the 176 x 144 frame), three times, each from the eyes the last one found.
// False when a match is not accepted; eyes and keyPoints hold the last match.
bool RefineEyes(const GrayPicture& frame, double eyes[4], CBunchGraph* bunchGraph, int32_t** cache,
                CBunchGraph* userGraph, double keyPoints[2 * kNodes]) {
  for (int round = 0; round < 3; ++round) {
    double probabilities[kNodes] = {};
    std::fill(keyPoints, keyPoints + 2 * kNodes, 0.0);
    keyPoints[0] = eyes[0];
    keyPoints[1] = eyes[1];
    keyPoints[18] = eyes[2];
    keyPoints[19] = eyes[3];
    probabilities[0] = probabilities[9] = 1.0;
    ResetJetResponseCache(cache);
    if (FastExtractFeatures(frame.pixels.data(), 176, 144, 176, keyPoints, probabilities, kNodes, 0, bunchGraph,
                            cache, userGraph) != 1) {
      return false;
    }
    eyes[0] = keyPoints[0];
    eyes[1] = keyPoints[1];
    eyes[2] = keyPoints[18];
    eyes[3] = keyPoints[19];
  }
  return true;
}

// Pupils for the face detector's training: each picture's eyes from
// LABELS.csv (`file,x1,y1,x2,y2`, top row first, files in FOLDER) refined by
// feature location, whose jets come from London training people only. The
// picture is put into a tracker frame as the jets were trained (area
// reduced to an eye distance of at most 40 px). Writes the refined eyes in
// the same format; where the match is not accepted, or moves an eye by more
// than 0.4 eye distances, the given eyes are kept.
int LabelEyes(const std::string& folder, const std::string& labels, const std::string& outPath) {
  std::FILE* in = std::fopen(labels.c_str(), "r");
  std::FILE* out = std::fopen(outPath.c_str(), "w");
  if (in == nullptr || out == nullptr) {
    std::fprintf(stderr, "cannot open %s or %s\n", labels.c_str(), outPath.c_str());
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    return 1;
  }
  const std::unique_ptr<CBunchGraph> bunchOwner = CreateBuiltinBunchGraph();
  const std::unique_ptr<CBunchGraph> userOwner = CreateEmptyGraph();
  const JetResponseCache cacheOwner = CreateJetResponseCache();
  CBunchGraph* bunchGraph = bunchOwner.get();
  CBunchGraph* userGraph = userOwner.get();
  int32_t** cache = cacheOwner.get();
  int total = 0, refined = 0;
  char name[256];
  double given[4];
  while (std::fscanf(in, " %255[^,],%lf,%lf,%lf,%lf", name, &given[0], &given[1], &given[2], &given[3]) == 5) {
    ++total;
    LabelledFace face;
    if (!LoadGrayPicture((std::filesystem::path(folder) / name).string(), &face.picture)) continue;
    // Top-row-first label rows to bottom-row-first rows; node 0 is the eye
    // with the smaller x.
    const int top = face.picture.height - 1;
    face.nodes[0] = {given[0], top - given[1]};
    face.nodes[9] = {given[2], top - given[3]};
    if (face.nodes[0].x > face.nodes[9].x) std::swap(face.nodes[0], face.nodes[9]);
    const double d = std::hypot(face.nodes[9].x - face.nodes[0].x, face.nodes[9].y - face.nodes[0].y);
    const double frameD = std::min(d, 40.0), q = frameD / d;
    GrayPicture frame;
    Point start[kNodes];
    MakeTrackingFrame(face, frameD, 0.0, 0.0, &frame, start);
    // The frame's origin in reduced picture pixels (see MakeTrackingFrame).
    const double ox = start[0].x - ((face.nodes[0].x + 0.5) * q - 0.5);
    const double oy = start[0].y - ((face.nodes[0].y + 0.5) * q - 0.5);
    double eyes[4] = {start[0].x, start[0].y, start[9].x, start[9].y};
    double keyPoints[2 * kNodes] = {};
    const bool ok = RefineEyes(frame, eyes, bunchGraph, cache, userGraph, keyPoints) &&
                    std::hypot(eyes[0] - start[0].x, eyes[1] - start[0].y) <= 0.4 * frameD &&
                    std::hypot(eyes[2] - start[9].x, eyes[3] - start[9].y) <= 0.4 * frameD;
    refined += ok;
    double e[4];
    for (int i = 0; i < 2; ++i) {
      e[2 * i] = ok ? (eyes[2 * i] - ox + 0.5) / q - 0.5 : face.nodes[9 * i].x;
      e[2 * i + 1] = top - (ok ? (eyes[2 * i + 1] - oy + 0.5) / q - 0.5 : face.nodes[9 * i].y);
    }
    std::fprintf(out, "%s,%.2f,%.2f,%.2f,%.2f\n", name, e[0], e[1], e[2], e[3]);
  }
  std::printf("pictures %d, eyes refined %d, given eyes kept %d\n", total, refined, total - refined);
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 1;
}

int Evaluate(const std::string& data) {
  const std::vector<std::string> ids = LondonIds(data);
  const std::unique_ptr<CBunchGraph> bunchOwner = CreateBuiltinBunchGraph();
  const std::unique_ptr<CBunchGraph> userOwner = CreateEmptyGraph();
  const JetResponseCache cacheOwner = CreateJetResponseCache();
  CBunchGraph* bunchGraph = bunchOwner.get();
  CBunchGraph* userGraph = userOwner.get();
  int32_t** cache = cacheOwner.get();
  Random random(2024);
  std::vector<double> errors, startErrors, milliseconds;
  std::vector<double> perNode(kNodes, 0.0);
  int calls = 0, accepted = 0;
  for (size_t f = 0; f < ids.size(); ++f) {
    if (!IsHeldOut(static_cast<int>(f))) continue;
    LabelledFace face;
    if (!LoadLondonFace(data, ids[f], &face)) return 1;
    for (double d : kEvalEyeDistances) {
      for (int trial = 0; trial < kEvalTrials; ++trial) {
        GrayPicture frame;
        Point truth[kNodes];
        MakeTrackingFrame(face, d, random.Uniform(-8.0, 8.0), random.Uniform(-8.0, 8.0), &frame, truth);
        double keyPoints[2 * kNodes] = {};
        double probabilities[kNodes] = {};
        keyPoints[0] = truth[0].x + random.Uniform(-2.0, 2.0);
        keyPoints[1] = truth[0].y + random.Uniform(-2.0, 2.0);
        keyPoints[18] = truth[9].x + random.Uniform(-2.0, 2.0);
        keyPoints[19] = truth[9].y + random.Uniform(-2.0, 2.0);
        probabilities[0] = 1.0;
        probabilities[9] = 1.0;
        // Where the graph starts: its layout shifted onto the given eyes.
        {
          const double ex = keyPoints[18] - keyPoints[0], ey = keyPoints[19] - keyPoints[1];
          const double len = std::hypot(ex, ey), c = ex / len, s = ey / len, k = len / 90.0;
          for (int i : kStartNodes) {
            const double mx = kBunchGraphHeader[3 + 2 * i] - 78.0, my = kBunchGraphHeader[4 + 2 * i] - 161.0;
            const double px = (keyPoints[0] + keyPoints[18]) / 2 + k * (c * mx - s * my);
            const double py = (keyPoints[1] + keyPoints[19]) / 2 + k * (s * mx + c * my);
            startErrors.push_back(std::hypot(px - truth[i].x, py - truth[i].y) / d);
          }
        }
        ResetJetResponseCache(cache);
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t result = FastExtractFeatures(frame.pixels.data(), frame.width, frame.height, frame.width,
                                                   keyPoints, probabilities, kNodes, 0, bunchGraph, cache, userGraph);
        const auto t1 = std::chrono::steady_clock::now();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        ++calls;
        if (result != 1) continue;
        ++accepted;
        for (int i : kStartNodes) {
          const double e = std::hypot(keyPoints[2 * i] - truth[i].x, keyPoints[2 * i + 1] - truth[i].y) / d;
          errors.push_back(e);
          perNode[i] += e;
        }
      }
    }
  }
  double mean = 0.0, startMean = 0.0, msMean = 0.0;
  for (double e : errors) mean += e;
  for (double e : startErrors) startMean += e;
  for (double m : milliseconds) msMean += m;
  std::printf("held-out London faces, eye distances 18-70 px in a 176 x 144 frame, eyes perturbed by up to 2 px\n");
  std::printf("calls %d, accepted %d (%.1f %%)\n", calls, accepted, 100.0 * accepted / std::max(calls, 1));
  std::printf("node error / eye distance, 14 start nodes: mean %.2f %%, p95 %.2f %%\n",
              100.0 * mean / std::max<size_t>(errors.size(), 1), 100.0 * Percentile(errors, 0.95));
  std::printf("  graph start before matching: mean %.2f %%, p95 %.2f %%\n",
              100.0 * startMean / std::max<size_t>(startErrors.size(), 1), 100.0 * Percentile(startErrors, 0.95));
  for (int i : kStartNodes) std::printf("  node %2d: %.2f %%\n", i, 100.0 * perNode[i] / std::max(accepted, 1));
  std::printf("ms per FastExtractFeatures: mean %.1f, p95 %.1f\n", msMean / std::max<size_t>(milliseconds.size(), 1),
              Percentile(milliseconds, 0.95));

  // Congress portraits (none used for the jets): no landmarks, so the eyes
  // start where the portraits' framing puts them and are refined by the
  // graph itself; then the eyes are perturbed as above. Measured: how often
  // the match is accepted, and how far the 14 nodes move against the match
  // from the refined eyes (relative to the eye distance).
  const std::filesystem::path congress = std::filesystem::path(data) / "congress";
  std::vector<std::string> portraits;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(congress, error)) {
    if (entry.path().extension() == ".jpg") portraits.push_back(entry.path().string());
  }
  std::sort(portraits.begin(), portraits.end());
  int settled = 0, perturbedCalls = 0, perturbedAccepted = 0;
  std::vector<double> shifts;
  for (const std::string& path : portraits) {
    GrayPicture portrait;
    if (!LoadGrayPicture(path, &portrait)) continue;
    int ox = 0, oy = 0;
    const GrayPicture frame = CentreInFrame(portrait, &ox, &oy);
    // Eyes of a typical portrait: 40 % down from the top, 25 px apart.
    double eyes[4] = {ox + 38.0, oy + portrait.height * 0.6, ox + 63.0, oy + portrait.height * 0.6};
    double keyPoints[2 * kNodes] = {}, probabilities[kNodes] = {};
    if (!RefineEyes(frame, eyes, bunchGraph, cache, userGraph, keyPoints)) continue;
    ++settled;
    const double reference[4] = {eyes[0], eyes[1], eyes[2], eyes[3]};
    double anchor[2 * kNodes];
    std::copy(std::begin(keyPoints), std::end(keyPoints), anchor);
    const double d = std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
    for (int trial = 0; trial < kEvalTrials; ++trial) {
      std::fill(std::begin(keyPoints), std::end(keyPoints), 0.0);
      std::fill(std::begin(probabilities), std::end(probabilities), 0.0);
      keyPoints[0] = reference[0] + random.Uniform(-2.0, 2.0);
      keyPoints[1] = reference[1] + random.Uniform(-2.0, 2.0);
      keyPoints[18] = reference[2] + random.Uniform(-2.0, 2.0);
      keyPoints[19] = reference[3] + random.Uniform(-2.0, 2.0);
      probabilities[0] = probabilities[9] = 1.0;
      ResetJetResponseCache(cache);
      ++perturbedCalls;
      if (FastExtractFeatures(frame.pixels.data(), 176, 144, 176, keyPoints, probabilities, kNodes, 0, bunchGraph,
                              cache, userGraph) != 1) {
        continue;
      }
      ++perturbedAccepted;
      for (int i : kStartNodes) {
        shifts.push_back(std::hypot(keyPoints[2 * i] - anchor[2 * i], keyPoints[2 * i + 1] - anchor[2 * i + 1]) / d);
      }
    }
  }
  double shiftMean = 0.0;
  for (double v : shifts) shiftMean += v;
  std::printf("Congress portraits: %zu, accepted after eye refinement %d (%.1f %%)\n", portraits.size(), settled,
              100.0 * settled / std::max<size_t>(portraits.size(), 1));
  std::printf("  eyes then perturbed by up to 2 px: accepted %d of %d (%.1f %%); 14 nodes moved by mean %.2f %%, "
              "p95 %.2f %% of the eye distance\n",
              perturbedAccepted, perturbedCalls, 100.0 * perturbedAccepted / std::max(perturbedCalls, 1),
              100.0 * shiftMean / std::max<size_t>(shifts.size(), 1), 100.0 * Percentile(shifts, 0.95));

  // Face-free pictures: 176 x 144 cuts with eyes where a 36 px face would
  // have them. Every acceptance is a false one.
  const std::filesystem::path nonfaces = std::filesystem::path(data) / ".." / "nonfaces";
  std::vector<std::string> scenes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(nonfaces, error)) {
    if (entry.path().extension() == ".jpg") scenes.push_back(entry.path().string());
  }
  std::sort(scenes.begin(), scenes.end());
  int sceneCalls = 0, sceneAccepted = 0;
  for (const std::string& path : scenes) {
    GrayPicture scene;
    if (!LoadGrayPicture(path, &scene) || scene.width < 176 || scene.height < 144) continue;
    GrayPicture cut;
    cut.width = 176;
    cut.height = 144;
    cut.pixels.resize(176 * 144);
    const int x0 = (scene.width - 176) / 2, y0 = (scene.height - 144) / 2;
    for (int y = 0; y < 144; ++y) {
      std::copy_n(scene.pixels.begin() + static_cast<ptrdiff_t>(y0 + y) * scene.width + x0, 176,
                  cut.pixels.begin() + static_cast<ptrdiff_t>(y) * 176);
    }
    double keyPoints[2 * kNodes] = {}, probabilities[kNodes] = {};
    keyPoints[0] = 70;
    keyPoints[1] = 79;
    keyPoints[18] = 106;
    keyPoints[19] = 79;
    probabilities[0] = probabilities[9] = 1.0;
    ResetJetResponseCache(cache);
    ++sceneCalls;
    if (FastExtractFeatures(cut.pixels.data(), 176, 144, 176, keyPoints, probabilities, kNodes, 0, bunchGraph, cache,
                            userGraph) == 1) {
      ++sceneAccepted;
    }
  }
  std::printf("face-free pictures: accepted %d of %d\n", sceneAccepted, sceneCalls);

  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Magick::InitializeMagick(argv[0]);
  const std::string verb = argc > 1 ? argv[1] : "";
  // What the tables' headers record: the tool as built in the repository,
  // the data folder by its name in the usage below, the table by its place
  // in the repository.
  const std::string tool = "build/tools/bunchgraph/vox_bunchgraph ";
  if (verb == "train" && argc == 4)
    return Train(argv[2], argv[3], tool + "train DATA " + table_command::RepoPath(argv[3]));
  if (verb == "evaluate" && argc == 3) return Evaluate(argv[2]);
  if (verb == "label-eyes" && argc == 5) return LabelEyes(argv[2], argv[3], argv[4]);
  if (verb == "phase-tables" && argc == 3) {
    const std::string command = tool + "phase-tables " + table_command::RepoPath(argv[2]);
    return WritePhaseTables(argv[2], command.c_str()) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: bunchgraph train DATA OUT.cpp | evaluate DATA | phase-tables OUT.cpp\n"
               "       bunchgraph label-eyes FOLDER EYES.csv OUT.csv\n"
               "DATA is the faces folder holding london/neutral_front.\n");
  return 2;
}
