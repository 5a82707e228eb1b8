// Trains the recognizer's acoustic model from labelled 8 kHz speech and
// writes it as the generated source of the built-in tables (README.md).
//
//   vox_acoustic_train features [--channel] [--room] [--level LO HI] [--snr DB | --snr-range LO HI]
//                               [--noise white|pink|babble] [--babble LIST] [--seed N] MANIFEST OUT.feat
//   vox_acoustic_train train [options] OUT.cpp [N*]FEAT...
//
// Features come from the library's own recognizer (front end, cepstra,
// running normalisation, deltas), fed file after file as one stream per
// manifest, so training sees exactly the numbers the decoder scores.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/speech_wav.h"
#include "support/acoustic_model_storage.h"
#include "support/table_command.h"
#include "augment.h"
#include "label_file.h"
#include "model_file.h"
#include "speech/gaussian_mixture.h"
#include "speech/phoneme_recognizer.h"

namespace {

constexpr char kFeatureMagic[8] = {'V', 'X', 'F', 'E', 'A', 'T', '1', 0};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "vox_acoustic_train: %s\n", message.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------- features

struct FileFeatures {
  std::string name;
  std::vector<float> x;          // frames x 32
  std::vector<uint8_t> voicing;  // per frame
  std::vector<uint8_t> label;    // per frame, phoneme index
  uint32_t Frames() const { return static_cast<uint32_t>(voicing.size()); }
  const float* Frame(uint32_t t) const { return &x[size_t(t) * kFeatureCount]; }
};

// The time in seconds that frame m stands for: the centre of its 256-sample
// window, which the recognizer analyses at block m (m blocks into the file).
double FrameTime(uint32_t m) { return (double(m) - 1.0) * kBlockSamples / 8000.0; }

// Feeds a file's samples to the recognizer and keeps each frame's features
// and voicing class as they are when the frame reaches the scored position
// (9 blocks old), one frame per block of the file.
void StreamFeatures(CPhonemeRecognizer& recognizer, const std::vector<int16_t>& s, FileFeatures* f) {
  PhonemeFrameResult result;
  const uint32_t blocks = uint32_t(s.size() / kBlockSamples);
  // Nine more blocks of the file's last sample push its last frames
  // through the classifier.
  std::vector<int16_t> tail(kBlockSamples, s.empty() ? 0 : s.back());
  for (uint32_t n = 0; n < blocks + kDecodedFrameOffset; ++n) {
    recognizer.ProcessFrame(n < blocks ? &s[size_t(n) * kBlockSamples] : tail.data(), &result);
    if (n < kDecodedFrameOffset) continue;
    const uint32_t m = n - kDecodedFrameOffset;
    if (m >= blocks) break;
    const float* x = recognizer.FrontEnd()->Frame(kDecodedFrameOffset).features;
    f->x.insert(f->x.end(), x, x + kFeatureCount);
    f->voicing.push_back(uint8_t(recognizer.HistoryResult(kDecodedFrameOffset).voicingClass));
  }
}

// How a training copy differs from the recording (augment.h); every draw
// comes from a generator seeded by --seed and the file's place in the
// manifest, in the order channel, room, level, noise level, noise.
struct Augmentation {
  bool channel = false, room = false, level = false, noisy = false, snrRange = false, pink = false, babble = false;
  double levelLo = 0, levelHi = 0, snrLo = 0, snrHi = 0;
  uint32_t seed = 1;
  std::vector<std::string> babblePaths;
  std::vector<std::vector<float>> babblePool;

  void Apply(std::vector<int16_t>& samples, uint32_t fileIndex, const std::string& path) const {
    if (!channel && !room && !level && !noisy) return;
    std::mt19937 rng(seed * 1000003u + fileIndex);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> s(samples.begin(), samples.end());
    if (channel) augment::Channel(s, rng);
    if (room) {
      const double rt60 = 0.15 + 0.75 * unit(rng), drr = -2.0 + 14.0 * unit(rng);
      s = augment::Convolve(s, augment::RoomResponse(rng, rt60, drr));
    }
    if (level) {
      const float g = float(std::pow(10.0, (levelLo + (levelHi - levelLo) * unit(rng)) / 20.0));
      for (float& x : s) x *= g;
    }
    if (noisy) {
      const double snr = snrRange ? snrLo + (snrHi - snrLo) * unit(rng) : snrLo;
      const double gain = std::sqrt(augment::SpeechPower(s) / std::pow(10.0, snr / 10.0));
      size_t self = babblePool.size();
      for (size_t k = 0; k < babblePaths.size(); ++k)
        if (babblePaths[k] == path) self = k;
      const std::vector<float> noise =
          babble ? augment::Babble(s.size(), babblePool, self, rng) : augment::Noise(s.size(), pink, rng);
      for (size_t k = 0; k < s.size(); ++k) s[k] += float(gain) * noise[k];
    }
    for (size_t k = 0; k < s.size(); ++k) samples[k] = int16_t(std::clamp(std::lround(s[k]), -32768L, 32767L));
  }
};

int Features(int argc, char** argv) {
  Augmentation aug;
  std::string babbleList;
  int i = 0;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string a = argv[i];
    if (a == "--snr" && i + 1 < argc) aug.snrLo = std::atof(argv[++i]), aug.noisy = true;
    else if (a == "--snr-range" && i + 2 < argc)
      aug.snrLo = std::atof(argv[i + 1]), aug.snrHi = std::atof(argv[i + 2]), i += 2, aug.noisy = aug.snrRange = true;
    else if (a == "--noise" && i + 1 < argc) {
      const std::string kind = argv[++i];
      aug.pink = kind == "pink";
      aug.babble = kind == "babble";
    } else if (a == "--babble" && i + 1 < argc) babbleList = argv[++i];
    else if (a == "--channel") aug.channel = true;
    else if (a == "--room") aug.room = true;
    else if (a == "--level" && i + 2 < argc)
      aug.levelLo = std::atof(argv[i + 1]), aug.levelHi = std::atof(argv[i + 2]), i += 2, aug.level = true;
    else if (a == "--seed" && i + 1 < argc) aug.seed = uint32_t(std::atoi(argv[++i]));
    else Fail("unknown option " + a);
  }
  if (argc - i != 2) Fail("features needs MANIFEST OUT.feat");
  if (aug.babble && aug.noisy) {
    // The talkers: one 8 kHz WAV a line.
    std::ifstream list(babbleList);
    if (!list) Fail("--noise babble needs --babble LIST");
    std::string path;
    while (list >> path) {
      WavData wav;
      if (!ReadWavFile(path, wav) || wav.sampleRate != 8000) Fail("not 16-bit mono 8 kHz: " + path);
      aug.babblePaths.push_back(path);
      aug.babblePool.emplace_back(wav.samples.begin(), wav.samples.end());
    }
  }
  std::ifstream manifest(argv[i]);
  if (!manifest) Fail(std::string("cannot read ") + argv[i]);
  FILE* out = std::fopen(argv[i + 1], "wb");
  if (!out) Fail(std::string("cannot write ") + argv[i + 1]);
  std::fwrite(kFeatureMagic, 1, 8, out);

