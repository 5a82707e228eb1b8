// Example host: animates an avatar from a WAV file through the public
// interface alone and writes the converted frames (YUV4MPEG2 or PPM) and the
// engine's output audio (WAV).
//
//   ko_host --avatar face.avatar --wav speech.wav [--background picture]
//           [--size 176x144] [--fps 25] [--quality 1] [--format y4m|ppm]
//           [--video out/avatar.y4m] [--audio out/avatar.wav] ...
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/audio_stream.h"
#include "support/frame_writers.h"
#include "support/wav_file.h"
#include "voxavatar.h"

// The host runs against any build of the library: an entry point the build
// lacks is reported by name instead of failing when the program loads.
#pragma weak koCreateAvatarCtx
#pragma weak koCreateCtx
#pragma weak koCreateImageCtx
#pragma weak koDestroyAvatarCtx
#pragma weak koDestroyCtx
#pragma weak koDestroyImageCtx
#pragma weak koDoneLibrary
#pragma weak koGetVersion
#pragma weak koInitLibrary
#pragma weak koProcessAudioData
#pragma weak koSetLoggerFunction
#pragma weak koSetParameters

namespace {

const char* StatusText(int32_t status) {
  switch (status) {
    case KO_OK: return "success";
    case KO_NEED_MORE_DATA: return "more audio needed";
    case KO_ERR_FORMAT: return "format not available";
    case KO_ERR_MISSING: return "missing context or argument, or zero size";
    case KO_ERR_NOT_READY: return "not initialised or not ready";
    case KO_ERR_INVALID_VALUE: return "invalid value";
    case KO_ERR_OUT_OF_MEMORY: return "out of memory";
    case KO_ERR_INTERNAL: return "internal critical error";
    case KO_ERR_NOT_SUPPORTED: return "key or value not supported, or change refused";
    case kStreamStalled: return "the engine stopped taking audio";
    default: return status < 0 ? "error of the avatar or picture reader" : "unknown status";
  }
}

void Report(const char* what, int32_t status) {
  std::fprintf(stderr, "ko_host: %s failed: %d (%s)\n", what, status, StatusText(status));
}

struct Options {
  std::string avatar;
  std::string background;
  std::string wav;
  std::string video = "out/avatar.y4m";
  std::string audio = "out/avatar.wav";
  uint32_t width = 176;
  uint32_t height = 144;
  double fps = 25.0;
  uint32_t quality = 1;
  bool ppm = false;
  bool flip = false;
  uint32_t chunkMs = 40;
  uint32_t speechLevel = 1;
  uint32_t outRate = 0;  // 0: the input rate
  int32_t logLevel = 1;
};

void Usage() {
  std::fprintf(stderr,
               "usage: ko_host --avatar FILE --wav FILE [options]\n"
               "  --background FILE   background picture (any raster format)\n"
               "  --size WxH          output size (default 176x144)\n"
               "  --fps N             output frames per second, 1 to 125 (default 25)\n"
               "  --quality N         render quality 0 to 3 (default 1)\n"
               "  --format y4m|ppm    4:2:0 YUV4MPEG2 stream, or one PPM per frame (default y4m)\n"
               "  --video PATH        Y4M file, or PPM name prefix (default out/avatar.y4m)\n"
               "  --audio PATH        output audio WAV, empty for none (default out/avatar.wav)\n"
               "  --audio-rate HZ     output audio rate (default: the input rate)\n"
               "  --chunk-ms N        audio per call in ms (default 40)\n"
               "  --phonemes          phoneme lip-sync (default: speech level)\n"
               "  --flip              reverse the row order of the frames written\n"
               "  --log-level N       engine log lines from this level on (0 to 3, default 1)\n");
}

bool ParseUnsigned(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&](const char** value) {
      if (i + 1 >= argc) return false;
      *value = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool ok = true;
    if (arg == "--phonemes") o->speechLevel = 0;
    else if (arg == "--flip") o->flip = true;
    else if (arg == "--help" || arg == "-h") return false;
    else if (!next(&v)) ok = false;
    else if (arg == "--avatar") o->avatar = v;
    else if (arg == "--background") o->background = v;
    else if (arg == "--wav") o->wav = v;
    else if (arg == "--video") o->video = v;
    else if (arg == "--audio") o->audio = v;
    else if (arg == "--size") ok = std::sscanf(v, "%ux%u", &o->width, &o->height) == 2 && o->width && o->height;
    else if (arg == "--fps") {
      char* end = nullptr;
      o->fps = std::strtod(v, &end);
      ok = end != v && *end == '\0' && o->fps >= 1.0 && o->fps <= 125.0;
    } else if (arg == "--quality") ok = ParseUnsigned(v, &o->quality) && o->quality <= 3;
    else if (arg == "--format") {
      ok = std::strcmp(v, "y4m") == 0 || std::strcmp(v, "ppm") == 0;
      o->ppm = std::strcmp(v, "ppm") == 0;
    } else if (arg == "--audio-rate") ok = ParseUnsigned(v, &o->outRate);
    else if (arg == "--chunk-ms") ok = ParseUnsigned(v, &o->chunkMs) && o->chunkMs > 0;
    else if (arg == "--log-level") {
      uint32_t level = 0;
      ok = ParseUnsigned(v, &level) && level <= 3;
      o->logLevel = static_cast<int32_t>(level);
    } else {
      std::fprintf(stderr, "ko_host: unknown option %s\n", arg.c_str());
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "ko_host: bad or missing value for %s\n", arg.c_str());
      return false;
    }
  }
  if (o->avatar.empty() || o->wav.empty()) {
    std::fprintf(stderr, "ko_host: --avatar and --wav are required\n");
    return false;
  }
  return true;
}

