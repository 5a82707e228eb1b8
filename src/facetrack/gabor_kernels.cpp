#include "facetrack/gabor_kernels.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "facetrack/jet_extraction.h"

namespace {

double ComputeGaborSigma() {
  // The bandwidth is a single-precision constant.
  const double bandwidth = static_cast<double>(1.17f);
  const double octave = std::pow(2.0, bandwidth);
  return std::sqrt(2.0 * std::log(3.2705)) * (octave + 1.0) / (octave - 1.0);
}

}  // namespace

const double GaborSigma = ComputeGaborSigma();

void CGaborJet::Clear() {
  std::memset(re, 0, sizeof(re));
  std::memset(im, 0, sizeof(im));
  realLevelMask = 0;
  imagLevelMask = 0;
}

int8_t QuantizeKernelValue(double value) {
  const double scaled = value * 127.0;
  if (!(scaled > -128.0)) return scaled != scaled ? 0 : -128;
  if (scaled >= 127.0) return 127;
  return static_cast<int8_t>(static_cast<int32_t>(scaled));
}

void ZeroMeanKernel(double* values, uint32_t count) {
  double sum = 0.0;
  uint32_t positive = 0;
  uint32_t negative = 0;
  for (uint32_t i = 0; i < count; ++i) {
    sum += values[i];
    if (values[i] > 1e-6) ++positive;
    if (values[i] < -1e-6) ++negative;
  }
  if (sum > 0.0 && negative > 0) {
    const double share = sum / negative;
    for (uint32_t i = 0; i < count; ++i) {
      if (values[i] < -1e-6) values[i] -= share;
    }
  } else if (sum < 0.0 && positive > 0) {
    const double share = sum / positive;
    for (uint32_t i = 0; i < count; ++i) {
      if (values[i] > 1e-6) values[i] -= share;
    }
  }
}

CGaborKernelBank::CGaborKernelBank()
    : orientationStep(std::numbers::pi / 4.0), scaleCount(kGaborScales), orientationCount(kJetOrientations) {
  for (int32_t s = 0; s < scaleCount; ++s) kernelSize[s] = GaborKernelSize(GaborSigma, s);
  BuildKernels();
}

const int8_t* CGaborKernelBank::GetKernel(int32_t scale, int32_t orientation, bool imaginary) const {
  if (scale < 0 || scale >= scaleCount || orientation < 0 || orientation >= orientationCount) return nullptr;
  return kernels[(2 * scale + (imaginary ? 1 : 0)) * orientationCount + orientation].get();
}

void CGaborKernelBank::BuildKernels() {
  for (int32_t s = 0; s < scaleCount; ++s) {
    for (int32_t o = 0; o < orientationCount; ++o) {
      BuildKernel(s, o, false);
      BuildKernel(s, o, true);
    }
  }
}

void CGaborKernelBank::BuildKernel(int32_t scale, int32_t orientation, bool imaginary) {
  if (scale < 0 || scale >= scaleCount || orientation < 0 || orientation >= orientationCount) return;
  const int32_t n = kernelSize[scale];
  if (n <= 0) return;
  const uint32_t count = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
  std::vector<double> values(count);
  MakeGaborKernel(values.data(), static_cast<uint32_t>(n), static_cast<uint32_t>(n), GaborSigma, scale, orientation,
                  imaginary ? 1 : 0);
  if (!imaginary) ZeroMeanKernel(values.data(), count);
  std::unique_ptr<int8_t[]>& slot = kernels[(2 * scale + (imaginary ? 1 : 0)) * orientationCount + orientation];
  if (!slot) slot = std::make_unique<int8_t[]>(count);
  for (uint32_t i = 0; i < count; ++i) slot[i] = QuantizeKernelValue(values[i]);
}