  // One recognizer for the whole manifest: its running normalisation and
  // noise statistics carry from file to file as they do in a long session.
  CPhonemeRecognizer recognizer(nullptr);
  recognizer.Init();
  recognizer.ResetAdaptation();
  std::string wavPath, labPath;
  uint32_t fileIndex = 0, files = 0;
  uint64_t frames = 0;
  while (manifest >> wavPath >> labPath) {
    ++fileIndex;
    WavData wav;
    if (!ReadWavFile(wavPath, wav) || wav.sampleRate != 8000) Fail("not 16-bit mono 8 kHz: " + wavPath);
    std::vector<LabelSegment> labels;
    if (!ReadLabelFile(labPath, labels)) Fail("bad label file " + labPath);
    std::vector<int16_t>& s = wav.samples;
    aug.Apply(s, fileIndex, wavPath);
    FileFeatures f;
    f.name = wavPath;
    StreamFeatures(recognizer, s, &f);
    f.label.resize(f.Frames());
    for (uint32_t m = 0; m < f.Frames(); ++m) f.label[m] = uint8_t(LabelAt(labels, FrameTime(m)));
    const uint32_t count = f.Frames(), nameLength = uint32_t(f.name.size());
    std::fwrite(&nameLength, 4, 1, out);
    std::fwrite(f.name.data(), 1, nameLength, out);
    std::fwrite(&count, 4, 1, out);
    std::fwrite(f.x.data(), sizeof(float), f.x.size(), out);
    std::fwrite(f.voicing.data(), 1, count, out);
    std::fwrite(f.label.data(), 1, count, out);
    ++files;
    frames += count;
  }
  std::fclose(out);
  std::printf("%u files, %" PRIu64 " frames (%.1f min)\n", files, frames, double(frames) * 0.008 / 60.0);
  return 0;
}

bool ReadFeatures(const std::string& path, std::vector<FileFeatures>& files) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  char magic[8];
  if (std::fread(magic, 1, 8, in) != 8 || std::memcmp(magic, kFeatureMagic, 8) != 0) {
    std::fclose(in);
    return false;
  }
  uint32_t nameLength;
  while (std::fread(&nameLength, 4, 1, in) == 1) {
    FileFeatures f;
    uint32_t count = 0;
    if (nameLength > 4096) break;
    f.name.resize(nameLength);
    if (std::fread(f.name.data(), 1, nameLength, in) != nameLength || std::fread(&count, 4, 1, in) != 1 ||
        count > (1u << 24))
      break;
    f.x.resize(size_t(count) * kFeatureCount);
    f.voicing.resize(count);
    f.label.resize(count);
    if (std::fread(f.x.data(), sizeof(float), f.x.size(), in) != f.x.size() ||
        std::fread(f.voicing.data(), 1, count, in) != count || std::fread(f.label.data(), 1, count, in) != count)
      break;
    for (uint8_t& l : f.label)
      if (l >= kPhonemeCount) l = 0;
    files.push_back(std::move(f));
  }
  std::fclose(in);
  return true;
}

// ---------------------------------------------------------------- alignment

struct Run {
  uint32_t start, length, phoneme;
};

std::vector<Run> Runs(const std::vector<uint8_t>& label) {
  std::vector<Run> runs;
  for (uint32_t t = 0; t < label.size(); ++t) {
    if (runs.empty() || runs.back().phoneme != label[t]) runs.push_back({t, 0, label[t]});
    ++runs.back().length;
  }
  return runs;
}


// One element of a file's phone string: a phone, or a pause that the
// alignment may skip (at both ends and between words).
struct AlignElement {
  uint32_t phoneme;
  bool optional;
};

// Reads a phone string ("p1 p2 | p3 ... |", "|" closing a word) as elements
// with an optional pause at the start and after every word.
bool ReadPhoneString(const std::string& path, std::vector<AlignElement>& out) {
  std::ifstream in(path);
  if (!in) return false;
  out.push_back({0, true});
  std::string token;
  while (in >> token) {
    if (token == "|") {
      if (!out.back().optional) out.push_back({0, true});
      continue;
    }
    const int p = FoldPhoneLabel(token);
    if (p < 0) return false;
    if (p == 0 && out.back().phoneme == 0) continue;  // pauses already merged
    out.push_back({uint32_t(p), p == 0});
  }
  if (!out.back().optional) out.push_back({0, true});
  return out.size() > 1;
}

// Viterbi through the states of the elements (every state at least one
// frame; an optional pause may be skipped); writes the phone of each frame.
// False when no path fits the frames.
constexpr float kVoicedPausePenalty = -30.0f;

