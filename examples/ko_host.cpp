// Example host: animates an avatar from a WAV file through the public
// interface alone and writes the converted frames (YUV4MPEG2 or PPM) and the
// engine's output audio (WAV).
//
//   ko_host --avatar face.avatar --wav speech.wav [--background picture]
//           [--size 176x144] [--fps 25] [--quality 1] [--format y4m|ppm]
//           [--video out/avatar.y4m] [--audio out/avatar.wav]
//           [--audio-delay ms] [--camera clip.y4m|-] ...   (ko_host --help lists every option)
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "support/audio_stream.h"
#include "support/camera_view.h"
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
#pragma weak koGetParameters
#pragma weak koGetVersion
#pragma weak koInitLibrary
#pragma weak koProcessAudioData
#pragma weak koProcessVideoData
#pragma weak koSetLoggerFunction
#pragma weak koSetParameters

namespace {

// What a status means, in words, for the function that answered it (the
// codes are documented in voxavatar.h).
const char* StatusText(const char* function, int32_t status) {
  // The function name picks the table: Report passes an entry point's name, CheckResults passes
  // "key N" for a refused top-level key or its parent label for a sub-key. Matches on the name
  // come first; anything unmatched falls through to the generic meanings at the end.
  const std::string f = function;
  if (f == "koCreateAvatarCtx") {
    switch (status) {
      case KO_ERR_PACKAGE_NO_DATA: return "no avatar package bytes";
      case KO_ERR_PACKAGE_DIRECTORY:
        return "not an avatar package: its directory does not read (too short, too many entries, or "
               "past the end)";
      case KO_ERR_PACKAGE_ENTRY:
        return "avatar package is damaged or truncated: an entry lies past the end, or model.faf or a "
               "texture it names is missing or unreadable";
      case KO_ERR_PACKAGE_DESCRIPTION: return "the avatar package's description.xml is not well-formed XML";
      case KO_ERR_PACKAGE_CHARACTER: return "the avatar package has no character script for real-time use";
      default: break;
    }
  } else if (f == "koCreateImageCtx") {
    switch (status) {
      case KO_ERR_PICTURE_UNREADABLE:
        return "not a picture the engine reads (damaged, or not a raster format such as PNG, JPEG, BMP)";
      case KO_ERR_PICTURE_CONVERSION: return "the picture could not be converted to 32-bit pixels";
      case KO_ERR_PICTURE_MEMORY: return "the picture is too large for the memory at hand";
      default: break;
    }
  } else if (f == "key 2") {
    switch (status) {
      case KO_ERR_AVATAR_BLOB: return "the avatar handle holds no avatar the engine made";
      case KO_ERR_PACKAGE_DESCRIPTION: return "the avatar's description is unreadable";
      case KO_ERR_INVALID_VALUE: return "the avatar's model or script was refused";
      default: break;
    }
  } else if (f == "key 53" && status == KO_ERR_NOT_SUPPORTED) {
    return "phoneme mode is not available in this build of the library (no acoustic model)";
  } else if (f == "koProcessVideoData") {
    switch (status) {
      case KO_ERR_NOT_READY: return "the engine takes no camera frames (no face tracker running in this build)";
      case KO_ERR_FORMAT: return "the camera frame kind (key 10) has no converter";
      case KO_ERR_INVALID_VALUE: return "the camera frame's size does not match the camera keys";
      case KO_ERR_OUT_OF_MEMORY: return "out of memory for the camera frame";
      default: break;
    }
  } else if (f.compare(0, 18, "koProcessAudioData") == 0) {
    switch (status) {
      case KO_ERR_MISSING: return "no audio to start a session with";
      case KO_ERR_NOT_READY: return "the context is not ready: a parameter group did not apply";
      case KO_ERR_INTERNAL: return "rendering a frame failed";
      // kStreamStalled is not an engine code: it is the status the streaming helper answers when
      // the engine stops taking audio, and it is put into words here like the engine's own codes.
      case kStreamStalled: return "the engine stopped taking audio";
      default: break;
    }
  }
  // Codes no function-specific branch matched end here, including those of functions that have no
  // branch.
  switch (status) {
    case KO_OK: return "success";
    case KO_NEED_MORE_DATA: return "more audio needed";
    case KO_ERR_FORMAT: return "format not available";
    case KO_ERR_MISSING: return "missing argument, or a zero size";
    case KO_ERR_NOT_READY: return "not initialised or not ready";
    case KO_ERR_INVALID_VALUE: return "invalid value";
    case KO_ERR_OUT_OF_MEMORY: return "out of memory";
    case KO_ERR_INTERNAL: return "internal error in the engine";
    case KO_ERR_NOT_SUPPORTED: return "not supported, or change refused";
    default: return "a code voxavatar.h does not list";
  }
}

// subject, when given, names the file the call was about.
void Report(const char* what, int32_t status, const std::string& subject = {}) {
  // With a subject the line reads, for example, "ko_host: face.avatar: koCreateAvatarCtx failed:
  // <text> (-3)"; without one, the subject and its colon are left out.
  std::fprintf(stderr, "ko_host: %s%s%s failed: %s (%d)\n", subject.c_str(), subject.empty() ? "" : ": ", what,
               StatusText(what, status), status);
}

// The parsed command line; the defaults here are the ones Usage lists, and ParseOptions checks
// every range before Run sees the values.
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
  // Zero asks for output audio at the input rate; SetParameters and MatchEngineInput both turn 0
  // into m_audio.rate.
  uint32_t outRate = 0;  // 0: the input rate
  uint32_t audioDelayMs = 0;
  int32_t logLevel = 1;
  std::string camera;  // Y4M clip, "-" for standard input
  // Bit 1 is set by --camera-half and bit 2 by --draw-pose; OpenVideo doubles the frame height
  // when bit 1 is set.
  uint32_t cameraFlags = 0;  // key 38
  // The part of each camera frame handed to the engine: the arm's-length
  // window, the whole frame, or a centred window of this size.
  enum class Window { kArmLength, kWhole, kSize } cameraWindow = Window::kArmLength;
  // Only read with Window::kSize; ParseOptions makes both even and at least 2.
  uint32_t windowWidth = 0;
  uint32_t windowHeight = 0;
};

