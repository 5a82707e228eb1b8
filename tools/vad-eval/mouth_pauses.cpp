// How far an avatar's mouth opens in the pauses between words in
// speech-level mode: recordings go through an engine context as a host
// streams them (the library's stages, the avatar's own script), and the
// script's mouth opening is read after every rendered frame. See README.md.
//
//   vox_mouth_pauses [--avatar PACKAGE] [--fps N] [--pause-ms MS] [--range-db DB] [--one-context]
//                    [--gain-db DB] [--hiss-db DB] [--label-dir DIR] [--dump frames.tsv] IN.wav...
//
// --gain-db plays the recordings louder or quieter, --hiss-db adds a steady
// hiss that many dB under their speech (a quiet recording chain); pauses
// are still found on the recordings as they are.
//
// Words and pauses per 8 ms block come from the recording itself: a block is
// sound when its power lies within --range-db (40 dB) of the file's loudest block; sound
// stretches under 30 ms are dropped; a pause is a stretch of at least
// --pause-ms (400) without sound between two stretches of sound; with
// --label-dir, a block is sound too where DIR/NAME.lab ("start_s end_s
// phone" a line) for NAME.wav has a phone other than silence. A frame
// shows the audio the speech analysis decided up to a decision delay (136
// ms) before its time, so a pause [a, b) is shown by the frames from a + 136
// ms to b + 136 ms; the mouth is given --settle-ms (120 ms: the analysis's
// tail behind a word and two frames to close) to shut before its opening is
// judged.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avatar/avatar.h"
#include "avatar/avatar_runtime.h"
#include "avatar/script/script_machine.h"
#include "common/audio_lipsync.h"
#include "common/engine_ports.h"
#include "common/engine_renderer.h"
#include "rt/animator_rt.h"
#include "speech/phoneme_recognizer.h"
#include "support/avatar_blob.h"
#include "support/forwarding_renderer.h"
#include "support/live_block.h"
#include "support/wav_file.h"
#include "voxavatar.h"

namespace {

constexpr size_t kMinSoundBlocks = 4;  // 32 ms
constexpr double kBlockMs = 8.0;
constexpr double kDecisionMs = 136.0;
constexpr float kShut = 0.2f;  // of the full opening
constexpr uint32_t kVoiceActivity = 16;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "vox_mouth_pauses: %s\n", message.c_str());
  std::exit(1);
}

// Passes everything to the library's renderer; notes each frame's
// voice-activity weight and, after rendering, the script's mouth opening.
class COpeningProbe final : public CForwardingRenderer {
public:
  explicit COpeningProbe(std::unique_ptr<CRendererPort> inner) : CForwardingRenderer(std::move(inner)) {
    m_port = dynamic_cast<CAvatarRendererPort*>(&Inner());
    if (m_port == nullptr) Fail("the engine's renderer is not the avatar renderer");
  }
  void SetTime(uint32_t t) override {
    m_time = t;
    m_weight = 0.0f;
    CForwardingRenderer::SetTime(t);
  }
  void SetViseme(uint32_t id, float weight) override {
    if (id == kVoiceActivity) m_weight = weight;
    CForwardingRenderer::SetViseme(id, weight);
  }
  int32_t RenderFrame() override {
    const int32_t r = CForwardingRenderer::RenderFrame();
    const bool noisy = analyzer && analyzer->Recognizer() && analyzer->Recognizer()->SpeechLevel().Noisy();
    if (recording) frames.push_back({m_time, m_weight, Opening(), noisy});
    return r;
  }
  void Stop() override {
    recording = false;  // stop frames show no speech
    CForwardingRenderer::Stop();
  }

  struct Frame {
    uint32_t timeMs;
    float weight;
    float opening;
    bool noisy;  // the speech-level detector judged the surroundings noisy
  };
  std::vector<Frame> frames;
  const CLipSyncAnalyzer* analyzer = nullptr;
  bool recording = true;

private:
  // The sample avatar's script keeps its speech-level opening (0 shut, 1 the
  // full opening) in "mouth_open"; NaN for an avatar without it.
  float Opening() {
    CScriptMachine* machine = m_port->Renderer().Runtime().ScriptMachine();
    int32_t index = -1;
    ScriptVariable variable;
    if (machine == nullptr || !machine->FindVariable("mouth_open", index) || !machine->GetVariableInfo(index, variable))
      return std::nanf("");
    return variable.value;
  }

  CAvatarRendererPort* m_port = nullptr;
  uint32_t m_time = 0;
  float m_weight = 0.0f;
};