bool AlignFrames(const FileFeatures& f, const std::vector<AlignElement>& elements, const AcousticModel& model,
                 const CGaussianMixture* mixtures, std::vector<uint8_t>& phoneOfFrame) {
  const uint32_t T = f.Frames(), E = uint32_t(elements.size()), N = 3 * E;
  if (T == 0) return false;
  const float kNone = -1e30f;
  std::vector<float> prev(N, kNone), cur(N);
  std::vector<int32_t> back(size_t(T) * N, -1);
  auto score = [&](uint32_t t, uint32_t n) {
    const uint32_t state = 3 * elements[n / 3].phoneme + n % 3;
    if (f.voicing[t] == kVoicingNoSignal) return state < kStatesPerPhoneme ? 0.0f : -1e4f;
    // Frames the front end calls voiced are speech: the pause model, trained
    // on other recordings, must not swallow a speaker's quieter vowels.
    const float pause = state < kStatesPerPhoneme && f.voicing[t] == kVoicingVoiced ? kVoicedPausePenalty : 0.0f;
    return mixtures[state].Score(f.Frame(t)) + pause;
  };
  auto stay = [&](uint32_t n) { return model.transitions[elements[n / 3].phoneme][n % 3]; };
  auto move = [&](uint32_t n) { return model.transitions[elements[n / 3].phoneme][3 + n % 3 - 1]; };
  // Entry into element e's first state: from the last state of e - 1, or of
  // e - 2 when e - 1 is an optional pause.
  prev[0] = score(0, 0);
  if (elements[0].optional && E > 1) prev[3] = score(0, 3);
  for (uint32_t t = 1; t < T; ++t) {
    for (uint32_t n = 0; n < N; ++n) {
      float best = prev[n] + stay(n);
      int32_t arg = int32_t(n);
      auto consider = [&](uint32_t from, float add) {
        if (prev[from] + add > best) best = prev[from] + add, arg = int32_t(from);
      };
      if (n % 3 != 0) {
        consider(n - 1, move(n));
      } else if (n >= 3) {
        consider(n - 1, 0.0f);
        if (n >= 6 && elements[n / 3 - 1].optional) consider(n - 4, 0.0f);
      }
      cur[n] = best > kNone * 0.5f ? best + score(t, n) : kNone;
      back[size_t(t) * N + n] = arg;
    }
    prev.swap(cur);
  }
  uint32_t n = N - 1;
  if (elements[E - 1].optional && E > 1 && prev[N - 4] > prev[N - 1]) n = N - 4;
  if (!(prev[n] > kNone * 0.5f)) return false;
  phoneOfFrame.assign(T, 0);
  for (uint32_t t = T; t-- > 0;) {
    phoneOfFrame[t] = uint8_t(elements[n / 3].phoneme);
    if (t > 0) n = uint32_t(back[size_t(t) * N + n]);
  }
  return true;
}

// Phone labels for recordings that have only their phone strings:
//   align [--model FILE] MANIFEST   (lines "WAV PHONES OUT.lab")
// Each manifest is one stream through one recognizer, as in training.
int Align(int argc, char** argv) {
  std::string modelPath;
  int i = 0;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string a = argv[i];
    if (a == "--model" && i + 1 < argc) modelPath = argv[++i];
    else Fail("unknown option " + a);
  }
  if (argc - i != 1) Fail("align needs MANIFEST");
  AcousticModelStorage trial;
  if (!modelPath.empty() && !LoadModelFile(modelPath, trial)) Fail("bad model file " + modelPath);
  const AcousticModel view = trial.View();
  const AcousticModel& model = modelPath.empty() ? *BuiltInAcousticModel() : view;
  std::vector<CGaussianMixture> mixtures(kStateCount);
  for (uint32_t s = 0; s < kStateCount; ++s) mixtures[s].Load(model, s);
  std::ifstream manifest(argv[i]);
  if (!manifest) Fail(std::string("cannot read ") + argv[i]);
  CPhonemeRecognizer recognizer(nullptr);
  recognizer.Init();
  recognizer.ResetAdaptation();
  std::string wavPath, phonesPath, outPath;
  uint32_t done = 0, failed = 0;
  while (manifest >> wavPath >> phonesPath >> outPath) {
    WavData wav;
    if (!ReadWavFile(wavPath, wav) || wav.sampleRate != 8000) Fail("not 16-bit mono 8 kHz: " + wavPath);
    std::vector<AlignElement> elements;
    if (!ReadPhoneString(phonesPath, elements)) Fail("bad phone string " + phonesPath);
    FileFeatures f;
    StreamFeatures(recognizer, wav.samples, &f);
    std::vector<uint8_t> phoneOfFrame;
    if (!AlignFrames(f, elements, model, mixtures.data(), phoneOfFrame)) {
      ++failed;
      continue;
    }
    FILE* out = std::fopen(outPath.c_str(), "w");
    if (!out) Fail("cannot write " + outPath);
    // Frame m stands for the 8 ms around its window's centre.
    const double end = double(wav.samples.size()) / 8000.0;
    for (const Run& r : Runs(phoneOfFrame)) {
      const double s = std::max(0.0, FrameTime(r.start) - 0.004);
      const double e = r.start + r.length >= phoneOfFrame.size() ? end : FrameTime(r.start + r.length) - 0.004;
      std::fprintf(out, "%.4f %.4f %s\n", s, std::max(s, e), GetPhonemeName(r.phoneme));
    }
    std::fclose(out);
    ++done;
  }
  std::printf("aligned %u files, %u failed\n", done, failed);
  return 0;
}

// ---------------------------------------------------------------- training

struct Options {
  uint32_t iterations = 6;
  std::vector<std::string> realign;  // name parts of files whose phone times are re-aligned
  std::string textPhones;            // phone strings of running text for the bigram
  std::string checkpoint;
  std::string modelFile;             // the raw tables, for vox_lipsync_eval --model
  std::string command;               // for the generated file's header
  std::vector<std::string> dataNotes;
  float varianceFloor = 0.02f;       // share of the data's variance per dimension
  bool speechFramesOnly = false;     // phonemes other than sil learn only from frames called speech
  float bigramScale = 1.0f;
};

class Trainer {
public:
  Trainer(std::vector<FileFeatures>& files, const Options& options) : m_files(files), m_options(options) {
    m_states.resize(m_files.size());
    for (size_t f = 0; f < m_files.size(); ++f) m_states[f].assign(m_files[f].Frames(), 0);
    GlobalStatistics();
  }

  void FlatStart() {
    for (size_t f = 0; f < m_files.size(); ++f)
      for (const Run& r : Runs(m_files[f].label))
        for (uint32_t i = 0; i < r.length; ++i) m_states[f][r.start + i] = uint8_t(std::min(2u, 3 * i / r.length));
    for (uint32_t s = 0; s < kStateCount; ++s) KMeansState(s);
    DefaultTransitions();
  }

