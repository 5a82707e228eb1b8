// eye-train: trains the hidden weights of the tracker's eye-region network
// and measures it on held-out faces.
//
//   eye-train train DATA OUT.cpp    weights from the faces and non-faces in
//                                   DATA (the shared data folder) into OUT.cpp
//   eye-train evaluate DATA         decisions on held-out faces and pictures
//
// Positives: open eyes of the London neutral frontal faces (the network is
// an open-eye detector). Negatives: the same sampler at face positions that
// are not eyes (brows, cheeks, nose bridge, temples, mouth) and at random
// places of face-free photographs. Every patch comes from the classifier's
// own sampler with its own jitter, at tracking-frame sizes. Deterministic.
#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "face_data.h"
#include "facetrack/region_classifier.h"
#include "support/table_command.h"

using namespace bunchgraph;

namespace {

constexpr double kTrainEyeDistances[] = {20.0, 28.0, 38.0, 50.0, 64.0};
constexpr double kEvalEyeDistances[] = {18.0, 24.0, 32.0, 44.0, 58.0, 70.0};
// Non-eye pairs: the eye pair moved by these multiples of the eye distance
// (x right, y up the face: the frames are stored bottom row first).
constexpr double kNegativeOffsets[][2] = {{0.0, 0.4},  {0.0, -0.45}, {0.5, 0.0},   {-0.5, 0.0},
                                          {0.0, -1.0}, {0.0, 0.8},   {0.3, -0.35}, {-0.3, -0.35}};

struct Sample {
  double inputs[kRegionInputs];
  bool eye;
};

void Borrow(const GrayPicture& picture, CImageBuffer& view) {
  view.width = picture.width;
  view.height = picture.height;
  view.rowBytes = static_cast<uint32_t>(picture.width);
  view.pixels = const_cast<uint8_t*>(picture.pixels.data());
  view.borrowed = true;
}

// The 18 patches Classify takes of an eye pair (nine tries per eye).
void AddPairPatches(const CImageBuffer& picture, double x1, double y1, double x2, double y2, bool eye,
                    std::vector<Sample>& out) {
  const float step = 0.5f * 0.125f * static_cast<float>(std::hypot(x2 - x1, y2 - y1));
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      const float ey1 = static_cast<float>(y1) + j * step, ey2 = static_cast<float>(y2) + i * step;
      const float dx = static_cast<float>(x2 - x1);
      const float angle = std::atan2(ey2 - ey1, dx);
      const float scale = 0.5f * 0.0625f * std::hypot(dx, ey2 - ey1);
      uint8_t patch[kRegionInputs];
      for (int side = 0; side < 2; ++side) {
        SampleEyePatch(picture, side ? static_cast<float>(x2) : static_cast<float>(x1), side ? ey2 : ey1, angle, scale,
                       patch);
        Sample s;
        RegionNetworkInputs(patch, s.inputs);
        s.eye = eye;
        out.push_back(s);
      }
    }
  }
}

