/*
 * Parses the nets step's numeric recipe and trains one sparse two-layer network by per-sample
 * gradient descent. TrainNet first gets a scale c from InputScale, the inverse of the inputs'
 * root-mean-square spread. It keeps its weights in doubles for inputs multiplied by c, shuffles
 * faces and others together each epoch, and writes the weights back multiplied by c. Only
 * positions inside the network's runs, and output slots of units that have inputs, are ever
 * changed. ParseNetsRecipe is independent of the trainer and only fills a NetsRecipe.
 */
#include "net_trainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "detector_data.h"

namespace detector_tools {

namespace {

// The spread of the inputs (root mean square over the faces and others).
double InputScale(const std::vector<const float*>& a, const std::vector<const float*>& b, uint32_t n) {
  double s = 0;
  uint64_t count = 0;
  for (const auto* set : {&a, &b})
    for (const float* x : *set) {
      for (uint32_t i = 0; i < n; ++i) s += double{x[i]} * x[i];
      count += n;
    }
  // Returns 1 / RMS, so c times an input has unit spread; with no rows, or only zero inputs, it
  // returns 1. Example: inputs all ±2 give s / count = 4 and a scale of 0.5.
  return count > 0 && s > 0 ? 1.0 / std::sqrt(s / count) : 1.0;
}

}  // namespace

bool ParseNetsRecipe(const std::vector<std::string>& args, NetsRecipe* r) {
  auto number = [](const std::string& text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    // A value counts only if strtod consumed the whole text and the result is finite, so '0.1x',
    // an empty string and 'inf' are rejected.
    return !text.empty() && *end == '\0' && std::isfinite(*out);
  };
  auto whole = [](double v, double most) { return v >= 0 && v <= most && v == std::floor(v); };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // The glasses list is the one option with a text value; given last, with no file, it falls to
    // the numeric path, fails there and is reported.
    if (name == "--glasses-list" && i + 1 < args.size()) {
      r->glassesList = args[++i];
      continue;
    }
    const size_t values = name == "--near-shift" ? 2 : 1;
    double v[2] = {0, 0};
    bool ok = true;
    // A missing or unparsable value leaves ok false, which ends in the error branch below.
    // Example: --near-shift 0.1 0.3 gives v = {0.1, 0.3}, while --near-shift 0.3 0.1 fails the
    // v[1] >= v[0] check.
    for (size_t k = 0; ok && k < values; ++k) ok = i + 1 + k < args.size() && number(args[i + 1 + k], &v[k]);
    // Each option is taken only inside its range; an unknown name or an out-of-range value rejects
    // the whole list. A repeated option overwrites the earlier value.
    if (ok && name == "--pos-shift" && v[0] >= 0 && v[0] < 0.5) r->positiveShift = v[0];
    else if (ok && name == "--pos-grow" && v[0] >= 0 && v[0] < 1) r->positiveGrow = v[0];
    else if (ok && name == "--pos-shrink" && v[0] >= 0 && v[0] < 1) r->positiveShrink = v[0];
    else if (ok && name == "--near-shift" && v[0] >= 0 && v[1] >= v[0] && v[1] < 1) r->nearShiftMin = v[0], r->nearShiftMax = v[1];
    else if (ok && name == "--near-scale" && v[0] >= 1 && v[0] < 4) r->nearScale = v[0];
    else if (ok && name == "--near-span" && v[0] >= 0 && v[0] < 2) r->nearSpan = v[0];
    else if (ok && name == "--near-copies" && v[0] >= 0 && v[0] <= 100 && v[0] == std::floor(v[0])) r->nearCopies = static_cast<int>(v[0]);
    else if (ok && name == "--seed" && v[0] >= 0 && v[0] < 1e9 && v[0] == std::floor(v[0])) r->seed = static_cast<uint64_t>(v[0]);
    else if (ok && name == "--camera-shots" && v[0] >= 0 && v[0] <= 100 && v[0] == std::floor(v[0])) r->cameraShots = static_cast<int>(v[0]);
    else if (ok && name == "--free-shots" && v[0] >= 0 && v[0] <= 1e6 && v[0] == std::floor(v[0])) r->freeShots = static_cast<int>(v[0]);
    else if (ok && name == "--head-shots" && v[0] >= 0 && v[0] <= 1000 && v[0] == std::floor(v[0])) r->headShots = static_cast<int>(v[0]);
    else if (ok && name == "--face-weight" && v[0] > 0 && v[0] <= 100) r->faceWeight = v[0];
    else if (ok && name == "--hard-shots" && whole(v[0], 100)) r->hardShots = static_cast<int>(v[0]);
    else if (ok && name == "--worn-shots" && whole(v[0], 100)) r->wornShots = static_cast<int>(v[0]);
    else if (ok && name == "--glasses-shots" && whole(v[0], 100)) r->glassesShots = static_cast<int>(v[0]);
    else if (ok && name == "--glasses-near-share" && v[0] >= 0 && v[0] <= 1) r->glassesNearShare = v[0];
    else if (ok && name == "--confirmed-rounds" && whole(v[0], 20)) r->confirmedRounds = static_cast<uint32_t>(v[0]);
    else if (ok && name == "--confirmed-free" && whole(v[0], 1e6)) r->confirmedFreeShots = static_cast<int>(v[0]);
    else if (ok && name == "--confirmed-faces" && whole(v[0], 100)) r->confirmedFaceShots = static_cast<int>(v[0]);
    else if (ok && name == "--confirmed-copies" && whole(v[0], 100) && v[0] >= 1) r->confirmedCopies = static_cast<int>(v[0]);
    else {
      std::fprintf(stderr, "bad networks option at '%s'\n", name.c_str());
      return false;
    }
    // Skips the values just consumed; the loop's own ++i then moves to the next name.
    i += values;
  }
  return true;
}