koParameter Param(uint32_t key, uintptr_t value) { return koParameter{key, value, 0}; }
koParameter FloatParam(uint32_t key, float value) { return koParameter{key, std::bit_cast<uint32_t>(value), 0}; }

struct FrameCount {
  static void On(const void*, uint32_t, void*) {}
};

// One engine context with the avatar, in speech-level mode.
struct Context {
  COpeningProbe* probe = nullptr;
  CLipSyncAnalyzer* analyzer = nullptr;
  std::unique_ptr<CAnimatorRT> engine;

  Context(const std::vector<uint8_t>& blob, float fps, uint32_t rate) {
    CEnginePorts ports = CreateEnginePorts();
    ports.audio = CreateLipSyncAudio(&analyzer);
    auto wrapped = std::make_unique<COpeningProbe>(std::move(ports.renderer));
    probe = wrapped.get();
    ports.renderer = std::move(wrapped);
    probe->analyzer = analyzer;
    engine = std::make_unique<CAnimatorRT>(std::move(ports));
    CLiveBlock avatar(blob.data(), static_cast<uint32_t>(blob.size()));
    koParameter sample[] = {{0, 16, 0}, {2, 1, 0}};
    koParameters sampleList = {2, sample};
    std::vector<koParameter> entries = {
        Param(KO_KEY_INPUT_AUDIO_FORMAT, 0), Param(KO_KEY_INPUT_CHANNELS, 1), Param(KO_KEY_INPUT_RATE, rate),
        Param(KO_KEY_INPUT_SAMPLE_FORMAT, reinterpret_cast<uintptr_t>(&sampleList)),
        Param(KO_KEY_OUTPUT_VIDEO_FORMAT, 0), Param(KO_KEY_OUTPUT_WIDTH, 176), Param(KO_KEY_OUTPUT_HEIGHT, 144),
        FloatParam(KO_KEY_OUTPUT_FPS, fps), Param(KO_KEY_SPEECH_LEVEL_MODE, 1),
        Param(KO_KEY_FRAME_CALLBACK, reinterpret_cast<uintptr_t>(&FrameCount::On)),
        Param(KO_KEY_AVATAR, reinterpret_cast<uintptr_t>(avatar.Handle()))};
    koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
    if (engine->SetParameters(&list) != 0) Fail("parameters refused");
    for (const koParameter& e : entries)
      if (e.result != 0) Fail("key " + std::to_string(e.key) + " refused: " + std::to_string(e.result));
  }

  // One session: the samples (16-bit mono at the context's rate) in chunks
  // of 40 ms, then the closing call; the frames it rendered.
  std::vector<COpeningProbe::Frame> Speak(const std::vector<int16_t>& samples, uint32_t rate) {
    probe->frames.clear();
    probe->recording = true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    const size_t size = samples.size() * 2, chunk = rate / 25 * 2;
    std::vector<uint8_t> pending;
    for (size_t at = 0; at < size; at += chunk) {
      pending.insert(pending.end(), bytes + at, bytes + std::min(size, at + chunk));
      uint32_t consumed = 0;
      if (engine->ProcessAudioData(pending.data(), static_cast<uint32_t>(pending.size()), &consumed) < 0)
        Fail("audio refused");
      pending.erase(pending.begin(), pending.begin() + consumed);
    }
    uint32_t consumed = 0;
    engine->ProcessAudioData(nullptr, 0, &consumed);
    return probe->frames;
  }
};

struct Pause {
  double from, to;  // ms
};

// quiet[b], when given, must also hold for a block to count as a pause's.
std::vector<Pause> FindPauses(const std::vector<int16_t>& s, uint32_t rate, double pauseMs, double rangeDb,
                              const std::vector<uint8_t>* quiet = nullptr) {
  const size_t len = rate / 125, blocks = s.size() / len;
  std::vector<double> power(blocks);
  double top = 0.0;
  for (size_t b = 0; b < blocks; ++b) {
    double e = 0.0;
    for (size_t i = 0; i < len; ++i) e += double(s[b * len + i]) * s[b * len + i];
    power[b] = e / double(len);
    top = std::max(top, power[b]);
  }
  std::vector<uint8_t> sound(blocks);
  for (size_t b = 0; b < blocks; ++b) sound[b] = top > 0.0 && power[b] > top * std::pow(10.0, -rangeDb / 10.0);
  for (size_t b = 0; b < blocks;) {
    size_t e = b;
    while (e < blocks && sound[e] == sound[b]) ++e;
    if (sound[b] && e - b < kMinSoundBlocks) std::fill(sound.begin() + long(b), sound.begin() + long(e), 0);
    b = e;
  }
  std::vector<Pause> pauses;
  size_t lastSound = blocks;
  for (size_t b = 0; b < blocks; ++b) {
    if (!sound[b] && (quiet == nullptr || b >= quiet->size() || (*quiet)[b])) continue;
    if (lastSound < blocks && double(b - lastSound - 1) * kBlockMs >= pauseMs)
      pauses.push_back({double(lastSound + 1) * kBlockMs, double(b) * kBlockMs});
    lastSound = b;
  }
  return pauses;
}

