/*
 * Turns each 64-sample block into a frame record and decides, several blocks later, whether that
 * frame is silence, unvoiced or voiced speech. Each block needs AnalyzeFrame and then
 * ClassifyFrame. AnalyzeFrame rotates the ring of records so that ring[0] is the newest. It fills
 * that record with a pre-emphasised 256-sample window, FFT magnitudes, 32 filter-bank bands and
 * log bands. ClassifyFrame scores bursts, spectral change, periodicity and template distance
 * around ring[3], decides ring[6], applies hang-over rules and reports ring[9]. The two spectral
 * templates and the two level followers learn only while no record in the ring lacks signal;
 * warm-up counters choose the faster or slower learning rule.
 */
#include "speech/speech_front_end.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// For each spectrum bin, the band it rises into: Apply gives the bin's weight w to that band and 1
// - w to the band below, so each bin is shared between two neighbouring bands. Index 32 passes
// only its 1 - w share to band 31.
constexpr uint32_t kFilterBankIndex[kSpectrumBins] = {
    0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10,
    10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 15, 16, 16, 16, 17, 17, 17, 17, 18, 18,
    18, 19, 19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22, 22, 23, 23, 23,
    23, 23, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 27, 27, 27,
    27, 27, 27, 27, 28, 28, 28, 28, 28, 28, 29, 29, 29, 29, 29, 29, 29, 30, 30, 30, 30, 30,
    30, 30, 30, 31, 31, 31, 31, 31, 31, 31, 31, 32, 32, 32, 32, 32, 32, 32, 32,
};

constexpr float kFilterBankWeight[kSpectrumBins] = {
    0.00000f, 0.47681f, 0.95361f, 0.43042f, 0.90722f, 0.38403f, 0.86083f, 0.33764f,
    0.81445f, 0.29125f, 0.76806f, 0.24486f, 0.72167f, 0.19847f, 0.67528f, 0.15209f,
    0.62889f, 0.10570f, 0.58250f, 0.05931f, 0.53611f, 0.01292f, 0.48973f, 0.96653f,
    0.44334f, 0.92014f, 0.39695f, 0.87375f, 0.35056f, 0.82737f, 0.30417f, 0.78098f,
    0.25778f, 0.61222f, 0.92128f, 0.22492f, 0.52333f, 0.81669f, 0.10516f, 0.38892f,
    0.66810f, 0.94285f, 0.21332f, 0.47963f, 0.74191f, 0.00028f, 0.25485f, 0.50574f,
    0.75305f, 0.99688f, 0.23732f, 0.47448f, 0.70843f, 0.93927f, 0.16707f, 0.39191f,
    0.61388f, 0.83304f, 0.04946f, 0.26322f, 0.47436f, 0.68297f, 0.88910f, 0.09280f,
    0.29414f, 0.49316f, 0.68992f, 0.88448f, 0.07687f, 0.26715f, 0.45537f, 0.64156f,
    0.82578f, 0.00805f, 0.18843f, 0.36696f, 0.54366f, 0.71857f, 0.89174f, 0.06320f,
    0.23298f, 0.40111f, 0.56762f, 0.73255f, 0.89592f, 0.05777f, 0.21812f, 0.37700f,
    0.53444f, 0.69046f, 0.84509f, 0.99835f, 0.15026f, 0.30086f, 0.45016f, 0.59818f,
    0.74495f, 0.89049f, 0.03482f, 0.17795f, 0.31991f, 0.46072f, 0.60039f, 0.73895f,
    0.87640f, 0.01278f, 0.14809f, 0.28235f, 0.41558f, 0.54780f, 0.67901f, 0.80923f,
    0.93849f, 0.06679f, 0.19414f, 0.32057f, 0.44608f, 0.57069f, 0.69441f, 0.81725f,
    0.93922f, 0.06035f, 0.18063f, 0.30009f, 0.41872f, 0.53655f, 0.65359f, 0.76984f,
    0.88531f,
};

// Log band levels loaded by ResetTemplates as the speech template.
constexpr float kSpeechTemplate[kBandCount] = {
    6.8872f,  7.7351f,  8.1885f,  8.6854f,  9.5174f,  9.9555f,  10.4368f, 10.0736f,
    9.9109f,  9.7437f,  9.4736f,  9.5568f,  9.5417f,  9.5512f,  9.5473f,  9.7043f,
    9.6732f,  9.7040f,  9.7748f,  9.7655f,  9.9085f,  10.0169f, 10.0886f, 10.2589f,
    10.2121f, 9.9424f,  9.6958f,  9.7227f,  10.2495f, 10.9549f, 10.9726f, 10.5817f,
};

