#include "speech/speech_level_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/phoneme_recognizer.h"

namespace {

// Scores: the root mean square over the bands of (x - background) / spread,
// counting only bands above the background. Distances are in natural log
// units of band magnitude (1 is 8.7 dB).
constexpr float kSpreadFloor = 0.15f;      // no band is trusted to be steadier
constexpr float kInitialVariance = 0.25f;  // a spread of 0.5 until the first frames are learned
constexpr float kMaxVariance = 100.0f;
constexpr float kScoreCap = 2.0f;          // one loud frame must not carry its neighbours
// A frame is speech when the mean score of the frames up to kWindow blocks
// either side passes kSpeechScore, or when that holds for one of the next
// kOnsetLead frames, so that a word's first sound opens the mouth. A word's
// end fades into the noise: within kEndHold frames after speech, a frame
// whose window still passes kEndScore stays speech.
constexpr float kSpeechScore = 1.0f;
constexpr int kWindow = 5;
constexpr int kOnsetLead = 2;
constexpr float kEndScore = 0.8f;
constexpr int kEndHold = 6;

// The background learns from the frame whose window is complete, when the
// frame and its window look like background; the first frames are averaged,
// later ones weigh kMinLearnRate.
constexpr uint32_t kLearnAge = 17;
constexpr float kLearnScore = 1.5f;
constexpr float kLearnWindowScore = 1.2f;
constexpr float kMinLearnRate = 0.02f;
// The floor follows each band down quickly and up slowly (a low quantile);
// the background stays between it and kFloorReach spreads above it, so that
// it cannot start on speech nor drift up with long speech, and follows a
// background that grows louder.
constexpr float kFloorFall = 0.05f;
constexpr float kFloorRise = 0.0005f;
constexpr float kFloorReach = 2.0f;
// When even the least of a band over the last kRecentParts x kRecentBlocks
// frames (a second and a half) lies above the floor, the background grew louder: the
// floor rises towards it by kFloorLift a frame.
constexpr uint32_t kRecentParts = 6;
constexpr uint32_t kRecentBlocks = 32;
constexpr float kFloorLift = 0.01f;
constexpr float kNoMinimum = 1e30f;
// Two seconds without a frame that fits the background: it has changed, so
// the spread widens until frames fit again.
constexpr uint32_t kStaleFrames = 250;
constexpr float kStaleWidening = 1.02f;

// No band's background counts as lower than kDepth (about 30 dB) under the
// speech template: the detector does not listen for what lies deeper.
constexpr float kDepth = 3.5f;
// Surroundings are quiet while the power of the background floor lies more
// than about 42 dB under that of the speech template, and noisy once it
// comes nearer than about 38 dB; the distance is smoothed over a second.
constexpr float kQuietAbove = 4.8f;
constexpr float kNoisyBelow = 4.4f;
constexpr float kQuietnessRate = 0.008f;
// The distance moves slowly: it is measured every kQuietnessEvery frames with
// signal, each step taking what that many steps of kQuietnessRate would.
constexpr uint32_t kQuietnessEvery = 8;
constexpr float Compounded(float rate, uint32_t steps) {
  float keep = 1.0f;
  for (uint32_t i = 0; i < steps; ++i) keep *= 1.0f - rate;
  return 1.0f - keep;
}
constexpr float kQuietnessStep = Compounded(kQuietnessRate, kQuietnessEvery);

// Speech starts at a level relative to the recording, not at an absolute
// one. The recording's speech level is a high quantile of the frames'
// loudness, rising fast and falling slowly. Nothing more than kSpeechDepth
// (30 dB) under it is speech, however it stands above the background or
// looks to the front end: a quiet recording's floor, a breath or a louder
// stretch of the background between words. A frame weighs fully only within
// kFullDepth (15 dB) of it and at least kLeastWeight. Loudness is in natural
// log units of magnitude (1 is 8.7 dB).
constexpr float kLevelRise = 0.05f;
constexpr float kLevelFall = 0.0005f;
constexpr float kSpeechDepth = 3.45f;
constexpr float kFullDepth = 1.73f;
constexpr float kLeastWeight = 0.05f;
// A recording's speech level is taken for its speech, not its noise, once
// it stands kClearDepth (20 dB) over the floor.
constexpr float kClearDepth = 2.3f;

// The front end's window is 256 samples: frames become whole on the fourth
// block after a reset.
constexpr uint32_t kWindowBlocks = 4;

// Half the log of the power of log band magnitudes: log(sum exp(2 x)) / 2,
// the sum taken relative to the loudest band so that single precision
// neither overflows nor loses it to underflow.
float HalfLogPower(const float* x) {
  const float top = *std::max_element(x, x + kBandCount);
  float sum = 0.0f;
  for (uint32_t i = 0; i < kBandCount; ++i) sum += std::exp(2.0f * (x[i] - top));
  return top + 0.5f * std::log(sum);
}

// The spectrum's loudness without the front end's pre-emphasis (x[n] - 0.97
// x[n - 1]), which lifts the high bands by up to 30 dB against the low ones,
// so that hiss and breath do not pass for voice: per band the log of the
// emphasis filter's mean gain over the bins the band gathers, taken off.
constexpr double kPreEmphasis = 0.97;

struct EmphasisGains {
  float gain[kBandCount];
  EmphasisGains() {
    double sum[kBandCount] = {}, weight[kBandCount] = {};
    const FilterBank& bank = GetFilterBank();
    for (uint32_t k = 0; k + 1 < kSpectrumBins; ++k) {
      const double w = 2.0 * M_PI * k / kWindowSamples;
      const double h = std::sqrt(1.0 + kPreEmphasis * kPreEmphasis - 2.0 * kPreEmphasis * std::cos(w));
      const uint32_t band = bank.BandIndex(k);
      const double share = bank.Weight(k);
      if (band < kBandCount) sum[band] += share * h, weight[band] += share;
      if (band > 0 && band - 1 < kBandCount) sum[band - 1] += (1.0 - share) * h, weight[band - 1] += 1.0 - share;
    }
    for (uint32_t i = 0; i < kBandCount; ++i)
      gain[i] = static_cast<float>(std::log(weight[i] > 0.0 ? sum[i] / weight[i] : 1.0));
  }
};

float Loudness(const float* x) {
  static const EmphasisGains emphasis;
  float y[kBandCount];
  for (uint32_t i = 0; i < kBandCount; ++i) y[i] = x[i] - emphasis.gain[i];
  return HalfLogPower(y);
}

}  // namespace

