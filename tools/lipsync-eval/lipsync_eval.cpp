// Phoneme-mode lip-sync on recordings, block by block, scored against phone
// labels (see README.md).
//
//   vox_lipsync_eval [--labels FILE] [--phones FILE] [--model FILE] [--csv OUT.csv] IN.wav...
//
// The WAV files are one stream, as one session would hear them. --labels
// and --phones apply to the WAV that follows them.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../acoustic/label_file.h"
#include "../acoustic/model_file.h"
#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "speech/viseme_filter.h"
#include "common/audio_converter.h"
#include "speech/viseme_map.h"
#include "voxavatar.h"
#include "support/wav_file.h"

namespace {

constexpr int kFps = 30;
constexpr uint32_t kVisemeClasses = 8;  // 0 none, then viseme ids 1..7
constexpr int kLagBlocks = 17;          // the decision delay less one
constexpr int kMaxShift = 10;           // blocks: the best shift is searched over -80..0 ms
// The mouth is shown shut when no shape shows above this weight, or when
// the strongest is the closed-lips viseme; a p, b or m reaches closed lips
// when that viseme is the strongest at this weight or more.
constexpr float kShutWeight = 0.2f;
constexpr float kClosedLipsWeight = 0.5f;
constexpr uint32_t kClosedLipsViseme = 6;

struct Input {
  std::string wav, labels, phones;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "vox_lipsync_eval: %s\n", message.c_str());
  std::exit(1);
}

// Any WAV the example host reads, through the engine's own converter and
// resampler to 16-bit mono at 8000 Hz.
std::vector<int16_t> ReadSpeech(const std::string& path) {
  WavAudio wav;
  EngineAudio audio;
  std::string error;
  if (!ReadWavFile(path, &wav, &error) || !PrepareEngineAudio(wav, &audio, &error)) Fail(path + ": " + error);
  CAudioConverter converter;
  if (converter.InitTo8k(int32_t(audio.rate), audio.BlockAlign(), int32_t(audio.channels), 128, 1) != KO_OK)
    Fail(path + ": no conversion to 8 kHz");
  std::vector<int16_t> out;
  int16_t block[64];
  size_t offset = 0;
  for (;;) {
    uint32_t consumed = 0, produced = 0;
    const int32_t left = int32_t(std::min<size_t>(audio.bytes.size() - offset, 1 << 20));
    converter.Convert(audio.bytes.data() + offset, left, block, sizeof(block), &consumed, &produced);
    out.insert(out.end(), block, block + produced / 2);
    offset += consumed;
    if (consumed == 0 && produced == 0) break;
  }
  uint32_t produced = 0;
  while (converter.Buffered() > 0) {
    converter.Flush(block, sizeof(block), &produced);
    out.insert(out.end(), block, block + produced / 2);
    if (produced == 0) break;
  }
  return out;
}

// Records the result of every block for the CSV.
class RecordingRecognizer : public CPhonemeRecognizer {
public:
  explicit RecordingRecognizer(const AcousticModel* model = BuiltInAcousticModel()) : CPhonemeRecognizer(model) {}
  void ProcessFrame(const int16_t* samples, PhonemeFrameResult* out) override {
    CPhonemeRecognizer::ProcessFrame(samples, out);
    last = *out;
  }
  PhonemeFrameResult last{};
};

// Another recognizer's phones in place of ours: the phone at each block,
// reported kLagBlocks later like ours, every phone but silence as voiced
// speech of score 1.
class ScriptedRecognizer : public RecordingRecognizer {
public:
  explicit ScriptedRecognizer(std::vector<uint32_t> phones) : RecordingRecognizer(nullptr), m_phones(std::move(phones)) {}
  void ProcessFrame(const int16_t*, PhonemeFrameResult* out) override {
    const int64_t b = int64_t(m_block++) - kLagBlocks;
    const uint32_t p = b >= 0 && size_t(b) < m_phones.size() ? m_phones[size_t(b)] : 0;
    *out = PhonemeFrameResult{p, p == 0 ? uint32_t(kVoicingSilence) : uint32_t(kVoicingVoiced), p == 0 ? 0.0f : 1.0f, 0.0f};
    last = *out;
  }

private:
  std::vector<uint32_t> m_phones;
  size_t m_block = 0;
};

// The viseme a phone shows under the default map: its row's largest weight
// (ties to the earlier column), 0 for a row without weight.
uint32_t VisemeOfPhone(const CVisemeMap& map, uint32_t phoneme) {
  const float* row = map.GetRow(phoneme);
  uint32_t best = 0;
  float weight = 0.0f;
  for (uint32_t c = 0; c < map.Columns(); ++c)
    if (row[c] > weight) weight = row[c], best = map.VisemeIds()[c];
  return best;
}