std::vector<std::string> NonFacePictures(const std::string& dataDir) {
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dataDir + "/nonfaces", error)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".jpg" || ext == ".png" || ext == ".jpeg" || ext == ".JPG") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A face-free picture reduced to about tracking size (the longer side 176 to
// 352), so that patches see structure at the scale eyes have.
bool LoadNonFace(const std::string& path, int longSide, GrayPicture* out) {
  try {
    Magick::Image image(path);
    image.type(Magick::GrayscaleType);
    image.filterType(Magick::BoxFilter);
    Magick::Geometry g(longSide, longSide);
    image.resize(g);
    const int w = static_cast<int>(image.columns()), h = static_cast<int>(image.rows());
    std::vector<uint8_t> topDown(static_cast<size_t>(w) * h);
    image.write(0, 0, w, h, "I", Magick::CharPixel, topDown.data());
    out->width = w;
    out->height = h;
    out->pixels.resize(topDown.size());
    for (int y = 0; y < h; ++y)
      std::copy_n(&topDown[static_cast<size_t>(h - 1 - y) * w], w, &out->pixels[static_cast<size_t>(y) * w]);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

struct Data {
  std::vector<Sample> samples;
  int faces = 0;
  int nonFacePictures = 0;
};

Data Collect(const std::string& dataDir, bool heldOut, const double* distances, size_t distanceCount) {
  Data data;
  const std::string facesDir = dataDir + "/faces";
  const std::vector<std::string> ids = LondonIds(facesDir);
  for (size_t index = 0; index < ids.size(); ++index) {
    if (IsHeldOut(static_cast<int>(index)) != heldOut) continue;
    LabelledFace face;
    if (!LoadLondonFace(facesDir, ids[index], &face)) continue;
    ++data.faces;
    for (size_t d = 0; d < distanceCount; ++d) {
      GrayPicture frame;
      Point nodes[kNodes];
      MakeTrackingFrame(face, distances[d], 0.0, 0.0, &frame, nodes);
      CImageBuffer view;
      Borrow(frame, view);
      const Point e1 = nodes[0], e2 = nodes[9];
      AddPairPatches(view, e1.x, e1.y, e2.x, e2.y, true, data.samples);
      const double eyeDistance = std::hypot(e2.x - e1.x, e2.y - e1.y);
      for (const auto& o : kNegativeOffsets) {
        const double dx = o[0] * eyeDistance, dy = o[1] * eyeDistance;
        AddPairPatches(view, e1.x + dx, e1.y + dy, e2.x + dx, e2.y + dy, false, data.samples);
      }
    }
  }
  const std::vector<std::string> nonFaces = NonFacePictures(dataDir);
  Random random(heldOut ? 7 : 3);
  for (size_t index = 0; index < nonFaces.size(); ++index) {
    if (IsHeldOut(static_cast<int>(index)) != heldOut) continue;
    GrayPicture picture;
    if (!LoadNonFace(nonFaces[index], 176 + static_cast<int>(index % 3) * 88, &picture)) continue;
    ++data.nonFacePictures;
    CImageBuffer view;
    Borrow(picture, view);
    for (int pair = 0; pair < 12; ++pair) {
      const double d = random.Uniform(18.0, 70.0);
      const double x = random.Uniform(0.0, picture.width - d), y = random.Uniform(0.0, picture.height);
      const double tilt = random.Uniform(-0.1, 0.1) * d;
      AddPairPatches(view, x, y, x + d, y + tilt, false, data.samples);
    }
  }
  return data;
}

double Forward(const double* x, const double* w, double hidden[kRegionHidden]) {
  double a = 0.0;
  for (uint32_t h = 0; h < kRegionHidden; ++h) {
    double z = 0.0;
    for (uint32_t k = 0; k < kRegionInputs; ++k) z += x[k] * w[k * kRegionHidden + h];
    hidden[h] = 2.0 / (std::exp(-z * CRegionClassifier::kHiddenSlope) + 1.0) - 1.0;
    a += hidden[h] * CRegionClassifier::kOutputWeights[h];
  }
  return 2.0 / (std::exp(-a * CRegionClassifier::kOutputSlope) + 1.0) - 1.0;
}

// Patch-level rates at the classifier's threshold 0.3.
void PatchRates(const std::vector<Sample>& samples, const double* w, double* hitRate, double* falseRate) {
  size_t pos = 0, neg = 0, hits = 0, falses = 0;
  double hidden[kRegionHidden];
  for (const Sample& s : samples) {
    const bool fires = Forward(s.inputs, w, hidden) >= 0.3;
    if (s.eye) {
      ++pos;
      hits += fires;
    } else {
      ++neg;
      falses += fires;
    }
  }
  *hitRate = pos ? static_cast<double>(hits) / pos : 0.0;
  *falseRate = neg ? static_cast<double>(falses) / neg : 0.0;
}

// Eye-level decisions as Classify makes them: the 9 tries of one eye are
// consecutive pairs of samples (second patch of a pair the second eye).
void DecisionRates(const std::vector<Sample>& samples, const double* w, double* hitRate, double* falseRate) {
  size_t pos = 0, neg = 0, hits = 0, falses = 0;
  double hidden[kRegionHidden];
  for (size_t start = 0; start + 18 <= samples.size(); start += 18) {
    for (int side = 0; side < 2; ++side) {
      int fired = 0;
      for (int t = 0; t < 9; ++t) fired += Forward(samples[start + 2 * t + side].inputs, w, hidden) >= 0.3;
      const bool decision = fired > 4;
      if (samples[start].eye) {
        ++pos;
        hits += decision;
      } else {
        ++neg;
        falses += decision;
      }
    }
  }
  *hitRate = pos ? static_cast<double>(hits) / pos : 0.0;
  *falseRate = neg ? static_cast<double>(falses) / neg : 0.0;
}

std::vector<double> Train(const std::vector<Sample>& samples) {
  const size_t n = kRegionInputs * kRegionHidden;
  std::vector<double> w(n, 0.0), m(n, 0.0), v(n, 0.0), grad(n);
  Random random(11);
  for (uint32_t k = 0; k < kRegionInputs; ++k)
    for (uint32_t h = 0; h < kRegionHidden; ++h)
      if (RegionInputConnected(k, h)) w[k * kRegionHidden + h] = random.Uniform(-0.05, 0.05);
  size_t positives = 0;
  for (const Sample& s : samples) positives += s.eye;
  const double wPos = 0.5 / std::max<size_t>(positives, 1);
  const double wNeg = 0.5 / std::max<size_t>(samples.size() - positives, 1);
  const double lr = 0.01, b1 = 0.9, b2 = 0.999;
  double hidden[kRegionHidden];
  for (int epoch = 1; epoch <= 400; ++epoch) {
    std::fill(grad.begin(), grad.end(), 0.0);
    double loss = 0.0;
    for (const Sample& s : samples) {
      const double o = Forward(s.inputs, w.data(), hidden);
      const double t = s.eye ? 0.8 : -0.8;
      const double weight = s.eye ? wPos : wNeg;
      loss += weight * (o - t) * (o - t);
      const double dA = weight * 2.0 * (o - t) * 0.5 * CRegionClassifier::kOutputSlope * (1.0 - o * o);
      for (uint32_t h = 0; h < kRegionHidden; ++h) {
        const double dZ = dA * CRegionClassifier::kOutputWeights[h] * 0.5 * CRegionClassifier::kHiddenSlope *
                          (1.0 - hidden[h] * hidden[h]);
        for (uint32_t k = 0; k < kRegionInputs; ++k) grad[k * kRegionHidden + h] += dZ * s.inputs[k];
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (!RegionInputConnected(static_cast<uint32_t>(i / kRegionHidden), static_cast<uint32_t>(i % kRegionHidden)))
        continue;
      m[i] = b1 * m[i] + (1 - b1) * grad[i];
      v[i] = b2 * v[i] + (1 - b2) * grad[i] * grad[i];
      const double mh = m[i] / (1 - std::pow(b1, epoch)), vh = v[i] / (1 - std::pow(b2, epoch));
      w[i] -= lr * mh / (std::sqrt(vh) + 1e-8);
      // The range the network's weights keep to.
      w[i] = std::clamp(w[i], -0.548, 0.864);
    }
    if (epoch % 50 == 0) std::fprintf(stderr, "epoch %d loss %.5f\n", epoch, loss);
  }
  return w;
}

int WriteTable(const std::string& path, const std::vector<double>& w, const Data& data, double hit, double falseRate) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return 1;
  // The command as anyone runs it from the repository: the data folder by
  // its name in the usage, the table by its place in the repository.
  std::fprintf(f,
               "// Generated by tools/eye-train; do not edit. Command:\n"
               "//   build/tools/eye-train/eye-train train DATA %s\n"
               "// Open eyes of %d London Set neutral frontal faces (DeBruine & Jones 2017, CC BY 4.0; see NOTICE)\n"
               "// in 176 x 144 frames with eye distances 20, 28, 38, 50, 64 px; negatives: the same sampler at\n"
               "// non-eye face positions and in %d face-free photographs of the shared nonfaces folder. Every\n"
               "// fifth London person and every fifth photograph held out. Training patches: eye decisions\n"
               "// %.3f, false decisions %.3f.\n"
               "#include \"facetrack/region_classifier.h\"\n\n"
               "const double kRegionHiddenWeights[kRegionInputs * kRegionHidden] = {\n",
               table_command::RepoPath(path).c_str(), data.faces, data.nonFacePictures, hit, falseRate);
  for (size_t i = 0; i < w.size(); ++i)
    std::fprintf(f, "%s%.17g,%s", i % 7 == 0 ? "    " : " ", w[i], i % 7 == 6 ? "\n" : "");
  std::fprintf(f, "};\n");
  std::fclose(f);
  return 0;
}

void Report(const char* name, const std::vector<Sample>& samples, const double* w) {
  double ph, pf, dh, df;
  PatchRates(samples, w, &ph, &pf);
  DecisionRates(samples, w, &dh, &df);
  std::printf("%s: %zu patches; patch hits %.3f false %.3f; eye decisions (>4 of 9) hits %.3f false %.3f\n", name,
              samples.size(), ph, pf, dh, df);
}

}  // namespace

int main(int argc, char** argv) {
  Magick::InitializeMagick(argv[0]);
  if (argc == 4 && std::string(argv[1]) == "train") {
    const Data data = Collect(argv[2], false, kTrainEyeDistances, std::size(kTrainEyeDistances));
    std::fprintf(stderr, "%d faces, %d pictures, %zu patches\n", data.faces, data.nonFacePictures, data.samples.size());
    const std::vector<double> w = Train(data.samples);
    double dh, df;
    DecisionRates(data.samples, w.data(), &dh, &df);
    Report("train", data.samples, w.data());
    return WriteTable(argv[3], w, data, dh, df);
  }
  if (argc == 3 && std::string(argv[1]) == "evaluate") {
    const Data data = Collect(argv[2], true, kEvalEyeDistances, std::size(kEvalEyeDistances));
    std::printf("held out: %d faces, %d face-free pictures\n", data.faces, data.nonFacePictures);
    Report("held-out", data.samples, kRegionHiddenWeights);
    return 0;
  }
  std::fprintf(stderr,
               "usage: eye-train train DATA OUT.cpp | eye-train evaluate DATA\n"
               "DATA is the shared data folder holding faces/ and nonfaces/.\n");
  return 2;
}