void CSpeechLevelDetector::Reset() {
  std::memset(m_mean, 0, sizeof(m_mean));
  for (uint32_t i = 0; i < kBandCount; ++i) SetVariance(i, kInitialVariance);
  std::memset(m_floor, 0, sizeof(m_floor));
  const float* speech = BuiltInSpeechTemplate();
  for (uint32_t i = 0; i < kBandCount; ++i) m_level[i] = speech[i] - kDepth;
  for (auto& part : m_recentMin) std::fill(std::begin(part), std::end(part), kNoMinimum);
  std::fill(std::begin(m_olderMin), std::end(m_olderMin), kNoMinimum);
  m_recentCount = 0;
  m_learned = 0;
  m_stale = 0;
  m_started = 0;
  m_quietness = kQuietAbove;
  m_signalFrames = 0;
  m_noisy = false;
  m_speechLevel = 0.0f;
  m_levelStarted = false;
  m_levelShift = 0.0f;
  std::memset(m_score, 0, sizeof(m_score));
  std::memset(m_power, 0, sizeof(m_power));
  std::memset(m_signal, 0, sizeof(m_signal));
  std::memset(m_bands, 0, sizeof(m_bands));
  m_newest = 0;
}

void CSpeechLevelDetector::SetVariance(uint32_t band, float variance) {
  m_variance[band] = std::min(variance, kMaxVariance);
  m_spread[band] = std::max(std::sqrt(m_variance[band]), kSpreadFloor);
  m_inverseSpread[band] = 1.0f / m_spread[band];
}

float CSpeechLevelDetector::Score(const float* x) const {
  // Squares first and four running sums: the compiler can keep both in
  // vector registers.
  float squares[kBandCount];
  for (uint32_t i = 0; i < kBandCount; ++i) {
    const float z = std::max((x[i] - std::max(m_mean[i], m_level[i])) * m_inverseSpread[i], 0.0f);
    squares[i] = z * z;
  }
  float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < kBandCount; i += 4)
    for (uint32_t k = 0; k < 4; ++k) sums[k] += squares[i + k];
  return std::sqrt(((sums[0] + sums[1]) + (sums[2] + sums[3])) / kBandCount);
}