struct Scores {
  uint64_t n = 0, hit = 0;
  uint64_t confusion[kVisemeClasses][kVisemeClasses] = {};
  double Agreement() const { return n ? double(hit) / double(n) : 0.0; }
  double Balanced() const {
    double sum = 0;
    uint32_t classes = 0;
    for (uint32_t t = 0; t < kVisemeClasses; ++t) {
      uint64_t row = 0;
      for (uint32_t s = 0; s < kVisemeClasses; ++s) row += confusion[t][s];
      if (row == 0) continue;
      sum += double(confusion[t][t]) / double(row);
      ++classes;
    }
    return classes ? sum / classes : 0.0;
  }
};

// Output viseme of block n against the truth of block n - lag.
Scores ScoreVisemes(const std::vector<int>& truth, const std::vector<uint32_t>& said, int lag) {
  Scores s;
  for (size_t n = 0; n < said.size(); ++n) {
    const int64_t t = int64_t(n) - lag;
    if (t < 0 || size_t(t) >= truth.size() || truth[size_t(t)] < 0) continue;
    const uint32_t want = uint32_t(truth[size_t(t)]), got = said[n];
    ++s.n;
    s.hit += want == got;
    ++s.confusion[want][got];
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> inputs;
  std::string csvPath, labels, phones, modelPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--labels" && i + 1 < argc) labels = argv[++i];
    else if (a == "--phones" && i + 1 < argc) phones = argv[++i];
    else if (a == "--csv" && i + 1 < argc) csvPath = argv[++i];
    else if (a == "--model" && i + 1 < argc) modelPath = argv[++i];
    else if (a == "--help" || a == "-h" || (a.size() > 1 && a[0] == '-')) {
      std::fprintf(stderr, "usage: vox_lipsync_eval [--labels FILE] [--phones FILE] [--model FILE] [--csv OUT.csv] IN.wav...\n");
      return a == "--help" || a == "-h" ? 0 : 2;
    } else {
      inputs.push_back({a, labels, phones});
      labels.clear();
      phones.clear();
    }
  }
  if (inputs.empty()) Fail("no input (--help)");

  // The stream, the truth per block (centre of the block; -1 unlabelled)
  // and per decision frame (window centre, one block earlier), and the
  // other recognizer's phones per block when given.
  std::vector<int16_t> audio;
  std::vector<int> truthBlock, truthFrame;
  std::vector<uint32_t> scripted;
  bool anyScript = false, anyLabels = false;
  for (const Input& in : inputs) {
    std::vector<int16_t> s = ReadSpeech(in.wav);
    s.resize((s.size() + 63) / 64 * 64, 0);
    const size_t blocks = s.size() / 64;
    std::vector<LabelSegment> truth, other;
    if (!in.labels.empty() && !ReadLabelFile(in.labels, truth, true)) Fail("bad label file " + in.labels);
    if (!in.phones.empty() && !ReadLabelFile(in.phones, other)) Fail("bad phone file " + in.phones);
    anyScript = anyScript || !in.phones.empty();
    anyLabels = anyLabels || !in.labels.empty();
    auto truthAt = [&](double time) {
      const uint32_t p = in.labels.empty() ? kUnscoredLabel : LabelAt(truth, time);
      return p == kUnscoredLabel ? -1 : int(p);
    };
    for (size_t b = 0; b < blocks; ++b) {
      truthBlock.push_back(truthAt((double(b) + 0.5) * 0.008));
      truthFrame.push_back(truthAt((double(b) - 1.0) * 0.008));
      scripted.push_back(in.phones.empty() ? 0 : LabelAt(other, (double(b) + 0.5) * 0.008));
    }
    audio.insert(audio.end(), s.begin(), s.end());
  }

  AcousticModelStorage trial;
  if (!modelPath.empty() && !LoadModelFile(modelPath, trial)) Fail("bad model file " + modelPath);
  const AcousticModel trialView = trial.View();
  RecordingRecognizer* recognizer = anyScript ? new ScriptedRecognizer(scripted)
                                              : new RecordingRecognizer(modelPath.empty() ? BuiltInAcousticModel() : &trialView);
  recognizer->Init();
  recognizer->ResetAdaptation();
  if (!anyScript && !recognizer->HasAcousticModel()) Fail("no acoustic model is built in");
  CLipSyncAnalyzer analyzer(recognizer);
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, kFps, LipSyncMode::Phoneme);

  FILE* csv = nullptr;
  if (!csvPath.empty()) {
    csv = std::fopen(csvPath.c_str(), "w");
    if (!csv) Fail("cannot write " + csvPath);
    std::fprintf(csv, "time_ms,phoneme,viseme\n");
  }
  const size_t blocks = audio.size() / 64;
  std::vector<uint32_t> saidPhoneme(blocks), saidViseme(blocks), saidClass(blocks);
  std::vector<float> saidWeight(blocks);
  uint32_t viseme = 0;
  float weight = 0.0f;
  const std::clock_t start = std::clock();
  for (size_t b = 0; b < blocks; ++b) {
    if (analyzer.ProcessFrame(&audio[b * 64]) == kLipSyncListReady) {
      const VisemeList& list = *analyzer.GetVisemes();
      const int32_t k = CVisemeDominantFilter::FindStrongest(list);
      viseme = k >= 0 && list[size_t(k)].weight > 0.0f ? list[size_t(k)].visemeId : 0;
      weight = k >= 0 ? std::max(0.0f, list[size_t(k)].weight) : 0.0f;
    }
    saidPhoneme[b] = recognizer->last.phoneme;
    saidClass[b] = recognizer->last.speechScore > 0.0f ? recognizer->last.voicingClass : 0;
    saidViseme[b] = viseme;
    saidWeight[b] = weight;
  }
  const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
  if (csv) {
    for (size_t b = 0; b < blocks; ++b)
      std::fprintf(csv, "%zu,%s,%u\n", b * 8, GetPhonemeName(saidPhoneme[b]), saidViseme[b]);
    std::fclose(csv);
  }
  const double seconds = double(blocks) * 0.008;
  std::printf("audio_s %.1f\n", seconds);
  std::printf("cpu_s_per_audio_s %.5f\n", seconds > 0 ? cpu / seconds : 0.0);
  std::printf("cpu_us_per_block %.2f\n", blocks ? cpu * 1e6 / double(blocks) : 0.0);
  if (!anyLabels) return 0;

  // 39-class accuracy at the decision frame.
  uint64_t n = 0, hit = 0;
  for (size_t b = kLagBlocks; b < blocks; ++b) {
    const int t = truthFrame[b - kLagBlocks];
    if (t < 0) continue;
    ++n;
    hit += uint32_t(t) == saidPhoneme[b];
  }
  std::printf("phoneme_accuracy %.4f\n", n ? double(hit) / double(n) : 0.0);

  const CVisemeMap& map = GetDefaultVisemeMap();
  std::vector<int> truthViseme(blocks);
  for (size_t b = 0; b < blocks; ++b)
    truthViseme[b] = truthBlock[b] < 0 ? -1 : int(VisemeOfPhone(map, uint32_t(truthBlock[b])));
  const Scores raw = ScoreVisemes(truthViseme, saidViseme, 0);
  const Scores lagged = ScoreVisemes(truthViseme, saidViseme, kLagBlocks);
  Scores best = lagged;
  int bestShift = 0;
  for (int shift = 1; shift <= kMaxShift; ++shift) {
    // A shift of -8 ms compares with the truth one block earlier: the
    // output period and the filter add to the decision delay.
    const Scores s = ScoreVisemes(truthViseme, saidViseme, kLagBlocks + shift);
    if (s.Agreement() > best.Agreement()) best = s, bestShift = shift;
  }
  // The recognised phonemes through the map alone, before the speech score,
  // the output period and the filter: what the rest of the path costs.
  std::vector<uint32_t> phonemeViseme(blocks);
  for (size_t b = 0; b < blocks; ++b) phonemeViseme[b] = VisemeOfPhone(map, saidPhoneme[b]);
  const Scores direct = ScoreVisemes(truthViseme, phonemeViseme, kLagBlocks + 1);
  std::printf("phoneme_viseme_agreement %.4f balanced %.4f\n", direct.Agreement(), direct.Balanced());
  std::printf("viseme_agreement_raw %.4f balanced %.4f\n", raw.Agreement(), raw.Balanced());
  std::printf("viseme_agreement_lag17 %.4f balanced %.4f\n", lagged.Agreement(), lagged.Balanced());
  std::printf("viseme_agreement_best %.4f balanced %.4f shift_ms %d\n", best.Agreement(), best.Balanced(),
              -8 * bestShift);
  std::printf("confusion (rows truth 0-7, columns output 0-7, share of the row):\n");
  for (uint32_t t = 0; t < kVisemeClasses; ++t) {
    uint64_t row = 0;
    for (uint32_t s = 0; s < kVisemeClasses; ++s) row += best.confusion[t][s];
    std::printf("  %u:", t);
    for (uint32_t s = 0; s < kVisemeClasses; ++s)
      std::printf(" %5.3f", row ? double(best.confusion[t][s]) / double(row) : 0.0);
    std::printf("  (%" PRIu64 ")\n", row);
  }

  // Mouth figures at the best shift: block n shows the truth of block
  // n - lag. Silence shown shut, vowels shown open, and each run of p, b or
  // m (as labelled) that reaches closed lips within its run or one output
  // period after it.
  const int lag = kLagBlocks + bestShift;
  auto shut = [&](size_t n) { return saidWeight[n] < kShutWeight || saidViseme[n] == kClosedLipsViseme; };
  // The same by the dominant viseme alone, whatever its weight: shut when
  // there is none or it is the closed lips.
  auto shutDominant = [&](size_t n) { return saidViseme[n] == 0 || saidViseme[n] == kClosedLipsViseme; };
  uint64_t silence = 0, silenceShut = 0, vowels = 0, vowelsShut = 0, silenceShutDominant = 0, vowelsShutDominant = 0;
  // Why: silence shown open with the phoneme reported for that frame not
  // "sil" / "sil" but the mouth still open (the filter's fall); vowels shown
  // shut with the frame not counted as speech / reported as "sil" or a
  // closure / other.
  uint64_t silOpenPhone = 0, silOpenFall = 0, vowelNotSpeech = 0, vowelSilOrClosure = 0;
  for (size_t n = size_t(lag); n < blocks; ++n) {
    const int t = truthBlock[n - size_t(lag)];
    if (t < 0) continue;
    // The recognizer's report for the same frame comes 17 blocks after it.
    const size_t r = n - size_t(lag) + kLagBlocks + 1;
    const uint32_t phone = r < blocks ? saidPhoneme[r] : 0, cls = r < blocks ? saidClass[r] : 0;
    if (t == 0) {
      ++silence;
      silenceShutDominant += shutDominant(n);
      if (shut(n)) ++silenceShut;
      else if (phone != 0 && (cls == kVoicingUnvoiced || cls == kVoicingVoiced)) ++silOpenPhone;
      else ++silOpenFall;
    } else if (GetPhonemeInfo(uint32_t(t)).category == 3) {
      ++vowels;
      vowelsShutDominant += shutDominant(n);
      if (!shut(n)) continue;
      ++vowelsShut;
      if (cls != kVoicingUnvoiced && cls != kVoicingVoiced) ++vowelNotSpeech;
      else if (phone == 0 || VisemeOfPhone(map, phone) == kClosedLipsViseme) ++vowelSilOrClosure;
    }
  }
  uint64_t closures = 0, closed = 0, closedDominant = 0;
  const int period = 125 / kFps;
  for (size_t s = 0; s < blocks;) {
    const int t = truthBlock[s];
    size_t e = s;
    while (e < blocks && truthBlock[e] == t) ++e;
    if (t == 1 || t == 4 || t == 17) {
      ++closures;
      bool reached = false, dominant = false;
      for (size_t k = s; k < e + size_t(period) && k + size_t(lag) < blocks; ++k) {
        const bool lips = saidViseme[k + size_t(lag)] == kClosedLipsViseme;
        reached = reached || (lips && saidWeight[k + size_t(lag)] >= kClosedLipsWeight);
        dominant = dominant || lips;
      }
      closed += reached;
      closedDominant += dominant;
    }
    s = e;
  }
  // The frames of p, b and m: counted as speech by the front end, and
  // reported as p, b or m, at the decision frame.
  uint64_t closureFrames = 0, closureSpeech = 0, closureDecoded = 0;
  for (size_t f = 0; f + kLagBlocks + 1 < blocks; ++f) {
    const int t = truthBlock[f];
    if (t != 1 && t != 4 && t != 17) continue;
    const size_t r = f + kLagBlocks + 1;
    ++closureFrames;
    closureSpeech += saidClass[r] == kVoicingUnvoiced || saidClass[r] == kVoicingVoiced;
    closureDecoded += VisemeOfPhone(map, saidPhoneme[r]) == kClosedLipsViseme;
  }
  auto share = [](uint64_t a, uint64_t b) { return b ? double(a) / double(b) : 0.0; };
  std::printf("silence_shut %.4f (%" PRIu64 " blocks; open: phoneme %.4f, falling %.4f)\n", share(silenceShut, silence),
              silence, share(silOpenPhone, silence), share(silOpenFall, silence));
  std::printf("closures_closed %.4f (%" PRIu64 " p/b/m; frames %" PRIu64 ": speech %.4f, reported p/b/m %.4f)\n",
              share(closed, closures), closures, closureFrames, share(closureSpeech, closureFrames),
              share(closureDecoded, closureFrames));
  std::printf("vowels_shut %.4f (%" PRIu64 " blocks; not speech %.4f, sil or closure %.4f)\n",
              share(vowelsShut, vowels), vowels, share(vowelNotSpeech, vowels), share(vowelSilOrClosure, vowels));
  std::printf("dominant_viseme silence_shut %.4f closures_closed %.4f vowels_shut %.4f\n",
              share(silenceShutDominant, silence), share(closedDominant, closures), share(vowelsShutDominant, vowels));
  return 0;
}
