// A trained model's tables as one raw file of floats, so that the
// evaluation can try a model before it is built in.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/acoustic_model_storage.h"

inline std::vector<std::vector<float>*> ModelArrays(AcousticModelStorage& m) {
  return {&m.weights, &m.means, &m.variances, &m.transitions, &m.durationScores,
          &m.bigram, &m.cleanMeans, &m.cleanCovariances};
}

inline bool SaveModelFile(const std::string& path, AcousticModelStorage& m) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = true;
  for (std::vector<float>* v : ModelArrays(m)) ok = ok && std::fwrite(v->data(), sizeof(float), v->size(), out) == v->size();
  return std::fclose(out) == 0 && ok;
}

inline bool LoadModelFile(const std::string& path, AcousticModelStorage& m) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  bool ok = true;
  for (std::vector<float>* v : ModelArrays(m)) ok = ok && std::fread(v->data(), sizeof(float), v->size(), in) == v->size();
  ok = ok && std::fgetc(in) == EOF;
  std::fclose(in);
  return ok && IsValidAcousticModel(m.View());
}
