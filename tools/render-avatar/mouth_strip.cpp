// mouth-strip: runs an avatar on a speech file through the library, as a host
// does, and lays out the mouth of every frame beside the loudness of the
// speech it shows, one second a row: a picture to judge whether the mouth
// talks.
//
//   mouth-strip PACKAGE SPEECH.wav OUT.png [--size WxH] [--fps N] [--phonemes]
//               [--box X0,Y0,X1,Y1] [--lag-ms MS]
//
// Each cell is the mouth box of one frame (model units, by default the
// sample avatar's mouth; the picture's shorter side spans 22 units around
// model (0, 20)) over a bar of the loudness of the frame period that the
// frame's mouth reflects: the speech analysis decides LAG milliseconds
// behind the audio (136 by default), so the bar shows the audio from LAG
// plus one frame period before the frame's time. Bars run from 30 dB below
// the loudest frame period (empty) to the loudest (full).
#include <Magick++.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/audio_stream.h"
#include "support/frame_writers.h"
#include "voxavatar.h"
#include "support/wav_file.h"

namespace {

// Turns a WAV file and an avatar package into one PNG for judging lip movement. main reads both
// files and fills in a Capture's expected frame size. Animate then creates an engine context
// configured with the Capture's two static callbacks and the Capture as their user pointer, and
// streams the audio through it, so every rendered frame and every block of consumed audio lands in
// that Capture. Draw runs only after the context is destroyed. It computes a loudness per frame
// period, shifted back by the lag, and tiles each frame's mouth crop above its loudness bar, one
// second per row.
constexpr uint32_t kEnergyRate = 8000;
constexpr int kBarHeight = 18;
constexpr int kGap = 2;

struct Options {
  std::string package, speech, out;
  uint32_t width = 352, height = 288;
  float fps = 25.0f;
  // Sent as KO_KEY_SPEECH_LEVEL_MODE; --phonemes changes it to 0.
  uint32_t speechLevel = 1;
  double box[4] = {-2.6, 19.6, 2.6, 23.2};
  double lagMs = 136.0;
};

bool ParseArgs(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--size" && hasValue) {
      // The values are read straight into the options; a partial parse does no harm because a
      // false return ends the program with the usage text.
      if (std::sscanf(argv[++i], "%ux%u", &o->width, &o->height) != 2 || o->width == 0 || o->height == 0 ||
          o->width > 4096 || o->height > 4096)
        return false;
    } else if (arg == "--fps" && hasValue) {
      o->fps = std::strtof(argv[++i], nullptr);
      // The negated test also rejects NaN, and strtof's 0 for text that is not a number fails the
      // lower bound.
      if (!(o->fps >= 1.0f && o->fps <= 100.0f)) return false;
    } else if (arg == "--box" && hasValue) {
      double* b = o->box;
      // The box needs a positive width and height; x1 must exceed x0 and y1 must exceed y0.
      if (std::sscanf(argv[++i], "%lf,%lf,%lf,%lf", &b[0], &b[1], &b[2], &b[3]) != 4 || b[2] <= b[0] ||
          b[3] <= b[1])
        return false;
    } else if (arg == "--lag-ms" && hasValue) {
      o->lagMs = std::strtod(argv[++i], nullptr);
      if (!(o->lagMs >= 0.0 && o->lagMs <= 2000.0)) return false;
    } else if (arg == "--phonemes") {
      o->speechLevel = 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3) return false;
  o->package = positional[0];
  o->speech = positional[1];
  o->out = positional[2];
  return true;
}

// What the engine hands back: the frames (24-bit, rows padded to 4 bytes,
// top row first) and the
// consumed audio as 16-bit mono at kEnergyRate.
struct Capture {
  // main sets this before Animate runs; OnFrame checks every delivered frame against it.
  uint32_t frameBytes = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int16_t> audio;
  bool badFrame = false;