// The recording at another level, over a steady hiss (white noise, seeded
// by the file's length) hissDb under the mean power of its sound blocks;
// samples clip at full scale.
std::vector<int16_t> Rerecord(const std::vector<int16_t>& s, uint32_t rate, double gainDb, double hissDb,
                              double rangeDb) {
  if (gainDb == 0.0 && !(hissDb > 0.0)) return s;
  const double gain = std::pow(10.0, gainDb / 20.0);
  double hiss = 0.0;
  if (hissDb > 0.0) {
    const size_t len = rate / 125, blocks = s.size() / len;
    std::vector<double> power(blocks);
    double top = 0.0, sum = 0.0;
    size_t n = 0;
    for (size_t b = 0; b < blocks; ++b) {
      for (size_t i = 0; i < len; ++i) power[b] += double(s[b * len + i]) * s[b * len + i] / double(len);
      top = std::max(top, power[b]);
    }
    for (size_t b = 0; b < blocks; ++b)
      if (power[b] > top * std::pow(10.0, -rangeDb / 10.0)) sum += power[b], ++n;
    hiss = n ? std::sqrt(sum / double(n) * std::pow(10.0, -hissDb / 10.0)) * gain : 0.0;
  }
  std::mt19937 random(static_cast<uint32_t>(s.size()));
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<int16_t> out(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    out[i] = static_cast<int16_t>(std::clamp(std::lround(s[i] * gain + hiss * normal(random)), -32768L, 32767L));
  return out;
}

// Per 8 ms block, whether a phone label file ("start_s end_s phone" a line)
// has silence there ("sil", "pau", "sp", "h#", or no label).
std::vector<uint8_t> LabelQuiet(const std::string& path, size_t blocks) {
  std::vector<uint8_t> quiet(blocks, 1);
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) Fail("cannot read " + path);
  double start, end;
  char phone[32];
  while (std::fscanf(f, "%lf %lf %31s", &start, &end, phone) == 3) {
    const std::string p = phone;
    if (p == "sil" || p == "pau" || p == "sp" || p == "h#" || p == "SIL") continue;
    for (size_t b = size_t(std::max(0.0, start / 0.008)); b < blocks && double(b) * 0.008 < end; ++b) quiet[b] = 0;
  }
  std::fclose(f);
  return quiet;
}