// Silence in front of the output audio is bounded: a lag is a fraction of a second.
constexpr uint32_t kMaxAudioDelayMs = 10000;

// The engine's input rates, and the rate its speech analysis runs at.
constexpr uint32_t kEngineMinRate = 5512;
// Audio outside this range is not resampled up front: the engine normalises it, and
// MatchEngineInput then resamples to the rate the engine chose.
constexpr uint32_t kEngineMaxRate = 96000;
constexpr uint32_t kSpeechRate = 8000;

// The engine's resampler takes at most 1024 steps up, so it converts to
// 8000 Hz only the rates that share a factor of at least 8 with it.
bool EngineConvertsRate(uint32_t rate) { return std::gcd(rate, kSpeechRate) >= 8; }

// The common rate nearest to rate that the engine converts.
uint32_t NearestConvertedRate(uint32_t rate) {
  // Ties keep the earlier, lower entry because the comparison is strict; for example 44101 Hz
  // gives 44100 Hz (1 Hz away), while 44100 itself shares 100 with 8000 and is never sent here.
  static const uint32_t kRates[] = {5512, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
  uint32_t best = kRates[0];
  for (uint32_t r : kRates)
    if ((r > rate ? r - rate : rate - r) < (best > rate ? best - rate : rate - best)) best = r;
  return best;
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: ko_host --avatar FILE --wav FILE [options]\n"
               "  --avatar FILE       avatar package\n"
               "  --wav FILE          speech: PCM WAV of 8, 16, 24 or 32-bit integers or 32-bit floats;\n"
               "                      1 to 8 channels (more are mixed down to mono here); rates outside\n"
               "                      the engine's 5512 to 96000 Hz, or that it cannot convert to 8000 Hz\n"
               "                      (e.g. 44101), are resampled here to a rate it takes\n"
               "  --background FILE   background picture (any raster format)\n"
               "  --size WxH          output size (default 176x144)\n"
               "  --fps N             output frames per second, 1 to 125 (default 25)\n"
               "  --quality N         render quality 0 to 3 (default 1)\n"
               "  --format y4m|ppm    4:2:0 YUV4MPEG2 stream, or one PPM per frame (default y4m)\n"
               "  --video PATH        Y4M file, or PPM name prefix (default out/avatar.y4m)\n"
               "  --audio PATH        output audio WAV, empty for none (default out/avatar.wav)\n"
               "                      (the folders of both paths are created when missing)\n"
               "  --audio-rate HZ     output audio rate (default: the input rate)\n"
               "  --audio-delay MS    silence of MS ms (up to %u) in front of the output audio, so that\n"
               "                      a player shows the mouth opening and shutting in time with the\n"
               "                      sound: it trails the sound (ko_host(1))\n"
               "  --chunk-ms N        audio per call in ms (default 40)\n"
               "  --phonemes          phoneme lip-sync: mouth shapes per recognised phoneme;\n"
               "                      the default is speech level\n"
               "  --camera FILE|-     camera frames from an 8-bit YUV4MPEG2 clip (up to 8192x8192; 4:2:0,\n"
               "                      or 4:2:2, 4:4:4 and mono converted to 4:2:0 here), or piped on\n"
               "                      standard input: handed to the engine at the clip's\n"
               "                      frame rate against the audio clock, so the avatar follows the head\n"
               "                      (the sample avatar as its mirror image: voxavatar(3))\n"
               "  --camera-window arm|whole|WxH\n"
               "                      the part of each camera frame handed to the engine (default arm): the\n"
               "                      centred window in which a face at arm's length keeps the eye distance\n"
               "                      the tracker needs, the whole frame, or a centred WxH window\n"
               "  --camera-half       show the tracked camera picture below the avatar (frames twice as high)\n"
               "  --draw-pose         draw the tracked face pose (on the camera picture with --camera-half)\n"
               "  --flip              reverse the row order of the frames written\n"
               "  --log-level N       engine log lines from this level on (0 to 3, default 1); 0 shows\n"
               "                      them whole, with the engine's source lines\n"
               "  --help, -h          this text (ko_host(1) has the details and the exit codes)\n",
               kMaxAudioDelayMs);
}