// Log band levels loaded by ResetTemplates as the background template.
constexpr float kBackgroundTemplate[kBandCount] = {
    4.1669f, 4.4223f, 4.7043f, 4.8339f, 4.8983f, 4.9637f, 5.2170f, 5.0658f,
    4.9688f, 5.0584f, 5.3076f, 5.3266f, 5.4611f, 5.4850f, 5.5512f, 5.8871f,
    6.0445f, 6.0820f, 6.2041f, 6.3002f, 6.3324f, 6.4263f, 6.6719f, 6.7872f,
    6.9241f, 6.7454f, 6.7265f, 6.7719f, 6.9288f, 7.1619f, 7.3434f, 7.3915f,
};

// Half of the symmetric low-pass in front of the decimation by 3.
constexpr double kDecimationTaps[10] = {
    0.2808244,    0.24443598,   0.15141313, 0.04130527,  -0.043768093,
    -0.079794824, -0.06940143, -0.03523585, -0.004146137, 0.03399521,
};

// Float sum in index order; the templates' and bands' loudness comparisons rest on it.
float Sum(const float* x, uint32_t n) {
  float s = 0.0f;
  for (uint32_t i = 0; i < n; ++i) s += x[i];
  return s;
}

// target := (1 - r) target + r x, element by element.
void MoveToward(float* target, const float* x, float r) {
  // With r = 0 the target is kept; with r = 1 it becomes a copy of x.
  const float keep = 1.0f - r;
  for (uint32_t i = 0; i < kBandCount; ++i) target[i] = keep * target[i] + r * x[i];
}

// Silence, undecided and no-signal frames are not speech.
bool IsSpeechClass(uint32_t c) { return c == kVoicingUnvoiced || c == kVoicingVoiced; }

}  // namespace

float LinearRamp(float v, float lo, float hi) {
  float span = hi - lo;
  if (span < kFloatEpsilon) span = kFloatEpsilon;
  const float r = (v - lo) / span;
  if (r < 0.0f) return 0.0f;
  if (r > 1.0f) return 1.0f;
  return r;
}

// Computed in double, so the 32-band distances lose little to rounding.
double RmsDistance(const float* a, const float* b, uint32_t n) {
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  return std::sqrt(sum / n);
}

float SumAbs(const float* x, uint32_t n) {
  float s = 0.0f;
  for (uint32_t i = 0; i < n; ++i) s += std::fabs(x[i]);
  return s;
}

// Splits 512 samples into the first 170, the middle 172 (170..341) and the last 170 (342..511),
// and compares the middle's mean magnitude with the louder end's. A ratio of 2 or less scores 1
// and 3 or more scores 0; a middle 2.5 times as loud scores 0.5. With both ends silent, a
// non-silent middle counts as ratio 3 (score 0) and total silence as ratio 2 (score 1).
float BurstScore(const float* s) {
  const float a = SumAbs(s, 170) / 170.0f;
  const float b = SumAbs(s + 342, 170) / 170.0f;
  const float c = SumAbs(s + 170, 172) / 172.0f;
  const float m = std::max(a, b);
  float r;
  if (m > 0.0f) r = c / m;
  else r = c > 0.0f ? 3.0f : 2.0f;
  return 1.0f - LinearRamp(r, 2.0f, 3.0f);
}

// Low-passes with the 19-tap symmetric filter and keeps every third sample at centres 106, 109,
// ..., 403, giving y[1..100] from s[97..412]. It then takes the best normalised correlation over
// lags of 7 to 50 decimated samples (21 to 150 input samples). Only positive correlations are
// kept, so the result is the square root of a value in 0..1, and 0 when no lag correlates
// positively.
float PeriodicityScore(const float* s) {
  double y[101];  // y[1..100]
  y[0] = 0.0;
  for (int n = 1; n <= 100; ++n) {
    const int centre = 106 + 3 * (n - 1);
    double acc = 0.0;
    for (int j = -9; j <= 9; ++j) acc += kDecimationTaps[j < 0 ? -j : j] * static_cast<double>(s[centre + j]);
    y[n] = acc;
  }
  double best = 0.0;
  for (int d = 7; d <= 50; ++d) {
    // Short lags compare 2d samples and lags from 25 on compare 50. At d = 50 the earlier window
    // starts at y[1], the first filtered sample.
    const int w = std::min(2 * d, 50);
    double q = 0.0, e1 = 0.0, e2 = 0.0;
    for (int m = 0; m < w; ++m) {
      const double u = y[51 - d + m], v = y[51 + m];
      q += u * v;
      e1 += u * u;
      e2 += v * v;
    }
    const double e = e1 * e2;
    const double r = e > 0.0 ? q / std::sqrt(e) : q;
    if (r > best) best = r;
  }
  return static_cast<float>(std::sqrt(best));
}

