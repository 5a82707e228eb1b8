// presence-train LIST OUT.cpp [--epochs N] [--l2 L] [--tracked-weight W] [--off-weight W] [--test LIST]
//
// Trains the linear face/no-face model of src/facetrack/presence_score.h
// by logistic regression on the patches tools/presence/run-dumps.sh wrote:
// LIST names one PREFIX a line (PREFIX.bin features, PREFIX.csv the
// patch's kind, PREFIX.lab its label). Faces and non-faces weigh the same
// in all; the tracked patches (kind 0: where false tracks actually sit)
// weigh --tracked-weight times a random one, the squares slid or scaled
// off a tracked one (kind 2) --off-weight times. Full-batch gradient descent
// with Adam from zero: the result is the same every run. Writes the model
// as a generated source with this command in its header, and prints the
// decisions on the training patches, and with --test the scores of the
// patches of another list (faces tracked, non-faces tracked, random
// non-faces, squares off the face) to judge the model on clips it did not learn from.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "facetrack/presence_score.h"

namespace {

struct Set {
  std::vector<float> x;      // kPresenceFeatures a sample
  std::vector<int> label;    // 0 / 1
  std::vector<int> kind;     // 0 tracked, 1 random, 2 off a tracked square
};

bool Load(const std::string& prefix, Set* set) {
  std::ifstream bin(prefix + ".bin", std::ios::binary), csv(prefix + ".csv"), lab(prefix + ".lab");
  if (!bin || !csv || !lab) return false;
  std::string line;
  std::vector<float> f(kPresenceFeatures);
  int label = 0;
  while (std::getline(csv, line) && (lab >> label)) {
    if (!bin.read(reinterpret_cast<char*>(f.data()), sizeof(float) * kPresenceFeatures)) return false;
    int frame = 0, kind = 0;
    if (std::sscanf(line.c_str(), "%d,%d", &frame, &kind) != 2) return false;
    if (label < 0) continue;
    if (kind < 0 || kind > 2) return false;
    set->x.insert(set->x.end(), f.begin(), f.end());
    set->label.push_back(label);
    set->kind.push_back(kind);
  }
  return true;
}

int LoadList(const char* path, Set* set) {
  std::ifstream list(path);
  std::string prefix;
  int files = 0;
  while (std::getline(list, prefix)) {
    if (prefix.empty()) continue;
    if (!Load(prefix, set)) {
      std::fprintf(stderr, "%s: cannot read its patches\n", prefix.c_str());
      return -1;
    }
    ++files;
  }
  return files;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: presence-train LIST OUT.cpp [--epochs N] [--l2 L] [--tracked-weight W] [--off-weight W] "
                 "[--test LIST]\n");
    return 2;
  }
  int epochs = 400;
  double l2 = 1e-3, trackedWeight = 4.0, offWeight = 1.0;
  const char* testList = nullptr;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--epochs") == 0) epochs = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--l2") == 0) l2 = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--tracked-weight") == 0) trackedWeight = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--off-weight") == 0) offWeight = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--test") == 0) testList = argv[i + 1];
    else return 2;
  }
  Set set;
  const int files = LoadList(argv[1], &set);
  if (files < 0) return 1;
  const size_t n = set.label.size();
  constexpr size_t d = kPresenceFeatures;
  const double kindWeight[3] = {trackedWeight, 1.0, offWeight};
  double sums[2] = {};  // by label, raw weight
  for (size_t i = 0; i < n; ++i) sums[set.label[i]] += kindWeight[set.kind[i]];
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = kindWeight[set.kind[i]] / sums[set.label[i]] * 0.5;
  std::vector<double> theta(d + 1, 0.0), m(d + 1, 0.0), v(d + 1, 0.0), g(d + 1);
  const double rate = 0.02, b1 = 0.9, b2 = 0.999;
  for (int e = 1; e <= epochs; ++e) {
    std::fill(g.begin(), g.end(), 0.0);
    double loss = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const float* xi = &set.x[i * d];
      double z = theta[d];
      for (size_t k = 0; k < d; ++k) z += theta[k] * xi[k];
      const double p = 1.0 / (1.0 + std::exp(-z));
      const double r = w[i] * (p - set.label[i]);
      loss += w[i] * (set.label[i] ? std::log1p(std::exp(-z)) : std::log1p(std::exp(z)));
      for (size_t k = 0; k < d; ++k) g[k] += r * xi[k];
      g[d] += r;
    }
    for (size_t k = 0; k < d; ++k) g[k] += l2 * theta[k];
    for (size_t k = 0; k <= d; ++k) {
      m[k] = b1 * m[k] + (1 - b1) * g[k];
      v[k] = b2 * v[k] + (1 - b2) * g[k] * g[k];
      theta[k] -= rate * (m[k] / (1 - std::pow(b1, e))) / (std::sqrt(v[k] / (1 - std::pow(b2, e))) + 1e-8);
    }
    if (e % 50 == 0) std::fprintf(stderr, "epoch %d loss %.5f\n", e, loss);
  }
  // Decisions on the training patches, by label and kind.
  int count[2][3] = {}, right[2][3] = {};
  for (size_t i = 0; i < n; ++i) {
    double z = theta[d];
    for (size_t k = 0; k < d; ++k) z += theta[k] * set.x[i * d + k];
    const int y = set.label[i], kind = set.kind[i];
    ++count[y][kind];
    right[y][kind] += (z > 0) == (y == 1);
  }
  std::ostringstream summary;
  summary << files << " patch files; faces tracked " << right[1][0] << " of " << count[1][0] << ", random "
          << right[1][1] << " of " << count[1][1] << " called faces; non-faces tracked " << right[0][0] << " of "
          << count[0][0] << ", random " << right[0][1] << " of " << count[0][1] << ", off the face " << right[0][2]
          << " of " << count[0][2] << " called non-faces";
  std::printf("%s\n", summary.str().c_str());
  if (testList != nullptr) {
    Set test;
    if (LoadList(testList, &test) < 0) return 1;
    std::vector<double> scores[2][3];
    for (size_t i = 0; i < test.label.size(); ++i) {
      double z = theta[d];
      for (size_t k = 0; k < d; ++k) z += theta[k] * test.x[i * d + k];
      scores[test.label[i]][test.kind[i]].push_back(z);
    }
    std::printf("test faces tracked: %zu, quantiles 0.001 %.2f 0.01 %.2f 0.05 %.2f 0.5 %.2f\n", scores[1][0].size(),
                Quantile(scores[1][0], 0.001), Quantile(scores[1][0], 0.01), Quantile(scores[1][0], 0.05),
                Quantile(scores[1][0], 0.5));
    for (int kind = 0; kind < 3; ++kind)
      std::printf("test non-faces %s: %zu, quantiles 0.5 %.2f 0.95 %.2f 0.99 %.2f 0.999 %.2f max %.2f\n",
                  kind == 0 ? "tracked" : kind == 1 ? "random" : "off the face", scores[0][kind].size(), Quantile(scores[0][kind], 0.5),
                  Quantile(scores[0][kind], 0.95), Quantile(scores[0][kind], 0.99), Quantile(scores[0][kind], 0.999),
                  Quantile(scores[0][kind], 1.0));
  }
  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  // The command anyone can run from the repository: train.sh makes the
  // dumps and the list under its work folder, then calls this.
  std::fprintf(out, "// Generated by tools/presence; do not edit. Command:\n"
                    "//   tools/presence/train.sh BUILD WORK DATA_DIR (presence-train WORK/dumps/list.txt "
                    "src/facetrack/tables/presence_weights.cpp");
  for (int i = 3; i < argc; ++i) std::fprintf(out, " %s", argv[i]);
  std::fprintf(out, ")");
  std::fprintf(out, "\n// Trained on the development clips' tracked and random patches (tools/presence/README.md).\n");
  std::fprintf(out, "// Training patches: %s.\n", summary.str().c_str());
  std::fprintf(out, "#include \"facetrack/presence_score.h\"\n\nconst float kPresenceWeights[kPresenceFeatures] = {\n");
  for (size_t k = 0; k < d; ++k) std::fprintf(out, "    %.9gf,\n", theta[k]);
  std::fprintf(out, "};\nconst float kPresenceBias = %.9gf;\n", theta[d]);
  return std::fclose(out) == 0 ? 0 : 1;
}
