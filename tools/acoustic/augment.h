// Training copies of 8 kHz speech as other rooms, microphones and lines
// would give it: a simulated room (a synthetic impulse response), a channel
// (band limits and a resonance), a level, and additive noise (white, pink or
// babble of other speakers). Everything is drawn from a seeded generator, so
// the same seed gives the same copy.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace augment {

// Mean power of the 8 ms blocks within 40 dB of the loudest: the speech's
// level (the evaluation's noise script uses the same definition).
inline double SpeechPower(const std::vector<float>& s) {
  constexpr size_t kBlock = 64;
  std::vector<double> blocks;
  for (size_t b = 0; b + kBlock <= s.size(); b += kBlock) {
    double e = 0;
    for (size_t i = 0; i < kBlock; ++i) e += double(s[b + i]) * s[b + i];
    blocks.push_back(e / kBlock);
  }
  double top = 0;
  for (double e : blocks) top = std::max(top, e);
  double sum = 0;
  size_t n = 0;
  for (double e : blocks)
    if (e > top * 1e-4) sum += e, ++n;
  return n ? sum / double(n) : 0.0;
}

// In-place radix-2 transform; inverse without the 1/n scaling.
inline void Fft(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * M_PI / double(len) * (inverse ? 1 : -1);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k, w *= step) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// s convolved with h, cut to the length of s (the tail past the end of the
// file is dropped, as a recording would stop).
inline std::vector<float> Convolve(const std::vector<float>& s, const std::vector<float>& h) {
  size_t n = 1;
  while (n < s.size() + h.size()) n <<= 1;
  std::vector<std::complex<double>> a(n), b(n);
  for (size_t i = 0; i < s.size(); ++i) a[i] = s[i];
  for (size_t i = 0; i < h.size(); ++i) b[i] = h[i];
  Fft(a, false);
  Fft(b, false);
  for (size_t i = 0; i < n; ++i) a[i] *= b[i];
  Fft(a, true);
  std::vector<float> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = float(a[i].real() / double(n));
  return out;
}

// A room's impulse response at 8 kHz: the direct sound, a few early
// reflections, and a diffuse tail decaying by 60 dB over rt60 seconds,
// darkened by a one-pole low-pass; the tail's energy sits drrDb below the
// direct sound's. Normalised to unit energy.
inline std::vector<float> RoomResponse(std::mt19937& rng, double rt60, double drrDb) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  const size_t length = size_t(std::min(rt60, 0.9) * 8000.0);
  std::vector<double> h(std::max<size_t>(length, 64), 0.0);
  const double decay = 3.0 * std::log(10.0) / (rt60 * 8000.0);  // amplitude: 60 dB over rt60
  const double darkness = 0.2 + 0.5 * unit(rng);
  double lp = 0, tail = 0;
  const size_t start = 8 + size_t(unit(rng) * 24);  // 1 to 4 ms after the direct sound
  for (size_t t = start; t < h.size(); ++t) {
    lp = (1 - darkness) * normal(rng) + darkness * lp;
    h[t] = lp * std::exp(-decay * double(t));
  }
  for (int k = 0; k < 6; ++k) {  // early reflections within 25 ms
    const size_t t = start + size_t(unit(rng) * 180);
    if (t < h.size()) h[t] += (unit(rng) < 0.5 ? -1 : 1) * (0.3 + 0.5 * unit(rng)) * std::exp(-decay * double(t)) * 3.0;
  }
  for (size_t t = 1; t < h.size(); ++t) tail += h[t] * h[t];
  const double scale = tail > 0 ? std::sqrt(std::pow(10.0, -drrDb / 10.0) / tail) : 0.0;
  h[0] = 1.0;
  double energy = 1.0;
  for (size_t t = 1; t < h.size(); ++t) h[t] *= scale, energy += h[t] * h[t];
  std::vector<float> out(h.size());
  for (size_t t = 0; t < h.size(); ++t) out[t] = float(h[t] / std::sqrt(energy));
  return out;
}

// A second-order section (RBJ cookbook forms) run over a signal.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  static Biquad HighPass(double f, double q) { return Pass(f, q, true); }
  static Biquad LowPass(double f, double q) { return Pass(f, q, false); }
  static Biquad Peak(double f, double q, double gainDb) {
    const double A = std::pow(10.0, gainDb / 40.0), w = 2 * M_PI * f / 8000.0, alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha / A;
    return {(1 + alpha * A) / a0, -2 * std::cos(w) / a0, (1 - alpha * A) / a0, -2 * std::cos(w) / a0, (1 - alpha / A) / a0};
  }
  static Biquad Pass(double f, double q, bool high) {
    const double w = 2 * M_PI * f / 8000.0, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
    const double k = high ? (1 + c) / 2 : (1 - c) / 2;
    return {k / a0, (high ? -2 * k : 2 * k) / a0, k / a0, -2 * c / a0, (1 - alpha) / a0};
  }
  void Run(std::vector<float>& s) const {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : s) {
      const double x = v, y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      v = float(y);
    }
  }
};

// A microphone and line: a high-pass between 60 and 300 Hz, a low-pass
// between 2800 and 3900 Hz, and one resonance or dip of up to 8 dB.
inline void Channel(std::vector<float>& s, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Biquad::HighPass(60 + 240 * unit(rng), 0.707).Run(s);
  Biquad::LowPass(2800 + 1100 * unit(rng), 0.707).Run(s);
  Biquad::Peak(300 * std::pow(10.0, unit(rng)), 0.7 + 1.3 * unit(rng), -8 + 16 * unit(rng)).Run(s);
}

// Coloured noise of unit power: white, or pink by Kellett's filter.
inline std::vector<float> Noise(size_t n, bool pink, std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> v(n);
  double b0 = 0, b1 = 0, b2 = 0, power = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = normal(rng);
    if (pink) {
      b0 = 0.99765 * b0 + w * 0.0990460;
      b1 = 0.96300 * b1 + w * 0.2965164;
      b2 = 0.57000 * b2 + w * 1.0526913;
      v[i] = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
    } else {
      v[i] = static_cast<float>(w);
    }
    power += double(v[i]) * v[i];
  }
  const float scale = n ? static_cast<float>(1.0 / std::sqrt(power / double(n))) : 1.0f;
  for (float& x : v) x *= scale;
  return v;
}

// Six talkers at once from a pool of recordings, each a string of clips
// (the first entered at a random point), each talker at the same speech
// level; the sum at unit speech level. skip: a pool entry not to use (the
// file being noised), or pool.size().
inline std::vector<float> Babble(size_t n, const std::vector<std::vector<float>>& pool, size_t skip, std::mt19937& rng) {
  std::vector<float> out(n, 0.0f);
  if (pool.size() < 2) return out;
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  for (int talker = 0; talker < 6; ++talker) {
    std::vector<float> stream;
    while (stream.size() < n) {
      size_t k = pick(rng);
      if (k == skip) k = (k + 1) % pool.size();
      const std::vector<float>& c = pool[k];
      if (c.empty()) continue;
      const size_t from = stream.empty() ? std::uniform_int_distribution<size_t>(0, c.size() / 2)(rng) : 0;
      stream.insert(stream.end(), c.begin() + long(from), c.end());
    }
    const double level = SpeechPower(stream);
    const float g = level > 0 ? float(1.0 / std::sqrt(level)) : 0.0f;
    for (size_t i = 0; i < n; ++i) out[i] += g * stream[i];
  }
  const double level = SpeechPower(out);
  const float g = level > 0 ? float(1.0 / std::sqrt(level)) : 0.0f;
  for (float& x : out) x *= g;
  return out;
}

}  // namespace augment
