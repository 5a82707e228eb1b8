// Scores the speech-level voice-activity decision against a speech/silence
// truth, clean and in several kinds of noise, beside other detectors run on
// the same mixed audio. See README.md.
//
//   vox_vad_eval [options] clean1.wav clean2.wav ...
//   vox_vad_eval --prompts-dir   (prints the folder of the recorded prompts)
//
// The clean files (16-bit mono, 8000 Hz) are joined with gaps of silence in
// between into one stream, analysed as one session. Truth per 8 ms block:
// the phone labels beside a file (X.lab next to X.wav: festival's segment
// files, a phone other than a pause is speech) or else the clean energy (RMS
// within 40 dB of the loudest block of its file). Noise is made here from a
// seed (white, pink, brown, hum, babble of recorded talkers) or read from a
// WAV, and added at each SNR against the mean power of the speech blocks.
//
// Per block our detector says speech when the recognizer reports an unvoiced
// or voiced block with a speech score above 0 (what the lip-sync analyzer
// counts), 17 blocks (the decision delay - 1) after the block; the mouth per
// output frame (30 fps) is open when the voice-activity viseme has a weight
// above 0. A peer detector is any command that, given a WAV path, prints one
// 0 or 1 per 8 ms block without lag.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "speech/phoneme_recognizer.h"
#include "support/speech_wav.h"
#include "support/speech_prompts.h"
#include "support/wav_file.h"

namespace {

constexpr double kTruthRangeDb = 40.0;
constexpr int kNominalLag = 17;   // decision delay - 1
constexpr int kMouthLag = 19;     // the list also waits for its output period
constexpr size_t kEdgeBlocks = 10;  // 80 ms: the onset and offset measured
constexpr double kBlockSeconds = 0.008;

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

// ---- truth ------------------------------------------------------------------

// Phone segments of a festival label file: end time and phone per line after
// the "#" line. Empty when the file is missing.
struct Segment {
  double end;
  bool speech;
};

std::vector<Segment> ReadLabels(const std::string& path) {
  std::vector<Segment> segments;
  std::ifstream in(path);
  if (!in) return segments;
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (!body) {
      body = line.rfind("#", 0) == 0;
      continue;
    }
    std::istringstream fields(line);
    double end;
    int colour;
    std::string phone;
    if (!(fields >> end >> colour >> phone)) continue;
    const bool pause = phone == "pau" || phone == "h#" || phone == "sil" || phone == "brth" || phone == "#";
    segments.push_back({end, !pause});
  }
  return segments;
}

std::vector<uint8_t> LabelTruth(const std::vector<Segment>& segments, size_t blocks) {
  std::vector<uint8_t> truth(blocks, 0);
  size_t s = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const double centre = (64.0 * b + 32.0) / 8000.0;
    while (s < segments.size() && segments[s].end <= centre) ++s;
    truth[b] = s < segments.size() && segments[s].speech;
  }
  return truth;
}

std::vector<uint8_t> EnergyTruth(const std::vector<int16_t>& samples) {
  const size_t blocks = samples.size() / 64;
  double peak = 0;
  for (size_t b = 0; b < blocks; ++b) peak = std::max(peak, BlockPower(&samples[b * 64]));
  const double floor = peak * std::pow(10.0, -kTruthRangeDb / 10.0);
  std::vector<uint8_t> truth(blocks);
  for (size_t b = 0; b < blocks; ++b) truth[b] = BlockPower(&samples[b * 64]) > floor;
  return truth;
}

// ---- noise ------------------------------------------------------------------

// Unit-variance Gaussian white noise.
std::vector<double> White(size_t n, std::mt19937& rng) {
  std::normal_distribution<double> dist(0.0, 1.0);
  std::vector<double> out(n);
  for (double& v : out) v = dist(rng);
  return out;
}

// Pink (-3 dB per octave) by Kellet's sum of first-order filters.
std::vector<double> Pink(size_t n, std::mt19937& rng) {
  std::vector<double> w = White(n, rng);
  double b[7] = {};
  for (double& v : w) {
    const double x = v;
    b[0] = 0.99886 * b[0] + x * 0.0555179;
    b[1] = 0.99332 * b[1] + x * 0.0750759;
    b[2] = 0.96900 * b[2] + x * 0.1538520;
    b[3] = 0.86650 * b[3] + x * 0.3104856;
    b[4] = 0.55000 * b[4] + x * 0.5329522;
    b[5] = -0.7616 * b[5] - x * 0.0168980;
    v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + x * 0.5362;
    b[6] = x * 0.115926;
  }
  return w;
}