// Rejects empty text, trailing characters ("40ms") and values above 32 bits; errno is cleared
// first so that a range error from strtoul is seen as coming from this call.
bool ParseUnsigned(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

enum class ParseResult { kRun, kHelp, kError };

ParseResult ParseOptions(int argc, char** argv, Options* o) {
  // Each option either stands alone or takes the following argument as its value; next() advances
  // i past a consumed value.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&](const char** value) {
      if (i + 1 >= argc) return false;
      *value = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool ok = true;
    // Options without a value must be tested before the next(&v) line, since every test after it
    // has already consumed the following argument.
    if (arg == "--phonemes") o->speechLevel = 0;
    else if (arg == "--flip") o->flip = true;
    else if (arg == "--camera-half") o->cameraFlags |= 1u;
    else if (arg == "--draw-pose") o->cameraFlags |= 2u;
    else if (arg == "--help" || arg == "-h") return ParseResult::kHelp;
    else if (!next(&v)) ok = false;
    else if (arg == "--avatar") o->avatar = v;
    else if (arg == "--background") o->background = v;
    else if (arg == "--wav") o->wav = v;
    else if (arg == "--video") o->video = v;
    else if (arg == "--audio") o->audio = v;
    else if (arg == "--camera") o->camera = v;
    else if (arg == "--camera-window") {
      if (std::strcmp(v, "arm") == 0) o->cameraWindow = Options::Window::kArmLength;
      else if (std::strcmp(v, "whole") == 0) o->cameraWindow = Options::Window::kWhole;
      else {
        o->cameraWindow = Options::Window::kSize;
        char tail = 0;
        // Parsing stops at a trailing character, so "320x240p" yields three conversions and is
        // refused; both sides must be even and at least 2, which keeps the window on whole 4:2:0
        // chroma samples.
        ok = std::sscanf(v, "%ux%u%c", &o->windowWidth, &o->windowHeight, &tail) == 2 && o->windowWidth >= 2 &&
             o->windowHeight >= 2 && o->windowWidth % 2 == 0 && o->windowHeight % 2 == 0;
      }
    }
    else if (arg == "--size") ok = std::sscanf(v, "%ux%u", &o->width, &o->height) == 2 && o->width && o->height;
    else if (arg == "--fps") {
      char* end = nullptr;
      // The range 1 to 125 is the same one CameraFeed::Open applies to the camera clip's rate.
      o->fps = std::strtod(v, &end);
      ok = end != v && *end == '\0' && o->fps >= 1.0 && o->fps <= 125.0;
    } else if (arg == "--quality") ok = ParseUnsigned(v, &o->quality) && o->quality <= 3;
    else if (arg == "--format") {
      ok = std::strcmp(v, "y4m") == 0 || std::strcmp(v, "ppm") == 0;
      // ppm is set even for a bad value, but ok is false then and parsing stops with an error.
      o->ppm = std::strcmp(v, "ppm") == 0;
    } else if (arg == "--audio-rate") ok = ParseUnsigned(v, &o->outRate);
    else if (arg == "--audio-delay") ok = ParseUnsigned(v, &o->audioDelayMs) && o->audioDelayMs <= kMaxAudioDelayMs;
    else if (arg == "--chunk-ms") ok = ParseUnsigned(v, &o->chunkMs) && o->chunkMs > 0;
    else if (arg == "--log-level") {
      uint32_t level = 0;
      ok = ParseUnsigned(v, &level) && level <= 3;
      o->logLevel = static_cast<int32_t>(level);
    } else {
      std::fprintf(stderr, "ko_host: unknown option %s\n", arg.c_str());
      return ParseResult::kError;
    }
    if (!ok) {
      std::fprintf(stderr, "ko_host: bad or missing value for %s\n", arg.c_str());
      return ParseResult::kError;
    }
  }
  // Checked after the whole loop, so the camera flags may come before or after --camera on the
  // command line.
  if (o->cameraFlags != 0 && o->camera.empty()) {
    std::fprintf(stderr, "ko_host: --camera-half and --draw-pose need --camera\n");
    return ParseResult::kError;
  }
  if (o->avatar.empty() || o->wav.empty()) {
    std::fprintf(stderr, "ko_host: --avatar and --wav are required\n");
    return ParseResult::kError;
  }
  return ParseResult::kRun;
}

// Entry points this host calls, with whether the loaded library has them;
// the picture-handle pair is needed only with a background picture, the
// video entry only with a camera.
bool MissingEntryPoints(bool background, bool camera) {
  // Each entry's present field tests the address of a weakly declared function: it is null when
  // the loaded library does not define that symbol, so calling through it would fail.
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
      {"koGetParameters", &koGetParameters != nullptr, true},
      {"koGetVersion", &koGetVersion != nullptr, true},
      {"koInitLibrary", &koInitLibrary != nullptr, true},
      {"koProcessAudioData", &koProcessAudioData != nullptr, true},
      {"koProcessVideoData", &koProcessVideoData != nullptr, camera},
      {"koSetLoggerFunction", &koSetLoggerFunction != nullptr, true},
      {"koSetParameters", &koSetParameters != nullptr, true},
  };
  // Every missing entry point that is needed is named, not just the first; main exits with 3 when
  // any is missing.
  bool missing = false;
  for (const auto& e : entries) {
    if (e.needed && !e.present) {
      std::fprintf(stderr, "ko_host: the library does not export %s\n", e.name);
      missing = true;
    }
  }
  return missing;
}

// How the engine's log lines are shown. Only the detailed level (0) shows
// them whole, with the thread, the time and the engine's source line; the
// others show the message alone, in words.
struct LogView {
  // Set from --log-level 0 in Run; OnLog then prints lines raw with their prefix.
  bool detailed = false;
  // The call whose bare "result [N]" refusal line the host reports itself
  // in words right after it returns; null outside such calls. Atomic: any
  // engine thread may log.
  std::atomic<const char*> call{nullptr};
};

// The message of an engine log line: what follows its "[thread]:[time]
// [file:line]" prefix (the whole line when it has none).
std::string LogMessage(const char* text, uint32_t length) {
  // The prefix is read as three bracketed groups, with a colon required only between the first and
  // second. If any group or that colon is missing, the line is returned whole, so unexpected
  // formats are still shown. Each group ends at its first ']'.
  const std::string line(text, length);
  size_t at = 0;
  for (int group = 0; group < 3; ++group) {
    if (group == 1) {
      if (at >= line.size() || line[at] != ':') return line;
      ++at;
    }
    if (at >= line.size() || line[at] != '[') return line;
    const size_t close = line.find(']', at);
    if (close == std::string::npos) return line;
    at = close + 1;
  }
  return line.substr(at);
}