std::vector<int16_t> ReadSpeech(const std::string& path, uint32_t* rate) {
  WavAudio wav;
  std::string error;
  if (!ReadWavFile(path, &wav, &error)) Fail(path + ": " + error);
  if (wav.formatTag != kWavFormatPcm || wav.channels != 1 || wav.bitsPerSample != 16 || wav.rate < 8000 ||
      wav.rate % 125 != 0)
    Fail(path + ": not 16-bit mono PCM at 8000 Hz or above, a multiple of 125 Hz");
  *rate = wav.rate;
  std::vector<int16_t> s(wav.data.size() / 2);
  std::memcpy(s.data(), wav.data.data(), s.size() * 2);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string avatarPath = std::string(VOX_SOURCE_DIR) + "/assets/sample.avatar", dumpPath, labelDir;
  float fps = 25.0f;
  double pauseMs = 400.0, settleMs = 120.0, rangeDb = 40.0, gainDb = 0.0, hissDb = 0.0;
  bool oneContext = false;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--avatar" && value) avatarPath = argv[++i];
    else if (a == "--fps" && value) fps = std::strtof(argv[++i], nullptr);
    else if (a == "--pause-ms" && value) pauseMs = std::strtod(argv[++i], nullptr);
    else if (a == "--gain-db" && value) gainDb = std::strtod(argv[++i], nullptr);
    else if (a == "--hiss-db" && value) hissDb = std::strtod(argv[++i], nullptr);
    else if (a == "--range-db" && value) rangeDb = std::strtod(argv[++i], nullptr);
    else if (a == "--settle-ms" && value) settleMs = std::strtod(argv[++i], nullptr);
    else if (a == "--dump" && value) dumpPath = argv[++i];
    else if (a == "--label-dir" && value) labelDir = argv[++i];
    else if (a == "--one-context") oneContext = true;
    else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr,
                   "usage: vox_mouth_pauses [--avatar PACKAGE] [--fps N] [--pause-ms MS] [--range-db DB] [--settle-ms MS] [--gain-db DB] [--hiss-db DB] "
                   "[--one-context] [--label-dir DIR] [--dump frames.tsv] IN.wav...\n");
      return a == "--help" || a == "-h" ? 0 : 2;
    } else inputs.push_back(a);
  }
  if (inputs.empty()) Fail("no input (--help)");
  if (!(fps >= 1.0f && fps <= 100.0f)) Fail("bad --fps");
  std::vector<uint8_t> package, blob;
  if (!ReadWholeFile(avatarPath, &package) || MakeAvatarBlob(package, &blob) != PackageStatus::Ok)
    Fail("cannot read the avatar " + avatarPath);

  FILE* dump = dumpPath.empty() ? nullptr : std::fopen(dumpPath.c_str(), "w");
  if (!dumpPath.empty() && dump == nullptr) Fail("cannot write " + dumpPath);
  if (dump) std::fprintf(dump, "file\ttime_ms\tweight\topening\tin_pause\tnoisy\n");

  std::unique_ptr<Context> shared;
  uint32_t sharedRate = 0;
  size_t pauseCount = 0, pausesShut = 0, judged = 0, judgedShut = 0;
  double worstMin = 0.0, widest = 0.0;
  std::printf("file\tpause_ms\tlength_ms\tframes\tmin_opening\tmean_opening\tmax_opening\tshare_shut\n");
  for (const std::string& path : inputs) {
    uint32_t rate = 8000;
    const std::vector<int16_t> clean = ReadSpeech(path, &rate);
    const std::vector<int16_t> speech = Rerecord(clean, rate, gainDb, hissDb, rangeDb);
    std::unique_ptr<Context> fresh;
    if (!oneContext || !shared) (oneContext ? shared : fresh) = std::make_unique<Context>(blob, fps, rate);
    else if (rate != sharedRate) Fail(path + ": --one-context needs one rate for every file");
    if (oneContext) sharedRate = rate;
    Context& context = oneContext ? *shared : *fresh;
    const std::vector<COpeningProbe::Frame> frames = context.Speak(speech, rate);
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind('.'));
    std::vector<uint8_t> quiet;
    if (!labelDir.empty()) quiet = LabelQuiet(labelDir + "/" + name + ".lab", clean.size() / (rate / 125));
    const std::vector<Pause> pauses = FindPauses(clean, rate, pauseMs, rangeDb, labelDir.empty() ? nullptr : &quiet);
    std::vector<uint8_t> inPause(frames.size(), 0);
    for (const Pause& p : pauses) {
      float least = 1e9f, most = 0.0f;
      double sum = 0.0;
      size_t n = 0, shut = 0;
      for (size_t k = 0; k < frames.size(); ++k) {
        const double t = frames[k].timeMs;
        if (t < p.from + kDecisionMs + settleMs || t >= p.to + kDecisionMs) continue;
        inPause[k] = 1;
        least = std::min(least, frames[k].opening);
        most = std::max(most, frames[k].opening);
        sum += frames[k].opening;
        shut += frames[k].opening <= kShut;
        ++n;
      }
      if (n == 0) continue;
      ++pauseCount;
      pausesShut += least <= kShut;
      judged += n;
      judgedShut += shut;
      worstMin = std::max(worstMin, double(least));
      widest = std::max(widest, double(most));
      std::printf("%s\t%.0f\t%.0f\t%zu\t%.3f\t%.3f\t%.3f\t%.3f\n", path.c_str(), p.from, p.to - p.from, n, least,
                  sum / double(n), most, double(shut) / double(n));
    }
    if (dump)
      for (size_t k = 0; k < frames.size(); ++k)
        std::fprintf(dump, "%s\t%u\t%.4f\t%.4f\t%d\t%d\n", path.c_str(), frames[k].timeMs, frames[k].weight,
                     frames[k].opening, inPause[k], frames[k].noisy ? 1 : 0);
  }
  if (dump) std::fclose(dump);
  std::printf("summary: pauses=%zu shut_reached=%zu (%.3f) frames=%zu frames_shut=%.3f worst_min=%.3f widest=%.3f\n",
              pauseCount, pausesShut, pauseCount ? double(pausesShut) / double(pauseCount) : 0.0, judged,
              judged ? double(judgedShut) / double(judged) : 0.0, worstMin, widest);
  return 0;
}