float CSpeechLevelDetector::WindowLoudness(uint32_t age) const {
  float top = -1e30f;
  for (int a = static_cast<int>(age) - kWindow; a <= static_cast<int>(age) + kWindow; ++a) {
    if (a < 0 || a >= static_cast<int>(kHistory)) continue;
    const uint32_t slot = Slot(static_cast<uint32_t>(a));
    if (m_signal[slot]) top = std::max(top, m_power[slot]);
  }
  return top;
}

float CSpeechLevelDetector::WindowScore(uint32_t age) const {
  float sum = 0.0f;
  int n = 0;
  for (int a = static_cast<int>(age) - kWindow; a <= static_cast<int>(age) + kWindow; ++a) {
    if (a < 0 || a >= static_cast<int>(kHistory)) continue;
    sum += m_score[Slot(static_cast<uint32_t>(a))];
    ++n;
  }
  return n ? sum / static_cast<float>(n) : 0.0f;
}

void CSpeechLevelDetector::Learn(const float* x) {
  const float r = std::max(1.0f / static_cast<float>(m_learned + 1), kMinLearnRate);
  for (uint32_t i = 0; i < kBandCount; ++i) {
    m_mean[i] += r * (x[i] - m_mean[i]);
    const float d = x[i] - m_mean[i];
    SetVariance(i, m_variance[i] + r * (d * d - m_variance[i]));
  }
  ++m_learned;
  m_stale = 0;
}

void CSpeechLevelDetector::Observe(const CSpeechFrontEnd& fe) {
  m_newest = (m_newest + 1) % kHistory;
  if (m_started < kWindowBlocks) ++m_started;
  // A frame counts once its whole window holds signal.
  bool signal = m_started >= kWindowBlocks;
  for (uint32_t a = 0; a < kWindowBlocks; ++a) signal = signal && fe.Frame(a).voicingClass != kVoicingNoSignal;
  const float* x = fe.Frame(0).logBands;
  m_signal[m_newest] = signal;
  std::memcpy(m_bands[m_newest], x, sizeof(m_bands[0]));
  m_score[m_newest] = 0.0f;
  m_power[m_newest] = 0.0f;
  if (signal) {
    const float power = Loudness(x);
    m_power[m_newest] = power;
    // The recording's speech level starts on its first frame and climbs with
    // its first words.
    if (!m_levelStarted) m_speechLevel = power;
    m_levelStarted = true;
    m_speechLevel += (power > m_speechLevel ? kLevelRise : kLevelFall) * (power - m_speechLevel);
    if (m_learned == 0) {
      std::memcpy(m_mean, x, sizeof(m_mean));
      std::memcpy(m_floor, x, sizeof(m_floor));
      m_learned = 1;
    }
    float speech[kBandCount];
    fe.GetTemplates(nullptr, speech);
    for (uint32_t i = 0; i < kBandCount; ++i) m_level[i] = speech[i] - kDepth + m_levelShift;
    m_score[m_newest] = std::min(Score(x), kScoreCap);
    // The least of each band over the last second and a half: a background that
    // grew louder lifts it, speech with its pauses does not.
    for (uint32_t i = 0; i < kBandCount; ++i) m_recentMin[0][i] = std::min(m_recentMin[0][i], x[i]);
    if (++m_recentCount == kRecentBlocks) {
      std::memmove(m_recentMin[1], m_recentMin[0], sizeof(m_recentMin[0]) * (kRecentParts - 1));
      std::fill(std::begin(m_recentMin[0]), std::end(m_recentMin[0]), kNoMinimum);
      m_recentCount = 0;
      for (uint32_t i = 0; i < kBandCount; ++i) {
        m_olderMin[i] = m_recentMin[1][i];
        for (uint32_t p = 2; p < kRecentParts; ++p) m_olderMin[i] = std::min(m_olderMin[i], m_recentMin[p][i]);
      }
    }
    for (uint32_t i = 0; i < kBandCount; ++i) {
      float floor = m_floor[i] + (x[i] < m_floor[i] ? kFloorFall : kFloorRise) * (x[i] - m_floor[i]);
      const float recent = std::min(m_recentMin[0][i], m_olderMin[i]);
      floor += recent < kNoMinimum && recent > floor ? kFloorLift * (recent - floor) : 0.0f;
      m_floor[i] = floor;
    }
  } else if (fe.Frame(0).voicingClass == kVoicingNoSignal) {
    // Digital silence is the quietest background there is: the floor sinks
    // towards the depth the detector listens to, so that speech between
    // stretches of silence is never taken for the background.
    for (uint32_t i = 0; i < kBandCount; ++i) {
      const float silence = m_level[i] - 1.0f;
      if (m_learned == 0) m_floor[i] = m_mean[i] = silence;
      else if (silence < m_floor[i]) m_floor[i] += kFloorFall * (silence - m_floor[i]);
    }
    m_learned = std::max(m_learned, 1u);
  }

  const uint32_t slot = Slot(kLearnAge);
  if (m_signal[slot] && m_learned > 0) {
    if (Score(m_bands[slot]) < kLearnScore && WindowScore(kLearnAge) < kLearnWindowScore) {
      Learn(m_bands[slot]);
    } else if (++m_stale > kStaleFrames) {
      for (uint32_t i = 0; i < kBandCount; ++i) SetVariance(i, m_variance[i] * kStaleWidening);
    }
  }

  if (signal && ++m_signalFrames % kQuietnessEvery == 0) {
    // The front end's speech template is made for speech of a usual
    // loudness: the depth the detector listens to moves down with a quieter
    // recording's speech level. Only a recording whose speech stands far
    // above its floor is known to be quiet; before the first words the
    // level is the noise's.
    float speech[kBandCount];
    fe.GetTemplates(nullptr, speech);
    const bool clear = m_speechLevel - Loudness(m_floor) > kClearDepth;
    m_levelShift = clear ? std::min(0.0f, m_speechLevel - Loudness(speech)) : 0.0f;
    // How far the floor's power lies under the speech template's.
    const float depth = HalfLogPower(m_level) + kDepth - HalfLogPower(m_floor);
    m_quietness += kQuietnessStep * (depth - m_quietness);
    if (m_quietness < kNoisyBelow) m_noisy = true;
    if (m_quietness > kQuietAbove) m_noisy = false;
  }
  for (uint32_t i = 0; i < kBandCount; ++i)
    m_mean[i] = std::clamp(m_mean[i], m_floor[i], m_floor[i] + kFloorReach * m_spread[i]);
}