// Entry points this host calls, with whether the loaded library has them;
// the picture-handle pair is needed only with a background picture.
bool MissingEntryPoints(bool background) {
  const struct {
    const char* name;
    bool present;
    bool needed;
  } entries[] = {
      {"koCreateAvatarCtx", &koCreateAvatarCtx != nullptr, true},
      {"koCreateCtx", &koCreateCtx != nullptr, true},
      {"koCreateImageCtx", &koCreateImageCtx != nullptr, background},
      {"koDestroyAvatarCtx", &koDestroyAvatarCtx != nullptr, true},
      {"koDestroyCtx", &koDestroyCtx != nullptr, true},
      {"koDestroyImageCtx", &koDestroyImageCtx != nullptr, background},
      {"koDoneLibrary", &koDoneLibrary != nullptr, true},
      {"koGetVersion", &koGetVersion != nullptr, true},
      {"koInitLibrary", &koInitLibrary != nullptr, true},
      {"koProcessAudioData", &koProcessAudioData != nullptr, true},
      {"koSetLoggerFunction", &koSetLoggerFunction != nullptr, true},
      {"koSetParameters", &koSetParameters != nullptr, true},
  };
  bool missing = false;
  for (const auto& e : entries) {
    if (e.needed && !e.present) {
      std::fprintf(stderr, "ko_host: the library does not export %s\n", e.name);
      missing = true;
    }
  }
  return missing;
}

void OnLog(int32_t level, const char* text, uint32_t length, void*) {
  std::fprintf(stderr, "[engine %d] %.*s", level, static_cast<int>(length), text);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
}

// Where the converted frames go.
struct FrameOutput {
  bool ppm = false;
  bool flip = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string prefix;
  CY4mWriter y4m;
  uint64_t frames = 0;
  bool failed = false;

  static void OnFrame(const void* data, uint32_t bytes, void* user) {
    auto* self = static_cast<FrameOutput*>(user);
    if (self->failed) return;
    const auto* frame = static_cast<const uint8_t*>(data);
    bool ok;
    uint64_t expected;
    if (self->ppm) {
      expected = Bgr24FrameBytes(self->width, self->height);
      char name[32];
      std::snprintf(name, sizeof name, "_%05" PRIu64 ".ppm", self->frames);
      ok = WritePpm(self->prefix + name, frame, bytes, self->width, self->height, self->flip);
    } else {
      expected = I420FrameBytes(self->width, self->height);
      ok = self->y4m.WriteFrame(frame, bytes, self->flip);
    }
    if (!ok) {
      std::fprintf(stderr, "\nko_host: frame %" PRIu64 " not written (%u bytes, %" PRIu64 " expected)\n",
                   self->frames, bytes, expected);
      self->failed = true;
      return;
    }
    ++self->frames;
  }
};

