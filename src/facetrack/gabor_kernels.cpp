/*
 * Builds the quantised Gabor kernels that jets are measured with. GaborSigma is computed once at
 * load, and GaborKernelSize turns it into an odd kernel side. MakeGaborKernel fills real or
 * imaginary values, ZeroMeanKernel balances the real ones, and QuantizeKernelValue packs each
 * value into a signed byte. CGaborKernelBank sizes each scale in its constructor before
 * BuildKernels fills one real and one imaginary kernel per orientation.
 */
#include "facetrack/gabor_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

double ComputeGaborSigma() {
  // The bandwidth is a single-precision constant.
  const double bandwidth = static_cast<double>(1.17f);
  const double octave = std::pow(2.0, bandwidth);
  // 2^1.17 is about 2.25, so (octave + 1) / (octave - 1) is about 2.6 and sigma comes to about
  // 4.0.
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

int32_t GaborKernelSize(double sigma, int32_t scale) {
  const uint32_t s = static_cast<uint32_t>(scale);
  if (s > 8) return 0;
  // The half-width is 2^scale x (3 / k0) x sigma - 1, rounded by the + 0.5: at scale 0, 2.865 x
  // 4.0 - 0.5 is about 10.97, giving side 21. The unsigned cast sends negative scales to 0.
  const double half = std::ldexp(1.0, static_cast<int>(s)) * (3.0 / kGaborWaveNumber) * sigma - 1.0 + 0.5;
  if (!(half >= 0.0 && half < 1e6)) return 0;
  return 2 * static_cast<int32_t>(half) + 1;
}

void MakeGaborKernel(double* out, uint32_t n, uint32_t stride, double sigma, int32_t scale, int32_t orientation,
                     int32_t imaginary) {
  const int32_t h = static_cast<int32_t>(n / 2);
  // Capped at 30 so that the shift stays well inside int64.
  const uint32_t s = std::min(static_cast<uint32_t>(scale), 30u);
  const double k = kGaborWaveNumber / static_cast<double>(static_cast<int64_t>(1) << s);
  const double theta = static_cast<double>(static_cast<uint32_t>(orientation)) * std::numbers::pi * 0.25;
  const double c = std::cos(theta);
  const double sn = std::sin(theta);
  // A quarter-period shift turns each cosine into a sine, making the imaginary kernel odd about
  // its centre.
  const double shift = imaginary != 0 ? std::numbers::pi / 2.0 : 0.0;
  const double weight = std::pow(3.0, 1.0 / 3.0) * 2.25;
  const double envelope = -(k * k / (2.0 * sigma * sigma));
  for (int32_t y = -h; y < static_cast<int32_t>(n) - h; ++y) {
    double* row = out + static_cast<size_t>(y + h) * stride;
    for (int32_t x = -h; x < static_cast<int32_t>(n) - h; ++x) {
      const double along = x * c + y * sn;
      const double across = y * c - x * sn;
      const double phi = k * along;
      const double e = envelope * (across * across + along * along);
      // At the centre the real value is (weight + 1) / (1 + weight) = 1, which quantises to 127.
      // The factor 2.25 = 1.5^2 gives the faster wave the envelope of its own wave number.
      row[x + h] =
          (weight * std::cos(1.5 * phi - shift) * std::exp(2.25 * e) + std::cos(phi - shift) * std::exp(e)) /
          (1.0 + weight);
    }
  }
}

int8_t QuantizeKernelValue(double value) {
  const double scaled = value * 127.0;
  // NaN gives 0, and values at or below -128 clamp; 0.5 becomes 63 and -0.5 becomes -63 by
  // truncation.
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
  // Values 1, -0.4, -0.4: the sum of 0.2 is taken off the two negatives, each becoming -0.5, and
  // the sum becomes 0.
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
  // Sizes are set before BuildKernels, which reads them.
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
  // A zero size leaves the slot null, and GetKernel then returns null.
  if (n <= 0) return;
  const uint32_t count = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
  std::vector<double> values(count);
  MakeGaborKernel(values.data(), static_cast<uint32_t>(n), static_cast<uint32_t>(n), GaborSigma, scale, orientation,
                  imaginary ? 1 : 0);
  // Imaginary kernels are odd about the centre and already sum to zero. Real ones are balanced so
  // that, before quantisation, a uniform patch gives no response.
  if (!imaginary) ZeroMeanKernel(values.data(), count);
  std::unique_ptr<int8_t[]>& slot = kernels[(2 * scale + (imaginary ? 1 : 0)) * orientationCount + orientation];
  // Allocated once; a rebuild reuses the slot.
  if (!slot) slot = std::make_unique<int8_t[]>(count);
  for (uint32_t i = 0; i < count; ++i) slot[i] = QuantizeKernelValue(values[i]);
}