// Brown (-6 dB per octave) by a slightly leaky integrator.
std::vector<double> Brown(size_t n, std::mt19937& rng) {
  std::vector<double> w = White(n, rng);
  double y = 0;
  for (double& v : w) {
    y = 0.998 * y + v;
    v = y;
  }
  return w;
}

// Mains hum: 50 Hz and its harmonics up to 1 kHz, falling 3 dB each, with
// phases from the seed.
std::vector<double> Hum(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> phase(0.0, 2 * M_PI);
  std::vector<double> out(n, 0.0);
  for (int h = 1; h <= 20; ++h) {
    const double amplitude = std::pow(10.0, -3.0 * (h - 1) / 20.0), p = phase(rng);
    for (size_t i = 0; i < n; ++i) out[i] += amplitude * std::sin(2 * M_PI * 50.0 * h * i / 8000.0 + p);
  }
  return out;
}

// Six talkers at once, each reading the talker files in an order and from a
// start of its own.
std::vector<double> Babble(size_t n, std::mt19937& rng, const std::vector<std::vector<int16_t>>& talkers) {
  std::vector<double> out(n, 0.0);
  if (talkers.empty()) return out;
  for (int t = 0; t < 6; ++t) {
    std::vector<size_t> order(talkers.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    size_t pos = std::uniform_int_distribution<size_t>(0, 8000 * 3)(rng), k = 0;
    size_t i = 0;
    while (i < n) {
      const std::vector<int16_t>& talker = talkers[order[k++ % order.size()]];
      for (size_t j = pos; j < talker.size() && i < n; ++j, ++i) out[i] += talker[j];
      pos = 0;
      i += std::min<size_t>(n - i, 800);  // a short breath between sentences
    }
  }
  return out;
}

// ---- detectors --------------------------------------------------------------

struct Run {
  std::vector<uint8_t> said;       // per block, aligned to the block that produced it
  std::vector<uint8_t> mouthOpen;  // per block, the state of the last ready list
  std::vector<float> mouthWeight;  // per block, its voice-activity weight
};

// Our detector; with a trace file, one line per block of the front end's state
// and the speech-level detector's.
Run Detect(const std::vector<int16_t>& audio, FILE* trace) {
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
  float weight = 0.0f;
  if (trace)
    std::fprintf(trace, "block\tclass\tscore\ttemplate\tburst\tvoicing\tperiodicity\tchangeLow\tchangeHigh\t"
                        "periodLow\tperiodHigh\tbackground\tspeechTemplate\tlogLevel\tprojection\tgap\tnoisy\tquietness\t"
                        "noiseLevel\tnoiseSpread\tlevelScore\tlevelWindow\n");
  for (size_t b = 0; b < blocks; ++b) {
    PhonemeFrameResult r;
    recognizer.ProcessFrame(&audio[b * 64], &r);
    run.said.push_back((r.voicingClass == kVoicingUnvoiced || r.voicingClass == kVoicingVoiced) && r.speechScore > 0);
    if (analyzer.ProcessFrame(&audio[b * 64]) == kLipSyncListReady) {
      open = false;
      weight = 0.0f;
      for (const VisemeEvent& e : *analyzer.GetVisemes())
        if (e.visemeId == kVisemeVoiceActivity && e.weight > 0) open = true, weight = e.weight;
    }
    run.mouthOpen.push_back(open);
    run.mouthWeight.push_back(weight);
    if (trace) {
      // The frame leaving the front end (9 blocks old) and the levels now.
      const CSpeechFrontEnd& fe = *recognizer.FrontEnd();
      const SpeechFrameRecord& f = fe.Frame(kFrontEndFrames - 1);
      FrontEndState s;
      fe.GetState(&s);
      double bg = 0, sp = 0, level = 0, along = 0, gap = 0;
      for (uint32_t i = 0; i < kBandCount; ++i) {
        bg += s.background[i] / kBandCount;
        sp += s.speech[i] / kBandCount;
        level += f.logBands[i] / kBandCount;
        along += (f.logBands[i] - s.background[i]) * (s.speech[i] - s.background[i]);
        gap += (s.speech[i] - s.background[i]) * (s.speech[i] - s.background[i]);
      }
      // Where the frame lies on the way from the background to the speech
      // template (0 to 1), and the templates' RMS distance.
      const double projection = gap > 0 ? along / gap : 0.0;
      gap = std::sqrt(gap / kBandCount);
      // The speech-level detector: its background (mean level and spread)
      // and the scores of the frame nine blocks old.
      const CSpeechLevelDetector& d = recognizer.SpeechLevel();
      double noiseLevel = 0, noiseSpread = 0;
      for (uint32_t i = 0; i < kBandCount; ++i) {
        noiseLevel += d.BackgroundMean()[i] / kBandCount;
        noiseSpread += d.BackgroundSpread()[i] / kBandCount;
      }
      std::fprintf(trace,
                   "%zu\t%u\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%d\t%.3f\t"
                   "%.3f\t%.3f\t%.3f\t%.3f\n",
                   b, f.voicingClass, f.speechScore, f.templateScore, f.burstScore, f.voicingScore, f.periodicity,
                   s.changeLower, s.changeUpper, s.periodicityLower, s.periodicityUpper, bg, sp, level, projection, gap,
                   d.Noisy() ? 1 : 0, d.Quietness(), noiseLevel, noiseSpread, d.FrameScore(kFrontEndFrames - 1),
                   d.WindowScore(kFrontEndFrames - 1));
    }
  }
  return run;
}

// A peer: the command gets the mixed audio's path and prints one 0/1 per block.
bool RunPeer(const std::string& command, const std::vector<int16_t>& audio, std::vector<uint8_t>& said) {
  char path[] = "/tmp/vad-eval-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  const std::string wav = std::string(path) + ".wav";
  std::rename(path, wav.c_str());
  CWavWriter writer;
  bool ok = writer.Open(wav, 8000, 1) && writer.Write(audio.data(), audio.size() * 2);
  ok = writer.Close() && ok;
  said.clear();
  if (ok) {
    FILE* p = popen((command + " " + wav).c_str(), "r");
    ok = p != nullptr;
    if (p) {
      for (int c; (c = std::fgetc(p)) != EOF;)
        if (c == '0' || c == '1') said.push_back(c == '1');
      ok = pclose(p) == 0 && !said.empty();
    }
  }
  std::remove(wav.c_str());
  said.resize(audio.size() / 64, 0);
  return ok;
}

// ---- measures ---------------------------------------------------------------

Counts Score(const std::vector<uint8_t>& truth, const std::vector<uint8_t>& said, int lag, size_t from = 0,
             size_t to = SIZE_MAX) {
  Counts c;
  for (size_t b = from; b < std::min(to, truth.size()) && b + lag < said.size(); ++b) c.Add(truth[b], said[b + lag]);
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

// The blocks whose capture is measured: the first 80 ms of each speech run
// that follows at least 80 ms of non-speech, and the last 80 ms of speech of
// each file (the end of an utterance).
struct Edges {
  std::vector<size_t> onsets, offsets;
};

Edges FindEdges(const std::vector<uint8_t>& truth, const std::vector<std::pair<size_t, size_t>>& files) {
  Edges e;
  for (size_t b = kEdgeBlocks; b + kEdgeBlocks <= truth.size(); ++b) {
    if (!truth[b] || truth[b - 1]) continue;
    bool quiet = true, long_ = true;
    for (size_t k = b - kEdgeBlocks; k < b; ++k) quiet = quiet && !truth[k];
    for (size_t k = b; k < b + kEdgeBlocks; ++k) long_ = long_ && truth[k];
    if (quiet && long_)
      for (size_t k = b; k < b + kEdgeBlocks; ++k) e.onsets.push_back(k);
  }
  for (const auto& [begin, end] : files) {
    size_t found = 0;
    for (size_t b = end; b-- > begin && found < kEdgeBlocks;)
      if (truth[b]) {
        e.offsets.push_back(b);
        ++found;
      }
  }
  return e;
}

double Capture(const std::vector<size_t>& blocks, const std::vector<uint8_t>& said, int lag) {
  if (blocks.empty()) return 0.0;
  size_t hit = 0;
  for (size_t b : blocks) hit += b + lag < said.size() && said[b + lag];
  return double(hit) / double(blocks.size());
}

// Pauses between words: runs of at least kPauseBlocks without speech inside
// a file, speech on both sides. The mouth shows a pause kMouthLag blocks
// late and is given kPauseSettle blocks to shut (the widened tail behind a
// word); from then on to the pause's end its voice-activity weight should be
// 0. Per condition: the share of pauses in which the weight reaches 0, and
// the share of their judged blocks in which it is above 0.
constexpr size_t kPauseBlocks = 50;  // 400 ms
constexpr size_t kPauseSettle = 15;  // 120 ms

struct PauseFigures {
  size_t pauses = 0, shut = 0, blocks = 0, open = 0;
};

std::vector<std::pair<size_t, size_t>> FindPauses(const std::vector<uint8_t>& truth,
                                                  const std::vector<std::pair<size_t, size_t>>& files) {
  std::vector<std::pair<size_t, size_t>> pauses;
  for (const auto& [begin, end] : files) {
    size_t last = end;  // the last speech block seen in the file
    for (size_t b = begin; b < end; ++b) {
      if (!truth[b]) continue;
      if (last != end && b - last - 1 >= kPauseBlocks) pauses.push_back({last + 1, b});
      last = b;
    }
  }
  return pauses;
}

PauseFigures MeasurePauses(const std::vector<std::pair<size_t, size_t>>& pauses, const std::vector<float>& weight) {
  PauseFigures f;
  for (const auto& [from, to] : pauses) {
    size_t n = 0, open = 0;
    for (size_t b = from + kMouthLag + kPauseSettle; b < to + kMouthLag && b < weight.size(); ++b) {
      ++n;
      open += weight[b] > 0.0f;
    }
    if (n == 0) continue;
    ++f.pauses;
    f.shut += open < n;
    f.blocks += n;
    f.open += open;
  }
  return f;
}

struct Measures {
  Counts nominal;
  int bestLag = 0;
  Counts best;
  double onset = 0, offset = 0;
  double recallFirst = 0;                  // in the first --early seconds
  double recallEarly = 0, recallLate = 0;  // before and after the split
  std::vector<double> windows;             // recall per window
};

// Times of the early and late recall and of the windows count from the
// first file's start (after the lead-in).
struct Clock {
  size_t origin = 0, firstBlocks = 0, splitBlocks = 0, windowBlocks = 1;
};

Measures Measure(const std::vector<uint8_t>& truth, const std::vector<uint8_t>& said, int lag, const Edges& edges,
                 int lagMax, const Clock& clock) {
  Measures m;
  m.nominal = Score(truth, said, lag);
  m.bestLag = BestLag(truth, said, lagMax);
  m.best = Score(truth, said, m.bestLag);
  m.onset = Capture(edges.onsets, said, lag);
  m.offset = Capture(edges.offsets, said, lag);
  const size_t o = clock.origin;
  m.recallFirst = Score(truth, said, lag, o, o + clock.firstBlocks).Recall();
  m.recallEarly = Score(truth, said, lag, o, o + clock.splitBlocks).Recall();
  m.recallLate = Score(truth, said, lag, o + clock.splitBlocks).Recall();
  for (size_t w = o; w < truth.size(); w += clock.windowBlocks)
    m.windows.push_back(Score(truth, said, lag, w, w + clock.windowBlocks).Recall());
  return m;
}

struct Peer {
  std::string name, command;
};

struct Options {
  std::string setName = "set";
  std::vector<std::string> noiseTypes;
  std::vector<double> snrs;
  std::vector<uint32_t> seeds;
  std::string babbleList, tsvPath, tracePath, dumpPath;
  std::vector<Peer> peers;
  int gapMs = 800, lagMax = 40;
  double leadSeconds = 0, windowSeconds = 20, splitSeconds = 30, earlySeconds = 10;
  bool noClean = false;
  std::vector<std::string> files;
};

void Usage() {
  std::fprintf(stderr,
               "usage: vox_vad_eval [--name set] [--noise white|pink|brown|hum|babble|file.wav]... [--snr dB]...\n"
               "                    [--seed n]... [--babble talkers.list] [--peer name=command]... [--no-clean]\n"
               "                    [--gap ms] [--lead s] [--early s] [--window s] [--split s] [--tsv out.tsv]\n"
               "                    [--trace out.tsv] [--dump blocks.tsv] [--list files.list] clean.wav...\n");
}

bool ReadList(const std::string& path, std::vector<std::string>& out) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--prompts-dir") {
      // For scripts that pick prompts: the folder the build reads them from.
      std::printf("%s\n", SpeechPromptDir().c_str());
      return 0;
    }
    if (a == "--name" && more) o.setName = argv[++i];
    else if (a == "--noise" && more) o.noiseTypes.push_back(argv[++i]);
    else if (a == "--snr" && more) o.snrs.push_back(std::atof(argv[++i]));
    else if (a == "--seed" && more) o.seeds.push_back(static_cast<uint32_t>(std::atoi(argv[++i])));
    else if (a == "--babble" && more) o.babbleList = argv[++i];
    else if (a == "--peer" && more) {
      const std::string p = argv[++i];
      const size_t eq = p.find('=');
      if (eq == std::string::npos) {
        Usage();
        return 2;
      }
      o.peers.push_back({p.substr(0, eq), p.substr(eq + 1)});
    } else if (a == "--no-clean") o.noClean = true;
    else if (a == "--gap" && more) o.gapMs = std::atoi(argv[++i]);
    else if (a == "--lag-max" && more) o.lagMax = std::atoi(argv[++i]);
    else if (a == "--lead" && more) o.leadSeconds = std::atof(argv[++i]);
    else if (a == "--early" && more) o.earlySeconds = std::atof(argv[++i]);
    else if (a == "--window" && more) o.windowSeconds = std::atof(argv[++i]);
    else if (a == "--split" && more) o.splitSeconds = std::atof(argv[++i]);
    else if (a == "--tsv" && more) o.tsvPath = argv[++i];
    else if (a == "--trace" && more) o.tracePath = argv[++i];
    else if (a == "--dump" && more) o.dumpPath = argv[++i];
    else if (a == "--list" && more) {
      if (!ReadList(argv[++i], o.files)) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 1;
      }
    } else if (a.rfind("--", 0) == 0) {
      Usage();
      return 2;
    } else o.files.push_back(a);
  }
  if (o.files.empty()) {
    Usage();
    return 2;
  }
  if (o.seeds.empty()) o.seeds.push_back(1);

  // Clean signal and its truth; files as block ranges of the stream.
  std::vector<int16_t> clean;
  std::vector<uint8_t> truth;
  std::vector<std::pair<size_t, size_t>> fileBlocks;
  size_t labelled = 0;
  const size_t gapBlocks = static_cast<size_t>(o.gapMs) * 8 / 64;
  // A lead-in of silence, noise alone once noise is added: what a call
  // gives the detector before the first word.
  const size_t leadBlocks = static_cast<size_t>(o.leadSeconds / kBlockSeconds);
  truth.insert(truth.end(), leadBlocks, 0);
  clean.insert(clean.end(), leadBlocks * 64, 0);
  for (const std::string& f : o.files) {
    WavData w;
    if (!ReadWavFile(f, w) || w.sampleRate != 8000) {
      std::fprintf(stderr, "skipping %s: not 16-bit mono 8000 Hz\n", f.c_str());
      continue;
    }
    const size_t blocks = w.samples.size() / 64;
    w.samples.resize(blocks * 64);
    const std::string base = f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0 ? f.substr(0, f.size() - 4) : f;
    const std::vector<Segment> labels = ReadLabels(base + ".lab");
    // Labels mark what was said; a labelled block that is 40 dB under the
    // loudest one (a stop's closure, the silent start of a segment) cannot
    // be heard by any detector and does not count.
    std::vector<uint8_t> t = EnergyTruth(w.samples);
    if (!labels.empty()) {
      const std::vector<uint8_t> said = LabelTruth(labels, blocks);
      for (size_t b = 0; b < blocks; ++b) t[b] = t[b] && said[b];
    }
    labelled += !labels.empty();
    fileBlocks.push_back({truth.size(), truth.size() + blocks});
    truth.insert(truth.end(), t.begin(), t.end());
    clean.insert(clean.end(), w.samples.begin(), w.samples.end());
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
  const Edges edges = FindEdges(truth, fileBlocks);
  const std::vector<std::pair<size_t, size_t>> pauses = FindPauses(truth, fileBlocks);
  std::printf("%s: %zu files (%zu with phone labels), %.1f s, %.1f%% speech blocks, %zu onsets, %zu utterance ends, %zu pauses of %zu ms or more\n",
              o.setName.c_str(), fileBlocks.size(), labelled, truth.size() * kBlockSeconds,
              100.0 * speechBlocks / truth.size(), edges.onsets.size() / kEdgeBlocks, fileBlocks.size(), pauses.size(),
              kPauseBlocks * 8);

  std::vector<std::vector<int16_t>> talkers;
  if (!o.babbleList.empty()) {
    std::vector<std::string> names;
    if (!ReadList(o.babbleList, names)) {
      std::fprintf(stderr, "cannot read %s\n", o.babbleList.c_str());
      return 1;
    }
    for (const std::string& n : names) {
      WavData w;
      if (ReadWavFile(n, w) && w.sampleRate == 8000) talkers.push_back(w.samples);
    }
  }

  struct Condition {
    std::string noise;
    double snr;
    uint32_t seed;
  };
  std::vector<Condition> conditions;
  if (!o.noClean) conditions.push_back({"clean", INFINITY, 1});
  for (const std::string& n : o.noiseTypes)
    for (double snr : o.snrs)
      for (uint32_t seed : o.seeds) conditions.push_back({n, snr, seed});

  Clock clock;
  clock.origin = leadBlocks;
  clock.firstBlocks = static_cast<size_t>(o.earlySeconds / kBlockSeconds);
  clock.splitBlocks = static_cast<size_t>(o.splitSeconds / kBlockSeconds);
  clock.windowBlocks = std::max<size_t>(1, static_cast<size_t>(o.windowSeconds / kBlockSeconds));
  FILE* tsv = o.tsvPath.empty() ? nullptr : std::fopen(o.tsvPath.c_str(), "a");
  FILE* dump = o.dumpPath.empty() ? nullptr : std::fopen(o.dumpPath.c_str(), "w");
  FILE* trace = o.tracePath.empty() ? nullptr : std::fopen(o.tracePath.c_str(), "w");
  std::printf("%-20s %-8s %6s %6s %6s | %4s %6s | %6s %6s | %6s %6s %6s | recall per %g s\n", "condition", "detector",
              "P", "R", "F1", "lag", "F1", "onset", "offset", "R<early", "R<split", "R>split", o.windowSeconds);
  for (const Condition& c : conditions) {
    std::vector<int16_t> mixed = clean;
    if (std::isfinite(c.snr)) {
      std::mt19937 rng(c.seed);
      const size_t n = clean.size();
      std::vector<double> noise;
      if (c.noise == "white") noise = White(n, rng);
      else if (c.noise == "pink") noise = Pink(n, rng);
      else if (c.noise == "brown") noise = Brown(n, rng);
      else if (c.noise == "hum") noise = Hum(n, rng);
      else if (c.noise == "babble") noise = Babble(n, rng, talkers);
      else {
        WavData w;
        if (!ReadWavFile(c.noise, w) || w.samples.empty()) {
          std::fprintf(stderr, "cannot read noise %s\n", c.noise.c_str());
          return 1;
        }
        // A file starts at a point of the seed's choosing and repeats.
        const size_t start = std::uniform_int_distribution<size_t>(0, w.samples.size() - 1)(rng);
        noise.resize(n);
        for (size_t i = 0; i < n; ++i) noise[i] = w.samples[(start + i) % w.samples.size()];
      }
      double noisePower = 0;
      for (double v : noise) noisePower += v * v;
      noisePower /= std::max<size_t>(noise.size(), 1);
      if (!(noisePower > 0)) {
        std::fprintf(stderr, "silent noise %s\n", c.noise.c_str());
        return 1;
      }
      const double gain = std::sqrt(speechPower / (noisePower * std::pow(10.0, c.snr / 10.0)));
      for (size_t i = 0; i < mixed.size(); ++i) {
        const double v = mixed[i] + gain * noise[i];
        mixed[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
      }
    } else {
      // A least-significant-bit dither stands in for a real microphone's floor.
      std::mt19937 rng(c.seed);
      for (int16_t& s : mixed) s = static_cast<int16_t>(std::max(-32768, std::min(32767, s + int(rng() % 3) - 1)));
    }
    char label[48];
    if (std::isfinite(c.snr)) std::snprintf(label, sizeof(label), "%s %gdB s%u", c.noise.c_str(), c.snr, c.seed);
    else std::snprintf(label, sizeof(label), "clean");

    const Run run = Detect(mixed, trace);
    if (trace) {
      std::fclose(trace);  // the first condition only
      trace = nullptr;
    }
    const PauseFigures pf = MeasurePauses(pauses, run.mouthWeight);
    struct Row {
      std::string name;
      Measures m;
    };
    std::vector<Row> rows;
    rows.push_back({"ours", Measure(truth, run.said, kNominalLag, edges, o.lagMax, clock)});
    rows.push_back({"mouth", Measure(truth, run.mouthOpen, kMouthLag, edges, o.lagMax, clock)});
    for (const Peer& p : o.peers) {
      std::vector<uint8_t> said;
      if (!RunPeer(p.command, mixed, said)) {
        std::fprintf(stderr, "peer %s failed\n", p.name.c_str());
        return 1;
      }
      rows.push_back({p.name, Measure(truth, said, 0, edges, o.lagMax, clock)});
    }
    for (const Row& r : rows) {
      const Measures& m = r.m;
      std::printf("%-20s %-8s %6.3f %6.3f %6.3f | %4d %6.3f | %6.3f %6.3f | %6.3f %6.3f %6.3f |", label, r.name.c_str(),
                  m.nominal.Precision(), m.nominal.Recall(), m.nominal.F1(), m.bestLag, m.best.F1(), m.onset, m.offset,
                  m.recallFirst, m.recallEarly, m.recallLate);
      for (double w : m.windows) std::printf(" %.2f", w);
      if (r.name == "mouth")
        std::printf(" | pauses %zu, shut in %.3f, open blocks %.3f", pf.pauses,
                    pf.pauses ? double(pf.shut) / double(pf.pauses) : 0.0,
                    pf.blocks ? double(pf.open) / double(pf.blocks) : 0.0);
      std::printf("\n");
      if (tsv) {
        std::fprintf(tsv, "%s\t%s\t%g\t%u\t%s\t%.4f\t%.4f\t%.4f\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t",
                     o.setName.c_str(), c.noise.c_str(), std::isfinite(c.snr) ? c.snr : 999.0, c.seed, r.name.c_str(),
                     m.nominal.Precision(), m.nominal.Recall(), m.nominal.F1(), m.bestLag, m.best.F1(), m.onset, m.offset,
                     m.recallEarly, m.recallLate, m.recallFirst);
        for (size_t w = 0; w < m.windows.size(); ++w) std::fprintf(tsv, "%s%.4f", w ? "," : "", m.windows[w]);
        // The mouth's pause figures (NaN for the other rows).
        const bool mouth = r.name == "mouth" && pf.pauses > 0;
        std::fprintf(tsv, "\t%.4f\t%.4f\n", mouth ? double(pf.shut) / double(pf.pauses) : NAN,
                     mouth ? double(pf.open) / double(pf.blocks) : NAN);
      }
    }
    if (dump) {
      for (size_t b = 0; b < truth.size(); ++b)
        std::fprintf(dump, "%s\t%zu\t%d\t%d\t%d\n", label, b, truth[b],
                     b + kNominalLag < run.said.size() ? run.said[b + kNominalLag] : 0,
                     b + kMouthLag < run.mouthOpen.size() ? run.mouthOpen[b + kMouthLag] : 0);
    }
    std::fflush(stdout);
  }
  if (tsv) std::fclose(tsv);
  if (dump) std::fclose(dump);
  if (trace) std::fclose(trace);
  std::printf("P/R/F1 per 8 ms block at the detector's lag (ours %d blocks, the mouth %d, peers 0), then the best\n"
              "lag and its F1; onset = share of the first 80 ms of speech runs detected, offset = of the last 80 ms\n"
              "of each file's speech; recall in the first --early seconds, before and after the split, and per\n"
              "window, all counted from the first file's start (after --lead).\n",
              kNominalLag, kMouthLag);
  return 0;
}