void CSpeechLevelDetector::Decide(uint32_t age, PhonemeFrameResult* pOut, bool widen) const {
  if (pOut->voicingClass == kVoicingNoSignal) return;
  age = std::min(age, kHistory - 1);
  const bool decided = (pOut->voicingClass == kVoicingUnvoiced || pOut->voicingClass == kVoicingVoiced) &&
                       pOut->speechScore > 0.0f;
  const float loudness = m_power[Slot(age)] - m_speechLevel;
  const bool loudEnough = WindowLoudness(age) > m_speechLevel - kSpeechDepth;
  bool speech = decided;
  float window = 0.0f;
  if (m_noisy) {
    // The frames around it judge it against the background.
    window = WindowScore(age);
    speech = window > kSpeechScore;
    for (int a = 1; widen && a <= kOnsetLead && !speech && static_cast<int>(age) - a >= kWindow; ++a) {
      window = WindowScore(age - static_cast<uint32_t>(a));
      speech = window > kSpeechScore;
    }
    const float own = WindowScore(age);
    for (uint32_t a = 1; widen && a <= kEndHold && !speech && own > kEndScore && age + a < kHistory; ++a) {
      speech = WindowScore(age + a) > kSpeechScore;
      window = own;
    }
  } else if (!decided && loudness > -kFullDepth) {
    // A frame as loud as the recording's speech that stands above the
    // background is speech even where the front end's fixed templates, made
    // for louder speech, miss it.
    window = WindowScore(age);
    speech = window > kSpeechScore;
  }
  speech = speech && loudEnough;
  // No frame weighs more than it is loud beside the recording's speech, so
  // that a breath or a louder stretch of the background between words
  // barely moves the mouth.
  const float cap = LinearRamp(loudness, -kSpeechDepth, -kFullDepth);
  if (speech && !decided) {
    // Heard above the background alone: as strong as it stands above it.
    const float weight = std::min(std::max(pOut->speechScore, LinearRamp(window, 0.0f, 2.0f * kSpeechScore)), cap);
    if (!(weight > 0.0f)) return;
    pOut->voicingClass = kVoicingUnvoiced;
    pOut->speechScore = weight;
  } else if (!speech && decided) {
    pOut->voicingClass = kVoicingSilence;
  } else if (speech) {
    pOut->speechScore = std::max(std::min(pOut->speechScore, cap), kLeastWeight);
  }
}