  void Iterate(uint32_t iteration) {
    LoadMixtures();
    double total = 0;
    uint64_t frames = 0;
    for (size_t f = 0; f < m_files.size(); ++f) {
      if (ShouldRealign(m_files[f].name)) RealignPhones(f);
      total += AlignStates(f);
      frames += m_files[f].Frames();
    }
    ReestimateMixtures();
    EstimateTransitions();
    std::printf("iteration %u: mean frame score %.3f\n", iteration, total / double(std::max<uint64_t>(frames, 1)));
    std::fflush(stdout);
  }

  void Finish() {
    EstimateDurations();
    EstimateBigram();
    m_model.DeriveCleanGaussians();
  }

  AcousticModelStorage& Model() { return m_model; }
  std::vector<std::vector<uint8_t>>& States() { return m_states; }

  // Frame agreement of the labels with the model's best state's phoneme,
  // frame by frame, for the log.
  void Report() const {
    std::vector<uint64_t> count(kPhonemeCount), frames(kPhonemeCount);
    for (const FileFeatures& f : m_files)
      for (uint32_t t = 0; t < f.Frames(); ++t) ++frames[f.label[t]];
    std::printf("frames per phoneme:");
    for (uint32_t p = 0; p < kPhonemeCount; ++p) std::printf(" %s %" PRIu64, GetPhonemeName(p), frames[p]);
    std::printf("\n");
  }

private:
  bool ShouldRealign(const std::string& name) const {
    for (const std::string& part : m_options.realign)
      if (name.find(part) != std::string::npos) return true;
    return false;
  }

  void GlobalStatistics() {
    double sum[kFeatureCount] = {}, sq[kFeatureCount] = {};
    uint64_t n = 0;
    for (const FileFeatures& f : m_files)
      for (uint32_t t = 0; t < f.Frames(); ++t) {
        if (f.voicing[t] == kVoicingNoSignal) continue;
        for (uint32_t j = 0; j < kFeatureCount; ++j) sum[j] += f.Frame(t)[j], sq[j] += double(f.Frame(t)[j]) * f.Frame(t)[j];
        ++n;
      }
    for (uint32_t j = 0; j < kFeatureCount; ++j) {
      m_globalMean[j] = n ? float(sum[j] / double(n)) : 0.0f;
      m_globalVariance[j] = n ? float(std::max(sq[j] / double(n) - double(m_globalMean[j]) * m_globalMean[j], 1e-3)) : 1.0f;
    }
  }

  // The frames of one state that the Gaussians learn from: those with a
  // signal (the recognizer never scores frames without one). With
  // speechFramesOnly, a phoneme other than sil learns only from frames the
  // front end calls speech: on a frame it calls silence the recognizer's
  // class penalty rules every other phoneme out anyway, so a stop's quiet
  // closure would only blur the model of its burst.
  std::vector<const float*> StateFrames(uint32_t state, size_t limit) const {
    std::vector<const float*> frames;
    const uint32_t phoneme = state / kStatesPerPhoneme, s = state % kStatesPerPhoneme;
    for (size_t f = 0; f < m_files.size(); ++f)
      for (uint32_t t = 0; t < m_files[f].Frames(); ++t) {
        const uint8_t v = m_files[f].voicing[t];
        if (m_files[f].label[t] == phoneme && m_states[f][t] == s && v != kVoicingNoSignal &&
            !(m_options.speechFramesOnly && phoneme != 0 && v == kVoicingSilence))
          frames.push_back(m_files[f].Frame(t));
      }
    if (frames.size() > limit) {
      // An even thinning keeps the choice deterministic.
      std::vector<const float*> kept;
      for (size_t k = 0; k < limit; ++k) kept.push_back(frames[k * frames.size() / limit]);
      frames.swap(kept);
    }
    return frames;
  }

  float Floor(uint32_t j) const { return m_options.varianceFloor * m_globalVariance[j]; }

  // Five components from k-means on variance-scaled features, seeded by the
  // frames at the quantiles of coefficient 0.
  void KMeansState(uint32_t state) {
    std::vector<const float*> frames = StateFrames(state, 40000);
    const uint32_t k = kMixtureComponents;
    float centre[kMixtureComponents][kFeatureCount];
    if (frames.size() < 2 * k) {
      // Too little data: broad Gaussians around the data's mean.
      for (uint32_t c = 0; c < k; ++c) {
        const uint32_t g = state * k + c;
        m_model.weights[g] = 1.0f / k;
        for (uint32_t j = 0; j < kFeatureCount; ++j) {
          m_model.Mean(g)[j] = frames.empty() ? m_globalMean[j] : frames[c % frames.size()][j];
          m_model.Variance(g)[j] = m_globalVariance[j];
        }
      }
      std::printf("state %s/%u: %zu frames, broad Gaussians\n", GetPhonemeName(state / 3), state % 3, frames.size());
      return;
    }
    std::vector<const float*> sorted = frames;
    std::stable_sort(sorted.begin(), sorted.end(), [](const float* a, const float* b) { return a[0] < b[0]; });
    for (uint32_t c = 0; c < k; ++c) std::memcpy(centre[c], sorted[(2 * c + 1) * sorted.size() / (2 * k)], sizeof(centre[c]));
    std::vector<uint32_t> owner(frames.size());
    for (int pass = 0; pass < 10; ++pass) {
      for (size_t i = 0; i < frames.size(); ++i) {
        float best = 0;
        for (uint32_t c = 0; c < k; ++c) {
          float d = 0;
          for (uint32_t j = 0; j < kFeatureCount; ++j) {
            const float e = frames[i][j] - centre[c][j];
            d += e * e / m_globalVariance[j];
          }
          if (c == 0 || d < best) best = d, owner[i] = c;
        }
      }
      double sum[kMixtureComponents][kFeatureCount] = {};
      uint64_t n[kMixtureComponents] = {};
      for (size_t i = 0; i < frames.size(); ++i) {
        ++n[owner[i]];
        for (uint32_t j = 0; j < kFeatureCount; ++j) sum[owner[i]][j] += frames[i][j];
      }
      for (uint32_t c = 0; c < k; ++c)
        if (n[c]) for (uint32_t j = 0; j < kFeatureCount; ++j) centre[c][j] = float(sum[c][j] / double(n[c]));
    }
    Accumulate(state, frames, owner);
  }