// The engine calls this with the LogView pointer that Run registered; a null user pointer is
// treated like detailed mode.
void OnLog(int32_t level, const char* text, uint32_t length, void* user) {
  const auto* view = static_cast<const LogView*>(user);
  if (view == nullptr || view->detailed) {
    std::fprintf(stderr, "[engine %d] %.*s", level, static_cast<int>(length), text);
    // Engine lines may or may not end in a newline; one is added only when missing, so every line
    // ends exactly once.
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
    return;
  }
  std::string message = LogMessage(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  int code = 0;
  int end = 0;
  // The line is dropped only when the whole message is exactly "result [N]" (%n must reach the
  // end) and a call is marked in view->call; the host then reports that status itself through
  // Report. Any other text is printed.
  if (view->call != nullptr && std::sscanf(message.c_str(), "result [%d]%n", &code, &end) == 1 &&
      static_cast<size_t>(end) == message.size())
    return;
  static const char* const kLevels[] = {"note", "error", "severe error", "fatal error"};
  // Levels outside 0 to 3 are still shown, as "message".
  const char* kind = level >= 0 && level <= 3 ? kLevels[level] : "message";
  std::fprintf(stderr, "ko_host: engine %s: %s\n", kind, message.c_str());
}

// Where the converted frames go.
struct FrameOutput {
  // ppm, flip, width, height and prefix are filled in by OpenVideo before the engine can deliver a
  // frame.
  bool ppm = false;
  bool flip = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string prefix;
  CY4mWriter y4m;
  // Counts frames written, not delivered; it also numbers the PPM files.
  uint64_t frames = 0;
  bool failed = false;

  // The engine calls this for each converted frame with the FrameOutput registered as frame user
  // data in SetParameters.
  static void OnFrame(const void* data, uint32_t bytes, void* user) {
    auto* self = static_cast<FrameOutput*>(user);
    // After the first failed write every later frame is ignored, so the counter stops at the last
    // good frame and only one error is printed.
    if (self->failed) return;
    const auto* frame = static_cast<const uint8_t*>(data);
    bool ok;
    uint64_t expected;
    if (self->ppm) {
      // The expected size is computed only for the error message; the writers themselves decide
      // whether bytes fits the frame.
      expected = Bgr24FrameBytes(self->width, self->height);
      char name[32];
      // Frame 12 with prefix "out/avatar" becomes out/avatar_00012.ppm; PrepareOutputs checks the
      // first of these names, "_00000.ppm".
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
    // Calls without data are skipped; the WAV writer receives the engine's samples as they come.
    if (bytes != 0 && data != nullptr) self->wav.Write(data, bytes);
  }
};

// The engine takes frame rates as the bit pattern of a 32-bit float carried in the integer value
// field, so 25.0 is sent as the bits of 25.0f, not as 25.
uint32_t FloatBits(double value) {
  float f = static_cast<float>(value);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

template <class T>
uintptr_t Pointer(T* p) {
  // Handles, callbacks and nested lists travel as addresses in the integer value field of a
  // koParameter.
  return reinterpret_cast<uintptr_t>(p);
}

// Used only for refused top-level keys in CheckResults; unknown keys read as "parameter".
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
    case KO_KEY_CAMERA_KIND: return "camera frame kind";
    case KO_KEY_CAMERA_WIDTH: return "camera width";
    case KO_KEY_CAMERA_HEIGHT: return "camera height";
    case KO_KEY_CAMERA_FPS: return "camera frames per second";
    case KO_KEY_CAMERA_PICTURE_FLAGS: return "camera picture flags";
    default: return "parameter";
  }
}

// Prints every refused entry; true when all passed. parent names the key of
// a nested list, or is null for the top list.
bool CheckResults(const koParameters& list, const char* parent) {
  // Every entry is checked even after one fails, so all refusals are printed in one run.
  bool ok = true;
  for (uint32_t i = 0; i < list.count; ++i) {
    const koParameter& p = list.list[i];
    // The engine writes a per-entry result; negative values are refusals, zero and positive values
    // pass.
    if (p.result >= 0) continue;
    // This "key N" text doubles as the function name for StatusText, which is how the "key 2" and
    // "key 53" branches there are selected.
    const std::string key = "key " + std::to_string(p.key);
    if (parent != nullptr)
      std::fprintf(stderr, "ko_host: %s, sub-key %u refused: %s (%d)\n", parent, p.key,
                   StatusText(parent, p.result), p.result);
    else
      std::fprintf(stderr, "ko_host: %s (%s) refused: %s (%d)\n", key.c_str(), KeyName(p.key),
                   StatusText(key.c_str(), p.result), p.result);
    ok = false;
  }
  return ok;
}

// What the engine uses for the input audio after normalising keys 6, 7, 8.
struct EngineInput {
  // Filled by ReadBack from the values the engine reports, to be compared with what the host sent.
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;
};

// Camera frames of a Y4M clip, handed to the engine as planar 4:2:0 frames
// (kind 2) as the audio clock reaches each frame's time.
struct CameraFeed {
  CY4mReader reader;
  double fps = 0.0;
  // Also the index of the next frame to hand over: frame n is due at n / fps seconds of audio.
  uint64_t next = 0;  // frames handed over so far
  bool ended = false;
  CameraWindow window;
  // frame holds the last clip frame read; cut holds the window taken from it when the window is
  // smaller than the frame.
  std::vector<uint8_t> frame;
  std::vector<uint8_t> cut;

  bool Open(const std::string& path, const Options& o) {
    std::string error;
    if (!reader.Open(path, &error)) {
      std::fprintf(stderr, "ko_host: camera %s: %s\n", path.c_str(), error.c_str());
      return false;
    }
    const Y4mHeader& h = reader.Header();
    // The clip's rate is a fraction, so 30000/1001 gives about 29.970 frames per second.
    fps = static_cast<double>(h.rate.num) / h.rate.den;
    if (fps < 1.0 || fps > 125.0) {
      std::fprintf(stderr, "ko_host: camera %s: %.3f frames per second; the engine takes 1 to 125\n", path.c_str(),
                   fps);
      return false;
    }
    // The note printed after the size comes from the clip's chroma kind, telling the user which
    // conversion the reader applied.
    static const char* const kConverted[] = {"", " (4:2:2, converted to 4:2:0)", " (4:4:4, converted to 4:2:0)",
                                             " (mono, given neutral colour)"};
    std::fprintf(stderr, "ko_host: camera %s: %ux%u at %.3f frames per second%s\n", path.c_str(), h.width, h.height,
                 fps, kConverted[static_cast<int>(h.chroma)]);
    return ChooseWindow(o);
  }
  // The part of each frame the engine gets, and what that means for the
  // faces it can find (printed, so a user can tell a face too far away).
  bool ChooseWindow(const Options& o) {
    const Y4mHeader& h = reader.Header();
    if (o.cameraWindow == Options::Window::kArmLength) {
      // ArmLengthWindow picks the window from the frame size alone.
      window = ArmLengthWindow(h.width, h.height);
    } else if (o.cameraWindow == Options::Window::kWhole) {
      window = {0, 0, h.width, h.height};
    } else {
      if (o.windowWidth > h.width || o.windowHeight > h.height) {
        std::fprintf(stderr, "ko_host: the camera window %ux%u does not fit into the %ux%u frames\n", o.windowWidth,
                     o.windowHeight, h.width, h.height);
        return false;
      }
      // Dividing by 4 and multiplying by 2 centres the window on an even offset: a 320x240 window
      // in a 640x480 frame starts at 160,120, and a 100-wide one in a 175-wide frame starts at 36
      // instead of 37.5.
      window = {(h.width - o.windowWidth) / 4 * 2, (h.height - o.windowHeight) / 4 * 2, o.windowWidth,
                o.windowHeight};
    }
    // FitCamera reports the size the tracker works at and the eye distances it can find there; the
    // arm's-length figure uses the full frame width for comparison.
    const CameraFit fit = FitCamera(window.width, window.height);
    std::fprintf(stderr,
                 "ko_host: camera window %ux%u at %u,%u, tracked at %ux%u: faces with eye distances of %.0f to "
                 "%.0f camera pixels (a face at arm's length: about %.0f)\n",
                 window.width, window.height, window.x, window.y, fit.trackingWidth, fit.trackingHeight,
                 fit.leastEye, fit.mostEye, kArmLengthEyeShare * h.width);
    return true;
  }
  // Hands over every frame due by the audio time; false when the engine
  // refused one (reported; the host goes on without the camera).
  bool FeedUntil(koHandle ctx, double seconds) {
    // Frames are handed over while their time has been reached: with fps 25 and seconds 0.1,
    // frames 0, 1 and 2 (0, 0.04 and 0.08 s) go, frame 3 (0.12 s) waits.
    while (!ended && static_cast<double>(next) / fps <= seconds) {
      // The engine takes camera frames bottom row first.
      if (!reader.ReadFrame(&frame, true)) {
        // The end of the clip is not an error: later calls hand over nothing and the avatar goes
        // on with the audio alone.
        ended = true;
        break;
      }
      const Y4mHeader& h = reader.Header();
      // When the window is the whole frame the frame is sent as read, saving a copy.
      const bool whole = window.width == h.width && window.height == h.height;
      if (!whole) CutI420Window(frame.data(), h.width, h.height, window, &cut);
      std::vector<uint8_t>& bytes = whole ? frame : cut;
      uint32_t consumed = 0;
      const int32_t r = koProcessVideoData(ctx, bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed);
      // After one refusal the feed is marked ended so no further frames are tried; the caller in
      // Run goes on streaming audio.
      if (r < 0) {
        Report("koProcessVideoData", r);
        ended = true;
        return false;
      }
      ++next;
    }
    return true;
  }
};

// Reads a whole input file; a missing, unreadable or empty one is named with
// what it was meant to be, so the user knows which of them to fix.
bool ReadInputFile(const std::string& path, const char* what, std::vector<uint8_t>* bytes) {
  // errno is cleared so that the value read after a failure comes from this read; ENOENT gets the
  // plain "missing" wording, any other error its system text.
  errno = 0;
  if (!ReadWholeFile(path, bytes)) {
    const int error = errno;
    if (error == ENOENT)
      std::fprintf(stderr, "ko_host: the %s file %s is missing\n", what, path.c_str());
    else
      std::fprintf(stderr, "ko_host: the %s file %s cannot be read: %s\n", what, path.c_str(), std::strerror(error));
    return false;
  }
  // An empty file is refused here, before the engine would refuse it with a less specific code.
  if (bytes->empty()) {
    std::fprintf(stderr, "ko_host: the %s file %s is empty\n", what, path.c_str());
    return false;
  }
  return true;
}

class CHost {
public:
  // Holds a reference to the options, so they must outlive the host; main keeps them in a local
  // for the whole Run.
  explicit CHost(const Options& o) : m_o(o) {}
  // Only handles still held are destroyed: SetParameters releases the avatar and picture handles
  // once they are applied, and the context goes last.
  ~CHost() {
    if (m_avatar != nullptr) koDestroyAvatarCtx(m_avatar);
    if (m_image != nullptr) koDestroyImageCtx(m_image);
    if (m_ctx != nullptr) koDestroyCtx(m_ctx);
  }

  int Run();

private:
  bool CreateHandles();
  bool SetParameters();
  bool SetInputAudio();
  bool ReadBack(EngineInput* input, uint32_t* outRate);
  bool MatchEngineInput();
  bool ResampleTo(uint32_t rate);
  bool PrepareOutputs();
  bool OpenVideo();
  bool OpenAudio();

  const Options& m_o;
  // Outlives the host: the engine may log until the library is done.
  static inline LogView m_log;
  WavAudio m_wav;
  EngineAudio m_audio;
  // Set by ReadBack inside MatchEngineInput; OpenAudio and the final summary rely on it, so both
  // must run after MatchEngineInput.
  uint32_t m_outRate = 0;  // the engine's output audio rate
  koHandle m_ctx = nullptr;
  koHandle m_avatar = nullptr;
  koHandle m_image = nullptr;
  // The input files, read before the engine starts.
  std::vector<uint8_t> m_avatarBytes;
  std::vector<uint8_t> m_backgroundBytes;
  FrameOutput m_frames;
  AudioOutput m_sound;
  CameraFeed m_camera;
  // Set in Run once the camera clip has opened and its window is chosen; SetParameters and the
  // streaming loop read it.
  bool m_hasCamera = false;
};

bool CHost::CreateHandles() {
  // Marking the call makes OnLog drop the engine's bare "result [N]" line, since Report below
  // states the same status in words; the mark is cleared right after so later result lines are
  // shown again.
  m_log.call = "koCreateAvatarCtx";
  int32_t r = koCreateAvatarCtx(m_avatarBytes.data(), static_cast<uint32_t>(m_avatarBytes.size()), &m_avatar);
  m_log.call = nullptr;
  // The package bytes are freed whether or not the call succeeded.
  m_avatarBytes = {};
  if (r != KO_OK) {
    Report("koCreateAvatarCtx", r, m_o.avatar);
    return false;
  }
  if (!m_o.background.empty()) {
    m_log.call = "koCreateImageCtx";
    r = koCreateImageCtx(m_backgroundBytes.data(), static_cast<uint32_t>(m_backgroundBytes.size()), &m_image);
    m_log.call = nullptr;
    m_backgroundBytes = {};
    if (r != KO_OK) {
      Report("koCreateImageCtx", r, m_o.background);
      return false;
    }
  }
  return true;
}

bool CHost::SetParameters() {
  // Requested here; the engine may pick a nearby rate, which MatchEngineInput reads back.
  const uint32_t outRate = m_o.outRate != 0 ? m_o.outRate : m_audio.rate;
  // The nested list for the input sample format; it lives on this stack frame and is passed by
  // address, so it must stay alive until koSetParameters returns and its results are checked.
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
  // The camera keys describe the window handed over, not the clip frame, because FeedUntil sends
  // only that window.
  if (m_hasCamera) {
    entries.push_back({KO_KEY_CAMERA_KIND, 2, 0});
    entries.push_back({KO_KEY_CAMERA_WIDTH, m_camera.window.width, 0});
    entries.push_back({KO_KEY_CAMERA_HEIGHT, m_camera.window.height, 0});
    entries.push_back({KO_KEY_CAMERA_FPS, FloatBits(m_camera.fps), 0});
    entries.push_back({KO_KEY_CAMERA_PICTURE_FLAGS, m_o.cameraFlags, 0});
  }
  // With --audio "" no output audio keys are set and no audio callback is registered.
  if (!m_o.audio.empty()) {
    entries.push_back({KO_KEY_OUTPUT_AUDIO_FORMAT, 0, 0});
    entries.push_back({KO_KEY_OUTPUT_CHANNELS, 1, 0});
    entries.push_back({KO_KEY_OUTPUT_RATE, outRate, 0});
    entries.push_back({KO_KEY_OUTPUT_AUDIO_CALLBACK, Pointer(&AudioOutput::OnAudio), 0});
    entries.push_back({KO_KEY_OUTPUT_AUDIO_USER_DATA, Pointer(&m_sound), 0});
  }
  koParameters list = {static_cast<uint32_t>(entries.size()), entries.data()};
  // A KO_OK return does not mean every entry was taken: the per-entry results are checked next.
  const int32_t r = koSetParameters(m_ctx, &list);
  if (r != KO_OK) {
    Report("koSetParameters", r);
    return false;
  }
  bool ok = CheckResults(list, nullptr);
  // The top-level check is evaluated first and its result is combined afterwards, so refusals in
  // both lists are printed even when the first list already failed.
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

// The input-audio keys alone, again: after the audio was resampled.
bool CHost::SetInputAudio() {
  // Only the input keys are resent, with the new rate and sample format of the resampled audio;
  // callbacks, avatar and output keys stay as first set.
  koParameter inputSample[] = {{0, m_audio.bits, 0}, {2, 1, 0}};
  koParameters inputSampleList = {2, inputSample};
  koParameter entries[] = {
      {KO_KEY_INPUT_CHANNELS, m_audio.channels, 0},
      {KO_KEY_INPUT_RATE, m_audio.rate, 0},
      {KO_KEY_INPUT_SAMPLE_FORMAT, Pointer(&inputSampleList), 0},
  };
  koParameters list = {3, entries};
  const int32_t r = koSetParameters(m_ctx, &list);
  if (r != KO_OK) {
    Report("koSetParameters", r);
    return false;
  }
  const bool ok = CheckResults(list, nullptr);
  return CheckResults(inputSampleList, "key 8 (input sample format)") && ok;
}

bool CHost::ReadBack(EngineInput* input, uint32_t* outRate) {
  // The engine writes into these value fields; the nested list is read through the address sent
  // for the sample format key.
  koParameter sample[] = {{0, 0, 0}};
  koParameters sampleList = {1, sample};
  koParameter entries[] = {
      {KO_KEY_INPUT_CHANNELS, 0, 0},
      {KO_KEY_INPUT_RATE, 0, 0},
      {KO_KEY_INPUT_SAMPLE_FORMAT, Pointer(&sampleList), 0},
      {KO_KEY_OUTPUT_RATE, 0, 0},
  };
  koParameters list = {4, entries};
  const int32_t r = koGetParameters(m_ctx, &list);
  if (r != KO_OK) {
    Report("koGetParameters", r);
    return false;
  }
  // Values are taken only when every entry and the nested list report success; the nested list is
  // checked only when the top-level list passed.
  if (!CheckResults(list, nullptr) || !CheckResults(sampleList, "key 8 (input sample format)")) return false;
  input->channels = static_cast<uint32_t>(entries[0].value);
  input->rate = static_cast<uint32_t>(entries[1].value);
  input->bits = static_cast<uint32_t>(sample[0].value);
  *outRate = static_cast<uint32_t>(entries[3].value);
  return true;
}

// Brings the speech to rate, here, before the engine sees it.
bool CHost::ResampleTo(uint32_t rate) {
  WavAudio resampled;
  std::string error;
  // The resampled audio replaces m_audio, while m_wav keeps the original so that a second resample
  // starts again from the file's samples.
  if (!ResampleWav(m_wav, rate, &resampled, &error) || !PrepareEngineAudio(resampled, &m_audio, &error)) {
    std::fprintf(stderr, "ko_host: resampling failed: %s\n", error.c_str());
    return false;
  }
  return true;
}

// The engine normalises the input format it is given (5512 to 96000 Hz, 1 to
// 8 channels): it would then play the audio at another rate than it has.
// A rate it changed is met by resampling the audio here; anything else it
// changed is refused.
bool CHost::MatchEngineInput() {
  EngineInput used;
  if (!ReadBack(&used, &m_outRate)) return false;
  // A changed rate is met by resampling to exactly the engine's rate, resending the input keys and
  // reading back again; channels and bits are not adjusted here.
  if (used.rate != m_audio.rate) {
    std::fprintf(stderr, "ko_host: the engine takes 5512 to 96000 Hz and uses %u Hz for this %u Hz audio: "
                 "resampling it to %u Hz\n", used.rate, m_audio.rate, used.rate);
    if (!ResampleTo(used.rate) || !SetInputAudio() || !ReadBack(&used, &m_outRate)) return false;
  }
  // After a resample this compares the second read-back; any remaining difference stops the run
  // before any output file is opened.
  if (used.rate != m_audio.rate || used.channels != m_audio.channels || used.bits != m_audio.bits) {
    std::fprintf(stderr, "ko_host: the engine uses %u Hz, %u channel(s), %u bits for %u Hz, %u channel(s), "
                 "%u bits; it takes 5512 to 96000 Hz, 1 to 8 channels, 8, 16 or 32 bits\n", used.rate,
                 used.channels, used.bits, m_audio.rate, m_audio.channels, m_audio.bits);
    return false;
  }
  // A changed output rate is only reported, not refused: OpenAudio writes the WAV at the rate the
  // engine uses.
  const uint32_t asked = m_o.outRate != 0 ? m_o.outRate : m_audio.rate;
  if (!m_o.audio.empty() && m_outRate != asked)
    std::fprintf(stderr, "ko_host: output audio at %u Hz, the engine's nearest to %u Hz\n", m_outRate, asked);
  return true;
}

// Makes the folder that path lies in (and those above it) and checks that a
// file can be made there, so that an output is refused before anything is
// written rather than after the other output was started.
bool PrepareOutputFolder(const std::string& path, const char* option) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(path).parent_path();
  std::error_code error;
  // create_directories makes every missing folder in the path; a path with no folder part uses the
  // current folder.
  if (!folder.empty()) fs::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "ko_host: %s %s: cannot create the folder %s: %s\n", option, path.c_str(),
                 folder.c_str(), error.message().c_str());
    return false;
  }
  const std::string where = folder.empty() ? std::string(".") : folder.string();
  // Writing needs W_OK and creating an entry in the folder needs X_OK, so both are tested on the
  // folder, or on "." for a bare file name.
  if (access(where.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr, "ko_host: %s %s: cannot write in the folder %s: %s\n", option, path.c_str(), where.c_str(),
                 std::strerror(errno));
    return false;
  }
  // A path that names an existing folder is refused; a path that does not exist yet reads as not a
  // folder.
  if (fs::is_directory(path, error)) {
    std::fprintf(stderr, "ko_host: %s %s: is a folder, not a file name\n", option, path.c_str());
    return false;
  }
  return true;
}