// ---------------------------------------------------------------------------

LevelFollower::LevelFollower()
    : m_lower(0.0f), m_upper(0.0f), m_fastRate(0.1f), m_slowRate(0.01f), m_enabled(1), m_first(1),
      m_lastWeightedSum(0.0f), m_weights{1 / 16.0f, 2 / 16.0f, 3 / 16.0f, 4 / 16.0f, 3 / 16.0f, 2 / 16.0f, 1 / 16.0f} {}

// mode/enabled 0 freezes the bounds: Grow and Track return at once.
void LevelFollower::Init(float lower, float upper, float fastRate, float slowRate, uint8_t enabled) {
  m_lower = lower;
  m_upper = upper;
  m_fastRate = fastRate;
  m_slowRate = slowRate;
  m_enabled = enabled;
  m_first = 1;
}

// The first value after Init sets both bounds. Later values only widen them, moving a bound toward
// v at the fast rate when v lies outside it. For example, lower 0, v -1 and rate 0.5 give -0.5.
void LevelFollower::Grow(float v) {
  if (!m_enabled) return;
  if (m_first) {
    m_first = 0;
    m_lower = v;
    m_upper = v;
    return;
  }
  if (m_lower > v) m_lower = (1.0f - m_fastRate) * m_lower + m_fastRate * v;
  if (m_upper < v) m_upper = (1.0f - m_fastRate) * m_upper + m_fastRate * v;
}

// The bounds drift at the slow rate, and only a tenth of it for values already between them.
// Values above the midpoint pull the upper bound and then the lower one at just 1% of the slow
// rate. Lower values move only the lower bound, so it follows quiet frames and the upper bound
// follows loud ones.
void LevelFollower::Track(float v) {
  if (!m_enabled) return;
  float r = (m_lower <= v && v <= m_upper) ? 0.1f * m_slowRate : m_slowRate;
  if (v > (m_lower + m_upper) / 2.0f) {
    m_upper = (1.0f - r) * m_upper + r * v;
    r = 0.01f * m_slowRate;
  }
  m_lower = (1.0f - r) * m_lower + r * v;
}

// The weights 1, 2, 3, 4, 3, 2, 1 over 16 sum to 1, a triangular smoothing centred on values[3].
// ClassifyFrame passes ring[0..6], so the result belongs to ring[3].
float LevelFollower::WeightedRamp(const float* values) {
  float sum = 0.0f;
  for (int k = 0; k < 7; ++k) sum += m_weights[k] * values[k];
  m_lastWeightedSum = sum;
  return LinearRamp(sum, m_lower, m_upper);
}

// ---------------------------------------------------------------------------

SpectralTemplates::SpectralTemplates()
    : m_background{}, m_speech{}, m_warmUpRate(0.1f), m_rate(0.3f), m_enabled(1), m_first(1) {}

void SpectralTemplates::Init(const float* background, const float* speech, float warmUpRate, float rate,
                             uint8_t enabled) {
  Set(background, speech);
  m_warmUpRate = warmUpRate;
  m_rate = rate;
  m_enabled = enabled;
  m_first = 1;
}

void SpectralTemplates::Set(const float* background, const float* speech) {
  for (uint32_t i = 0; i < kBandCount; ++i) {
    m_background[i] = background ? background[i] : 0.0f;
    m_speech[i] = speech ? speech[i] : 0.0f;
  }
}

// d0 / (d0 + d1) is 1 at the speech template, 0 at the background and 0.5 halfway. The epsilon on
// d1 keeps 0/0 away when both templates equal x. A frame with no positive log band scores 0.
float SpectralTemplates::Score(const float* x) const {
  bool anyPositive = false;
  for (uint32_t i = 0; i < kBandCount; ++i) anyPositive = anyPositive || x[i] > 0.0f;
  if (!anyPositive) return 0.0f;
  const double d1 = RmsDistance(m_speech, x, kBandCount) + kFloatEpsilon;
  const double d0 = RmsDistance(m_background, x, kBandCount);
  const float score = static_cast<float>(d0 / (d1 + d0));
  return std::clamp(score, 0.0f, 1.0f);
}