  // Weights, means and variances of a state's components from frames and
  // their owners; a component left with too few frames takes half of the
  // heaviest one, shifted along its spread.
  void Accumulate(uint32_t state, const std::vector<const float*>& frames, const std::vector<uint32_t>& owner) {
    const uint32_t k = kMixtureComponents;
    double sum[kMixtureComponents][kFeatureCount] = {}, sq[kMixtureComponents][kFeatureCount] = {};
    uint64_t n[kMixtureComponents] = {};
    for (size_t i = 0; i < frames.size(); ++i) {
      const uint32_t c = owner[i];
      ++n[c];
      for (uint32_t j = 0; j < kFeatureCount; ++j) sum[c][j] += frames[i][j], sq[c][j] += double(frames[i][j]) * frames[i][j];
    }
    const uint64_t total = frames.size();
    for (uint32_t c = 0; c < k; ++c) {
      const uint32_t g = state * k + c;
      if (n[c] < 2 * kFeatureCount / 4) continue;
      m_model.weights[g] = float(double(n[c]) / double(total));
      for (uint32_t j = 0; j < kFeatureCount; ++j) {
        const double mean = sum[c][j] / double(n[c]);
        m_model.Mean(g)[j] = float(mean);
        m_model.Variance(g)[j] = std::max(float(sq[c][j] / double(n[c]) - mean * mean), Floor(j));
      }
    }
    for (uint32_t c = 0; c < k; ++c) {
      const uint32_t g = state * k + c;
      if (n[c] >= 2 * kFeatureCount / 4) continue;
      uint32_t heaviest = c == 0 ? 1 : 0;
      for (uint32_t o = 0; o < k; ++o)
        if (o != c && n[o] > n[heaviest]) heaviest = o;
      const uint32_t h = state * k + heaviest;
      const float w = m_model.weights[h] * 0.5f;
      m_model.weights[h] = w;
      m_model.weights[g] = std::max(w, 1e-3f);
      for (uint32_t j = 0; j < kFeatureCount; ++j) {
        const float spread = 0.5f * std::sqrt(m_model.Variance(h)[j]);
        m_model.Mean(g)[j] = m_model.Mean(h)[j] + (j == 0 ? spread : 0.0f);
        m_model.Mean(h)[j] -= j == 0 ? spread : 0.0f;
        m_model.Variance(g)[j] = m_model.Variance(h)[j];
      }
      n[c] = n[heaviest] / 2;
      n[heaviest] -= n[c];
    }
    float wsum = 0;
    for (uint32_t c = 0; c < k; ++c) wsum += m_model.weights[state * k + c];
    for (uint32_t c = 0; c < k; ++c) m_model.weights[state * k + c] /= wsum;
  }

  void DefaultTransitions() {
    for (uint32_t p = 0; p < kPhonemeCount; ++p) {
      for (uint32_t s = 0; s < 3; ++s) m_model.Transitions(p)[s] = std::log(0.6f);
      for (uint32_t s = 3; s < 6; ++s) m_model.Transitions(p)[s] = std::log(0.4f);
      m_model.SetUniformDurations(p);
    }
  }

  void LoadMixtures() {
    const AcousticModel view = m_model.View();
    for (uint32_t s = 0; s < kStateCount; ++s) m_mixtures[s].Load(view, s);
  }

  float StateScore(const FileFeatures& f, uint32_t t, uint32_t state) const {
    if (f.voicing[t] == kVoicingNoSignal) return state < kStatesPerPhoneme ? 0.0f : -1e4f;
    return m_mixtures[state].Score(f.Frame(t));
  }

  // Viterbi through the three states of each phone run (every state at
  // least one frame where the run allows); returns the summed score.
  double AlignStates(size_t fi) {
    const FileFeatures& f = m_files[fi];
    double total = 0;
    for (const Run& r : Runs(f.label)) {
      const uint32_t p = r.phoneme, L = r.length;
      if (L < 3) {
        for (uint32_t i = 0; i < L; ++i) m_states[fi][r.start + i] = uint8_t(std::min(2u, 3 * i / L));
        continue;
      }
      const float* tr = m_model.Transitions(p);
      std::vector<float> score(size_t(L) * 3, -1e30f);
      std::vector<uint8_t> from(size_t(L) * 3, 0);
      score[0] = StateScore(f, r.start, 3 * p);
      for (uint32_t i = 1; i < L; ++i)
        for (uint32_t s = 0; s < 3; ++s) {
          float best = score[(i - 1) * 3 + s] + tr[s];
          uint8_t arg = uint8_t(s);
          if (s > 0 && score[(i - 1) * 3 + s - 1] + tr[3 + s - 1] > best) best = score[(i - 1) * 3 + s - 1] + tr[3 + s - 1], arg = uint8_t(s - 1);
          score[i * 3 + s] = best + StateScore(f, r.start + i, 3 * p + s);
          from[i * 3 + s] = arg;
        }
      uint32_t s = 2;
      total += score[(L - 1) * 3 + 2];
      for (uint32_t i = L; i-- > 0;) {
        m_states[fi][r.start + i] = uint8_t(s);
        if (i > 0) s = from[i * 3 + s];
      }
    }
    return total;
  }