void TrainNet(FaceNetData* net, FaceNetKind kind, const std::vector<const float*>& faces,
              const std::vector<const float*>& others, const NetTrainSettings& settings) {
  const FaceNetShape shape = FaceNetShapeOf(kind);
  const double c = InputScale(faces, others, shape.inputs);
  std::vector<double> theta(net->hiddenWeights.size(), 0.0), out(net->outWeights.size(), 0.0);
  std::vector<uint32_t> fanIn(net->hiddenUnits, 0);
  // fanIn sums each hidden unit's run lengths; a unit without runs keeps 0.
  for (const NetConnection& r : net->runs) fanIn[r.hiddenUnit] += r.length;
  Random rng(settings.seed);
  if (settings.warmStart) {
    // Divides by c, undoing the write-back at the end, so the stored weights become weights for
    // scaled inputs again.
    for (size_t i = 0; i < theta.size(); ++i) theta[i] = net->hiddenWeights[i] / c;
    for (size_t u = 0; u < out.size(); ++u) out[u] = net->outWeights[u];
  } else {
    for (const NetConnection& r : net->runs)
      for (uint32_t i = 0; i < r.length; ++i)
        theta[r.weightOffset + i] = rng.Uniform(-1, 1) * std::sqrt(3.0 / fanIn[r.hiddenUnit]);
    uint32_t used = 0;
    for (uint32_t f : fanIn) used += f > 0 ? 1 : 0;
    for (uint32_t u = 0; u < net->hiddenUnits; ++u)
      if (fanIn[u] > 0) out[u] = rng.Uniform(-1, 1) * std::sqrt(3.0 / used);
  }
  const double total = static_cast<double>(faces.size() + others.size());
  // Makes the faces' total weight positiveBoost times the others'. Example: 100 faces, 900 others,
  // boost 6: total 1000, wFace = 6000 / 200 = 30, wOther = 1000 / 1800 ≈ 0.56. max(1, ...) avoids
  // dividing by zero when a set is empty.
  const double wFace = settings.positiveBoost * total / (2.0 * std::max<size_t>(1, faces.size()));
  const double wOther = total / (2.0 * std::max<size_t>(1, others.size()));
  std::vector<uint32_t> order(faces.size() + others.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<double> a(net->hiddenUnits), h(net->hiddenUnits), da(net->hiddenUnits);
  std::vector<float> x(shape.inputs);
  for (int epoch = 0; epoch < settings.epochs; ++epoch) {
    // Shuffles the order in place each epoch, swapping each position from the end with one drawn
    // by rng.Below.
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.Below(static_cast<uint32_t>(i))]);
    // Example: epoch 10 runs at a quarter of settings.rate.
    const double rate = settings.rate / (1.0 + 0.3 * epoch);
    for (uint32_t idx : order) {
      const bool face = idx < faces.size();
      const float* raw = face ? faces[idx] : others[idx - faces.size()];
      const double target = face ? 0.9 : -0.9, weight = face ? wFace : wOther;
      // Cleared for each sample, because several runs can add into the same hidden unit.
      std::fill(a.begin(), a.end(), 0.0);
      for (const NetConnection& r : net->runs) {
        double s = 0;
        for (uint32_t i = 0; i < r.length; ++i) s += theta[r.weightOffset + i] * raw[r.inputOffset + i];
        a[r.hiddenUnit] += s * c;
      }
      double z = 0;
      for (uint32_t u = 0; u < net->hiddenUnits; ++u) {
        h[u] = std::tanh(0.5 * a[u]);
        z += out[u] * h[u];
      }
      const double o = std::tanh(0.5 * z);
      // This is the slope of weight * (o - target)^2 through o = tanh(z / 2), whose own slope is
      // 0.5 (1 - o^2). Targets of ±0.9 lie inside tanh's range.
      const double dz = weight * 2.0 * (o - target) * 0.5 * (1.0 - o * o);
      for (uint32_t u = 0; u < net->hiddenUnits; ++u) {
        // da uses out[u] before the next line changes it; swapping the two lines would pass the
        // error back through the already updated weight.
        da[u] = dz * out[u] * 0.5 * (1.0 - h[u] * h[u]);
        if (fanIn[u] > 0) out[u] -= rate * dz * h[u];
      }
      for (const NetConnection& r : net->runs) {
        const double g = rate * da[r.hiddenUnit] * c;
        for (uint32_t i = 0; i < r.length; ++i) theta[r.weightOffset + i] -= g * raw[r.inputOffset + i];
      }
    }
  }
  // Only run positions are written, so padding weights keep what the net held. Multiplying by c
  // lets the net take raw inputs.
  for (const NetConnection& r : net->runs)
    for (uint32_t i = 0; i < r.length; ++i)
      net->hiddenWeights[r.weightOffset + i] = static_cast<float>(theta[r.weightOffset + i] * c);
  for (size_t u = 0; u < out.size(); ++u) net->outWeights[u] = static_cast<float>(out[u]);
}

}  // namespace detector_tools