// A frame nearer speech pulls the speech template at the full rate when it is louder (larger sum),
// and at a tenth of it otherwise; the background then drifts toward it at 1% of the rate. A frame
// nearer background pulls the background at the full rate when it is quieter. The final swap keeps
// the speech template the louder of the two.
void SpectralTemplates::Update(const float* x) {
  if (!m_enabled) return;
  const double d1 = RmsDistance(m_speech, x, kBandCount) + kFloatEpsilon;
  const float d0 = static_cast<float>(RmsDistance(m_background, x, kBandCount));
  const float sumX = Sum(x, kBandCount);
  if (d1 < d0) {
    const float r = sumX <= Sum(m_speech, kBandCount) ? 0.1f * m_rate : m_rate;
    MoveToward(m_speech, x, r);
    MoveToward(m_background, x, 0.01f * m_rate);
  } else {
    const float r = sumX >= Sum(m_background, kBandCount) ? 0.1f * m_rate : m_rate;
    MoveToward(m_background, x, r);
  }
  if (Sum(m_speech, kBandCount) < Sum(m_background, kBandCount)) std::swap(m_speech, m_background);
}

// The first frame sets both templates. Afterwards a frame louder than the templates' mean sum goes
// to speech, any other to background, at the warm-up rate (Configure passes 0.5).
void SpectralTemplates::WarmUpdate(const float* x) {
  if (!m_enabled) return;
  if (m_first) {
    m_first = 0;
    Set(x, x);
    return;
  }
  if (Sum(m_speech, kBandCount) + Sum(m_background, kBandCount) < 2.0f * Sum(x, kBandCount))
    MoveToward(m_speech, x, m_warmUpRate);
  else
    MoveToward(m_background, x, m_warmUpRate);
}

// ---------------------------------------------------------------------------

void ChangeHistory::Clear() {
  for (float& v : m_values) v = 0.0f;
}

void ChangeHistory::Push(float v) {
  // Shifts out the oldest value and keeps the newest last. After Clear, the zeros take part in Max
  // until they are pushed out.
  std::memmove(m_values, m_values + 1, sizeof(float) * (kChangeHistoryLength - 1));
  m_values[kChangeHistoryLength - 1] = v;
}

float ChangeHistory::Max() const {
  float m = m_values[0];
  for (uint32_t i = 1; i < kChangeHistoryLength; ++i) m = std::max(m, m_values[i]);
  return m;
}

// ---------------------------------------------------------------------------

FilterBank::FilterBank(uint32_t points, uint32_t bands, uint32_t /*sampleRate*/)
    : m_points(points), m_bands(bands) {
  std::memcpy(m_index, kFilterBankIndex, sizeof(m_index));
  std::memcpy(m_weight, kFilterBankWeight, sizeof(m_weight));
}

// With 256 points, bins 0..127 are read. Band 0 gets nothing from bin 0 (weight 0), and a bin of
// index 0 adds no share below band 0.
void FilterBank::Apply(const float* magnitudes, float* bands) const {
  // The built-in table describes 32 bands; never write past them.
  const uint32_t bandCount = std::min(m_bands, kBandCount);
  for (uint32_t b = 0; b < kBandCount; ++b) bands[b] = 0.0f;
  const uint32_t bins = std::min(m_points / 2, kSpectrumBins - 1);
  for (uint32_t k = 0; k < bins; ++k) {
    const uint32_t idx = m_index[k];
    const float w = m_weight[k];
    if (idx < bandCount) bands[idx] += w * magnitudes[k];
    if (idx > 0 && idx - 1 < bandCount) bands[idx - 1] += (1.0f - w) * magnitudes[k];
  }
}

const FilterBank& GetFilterBank() {
  // Built once on first use and shared; the sample rate argument is ignored.
  static const FilterBank bank(256, 32, 8000);
  return bank;
}

// ---------------------------------------------------------------------------

void BuildFftTables(FftTables& t) {
  // A Hamming window sampled at half-sample offsets, so it is symmetric about the centre. The
  // cosine and sine tables hold 128 angles of a 256-point circle, and bitReverse reverses 7 bits
  // (1 becomes 64, 3 becomes 96).
  for (uint32_t i = 0; i < kWindowSamples; ++i)
    t.window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * kPi * (i + 0.5) / 256.0));
  for (uint32_t k = 0; k < 128; ++k) {
    t.cosTable[k] = std::cos(2.0 * kPi * k / 256.0);
    t.sinTable[k] = std::sin(2.0 * kPi * k / 256.0);
    uint32_t r = 0;
    for (uint32_t b = 0; b < 7; ++b) r |= ((k >> b) & 1u) << (6 - b);
    t.bitReverse[k] = static_cast<uint8_t>(r);
  }
}