  // New phone boundaries for a file: the same phone string aligned with the
  // current model, every phone at least three frames where the file allows.
  void RealignPhones(size_t fi) {
    FileFeatures& f = m_files[fi];
    const std::vector<Run> runs = Runs(f.label);
    const uint32_t T = f.Frames(), N = uint32_t(runs.size()) * 3;
    if (T < N) return;
    std::vector<float> prev(N, -1e30f), cur(N);
    std::vector<uint8_t> back(size_t(T) * N, 0);  // 1: came from the previous state
    auto state = [&](uint32_t n) { return 3 * runs[n / 3].phoneme + n % 3; };
    auto stay = [&](uint32_t n) { return m_model.Transitions(runs[n / 3].phoneme)[n % 3]; };
    auto enter = [&](uint32_t n) { return n % 3 == 0 ? 0.0f : m_model.Transitions(runs[n / 3].phoneme)[3 + n % 3 - 1]; };
    prev[0] = StateScore(f, 0, state(0));
    for (uint32_t t = 1; t < T; ++t) {
      for (uint32_t n = 0; n < N; ++n) {
        float best = prev[n] + stay(n);
        uint8_t arg = 0;
        if (n > 0 && prev[n - 1] + enter(n) > best) best = prev[n - 1] + enter(n), arg = 1;
        cur[n] = best > -1e29f ? best + StateScore(f, t, state(n)) : -1e30f;
        back[size_t(t) * N + n] = arg;
      }
      prev.swap(cur);
    }
    if (prev[N - 1] < -1e29f) return;
    uint32_t n = N - 1;
    for (uint32_t t = T; t-- > 0;) {
      f.label[t] = uint8_t(runs[n / 3].phoneme);
      m_states[fi][t] = uint8_t(n % 3);
      if (t > 0 && back[size_t(t) * N + n]) --n;
    }
  }

  // Hard EM with the score the recognizer uses: each frame goes to its
  // state's best component.
  void ReestimateMixtures() {
    for (uint32_t s = 0; s < kStateCount; ++s) {
      std::vector<const float*> frames = StateFrames(s, 60000);
      if (frames.size() < 2 * kMixtureComponents) continue;
      std::vector<uint32_t> owner(frames.size());
      const CGaussianMixture& m = m_mixtures[s];
      for (size_t i = 0; i < frames.size(); ++i) {
        float best = 0;
        for (uint32_t c = 0; c < kMixtureComponents; ++c) {
          const CGaussianMixture::Component& k = m.components[c];
          float d = 0;
          for (uint32_t j = 0; j < kFeatureCount; ++j) {
            const float e = frames[i][j] - k.mean[j];
            d += e * e * k.inverseVariance[j];
          }
          const float score = -0.5f * (k.logConstant + d);
          if (c == 0 || score > best) best = score, owner[i] = c;
        }
      }
      Accumulate(s, frames, owner);
    }
  }

  void EstimateTransitions() {
    std::vector<double> frames(kStateCount), visits(kStateCount);
    for (size_t f = 0; f < m_files.size(); ++f) {
      const std::vector<uint8_t>& st = m_states[f];
      for (uint32_t t = 0; t < st.size(); ++t) {
        const uint32_t state = 3 * m_files[f].label[t] + st[t];
        frames[state] += 1;
        if (t == 0 || m_files[f].label[t - 1] != m_files[f].label[t] || st[t - 1] != st[t]) visits[state] += 1;
      }
    }
    for (uint32_t p = 0; p < kPhonemeCount; ++p)
      for (uint32_t s = 0; s < 3; ++s) {
        const uint32_t state = 3 * p + s;
        // Probability of staying, from the mean stay of a visit.
        double stay = frames[state] > visits[state] && visits[state] > 0 ? 1.0 - visits[state] / frames[state] : 0.5;
        stay = std::clamp(stay, 0.05, 0.95);
        m_model.Transitions(p)[s] = float(std::log(stay));
        m_model.Transitions(p)[3 + s] = float(std::log(1.0 - stay));
      }
  }

  // Log probabilities of phone durations within each phoneme's allowed
  // range, from the label runs (silences cut into pieces of at most the
  // longest silence), smoothed by a small kernel and a floor.
  void EstimateDurations() {
    std::vector<std::vector<double>> hist(kPhonemeCount, std::vector<double>(kDurationScoreCount, 0.0));
    for (const FileFeatures& f : m_files)
      for (const Run& r : Runs(f.label)) {
        const PhonemeInfo& info = GetPhonemeInfo(r.phoneme);
        const uint32_t pieces = (r.length + info.longest - 1) / info.longest;
        const uint32_t piece = r.phoneme == 0 ? (r.length + pieces - 1) / pieces : r.length;
        hist[r.phoneme][std::clamp(piece, info.shortest, info.longest)] += r.phoneme == 0 ? pieces : 1;
      }
    for (uint32_t p = 0; p < kPhonemeCount; ++p) {
      const PhonemeInfo& info = GetPhonemeInfo(p);
      std::vector<double> smooth(kDurationScoreCount, 0.0);
      double total = 0;
      for (uint32_t d = info.shortest; d <= info.longest; ++d) {
        double v = 0, w = 0;
        for (int o = -3; o <= 3; ++o) {
          const int e = int(d) + o;
          if (e < int(info.shortest) || e > int(info.longest)) continue;
          const double k = std::exp(-0.5 * o * o / 1.5);
          v += k * hist[p][e];
          w += k;
        }
        smooth[d] = v / w;
        total += smooth[d];
      }
      const double range = info.longest - info.shortest + 1;
      for (uint32_t d = 0; d < kDurationScoreCount; ++d) {
        if (d < info.shortest || d > info.longest) {
          m_model.DurationScores(p)[d] = kImpossibleScore;
          continue;
        }
        const double prob = 0.95 * (total > 0 ? smooth[d] / total : 1.0 / range) + 0.05 / range;
        m_model.DurationScores(p)[d] = float(std::log(prob));
      }
    }
  }