  static void OnFrame(const void* data, uint32_t bytes, void* user) {
    auto* self = static_cast<Capture*>(user);
    // A frame of the wrong size is dropped and flagged rather than stored, so Draw's stride-based
    // indexing stays within each stored frame; Animate reports the flag after streaming ends.
    if (bytes != self->frameBytes || data == nullptr) {
      self->badFrame = true;
      return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    self->frames.emplace_back(p, p + bytes);
  }
  static void OnAudio(const void* data, uint32_t bytes, void* user) {
    auto* self = static_cast<Capture*>(user);
    if (data == nullptr) return;
    const size_t at = self->audio.size();
    // An odd trailing byte is dropped: 161 bytes add 80 samples and copy 160 bytes.
    self->audio.resize(at + bytes / 2);
    std::memcpy(self->audio.data() + at, data, bytes / 2 * 2);
  }
};

int Fail(const char* what, int32_t status) {
  std::fprintf(stderr, "mouth-strip: %s failed: %d\n", what, status);
  return 1;
}

// Runs the whole file through one context; 0 on success.
int Animate(const Options& o, const EngineAudio& audio, const std::vector<uint8_t>& package, Capture* capture) {
  koHandle ctx = nullptr, avatar = nullptr;
  int32_t r = koCreateCtx(&ctx);
  if (r != KO_OK) return Fail("koCreateCtx", r);
  r = koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), &avatar);
  if (r != KO_OK) {
    koDestroyCtx(ctx);
    return Fail("koCreateAvatarCtx", r);
  }
  // The parameter values carry pointers (callbacks, user data, nested lists, the avatar handle) as
  // integers.
  const auto pointer = [](auto p) { return reinterpret_cast<uintptr_t>(p); };
  // This nested list is passed by address; it lives on Animate's stack, so it stays valid through
  // koSetParameters and the processing that follows.
  koParameter sample[] = {{0, audio.bits, 0}, {2, 1, 0}};
  koParameters sampleList = {2, sample};
  // The output frame rate travels as the float's bit pattern, not a rounded integer.
  std::vector<koParameter> entries = {
      {KO_KEY_INPUT_AUDIO_FORMAT, 0, 0},
      {KO_KEY_INPUT_CHANNELS, audio.channels, 0},
      {KO_KEY_INPUT_RATE, audio.rate, 0},
      {KO_KEY_INPUT_SAMPLE_FORMAT, pointer(&sampleList), 0},
      {KO_KEY_OUTPUT_VIDEO_FORMAT, 0, 0},
      {KO_KEY_OUTPUT_WIDTH, o.width, 0},
      {KO_KEY_OUTPUT_HEIGHT, o.height, 0},
      {KO_KEY_OUTPUT_FPS, std::bit_cast<uint32_t>(o.fps), 0},
      {KO_KEY_SPEECH_LEVEL_MODE, o.speechLevel, 0},
      {KO_KEY_FRAME_CALLBACK, pointer(&Capture::OnFrame), 0},
      {KO_KEY_FRAME_USER_DATA, pointer(capture), 0},
      {KO_KEY_OUTPUT_AUDIO_FORMAT, 0, 0},
      {KO_KEY_OUTPUT_CHANNELS, 1, 0},
      {KO_KEY_OUTPUT_RATE, kEnergyRate, 0},
      {KO_KEY_OUTPUT_AUDIO_CALLBACK, pointer(&Capture::OnAudio), 0},
      {KO_KEY_OUTPUT_AUDIO_USER_DATA, pointer(capture), 0},
      {KO_KEY_AVATAR, pointer(avatar), 0},
  };
  koParameters list = {static_cast<uint32_t>(entries.size()), entries.data()};
  r = koSetParameters(ctx, &list);
  // The avatar handle is released as soon as the parameters are set, whether or not setting them
  // succeeded.
  koDestroyAvatarCtx(avatar);
  // Only the first refused key is reported: once r takes its result, the condition fails for every
  // later entry.
  for (const koParameter& entry : entries)
    if (r == KO_OK && entry.result < 0) {
      std::fprintf(stderr, "mouth-strip: key %u refused: %d\n", entry.key, entry.result);
      r = entry.result;
    }
  if (r != KO_OK) {
    koDestroyCtx(ctx);
    return Fail("koSetParameters", r);
  }
  // The chunk holds a 25th of a second of sample blocks, for example 16000 Hz 16-bit mono gives
  // 640 × 2 = 1280 bytes; the max keeps at least one block when the rate is below 25.
  const uint32_t chunk = std::max<uint32_t>(audio.BlockAlign(), audio.rate / 25 * audio.BlockAlign());
  const StreamOutcome outcome =
      StreamAudio(audio.bytes.data(), audio.bytes.size(), chunk, [ctx](const uint8_t* d, uint32_t n, uint32_t* c) {
        return koProcessAudioData(ctx, d, n, c);
      });
  // The context is destroyed before the outcome is checked, so both the failure and success paths
  // release it.
  koDestroyCtx(ctx);
  if (outcome.status < 0) return Fail("koProcessAudioData", outcome.status);
  if (capture->badFrame) {
    std::fprintf(stderr, "mouth-strip: a frame of an unexpected size\n");
    return 1;
  }
  return 0;
}

