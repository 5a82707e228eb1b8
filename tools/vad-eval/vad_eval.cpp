// Scores the speech-level voice-activity decision against a speech/silence
// truth taken from the energy of clean recordings, with and without noise.
//
//   vox_vad_eval [--noise noise.wav] [--snr dB]... [--gap ms] [--lag-max blocks]
//                [--dump blocks.tsv] clean1.wav clean2.wav ...
//   vox_vad_eval --prompts-dir   (prints the folder of the recorded prompts)
//
// The clean files (16-bit mono, 8000 Hz) are joined with gaps of silence in
// between. A block of 64 samples is speech in the truth when its clean RMS
// lies within 40 dB of the loudest block of its file. Noise (a WAV of any
// length, repeated) is added at each SNR, measured against the mean power of
// the speech blocks. Per block the detector says speech when the recognizer
// reports an unvoiced or voiced block with a speech score above 0 (what the
// lip-sync analyzer counts); per output frame (30 fps) the mouth is open
// when the voice-activity viseme has a weight above 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "support/speech_wav.h"
#include "support/speech_prompts.h"

namespace {

constexpr double kTruthRangeDb = 40.0;
constexpr int kNominalLag = 17;  // decision delay - 1

struct Counts {
  long tp = 0, fp = 0, fn = 0, tn = 0;
  void Add(bool truth, bool said) {
    if (truth && said) ++tp;
    else if (!truth && said) ++fp;
    else if (truth) ++fn;
    else ++tn;
  }
  double Precision() const { return tp + fp ? double(tp) / double(tp + fp) : 0.0; }
  double Recall() const { return tp + fn ? double(tp) / double(tp + fn) : 0.0; }
  double F1() const {
    const double p = Precision(), r = Recall();
    return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
  }
};

double BlockPower(const int16_t* s) {
  double e = 0;
  for (int i = 0; i < 64; ++i) e += double(s[i]) * s[i];
  return e / 64;
}

struct Run {
  std::vector<uint8_t> said;       // per block, aligned to the block that produced it
  std::vector<uint8_t> mouthOpen;  // per block, the state of the last ready list
};

Run Detect(const std::vector<int16_t>& audio) {
  CLipSyncAnalyzer analyzer;
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, 30, LipSyncMode::SpeechLevel);
  // A second recognizer in step with the analyzer's gives the per-block result.
  CPhonemeRecognizer recognizer;
  recognizer.Init();
  recognizer.ResetAdaptation();
  PhonemeRecognizerParams rp;
  recognizer.GetDefaultParams(&rp);
  rp.decodingFlag = 0;
  recognizer.SetParams(&rp);
  Run run;
  const size_t blocks = audio.size() / 64;
  bool open = false;
  for (size_t b = 0; b < blocks; ++b) {
    PhonemeFrameResult r;
    recognizer.ProcessFrame(&audio[b * 64], &r);
    run.said.push_back((r.voicingClass == kVoicingUnvoiced || r.voicingClass == kVoicingVoiced) && r.speechScore > 0);
    if (analyzer.ProcessFrame(&audio[b * 64]) == kLipSyncListReady) {
      open = false;
      for (const VisemeEvent& e : *analyzer.GetVisemes()) open = open || (e.visemeId == kVisemeVoiceActivity && e.weight > 0);
    }
    run.mouthOpen.push_back(open);
  }
  return run;
}

Counts Score(const std::vector<uint8_t>& truth, const std::vector<uint8_t>& said, int lag) {
  Counts c;
  for (size_t b = 0; b + lag < said.size() && b < truth.size(); ++b) c.Add(truth[b], said[b + lag]);
  return c;
}

int BestLag(const std::vector<uint8_t>& truth, const std::vector<uint8_t>& said, int lagMax) {
  int best = 0;
  double bestF = -1;
  for (int lag = 0; lag <= lagMax; ++lag) {
    const double f = Score(truth, said, lag).F1();
    if (f > bestF) {
      bestF = f;
      best = lag;
    }
  }
  return best;
}