  // Phoneme pairs from the label runs and from the text's phone strings;
  // a pair seen in neither is forbidden, except into and out of silence.
  void EstimateBigram() {
    std::vector<double> count(kPhonemeCount * kPhonemeCount, 0.0);
    for (const FileFeatures& f : m_files) {
      const std::vector<Run> runs = Runs(f.label);
      for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].phoneme == 0) {
          const uint32_t pieces = (runs[i].length + GetPhonemeInfo(0).longest - 1) / GetPhonemeInfo(0).longest;
          count[0] += pieces - 1;
        }
        if (i + 1 < runs.size()) count[runs[i].phoneme * kPhonemeCount + runs[i + 1].phoneme] += 1;
      }
    }
    if (!m_options.textPhones.empty()) {
      std::ifstream text(m_options.textPhones);
      if (!text) Fail("cannot read " + m_options.textPhones);
      std::map<std::string, uint32_t> index;
      for (uint32_t p = 0; p < kPhonemeCount; ++p) index[GetPhonemeName(p)] = p;
      std::string line;
      while (std::getline(text, line)) {
        std::istringstream words(line);
        std::string w;
        int last = -1;
        while (words >> w) {
          const auto it = index.find(w);
          if (it == index.end()) { last = -1; continue; }
          if (last >= 0) count[uint32_t(last) * kPhonemeCount + it->second] += 1;
          last = int(it->second);
        }
      }
    }
    for (uint32_t p = 0; p < kPhonemeCount; ++p) {
      count[p * kPhonemeCount] += 1;  // any phoneme may be followed by a pause
      count[p] += 1;                  // and follow one
    }
    uint32_t forbidden = 0;
    for (uint32_t r = 0; r < kPhonemeCount; ++r) {
      double sum = 0;
      for (uint32_t q = 0; q < kPhonemeCount; ++q) sum += count[r * kPhonemeCount + q];
      for (uint32_t q = 0; q < kPhonemeCount; ++q) {
        const double c = count[r * kPhonemeCount + q];
        if (c <= 0) {
          m_model.Bigram(r, q) = kImpossibleScore;
          ++forbidden;
        } else {
          m_model.Bigram(r, q) = float(m_options.bigramScale * std::log(c / sum));
        }
      }
    }
    std::printf("bigram: %u of %u pairs forbidden\n", forbidden, kPhonemeCount * kPhonemeCount);
  }

  std::vector<FileFeatures>& m_files;
  const Options& m_options;
  std::vector<std::vector<uint8_t>> m_states;
  AcousticModelStorage m_model;
  CGaussianMixture m_mixtures[kStateCount];
  float m_globalMean[kFeatureCount] = {};
  float m_globalVariance[kFeatureCount] = {};
};

// ------------------------------------------------------------- checkpoints

// A checkpoint names the data it belongs to (file and frame counts) and is
// taken only whole: a partial or foreign one leaves the trainer as it is.
uint64_t DataFingerprint(const std::vector<FileFeatures>& files) {
  uint64_t h = files.size();
  for (const FileFeatures& f : files) h = h * 1000003u + f.Frames();
  return h;
}

bool SaveCheckpoint(const std::string& path, uint32_t iteration, Trainer& trainer,
                    const std::vector<FileFeatures>& files) {
  const std::string tmp = path + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!out) return false;
  AcousticModelStorage& m = trainer.Model();
  const uint64_t fingerprint = DataFingerprint(files);
  bool ok = std::fwrite(&fingerprint, 8, 1, out) == 1 && std::fwrite(&iteration, 4, 1, out) == 1;
  for (std::vector<float>* v : ModelArrays(m)) ok = ok && std::fwrite(v->data(), sizeof(float), v->size(), out) == v->size();
  for (size_t f = 0; f < files.size(); ++f) {
    ok = ok && std::fwrite(files[f].label.data(), 1, files[f].label.size(), out) == files[f].label.size();
    ok = ok && std::fwrite(trainer.States()[f].data(), 1, trainer.States()[f].size(), out) == trainer.States()[f].size();
  }
  ok = std::fclose(out) == 0 && ok;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool LoadCheckpoint(const std::string& path, uint32_t& iteration, Trainer& trainer, std::vector<FileFeatures>& files) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  uint64_t fingerprint = 0;
  uint32_t done = 0;
  AcousticModelStorage m;
  std::vector<std::vector<uint8_t>> labels(files.size()), states(files.size());
  bool ok = std::fread(&fingerprint, 8, 1, in) == 1 && fingerprint == DataFingerprint(files) &&
            std::fread(&done, 4, 1, in) == 1;
  for (std::vector<float>* v : ModelArrays(m)) ok = ok && std::fread(v->data(), sizeof(float), v->size(), in) == v->size();
  for (size_t f = 0; f < files.size() && ok; ++f) {
    labels[f].resize(files[f].Frames());
    states[f].resize(files[f].Frames());
    ok = std::fread(labels[f].data(), 1, labels[f].size(), in) == labels[f].size() &&
         std::fread(states[f].data(), 1, states[f].size(), in) == states[f].size();
  }
  ok = ok && std::fgetc(in) == EOF;
  std::fclose(in);
  if (!ok) return false;
  iteration = done;
  trainer.Model() = m;
  for (size_t f = 0; f < files.size(); ++f) {
    files[f].label = labels[f];
    trainer.States()[f] = states[f];
  }
  return true;
}

// ---------------------------------------------------------------- output

void WriteArray(FILE* out, const char* type, const char* name, const std::vector<float>& v, uint32_t row) {
  std::fprintf(out, "const float %s%s = {\n", name, type);
  for (size_t i = 0; i < v.size(); i += row) {
    std::fprintf(out, "    {");
    for (uint32_t j = 0; j < row; ++j) std::fprintf(out, "%s%.9g", j ? ", " : "", double(v[i + j]));
    std::fprintf(out, "},\n");
  }
  std::fprintf(out, "};\n\n");
}