// Writes 129 magnitudes, bins 0 to 128, from 256 real samples.
void RealFftMagnitudes(const FftTables& t, const float* x, float* mag) {
  // Pack even samples as real and odd ones as imaginary parts, transform
  // 128 points, then split the two interleaved spectra.
  double re[128], im[128];
  for (uint32_t n = 0; n < 128; ++n) {
    const uint32_t r = t.bitReverse[n];
    re[r] = x[2 * n];
    im[r] = x[2 * n + 1];
  }
  // Radix-2 butterflies on bit-reversed input. step = 256 / len indexes the 256-angle tables, so
  // each twiddle is exp(-2 pi i j / len).
  for (uint32_t len = 2; len <= 128; len <<= 1) {
    const uint32_t half = len / 2, step = 256 / len;
    for (uint32_t base = 0; base < 128; base += len) {
      for (uint32_t j = 0; j < half; ++j) {
        const double wr = t.cosTable[j * step], wi = -t.sinTable[j * step];
        const uint32_t a = base + j, b = a + half;
        const double tr = wr * re[b] - wi * im[b];
        const double ti = wr * im[b] + wi * re[b];
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  for (uint32_t k = 0; k <= 128; ++k) {
    // Bin 128's partner indices wrap to 0, so bins 0 and 128 are both built from Z[0]. Bin 128
    // needs the twiddle -1, which lies outside the 128-entry tables.
    const uint32_t k1 = k & 127u, k2 = (128 - k) & 127u;
    // Even part E = (Z[k] + conj Z[128-k]) / 2, odd part O = (Z[k] - conj Z[128-k]) / 2i.
    const double er = 0.5 * (re[k1] + re[k2]), ei = 0.5 * (im[k1] - im[k2]);
    const double orr = 0.5 * (im[k1] + im[k2]), oi = -0.5 * (re[k1] - re[k2]);
    double wr, wi;
    if (k < 128) {
      wr = t.cosTable[k];
      wi = -t.sinTable[k];
    } else {
      wr = -1.0;
      wi = 0.0;
    }
    const double xr = er + wr * orr - wi * oi;
    const double xi = ei + wr * oi + wi * orr;
    mag[k] = static_cast<float>(std::sqrt(xr * xr + xi * xi));
  }
}

// ---------------------------------------------------------------------------

const float* BuiltInSpeechTemplate() { return kSpeechTemplate; }
const float* BuiltInBackgroundTemplate() { return kBackgroundTemplate; }

// The ring starts out pointing at the records in order; Init must still build the FFT tables.
CSpeechFrontEnd::CSpeechFrontEnd()
    : m_records{}, m_ring{}, m_preEmphasis(0.0f), m_fft{}, m_params{}, m_templateWarmUp(0), m_changeWarmUp(0),
      m_voicedRun(0), m_nonVoicedRun(30), m_speechRun(0) {
  for (uint32_t k = 0; k < kFrontEndFrames; ++k) m_ring[k] = &m_records[k];
  GetDefaultParams(&m_params);
}

// Resets with default parameters, no saved state and learning enabled; it has no failing case.
int32_t CSpeechFrontEnd::Init() {
  BuildFftTables(m_fft);
  Configure(nullptr, nullptr, 1);
  return 0;
}

void CSpeechFrontEnd::GetDefaultParams(SpeechFrontEndParams* p) {
  if (p == nullptr) return;
  p->speechThreshold = 0.45f;
  p->voicedThreshold = 0.4f;
  p->templateRate = 0.035f;
  p->changeRate = 0.0001f;
  p->periodicityRate = 0.01f;
  p->hangOver = 1;
  p->burstTest = 1;
  p->changeTest = 1;
  p->pad = 0;
}

// A null p restores the defaults. A null s zeros the templates, sets the change bounds to 0 and
// the periodicity bounds to 0.8, and starts both warm-ups at 0, so the first frames learn fast. A
// given s starts them at 10 and 20, so the templates go straight to Update and the change follower
// to Track; mode then decides whether learning runs.
void CSpeechFrontEnd::Configure(const SpeechFrontEndParams* p, const FrontEndState* s, uint8_t mode) {
  if (p != nullptr) {
    m_params = *p;
    m_params.speechThreshold = ClampParameter(p->speechThreshold, 0.01f, 0.99f);
    m_params.voicedThreshold = ClampParameter(p->voicedThreshold, 0.01f, 0.99f);
    m_params.templateRate = ClampParameter(p->templateRate, 0.0f, 1.0f);
    m_params.changeRate = ClampParameter(p->changeRate, 0.0f, 1.0f);
    m_params.periodicityRate = ClampParameter(p->periodicityRate, 0.0f, 1.0f);
  } else {
    GetDefaultParams(&m_params);
  }
  m_preEmphasis = 0.0f;
  for (uint32_t k = 0; k < kFrontEndFrames; ++k) {
    SpeechFrameRecord& r = m_records[k];
    std::memset(&r, 0, sizeof(r));
    // Scores start at 1 so the min() chains in ClassifyFrame begin neutral. Records from ring[6]
    // on are already silence, so DecideFrame leaves them alone and the first reports are silence.
    r.speechScore = 1.0f;
    r.burstScore = 1.0f;
    r.voicingClass = k < 6 ? kVoicingUndecided : kVoicingSilence;
    m_ring[k] = &r;
  }
  if (s != nullptr) {
    m_templateWarmUp = 10;
    m_changeWarmUp = 20;
    m_templates.Init(s->background, s->speech, 0.5f, m_params.templateRate, mode);
    m_change.Init(s->changeLower, s->changeUpper, 0.5f, m_params.changeRate, mode);
    m_periodicity.Init(s->periodicityLower, s->periodicityUpper, 0.5f, m_params.periodicityRate, mode);
  } else {
    m_templates.Init(nullptr, nullptr, 0.5f, m_params.templateRate, 1);
    m_change.Init(0.0f, 0.0f, 0.5f, m_params.changeRate, 1);
    m_periodicity.Init(0.8f, 0.8f, 0.5f, m_params.periodicityRate, 1);
    m_templateWarmUp = 0;
    m_changeWarmUp = 0;
  }
  m_voicedRun = 0;
  m_nonVoicedRun = 30;
  m_speechRun = 0;
  m_changeHistory.Clear();
}

// A template warm-up of 10 sends the next frame to Update. A change warm-up of 10 spends one
// frame, then grows the bounds for nine frames (11..19) before tracking.
void CSpeechFrontEnd::ResetTemplates() {
  m_templates.Set(kBackgroundTemplate, kSpeechTemplate);
  m_templateWarmUp = 10;
  m_changeWarmUp = 10;
}

void CSpeechFrontEnd::SetTemplates(const float* pBackground, const float* pSpeech) {
  // Ignored unless both templates are given.
  if (pBackground == nullptr || pSpeech == nullptr) return;
  m_templates.Set(pBackground, pSpeech);
  m_templateWarmUp = 10;
  m_changeWarmUp = 10;
}

void CSpeechFrontEnd::GetTemplates(float* pBackground, float* pSpeech) const {
  if (pBackground) std::memcpy(pBackground, m_templates.Background(), sizeof(float) * kBandCount);
  if (pSpeech) std::memcpy(pSpeech, m_templates.Speech(), sizeof(float) * kBandCount);
}

void CSpeechFrontEnd::GetState(FrontEndState* s) const {
  if (s == nullptr) return;
  s->changeLower = m_change.Lower();
  s->changeUpper = m_change.Upper();
  s->periodicityLower = m_periodicity.Lower();
  s->periodicityUpper = m_periodicity.Upper();
  GetTemplates(s->background, s->speech);
}

bool CSpeechFrontEnd::IsSpeech(const SpeechFrameRecord& record) { return IsSpeechClass(record.voicingClass); }

void CSpeechFrontEnd::AnalyzeFrame(const int16_t* x) {
  // The oldest record is reused as ring[0].
  SpeechFrameRecord* oldest = m_ring[kFrontEndFrames - 1];
  for (uint32_t k = kFrontEndFrames - 1; k > 0; --k) m_ring[k] = m_ring[k - 1];
  m_ring[0] = oldest;
  SpeechFrameRecord& f = *m_ring[0];
  const SpeechFrameRecord& prev = *m_ring[1];

  // The window slides by one block: the previous window's last 192 samples and 64 new ones. Each
  // new sample is x[n] - 0.97 x[n-1], and m_preEmphasis carries the last sample across blocks
  // (Configure resets it to 0).
  std::memmove(f.samples, prev.samples + kBlockSamples, sizeof(float) * (kWindowSamples - kBlockSamples));
  for (uint32_t n = 0; n < kBlockSamples; ++n) {
    const float v = static_cast<float>(x[n]);
    f.samples[kWindowSamples - kBlockSamples + n] = v - 0.97f * m_preEmphasis;
    m_preEmphasis = v;
  }

  float windowed[kWindowSamples];
  for (uint32_t i = 0; i < kWindowSamples; ++i) windowed[i] = f.samples[i] * m_fft.window[i];
  RealFftMagnitudes(m_fft, windowed, f.magnitudes);
  GetFilterBank().Apply(f.magnitudes, f.bands);

  // A frame with all bands zero is marked no-signal. It stops all learning in ClassifyFrame while
  // it is anywhere in the ring.
  if (Sum(f.bands, kBandCount) > kFloatEpsilon) {
    f.voicingClass = kVoicingUndecided;
    f.speechScore = 1.0f;
  } else {
    f.voicingClass = kVoicingNoSignal;
    f.speechScore = 0.0f;
  }
  // The floor keeps the logarithm finite for empty bands.
  for (float& b : f.bands) b = std::max(b, 1e-20f);
  for (uint32_t i = 0; i < kBandCount; ++i) f.logBands[i] = std::log(f.bands[i]);
  // 0.03125 is 1/32. Centring removes the overall level, so the change distance in ClassifyFrame
  // ignores loudness.
  const float mean = Sum(f.logBands, kBandCount) * 0.03125f;
  for (uint32_t i = 0; i < kBandCount; ++i) f.centredLogBands[i] = f.logBands[i] - mean;
  // Cleared here and filled by ClassifyFrame, some of them only once the record reaches ring[3].
  f.templateScore = 0.0f;
  f.periodicity = 0.0f;
  f.voicingScore = 0.0f;
  f.burstScore = 0.0f;
  f.speechFlag = 0;
}

// Class of a frame judged speech: voiced when periodic enough.
void CSpeechFrontEnd::Promote(SpeechFrameRecord& frame) const {
  frame.voicingClass = frame.voicingScore > m_params.voicedThreshold ? kVoicingVoiced : kVoicingUnvoiced;
}

// Must follow AnalyzeFrame for the same block.
void CSpeechFrontEnd::ClassifyFrame(uint32_t* pOut) {
  SpeechFrameRecord** ring = m_ring;
  bool allSignal = true;
  for (uint32_t k = 0; k < kFrontEndFrames; ++k) allSignal = allSignal && ring[k]->voicingClass != kVoicingNoSignal;

  // The 512 samples of the last eight blocks.
  float last512[2 * kWindowSamples];
  // ring[4] is four blocks (256 samples) older than ring[0], so its window ends where ring[0]'s
  // begins: 512 contiguous samples.
  std::memcpy(last512, ring[4]->samples, sizeof(float) * kWindowSamples);
  std::memcpy(last512 + kWindowSamples, ring[0]->samples, sizeof(float) * kWindowSamples);

  if (m_params.burstTest) {
    ring[0]->burstScore = BurstScore(last512);
    // The newest four burst scores cap the speech score of both the newest frame and ring[3].
    for (uint32_t k = 0; k < 4; ++k) {
      ring[0]->speechScore = std::min(ring[0]->speechScore, ring[k]->burstScore);
      ring[3]->speechScore = std::min(ring[3]->speechScore, ring[k]->burstScore);
    }
  } else {
    ring[0]->burstScore = 1.0f;
  }

  float a[kBandCount], b[kBandCount];
  // Compares the mean of the three newest centred spectra with that of ring[6..8]. ld is the log
  // of the current distance and lx the log of the largest recent one.
  for (uint32_t i = 0; i < kBandCount; ++i) {
    a[i] = (ring[0]->centredLogBands[i] + ring[1]->centredLogBands[i] + ring[2]->centredLogBands[i]) * 0.33333334f;
    b[i] = (ring[6]->centredLogBands[i] + ring[7]->centredLogBands[i] + ring[8]->centredLogBands[i]) * 0.33333334f;
  }
  const float d = static_cast<float>(RmsDistance(a, b, kBandCount));
  const float ld = std::log(d + kFloatEpsilon);
  m_changeHistory.Push(d);
  const float lx = std::log(m_changeHistory.Max() + kFloatEpsilon);
  const float changeRamp = m_change.Ramp(lx);
  if (m_params.changeTest) ring[3]->speechScore = std::min(ring[3]->speechScore, changeRamp);

  if (allSignal) {
    const int32_t c = m_changeWarmUp;
    // Warm-ups of 10 or less only count up. Values 11 to 19 widen the bounds, and tracking starts
    // at 20.
    if (c > 10 && c < 20) {
      m_change.Grow(ld);
      m_change.Grow(lx);
    } else if (c >= 20) {
      m_change.Track(ld);
      m_change.Track(lx);
    }
    if (c < 20) ++m_changeWarmUp;
  }

  ring[0]->periodicity = PeriodicityScore(last512);

  // Learning, like the change follower's above, waits for a ring with no no-signal frame.
  if (allSignal) {
    if (m_templateWarmUp < 10) {
      ++m_templateWarmUp;
      m_templates.WarmUpdate(ring[0]->logBands);
    } else {
      m_templates.Update(ring[0]->logBands);
    }
    m_periodicity.Track(ring[0]->periodicity);
  }

  float periodicities[7];
  for (uint32_t k = 0; k < 7; ++k) periodicities[k] = ring[k]->periodicity;
  ring[3]->voicingScore = m_periodicity.WeightedRamp(periodicities);

  const float t = m_templates.Score(ring[3]->logBands);
  ring[3]->templateScore = t;
  ring[3]->speechScore = std::min(ring[3]->speechScore, t);
  // The flag needs the minimum of the burst, change and template tests to exceed the threshold.
  ring[3]->speechFlag = ring[3]->speechScore > m_params.speechThreshold ? 1 : 0;

  DecideFrame();
  if (m_params.hangOver) ApplyHangOver();

  // Four words: 0, the class of ring[9] (decided three blocks earlier at ring[6] and then adjusted
  // by the hang-over rules), the bits of its speech score, and 0.
  pOut[0] = 0;
  pOut[1] = ring[9]->voicingClass;
  std::memcpy(&pOut[2], &ring[9]->speechScore, sizeof(float));
  pOut[3] = 0;
}

void CSpeechFrontEnd::DecideFrame() {
  SpeechFrameRecord& f6 = *m_ring[6];
  // Each record is decided once, as it passes ring[6]; the initial silence records are never
  // changed.
  if (f6.voicingClass != kVoicingUndecided) return;
  if (!f6.speechFlag) f6.voicingClass = kVoicingSilence;
  else Promote(f6);
}

void CSpeechFrontEnd::ApplyHangOver() {
  SpeechFrameRecord** ring = m_ring;
  SpeechFrameRecord& f6 = *ring[6];

  // A quiet frame close to speech on either side is taken as speech too.
  if (!f6.speechFlag) {
    const float h = 0.8f * m_params.speechThreshold;
    bool promoted = false;
    // ring[7..9] are older frames. Only the nearest flagged one counts, and the frame is promoted
    // only when its template score beats h and ring[7] is speech. For example, a threshold of 0.45
    // gives h = 0.36.
    for (uint32_t k = 7; k <= 9; ++k) {
      if (!ring[k]->speechFlag) continue;
      if (h < f6.templateScore && IsSpeechClass(ring[7]->voicingClass)) {
        Promote(f6);
        promoted = true;
      }
      break;
    }
    if (!promoted) {
      // Newer frames ring[5], ring[4], ring[3] in turn. The first flagged one allows promotion,
      // and a frame scoring below h ends the search.
      for (int k = 5; k >= 3; --k) {
        if (ring[k]->speechFlag) {
          if (h < f6.templateScore) Promote(f6);
          break;
        }
        if (ring[k]->speechScore < h) break;
      }
    }
  }

  SpeechFrameRecord& f9 = *ring[9];
  // Too short a voiced run is not voice.
  if (f9.voicingClass == kVoicingVoiced && m_voicedRun < 3) {
    int32_t count = 0;
    // Counts consecutive voiced frames from ring[9] toward the newer ones. For example, with no
    // voiced run yet and only ring[9] and ring[8] voiced, 0 + 2 < 3 turns ring[9] into silence.
    for (int k = 9; k >= 6 && ring[k]->voicingClass == kVoicingVoiced; --k) ++count;
    if (m_voicedRun + count < 3) f9.voicingClass = kVoicingSilence;
  }
  // After a long pause an unvoiced frame counts only if voice follows at once.
  if (f9.voicingClass == kVoicingUnvoiced && m_nonVoicedRun >= 30) {
    // After 30 or more non-voiced reports, an unvoiced frame survives only when the three newer
    // frames ring[6..8] are voiced.
    const bool voicedNext = ring[6]->voicingClass == kVoicingVoiced && ring[7]->voicingClass == kVoicingVoiced &&
                            ring[8]->voicingClass == kVoicingVoiced;
    if (!voicedNext) f9.voicingClass = kVoicingSilence;
  }
  // Too short a speech run is not speech.
  if (IsSpeechClass(f9.voicingClass) && m_speechRun < 3) {
    int32_t count = 0;
    for (int k = 9; k >= 6 && IsSpeechClass(ring[k]->voicingClass); --k) ++count;
    if (m_speechRun + count < 3) f9.voicingClass = kVoicingSilence;
  }
  if (f9.voicingClass == kVoicingVoiced) {
    // The counters saturate at 3 and 30, the only values the rules above test.
    m_voicedRun = std::min(m_voicedRun + 1, 3);
    m_nonVoicedRun = 0;
  } else {
    m_nonVoicedRun = std::min(m_nonVoicedRun + 1, 30);
    m_voicedRun = 0;
  }
  m_speechRun = IsSpeechClass(f9.voicingClass) ? std::min(m_speechRun + 1, 3) : 0;
}