bool CHost::PrepareOutputs() {
  // PPM frames are files named after the prefix.
  const std::string video = m_o.ppm ? m_o.video + "_00000.ppm" : m_o.video;
  if (!PrepareOutputFolder(video, "--video")) return false;
  if (m_o.audio.empty()) return true;
  // The same-file check applies only to Y4M, since PPM output never uses the prefix as a file
  // name; lexically_normal makes "out/./a.y4m" and "out/a.y4m" compare equal.
  if (!m_o.ppm && std::filesystem::path(m_o.video).lexically_normal() ==
                      std::filesystem::path(m_o.audio).lexically_normal()) {
    std::fprintf(stderr, "ko_host: --video and --audio name the same file %s\n", m_o.audio.c_str());
    return false;
  }
  return PrepareOutputFolder(m_o.audio, "--audio");
}

bool CHost::OpenVideo() {
  m_frames.ppm = m_o.ppm;
  m_frames.flip = m_o.flip;
  m_frames.width = m_o.width;
  // The camera picture goes below the avatar: frames twice as high.
  m_frames.height = (m_o.cameraFlags & 1u) ? 2 * m_o.height : m_o.height;
  m_frames.prefix = m_o.video;
  // In PPM mode nothing is opened here; each frame opens its own file in OnFrame.
  if (!m_o.ppm && !m_frames.y4m.Open(m_o.video, m_o.width, m_frames.height, RationalFrameRate(m_o.fps))) {
    std::fprintf(stderr, "ko_host: cannot create %s\n", m_o.video.c_str());
    return false;
  }
  return true;
}