void WriteSource(const std::string& path, AcousticModelStorage& m, const Options& o) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) Fail("cannot write " + path);
  std::fprintf(out, "// Generated by tools/acoustic (vox_acoustic_train); do not edit. Command:\n//   %s\n", o.command.c_str());
  for (const std::string& note : o.dataNotes) std::fprintf(out, "// %s\n", note.c_str());
  std::fprintf(out,
               "// Licences of the sources: NOTICE (speech synthesis voices and lexicon,\n"
               "// speechocean762 Apache-2.0, asterisk prompts CC-BY-SA-3.0 by Allison Smith,\n"
               "// Free Spoken Digit Dataset CC-BY-SA-4.0).\n"
               "#include \"speech/acoustic_model.h\"\n\nnamespace {\n\n");
  std::fprintf(out, "const float kWeights[%u] = {\n", kGaussianCount);
  for (uint32_t g = 0; g < kGaussianCount; g += 5) {
    std::fprintf(out, "    ");
    for (uint32_t c = 0; c < 5; ++c) std::fprintf(out, "%.9g,%s", double(m.weights[g + c]), c < 4 ? " " : "\n");
  }
  std::fprintf(out, "};\n\n");
  WriteArray(out, "[kGaussianCount][kFeatureCount]", "kMeans", m.means, kFeatureCount);
  WriteArray(out, "[kGaussianCount][kFeatureCount]", "kVariances", m.variances, kFeatureCount);
  WriteArray(out, "[kPhonemeCount][kTransitionCount]", "kTransitions", m.transitions, kTransitionCount);
  WriteArray(out, "[kPhonemeCount][kDurationScoreCount]", "kDurationScores", m.durationScores, kDurationScoreCount);
  WriteArray(out, "[kPhonemeCount][kPhonemeCount]", "kBigram", m.bigram, kPhonemeCount);
  WriteArray(out, "[kGaussianCount][kFeatureCount]", "kCleanMeans", m.cleanMeans, kFeatureCount);
  WriteArray(out, "[kGaussianCount][kCovarianceCount]", "kCleanCovariances", m.cleanCovariances, kCovarianceCount);
  std::fprintf(out,
               "const AcousticModel kModel = {kWeights, kMeans, kVariances, kTransitions,\n"
               "                              kDurationScores, kBigram, kCleanMeans, kCleanCovariances};\n\n"
               "}  // namespace\n\n"
               "const AcousticModel* BuiltInAcousticModel() { return &kModel; }\n");
  std::fclose(out);
}

// An argument as the header's command shows it, quoted where a shell would
// need it.
std::string Shown(const std::string& a) { return a.find_first_of(" *'") == std::string::npos ? a : "'" + a + "'"; }

int Train(int argc, char** argv) {
  Options o;
  // The command the header records: the one given with --command (the
  // script that ran the trainer, as run from the repository), else this
  // run without its notes (printed apart) and with the table's place in
  // the repository, not this machine's folders.
  std::string own = "vox_acoustic_train train";
  int i = 0;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a != "--note" && a != "--command" && a != "--speech-frames-only") own += " " + a + " " + Shown(argv[i + 1]);
    if (a == "--command" && i + 1 < argc) o.command = argv[++i];
    else if (a == "--iterations" && i + 1 < argc) o.iterations = uint32_t(std::atoi(argv[++i]));
    else if (a == "--realign" && i + 1 < argc) o.realign.push_back(argv[++i]);
    else if (a == "--text-phones" && i + 1 < argc) o.textPhones = argv[++i];
    else if (a == "--checkpoint" && i + 1 < argc) o.checkpoint = argv[++i];
    else if (a == "--model-file" && i + 1 < argc) o.modelFile = argv[++i];
    else if (a == "--note" && i + 1 < argc) o.dataNotes.push_back(argv[++i]);
    else if (a == "--variance-floor" && i + 1 < argc) o.varianceFloor = float(std::atof(argv[++i]));
    else if (a == "--bigram-scale" && i + 1 < argc) o.bigramScale = float(std::atof(argv[++i]));
    else if (a == "--speech-frames-only") o.speechFramesOnly = true, own += " " + a;
    else Fail("unknown option " + a);
  }
  if (argc - i < 2) Fail("train needs OUT.cpp FEAT...");
  const std::string outPath = argv[i++];
  own += " " + table_command::RepoPath(outPath);
  for (int k = i; k < argc; ++k) own += " " + Shown(argv[k]);
  if (o.command.empty()) o.command = own;
  std::vector<FileFeatures> files;
  // N*FILE: the file's frames count N times (a weight for a small source).
  for (; i < argc; ++i) {
    std::string path = argv[i];
    int copies = 1;
    const size_t star = path.find('*');
    if (star != std::string::npos) copies = std::atoi(path.substr(0, star).c_str()), path = path.substr(star + 1);
    if (copies < 1 || copies > 100) Fail("bad weight in " + std::string(argv[i]));
    for (int c = 0; c < copies; ++c)
      if (!ReadFeatures(path, files)) Fail("cannot read features " + path);
  }
  uint64_t frames = 0;
  for (const FileFeatures& f : files) frames += f.Frames();
  std::printf("%zu files, %" PRIu64 " frames (%.2f h)\n", files.size(), frames, double(frames) * 0.008 / 3600.0);
  Trainer trainer(files, o);
  uint32_t done = 0;
  if (!o.checkpoint.empty() && LoadCheckpoint(o.checkpoint, done, trainer, files)) {
    std::printf("resuming after iteration %u\n", done);
  } else {
    trainer.FlatStart();
    if (!o.checkpoint.empty()) SaveCheckpoint(o.checkpoint, 0, trainer, files);
  }
  trainer.Report();
  for (uint32_t it = done + 1; it <= o.iterations; ++it) {
    trainer.Iterate(it);
    if (!o.checkpoint.empty()) SaveCheckpoint(o.checkpoint, it, trainer, files);
  }
  trainer.Finish();
  if (!IsValidAcousticModel(trainer.Model().View())) Fail("the trained model is not valid");
  WriteSource(outPath, trainer.Model(), o);
  if (!o.modelFile.empty() && !SaveModelFile(o.modelFile, trainer.Model())) Fail("cannot write " + o.modelFile);
  std::printf("wrote %s\n", outPath.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: vox_acoustic_train features [--channel] [--room] [--level LO HI] [--snr DB | --snr-range LO HI]\n"
                 "                          [--noise white|pink|babble] [--babble LIST] [--seed N] MANIFEST OUT.feat\n"
                 "       vox_acoustic_train align [--model FILE] MANIFEST\n"
                 "       vox_acoustic_train train [--iterations N] [--realign NAMEPART]... [--text-phones FILE]\n"
                 "                          [--checkpoint FILE] [--model-file FILE] [--note TEXT]...\n"
                 "                          [--speech-frames-only] [--variance-floor F] [--bigram-scale F]\n"
                 "                          [--command TEXT] OUT.cpp [N*]FEAT...\n");
    return 2;
  }
  const std::string verb = argv[1];
  if (verb == "features") return Features(argc - 2, argv + 2);
  if (verb == "align") return Align(argc - 2, argv + 2);
  if (verb == "train") return Train(argc - 2, argv + 2);
  Fail("unknown command " + verb);
}