// Median blocks from a speech onset (after at least 25 silent blocks) to the
// first open mouth, and from a speech end (before at least 40 silent blocks)
// to the mouth shutting; -1 when no such edge was seen.
struct EdgeLags {
  int onset = -1, offset = -1;
  size_t onsets = 0, offsets = 0;
};

int Median(std::vector<int> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

EdgeLags MeasureEdges(const std::vector<uint8_t>& truth, const std::vector<uint8_t>& mouth) {
  std::vector<int> on, off;
  const size_t n = std::min(truth.size(), mouth.size());
  for (size_t b = 25; b + 60 < n; ++b) {
    if (truth[b] && !truth[b - 1]) {
      bool quietBefore = true;
      for (size_t k = b - 25; k < b; ++k) quietBefore = quietBefore && !truth[k];
      if (quietBefore)
        for (size_t k = b; k < b + 60; ++k)
          if (mouth[k]) {
            on.push_back(static_cast<int>(k - b));
            break;
          }
    }
    if (!truth[b] && truth[b - 1]) {
      bool quietAfter = true;
      for (size_t k = b; k < b + 40; ++k) quietAfter = quietAfter && !truth[k];
      if (quietAfter)
        for (size_t k = b; k < b + 60; ++k)
          if (!mouth[k]) {
            off.push_back(static_cast<int>(k - b));
            break;
          }
    }
  }
  EdgeLags e;
  e.onset = Median(on);
  e.offset = Median(off);
  e.onsets = on.size();
  e.offsets = off.size();
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  std::string noisePath, dumpPath;
  std::vector<double> snrs;
  int gapMs = 800, lagMax = 40;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--prompts-dir") {
      // For scripts that pick prompts: the folder the build reads them from.
      std::printf("%s\n", SpeechPromptDir().c_str());
      return 0;
    }
    if (a == "--noise" && i + 1 < argc) noisePath = argv[++i];
    else if (a == "--snr" && i + 1 < argc) snrs.push_back(std::atof(argv[++i]));
    else if (a == "--gap" && i + 1 < argc) gapMs = std::atoi(argv[++i]);
    else if (a == "--lag-max" && i + 1 < argc) lagMax = std::atoi(argv[++i]);
    else if (a == "--dump" && i + 1 < argc) dumpPath = argv[++i];
    else files.push_back(a);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: vox_vad_eval [--noise n.wav] [--snr dB]... [--gap ms] [--dump f.tsv] clean.wav...\n");
    return 2;
  }

  // Clean signal and its truth.
  std::vector<int16_t> clean;
  std::vector<uint8_t> truth;
  const size_t gapBlocks = static_cast<size_t>(gapMs) * 8 / 64;
  for (const std::string& f : files) {
    WavData w;
    if (!ReadWavFile(f, w) || w.sampleRate != 8000) {
      std::fprintf(stderr, "skipping %s: not 16-bit mono 8000 Hz\n", f.c_str());
      continue;
    }
    const size_t blocks = w.samples.size() / 64;
    double peak = 0;
    for (size_t b = 0; b < blocks; ++b) peak = std::max(peak, BlockPower(&w.samples[b * 64]));
    const double floor = peak * std::pow(10.0, -kTruthRangeDb / 10.0);
    for (size_t b = 0; b < blocks; ++b) {
      truth.push_back(BlockPower(&w.samples[b * 64]) > floor);
      clean.insert(clean.end(), w.samples.begin() + b * 64, w.samples.begin() + (b + 1) * 64);
    }
    truth.insert(truth.end(), gapBlocks, 0);
    clean.insert(clean.end(), gapBlocks * 64, 0);
  }
  double speechPower = 0;
  long speechBlocks = 0;
  for (size_t b = 0; b < truth.size(); ++b)
    if (truth[b]) {
      speechPower += BlockPower(&clean[b * 64]);
      ++speechBlocks;
    }
  if (speechBlocks == 0) {
    std::fprintf(stderr, "no speech in the input\n");
    return 1;
  }
  speechPower /= speechBlocks;
  std::printf("%zu files, %.1f s, %.1f%% speech blocks (truth: clean RMS within %.0f dB of each file's peak)\n",
              files.size(), truth.size() * 0.008, 100.0 * speechBlocks / truth.size(), kTruthRangeDb);

  WavData noise;
  if (!noisePath.empty() && (!ReadWavFile(noisePath, noise) || noise.samples.empty())) {
    std::fprintf(stderr, "cannot read noise %s\n", noisePath.c_str());
    return 1;
  }
  double noisePower = 0;
  for (int16_t s : noise.samples) noisePower += double(s) * s;
  if (!noise.samples.empty()) noisePower /= noise.samples.size();

  std::vector<double> conditions = {INFINITY};
  if (noisePower > 0) conditions.insert(conditions.end(), snrs.begin(), snrs.end());
  std::printf("%-8s %6s %6s %6s | %4s %6s %6s %6s | %8s %8s | %5s %5s\n", "SNR", "P", "R", "F1", "lag", "P", "R",
              "F1", "open|sp", "shut|sil", "open", "shut");
  FILE* dump = dumpPath.empty() ? nullptr : std::fopen(dumpPath.c_str(), "w");
  for (double snr : conditions) {
    std::vector<int16_t> mixed = clean;
    if (std::isfinite(snr)) {
      const double gain = std::sqrt(speechPower / (noisePower * std::pow(10.0, snr / 10.0)));
      for (size_t i = 0; i < mixed.size(); ++i) {
        const double v = mixed[i] + gain * noise.samples[i % noise.samples.size()];
        mixed[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
      }
    } else {
      // A least-significant-bit dither stands in for a real microphone's floor.
      std::mt19937 rng(1);
      for (int16_t& s : mixed) s = static_cast<int16_t>(std::max(-32768, std::min(32767, s + int(rng() % 3) - 1)));
    }
    const Run run = Detect(mixed);
    const Counts nominal = Score(truth, run.said, kNominalLag);
    const int lag = BestLag(truth, run.said, lagMax);
    const Counts best = Score(truth, run.said, lag);
    // Mouth per output frame, against the truth of the audio it describes.
    const Counts mouth = Score(truth, run.mouthOpen, kNominalLag + 2);
    char label[16];
    if (std::isfinite(snr)) std::snprintf(label, sizeof(label), "%g dB", snr);
    else std::snprintf(label, sizeof(label), "clean");
    const EdgeLags edges = MeasureEdges(truth, run.mouthOpen);
    std::printf("%-8s %6.3f %6.3f %6.3f | %4d %6.3f %6.3f %6.3f | %8.3f %8.3f | %5d %5d  (%zu/%zu edges)\n", label,
                nominal.Precision(), nominal.Recall(), nominal.F1(), lag, best.Precision(), best.Recall(), best.F1(),
                mouth.Recall(), mouth.tn + mouth.fp ? double(mouth.tn) / double(mouth.tn + mouth.fp) : 0.0,
                edges.onset, edges.offset, edges.onsets, edges.offsets);
    if (dump) {
      for (size_t b = 0; b < truth.size(); ++b)
        std::fprintf(dump, "%s\t%zu\t%d\t%d\t%d\n", label, b, truth[b], b + kNominalLag < run.said.size() ? run.said[b + kNominalLag] : 0,
                     b + kNominalLag + 2 < run.mouthOpen.size() ? run.mouthOpen[b + kNominalLag + 2] : 0);
    }
  }
  if (dump) std::fclose(dump);
  std::printf("P/R/F1 per 8 ms block at the nominal lag of %d blocks, then at the best lag; open|sp = share of\n"
              "speech blocks whose output frame has the mouth open, shut|sil = share of silent blocks with it shut;\n"
              "open/shut = median blocks from a speech onset to the mouth opening and from its end to the mouth shutting.\n",
              kNominalLag);
  return 0;
}