constexpr double kFloorDb = -120.0;
constexpr double kRangeDb = 30.0;

// Loudness in dBFS of samples [from, to) of the consumed audio; kFloorDb
// when the period lies outside it or is silent.
double Loudness(const std::vector<int16_t>& audio, double from, double to) {
  // Rounded bounds are clamped to the captured audio; when a ≥ b the sum stays 0 and the floor is
  // returned, so no division by zero occurs.
  const long a = std::max(0L, std::lround(from)), b = std::min(static_cast<long>(audio.size()), std::lround(to));
  double sum = 0.0;
  for (long i = a; i < b; ++i) sum += static_cast<double>(audio[static_cast<size_t>(i)]) * audio[static_cast<size_t>(i)];
  // Mean square relative to full scale; a steady 3277 gives (3277/32768)² ≈ 0.01, about −20 dBFS.
  return sum > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(sum / static_cast<double>(b - a) / (32768.0 * 32768.0)))
                   : kFloorDb;
}

int Draw(const Options& o, const Capture& capture) {
  // At 352×288 a unit is 288/22 ≈ 13.09 px, so the default box maps to columns 141–210 and rows
  // 138–185; model y grows downward because the frames are stored top row first.
  const double unit = std::min(o.width, o.height) / 22.0;
  const double cx = o.width / 2, cy = o.height / 2;
  const int x0 = std::clamp(static_cast<int>(cx + o.box[0] * unit), 0, static_cast<int>(o.width) - 1);
  const int y0 = std::clamp(static_cast<int>(cy + (o.box[1] - 20.0) * unit), 0, static_cast<int>(o.height) - 1);
  // Clamping the far edge to at least one past the near edge keeps every cell at least one pixel
  // wide and tall, even for a box outside the picture.
  const int x1 = std::clamp(static_cast<int>(cx + o.box[2] * unit), x0 + 1, static_cast<int>(o.width));
  const int y1 = std::clamp(static_cast<int>(cy + (o.box[3] - 20.0) * unit), y0 + 1, static_cast<int>(o.height));
  const int cellW = x1 - x0, cellH = y1 - y0 + kBarHeight;
  // Each row of cells covers one second: at 25 fps there are 25 columns.
  const int columns = std::max(1, static_cast<int>(std::lround(o.fps)));
  const int count = static_cast<int>(capture.frames.size());
  // Ceiling division, with one row minimum even when no frames arrived.
  const int rows = std::max(1, (count + columns - 1) / columns);
  const int width = columns * (cellW + kGap) + kGap, height = rows * (cellH + kGap) + kGap;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 255);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  // One padded row's byte count, which matches the row stride of the stored frames.
  const size_t stride = static_cast<size_t>(Bgr24FrameBytes(o.width, 1));
  // Samples per frame at the 8000 Hz capture rate: 320 at 25 fps.
  const double period = kEnergyRate / o.fps;
  std::vector<double> loudness;
  for (int n = 0; n < count; ++n) {
    // For frame 10 at 25 fps with a 136 ms lag, end = 3200 − 1088 = 2112, so the bar covers
    // samples 1792–2112; early frames fall before the audio and get the floor.
    const double end = n * period - o.lagMs * kEnergyRate / 1000.0;
    loudness.push_back(Loudness(capture.audio, end - period, end));
  }
  // With no frames, the loop below draws nothing, so the 0 is never used.
  const double loudest = loudness.empty() ? 0.0 : *std::max_element(loudness.begin(), loudness.end());
  for (int n = 0; n < count; ++n) {
    const int left = kGap + (n % columns) * (cellW + kGap), top = kGap + (n / columns) * (cellH + kGap);
    const std::vector<uint8_t>& frame = capture.frames[static_cast<size_t>(n)];
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = &frame[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];  // blue, green, red
        put(left + x - x0, top + y - y0, p[2], p[1], p[0]);
      }
    // Maps loudest − 30 dB to 0 and the loudest to 1: 12 dB below the loudest gives 0.6, which
    // fills round(0.6 × 16) = 10 rows.
    const double level = (loudness[static_cast<size_t>(n)] - loudest + kRangeDb) / kRangeDb;
    const int filled = static_cast<int>(std::lround(std::clamp(level, 0.0, 1.0) * (kBarHeight - 2)));
    for (int y = 0; y < kBarHeight; ++y)
      for (int x = 0; x < cellW; ++x) {
        // The bar fills upward from just above the bottom row, which is always drawn as a grey
        // baseline; the bar itself is bluish and the rest is light grey.
        const bool bar = y >= kBarHeight - 1 - filled && y < kBarHeight - 1;
        const bool baseline = y == kBarHeight - 1;
        const uint8_t shade = baseline ? 150 : bar ? 60 : 235;
        put(left + x, top + y1 - y0 + y, shade, shade, bar ? 140 : shade);
      }
  }
  try {
    Magick::Image image(static_cast<size_t>(width), static_cast<size_t>(height), "RGB", Magick::CharPixel,
                        rgb.data());
    image.write(o.out);
  } catch (const Magick::Exception& e) {
    std::fprintf(stderr, "mouth-strip: %s: %s\n", o.out.c_str(), e.what());
    return 1;
  }
  std::printf("mouth-strip: %d frames, %.2f s of speech, %d x %d cells of %d x %d\n", count,
              capture.audio.size() / static_cast<double>(kEnergyRate), columns, rows, cellW, cellH);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: mouth-strip PACKAGE SPEECH.wav OUT.png [--size WxH] [--fps N] [--phonemes]\n"
                 "                   [--box X0,Y0,X1,Y1] [--lag-ms MS]\n");
    return 2;
  }
  Magick::InitializeMagick(nullptr);
  WavAudio wav;
  EngineAudio audio;
  std::string error;
  // The error string comes from whichever step failed first; PrepareEngineAudio runs only after
  // the file has been read.
  if (!ReadWavFile(o.speech, &wav, &error) || !PrepareEngineAudio(wav, &audio, &error)) {
    std::fprintf(stderr, "mouth-strip: %s: %s\n", o.speech.c_str(), error.c_str());
    return 1;
  }
  std::vector<uint8_t> package;
  // An empty package is refused here, and the size limit makes the uint32_t cast in Animate exact.
  if (!ReadWholeFile(o.package, &package) || package.empty() || package.size() > UINT32_MAX) {
    std::fprintf(stderr, "mouth-strip: cannot read %s\n", o.package.c_str());
    return 1;
  }
  Capture capture;
  capture.frameBytes = static_cast<uint32_t>(Bgr24FrameBytes(o.width, o.height));
  // A nonzero result from Animate becomes the exit code, and Draw is skipped.
  if (const int r = Animate(o, audio, package, &capture)) return r;
  return Draw(o, capture);
}