// The output WAV, at the rate the engine delivers, after the silence that
// delays it.
bool CHost::OpenAudio() {
  if (m_o.audio.empty()) return true;
  // The WAV is mono at m_outRate, matching the one-channel output keys set in SetParameters.
  if (!m_sound.wav.Open(m_o.audio, m_outRate, 1)) {
    std::fprintf(stderr, "ko_host: cannot create %s\n", m_o.audio.c_str());
    return false;
  }
  // Two bytes per mono sample, the same size the final summary divides by: 250 ms at 16000 Hz is
  // 16000 * 250 / 1000 = 4000 samples, or 8000 zero bytes.
  const std::vector<uint8_t> silence(static_cast<size_t>(m_outRate) * m_o.audioDelayMs / 1000 * 2, 0);
  if (!m_sound.wav.Write(silence.data(), silence.size())) {
    std::fprintf(stderr, "ko_host: cannot write %s\n", m_o.audio.c_str());
    return false;
  }
  return true;
}

int CHost::Run() {
  std::string error;
  // The WAV is read and converted to the engine's input layout before the library is started, so a
  // bad input file ends the run with code 2 without loading the engine.
  if (!ReadWavFile(m_o.wav, &m_wav, &error) || !PrepareEngineAudio(m_wav, &m_audio, &error)) {
    std::fprintf(stderr, "ko_host: %s: %s\n", m_o.wav.c_str(), error.c_str());
    return 2;
  }
  if (m_audio.bytes.empty()) {
    std::fprintf(stderr, "ko_host: no audio in %s\n", m_o.wav.c_str());
    return 2;
  }
  // Both input files are read up front; CreateHandles frees the bytes once the engine has made its
  // handles.
  if (!ReadInputFile(m_o.avatar, "avatar", &m_avatarBytes) ||
      (!m_o.background.empty() && !ReadInputFile(m_o.background, "background picture", &m_backgroundBytes)))
    return 2;
  std::fprintf(stderr, "ko_host: %s: %u Hz, %u channel(s)%s, %u-bit, %.2f s; library %s\n", m_o.wav.c_str(),
               m_wav.rate, m_wav.channels, m_wav.channels > kEngineMaxChannels ? " mixed down to mono" : "",
               m_wav.bitsPerSample, m_audio.Seconds(), koGetVersion());
  // Only rates inside the engine's range that it cannot bring to 8000 Hz are resampled here, such
  // as 44101 Hz becoming 44100 Hz; rates outside the range are left to the engine and to
  // MatchEngineInput.
  if (m_audio.rate >= kEngineMinRate && m_audio.rate <= kEngineMaxRate && !EngineConvertsRate(m_audio.rate)) {
    const uint32_t rate = NearestConvertedRate(m_audio.rate);
    std::fprintf(stderr, "ko_host: the engine cannot convert %u Hz to its %u Hz: resampling it to %u Hz\n",
                 m_audio.rate, kSpeechRate, rate);
    if (!ResampleTo(rate)) return 2;
  }

  // The logger is registered before koInitLibrary so that messages from initialisation already go
  // through OnLog.
  m_log.detailed = m_o.logLevel == 0;
  koSetLoggerFunction(&OnLog, &m_log, m_o.logLevel);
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
  if (!m_o.camera.empty()) {
    // The clip is opened after the context exists but before SetParameters, which needs its window
    // and rate.
    if (!m_camera.Open(m_o.camera, m_o)) return 2;
    m_hasCamera = true;
  }
  // Nothing is written until the engine has taken every parameter.
  if (!CreateHandles() || !PrepareOutputs() || !SetParameters() || !MatchEngineInput() || !OpenVideo() ||
      !OpenAudio())
    return 3;

  // block is the size of one frame of samples in bytes; the chunk is a whole number of frames, at
  // least one, so every call hands over whole frames.
  const uint32_t block = m_audio.BlockAlign();
  // At 16000 Hz and 40 ms this is 640 frames; with 16-bit mono (block 2) each call hands over 1280
  // bytes.
  const uint64_t frames = static_cast<uint64_t>(m_audio.rate) * m_o.chunkMs / 1000;
  const uint32_t chunk = static_cast<uint32_t>((frames > 0 ? frames : 1) * block);
  const double bytesPerSecond = static_cast<double>(block) * m_audio.rate;
  const double total = m_audio.Seconds();
  const bool tty = isatty(STDERR_FILENO) != 0;
  double shown = -1.0;
  uint64_t takenSoFar = 0;
  auto progress = [&](uint64_t taken) {
    takenSoFar = taken;
    const double seconds = taken / bytesPerSecond;
    // On a terminal every call rewrites the same line via \r; otherwise a line is printed only
    // once a full second of audio has passed since the last one. shown starts at -1 so the first
    // call at 0 s prints.
    if (!tty && seconds - shown < 1.0) return;
    shown = seconds;
    std::fprintf(stderr, "%sko_host: %6.2f s of %.2f s audio taken, %" PRIu64 " frames%s", tty ? "\r" : "", seconds,
                 total, m_frames.frames, tty ? "" : "\n");
  };
  // StreamAudio calls the lambda with successive chunks and the bytes left over from earlier
  // calls, and reports progress with the total the engine has taken; the lambda passes
  // koProcessAudioData's result straight back.
  const StreamOutcome outcome = StreamAudio(
      m_audio.bytes.data(), m_audio.bytes.size(), chunk,
      [&](const uint8_t* data, uint32_t size, uint32_t* consumed) {
        // Camera frames up to the end of this audio go first, so the
        // engine finds each frame by the time its output frame is made.
        if (m_hasCamera && data != nullptr && size != 0) {
          // Adding the chunk to the bytes taken so far gives the audio time this call reaches; at
          // 32000 bytes per second, 64000 taken plus 1280 gives 2.04 s.
          const double end = static_cast<double>(takenSoFar) + size;  // the carried bytes were not taken
          // A refused camera frame ends the feed but not the run: the lambda still hands the audio
          // over.
          m_camera.FeedUntil(m_ctx, end / bytesPerSecond);
        }
        return koProcessAudioData(m_ctx, data, size, consumed);
      },
      progress);
  if (tty) std::fputc('\n', stderr);

  // The writers are closed before the stream outcome is judged, so they are closed on every path
  // from here; frames skipped after a write failure also count as a video failure.
  const bool videoOk = m_frames.y4m.Close() && !m_frames.failed;
  const bool audioOk = m_sound.wav.Close();
  // Exit codes: 1 for options, 2 for inputs and the camera clip, 3 for the library and its setup,
  // 4 for streaming, 5 for writing, 0 for success.
  if (outcome.status < 0) {
    Report(outcome.closed ? "koProcessAudioData (closing call)" : "koProcessAudioData", outcome.status);
    return 4;
  }
  if (outcome.dropped != 0)
    std::fprintf(stderr, "ko_host: the last %" PRIu64 " bytes were shorter than the engine's block (the closing call "
                 "padded them)\n", outcome.dropped);
  if (m_hasCamera) std::fprintf(stderr, "ko_host: %" PRIu64 " camera frames handed over\n", m_camera.next);
  // The audio seconds include the leading silence: 8000 data bytes at 16000 Hz read as 0.25 s.
  std::fprintf(stderr, "ko_host: %" PRIu64 " frames to %s%s, %.2f s of audio to %s", m_frames.frames,
               m_o.video.c_str(), m_o.ppm ? "_*.ppm" : "",
               m_outRate != 0 ? m_sound.wav.DataBytes() / 2.0 / m_outRate : 0.0,
               m_o.audio.empty() ? "(none)" : m_o.audio.c_str());
  if (m_o.audioDelayMs != 0 && !m_o.audio.empty())
    std::fprintf(stderr, " (%u ms of silence first)", m_o.audioDelayMs);
  std::fputc('\n', stderr);
  // A write failure is checked last, so the summary is printed even when the files are incomplete.
  if (!videoOk || !audioOk) {
    std::fprintf(stderr, "ko_host: writing the output failed\n");
    return 5;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (ParseOptions(argc, argv, &options)) {
    case ParseResult::kHelp:
      Usage(stdout);
      return 0;
    case ParseResult::kError:
      Usage(stderr);
      return 1;
    case ParseResult::kRun:
      break;
  }
  // Checked before any input is read, so a library without a needed entry point stops the run with
  // code 3 and nothing is called.
  if (MissingEntryPoints(!options.background.empty(), !options.camera.empty())) return 3;
  // The host is a temporary: it is destroyed, releasing its handles and context, before
  // koDoneLibrary runs on the next line.
  int code = CHost(options).Run();
  // The address test keeps this call away from a null symbol, as MissingEntryPoints does for the
  // others.
  if (&koDoneLibrary != nullptr) koDoneLibrary();
  return code;
}