struct AudioOutput {
  CWavWriter wav;
  static void OnAudio(const void* data, uint32_t bytes, void* user) {
    auto* self = static_cast<AudioOutput*>(user);
    if (bytes != 0 && data != nullptr) self->wav.Write(data, bytes);
  }
};

uint32_t FloatBits(double value) {
  float f = static_cast<float>(value);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

template <class T>
uintptr_t Pointer(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

const char* KeyName(uint32_t key) {
  switch (key) {
    case KO_KEY_BACKGROUND_IMAGE: return "background picture";
    case KO_KEY_AVATAR: return "avatar";
    case KO_KEY_INPUT_AUDIO_FORMAT: return "input audio format";
    case KO_KEY_INPUT_CHANNELS: return "input channels";
    case KO_KEY_INPUT_RATE: return "input sample rate";
    case KO_KEY_INPUT_SAMPLE_FORMAT: return "input sample format";
    case KO_KEY_OUTPUT_AUDIO_FORMAT: return "output audio format";
    case KO_KEY_OUTPUT_CHANNELS: return "output channels";
    case KO_KEY_OUTPUT_RATE: return "output sample rate";
    case KO_KEY_OUTPUT_AUDIO_CALLBACK: return "output audio callback";
    case KO_KEY_OUTPUT_AUDIO_USER_DATA: return "output audio user data";
    case KO_KEY_OUTPUT_VIDEO_FORMAT: return "output video format";
    case KO_KEY_OUTPUT_WIDTH: return "output width";
    case KO_KEY_OUTPUT_HEIGHT: return "output height";
    case KO_KEY_OUTPUT_FPS: return "output frames per second";
    case KO_KEY_RENDER_QUALITY: return "render quality";
    case KO_KEY_FRAME_CALLBACK: return "frame callback";
    case KO_KEY_FRAME_USER_DATA: return "frame user data";
    case KO_KEY_SPEECH_LEVEL_MODE: return "speech-level mode";
    default: return "parameter";
  }
}

// Prints every refused entry; true when all passed. parent names the key of
// a nested list, or is null for the top list.
bool CheckResults(const koParameters& list, const char* parent) {
  bool ok = true;
  for (uint32_t i = 0; i < list.count; ++i) {
    const koParameter& p = list.list[i];
    if (p.result >= 0) continue;
    if (parent != nullptr)
      std::fprintf(stderr, "ko_host: %s, sub-key %u refused: %d (%s)\n", parent, p.key, p.result,
                   StatusText(p.result));
    else
      std::fprintf(stderr, "ko_host: key %u (%s) refused: %d (%s)\n", p.key, KeyName(p.key), p.result,
                   StatusText(p.result));
    ok = false;
  }
  return ok;
}

class CHost {
public:
  explicit CHost(const Options& o) : m_o(o) {}
  ~CHost() {
    if (m_avatar != nullptr) koDestroyAvatarCtx(m_avatar);
    if (m_image != nullptr) koDestroyImageCtx(m_image);
    if (m_ctx != nullptr) koDestroyCtx(m_ctx);
  }

  int Run();

private:
  bool CreateHandles();
  bool SetParameters();
  bool OpenOutputs();

  const Options& m_o;
  EngineAudio m_audio;
  koHandle m_ctx = nullptr;
  koHandle m_avatar = nullptr;
  koHandle m_image = nullptr;
  FrameOutput m_frames;
  AudioOutput m_sound;
};

bool CHost::CreateHandles() {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(m_o.avatar, &bytes) || bytes.empty()) {
    std::fprintf(stderr, "ko_host: cannot read the avatar file %s\n", m_o.avatar.c_str());
    return false;
  }
  int32_t r = koCreateAvatarCtx(bytes.data(), static_cast<uint32_t>(bytes.size()), &m_avatar);
  if (r != KO_OK) {
    Report("koCreateAvatarCtx", r);
    return false;
  }
  if (!m_o.background.empty()) {
    bytes.clear();
    if (!ReadWholeFile(m_o.background, &bytes) || bytes.empty()) {
      std::fprintf(stderr, "ko_host: cannot read the background file %s\n", m_o.background.c_str());
      return false;
    }
    r = koCreateImageCtx(bytes.data(), static_cast<uint32_t>(bytes.size()), &m_image);
    if (r != KO_OK) {
      Report("koCreateImageCtx", r);
      return false;
    }
  }
  return true;
}

bool CHost::SetParameters() {
  const uint32_t outRate = m_o.outRate != 0 ? m_o.outRate : m_audio.rate;
  koParameter inputSample[] = {{0, m_audio.bits, 0}, {2, 1, 0}};
  koParameters inputSampleList = {2, inputSample};
  std::vector<koParameter> entries = {
      {KO_KEY_INPUT_AUDIO_FORMAT, 0, 0},
      {KO_KEY_INPUT_CHANNELS, m_audio.channels, 0},
      {KO_KEY_INPUT_RATE, m_audio.rate, 0},
      {KO_KEY_INPUT_SAMPLE_FORMAT, Pointer(&inputSampleList), 0},
      {KO_KEY_OUTPUT_VIDEO_FORMAT, m_o.ppm ? 0u : 2u, 0},
      {KO_KEY_OUTPUT_WIDTH, m_o.width, 0},
      {KO_KEY_OUTPUT_HEIGHT, m_o.height, 0},
      {KO_KEY_OUTPUT_FPS, FloatBits(m_o.fps), 0},
      {KO_KEY_RENDER_QUALITY, m_o.quality, 0},
      {KO_KEY_SPEECH_LEVEL_MODE, m_o.speechLevel, 0},
      {KO_KEY_FRAME_CALLBACK, Pointer(&FrameOutput::OnFrame), 0},
      {KO_KEY_FRAME_USER_DATA, Pointer(&m_frames), 0},
      {KO_KEY_AVATAR, Pointer(m_avatar), 0},
  };
  if (m_image != nullptr) entries.push_back({KO_KEY_BACKGROUND_IMAGE, Pointer(m_image), 0});
  if (m_sound.wav.IsOpen()) {
    entries.push_back({KO_KEY_OUTPUT_AUDIO_FORMAT, 0, 0});
    entries.push_back({KO_KEY_OUTPUT_CHANNELS, 1, 0});
    entries.push_back({KO_KEY_OUTPUT_RATE, outRate, 0});
    entries.push_back({KO_KEY_OUTPUT_AUDIO_CALLBACK, Pointer(&AudioOutput::OnAudio), 0});
    entries.push_back({KO_KEY_OUTPUT_AUDIO_USER_DATA, Pointer(&m_sound), 0});
  }
  koParameters list = {static_cast<uint32_t>(entries.size()), entries.data()};
  const int32_t r = koSetParameters(m_ctx, &list);
  if (r != KO_OK) {
    Report("koSetParameters", r);
    return false;
  }
  bool ok = CheckResults(list, nullptr);
  ok = CheckResults(inputSampleList, "key 8 (input sample format)") && ok;
  // The context keeps no reference to the data handles once applied.
  koDestroyAvatarCtx(m_avatar);
  m_avatar = nullptr;
  if (m_image != nullptr) {
    koDestroyImageCtx(m_image);
    m_image = nullptr;
  }
  return ok;
}

bool CHost::OpenOutputs() {
  m_frames.ppm = m_o.ppm;
  m_frames.flip = m_o.flip;
  m_frames.width = m_o.width;
  m_frames.height = m_o.height;
  m_frames.prefix = m_o.video;
  if (!m_o.ppm && !m_frames.y4m.Open(m_o.video, m_o.width, m_o.height, RationalFrameRate(m_o.fps))) {
    std::fprintf(stderr, "ko_host: cannot create %s\n", m_o.video.c_str());
    return false;
  }
  const uint32_t outRate = m_o.outRate != 0 ? m_o.outRate : m_audio.rate;
  if (!m_o.audio.empty() && !m_sound.wav.Open(m_o.audio, outRate, 1)) {
    std::fprintf(stderr, "ko_host: cannot create %s\n", m_o.audio.c_str());
    return false;
  }
  return true;
}

int CHost::Run() {
  WavAudio wav;
  std::string error;
  if (!ReadWavFile(m_o.wav, &wav, &error) || !PrepareEngineAudio(wav, &m_audio, &error)) {
    std::fprintf(stderr, "ko_host: %s: %s\n", m_o.wav.c_str(), error.c_str());
    return 2;
  }
  std::fprintf(stderr, "ko_host: %s: %u Hz, %u channel(s), %u-bit, %.2f s; library %s\n", m_o.wav.c_str(),
               wav.rate, wav.channels, wav.bitsPerSample, m_audio.Seconds(), koGetVersion());

  koSetLoggerFunction(&OnLog, nullptr, m_o.logLevel);
  int32_t r = koInitLibrary();
  if (r != KO_OK) {
    Report("koInitLibrary", r);
    return 3;
  }
  r = koCreateCtx(&m_ctx);
  if (r != KO_OK) {
    Report("koCreateCtx", r);
    return 3;
  }
  if (!CreateHandles() || !OpenOutputs() || !SetParameters()) return 3;

  const uint32_t block = m_audio.BlockAlign();
  const uint64_t frames = static_cast<uint64_t>(m_audio.rate) * m_o.chunkMs / 1000;
  const uint32_t chunk = static_cast<uint32_t>((frames > 0 ? frames : 1) * block);
  const double bytesPerSecond = static_cast<double>(block) * m_audio.rate;
  const double total = m_audio.Seconds();
  const bool tty = isatty(STDERR_FILENO) != 0;
  double shown = -1.0;
  auto progress = [&](uint64_t taken) {
    const double seconds = taken / bytesPerSecond;
    if (!tty && seconds - shown < 1.0) return;
    shown = seconds;
    std::fprintf(stderr, "%sko_host: %6.2f s of %.2f s audio taken, %" PRIu64 " frames%s", tty ? "\r" : "", seconds,
                 total, m_frames.frames, tty ? "" : "\n");
  };
  const StreamOutcome outcome = StreamAudio(
      m_audio.bytes.data(), m_audio.bytes.size(), chunk,
      [&](const uint8_t* data, uint32_t size, uint32_t* consumed) {
        return koProcessAudioData(m_ctx, data, size, consumed);
      },
      progress);
  if (tty) std::fputc('\n', stderr);

  const bool videoOk = m_frames.y4m.Close() && !m_frames.failed;
  const bool audioOk = m_sound.wav.Close();
  if (outcome.status < 0) {
    Report(outcome.closed ? "koProcessAudioData (closing call)" : "koProcessAudioData", outcome.status);
    return 4;
  }
  if (outcome.dropped != 0)
    std::fprintf(stderr, "ko_host: the last %" PRIu64 " bytes were shorter than the engine's block\n",
                 outcome.dropped);
  std::fprintf(stderr, "ko_host: %" PRIu64 " frames to %s%s, %.2f s of audio to %s\n", m_frames.frames,
               m_o.video.c_str(), m_o.ppm ? "_*.ppm" : "",
               m_sound.wav.DataBytes() / 2.0 / (m_o.outRate != 0 ? m_o.outRate : m_audio.rate),
               m_o.audio.empty() ? "(none)" : m_o.audio.c_str());
  if (!videoOk || !audioOk) {
    std::fprintf(stderr, "ko_host: writing the output failed\n");
    return 5;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage();
    return 1;
  }
  if (MissingEntryPoints(!options.background.empty())) return 3;
  int code = CHost(options).Run();
  if (&koDoneLibrary != nullptr) koDoneLibrary();
  return code;
}
