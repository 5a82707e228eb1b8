// Measures how far the mouth trails the sound in a clip the example host
// wrote (or the demo's MP4 decoded back to Y4M and WAV); see README.md.
//
//   vox_lag_measure [--mouth X,Y,W,H] [--dump frames.tsv] VIDEO.y4m AUDIO.wav
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/frame_writers.h"
#include "lag_analysis.h"
#include "support/wav_file.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: vox_lag_measure [options] VIDEO.y4m AUDIO.wav\n"
               "  --mouth X,Y,W,H   mouth region in pixels (default: found from the frames)\n"
               "  --dump PATH       per frame: index, display time, opening, audio level (TSV)\n"
               "Prints the onset and offset lag of every stretch of sound, the midpoint of their\n"
               "medians (the lag an audio delay is chosen to cancel) and the lag of the best\n"
               "cross-correlation; positive lags mean the mouth trails the sound.\n");
}

// The minimum and maximum come from one pass over the values, the middle figure from Median; an
// empty list prints "none measured" instead.
void PrintRange(const char* what, const std::vector<double>& values) {
  if (values.empty()) {
    std::printf("%s: none measured\n", what);
    return;
  }
  double low = values[0], high = values[0];
  for (double v : values) {
    low = v < low ? v : low;
    high = v > high ? v : high;
  }
  std::printf("%s: median %.0f ms (%.0f to %.0f ms over %zu)\n", what, Median(values), low, high, values.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string videoPath, audioPath, dumpPath;
  MouthBox box;
  bool boxGiven = false;
  // Options and paths may come in any order: the first argument not starting with '-' is the
  // video, the second the audio. A third path, an unknown option, or --mouth or --dump given last
  // without a value prints usage to stderr and exits with 2.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--mouth" && i + 1 < argc) {
      // X and Y are not checked against the frame; MouthOpening cuts the box to the frame and
      // gives all zeros when it starts outside.
      if (std::sscanf(argv[++i], "%u,%u,%u,%u", &box.x, &box.y, &box.width, &box.height) != 4 || box.width == 0 ||
          box.height == 0) {
        std::fprintf(stderr, "vox_lag_measure: --mouth takes X,Y,W,H with W and H above 0\n");
        return 2;
      }
      boxGiven = true;
    } else if (a == "--dump" && i + 1 < argc) {
      dumpPath = argv[++i];
    } else if (videoPath.empty() && a[0] != '-') {
      videoPath = a;
    } else if (audioPath.empty() && a[0] != '-') {
      audioPath = a;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (videoPath.empty() || audioPath.empty()) {
    Usage(stderr);
    return 2;
  }

  std::string error;
  Y4mLuma video;
  if (!ReadY4mLuma(videoPath, &video, &error)) {
    std::fprintf(stderr, "vox_lag_measure: %s: %s\n", videoPath.c_str(), error.c_str());
    return 1;
  }
  WavAudio wav;
  if (!ReadWavFile(audioPath, &wav, &error)) {
    std::fprintf(stderr, "vox_lag_measure: %s: %s\n", audioPath.c_str(), error.c_str());
    return 1;
  }
  // Too little input exits with 1, the same code as an unreadable file, keeping 2 for bad
  // arguments.
  if (video.frames.size() < 2 || wav.Frames() == 0) {
    std::fprintf(stderr, "vox_lag_measure: nothing to measure (%zu frames, %" PRIu64 " audio samples)\n",
                 video.frames.size(), wav.Frames());
    return 1;
  }

  // A rate of 25/1 gives 40 ms, and 30000/1001 gives about 33.37 ms.
  const double framePeriodMs = 1000.0 * video.rate.den / video.rate.num;
  // A given box skips the search entirely, and the printout reports which was used.
  if (!boxGiven) box = FindMouthBox(video);
  const std::vector<double> opening = MouthOpening(video, box);
  const std::vector<double> power = PowerPerMs(WavMono(wav), wav.rate);
  const LagFigures figures = MeasureLag(opening, framePeriodMs, power);

  std::printf("video: %ux%u, %.3f fps, %zu frames; mouth box %u,%u,%u,%u (%s); open above %.3f\n", video.width,
              video.height, 1000.0 / framePeriodMs, video.frames.size(), box.x, box.y, box.width, box.height,
              boxGiven ? "given" : "found", figures.openLevel);
  std::printf("audio: %u Hz, %u channel(s), %.2f s; %zu stretch(es) of sound\n", wav.rate, wav.channels,
              static_cast<double>(wav.Frames()) / wav.rate, figures.segments.size());
  std::printf("%10s %10s %10s %10s\n", "start_ms", "end_ms", "onset_ms", "offset_ms");
  std::vector<double> onsets, offsets;
  for (const SegmentLag& s : figures.segments) {
    char on[16] = "-", off[16] = "-";
    if (s.hasOnset) {
      std::snprintf(on, sizeof on, "%.0f", s.onsetMs);
      onsets.push_back(s.onsetMs);
    }
    if (s.hasOffset) {
      std::snprintf(off, sizeof off, "%.0f", s.offsetMs);
      offsets.push_back(s.offsetMs);
    }
    std::printf("%10.0f %10.0f %10s %10s\n", s.sound.startMs, s.sound.endMs, on, off);
  }
  PrintRange("onset lag (first open frame after the sound starts)", onsets);
  PrintRange("offset lag (first shut frame after the sound stops)", offsets);
  std::printf("cross-correlation: best at %d ms (r = %.3f)\n", figures.xcorrMs, figures.xcorrR);
  // The figure an audio delay is chosen by (lag_table.py): the mouth opens
  // as long after the sound starts as it shuts after the sound stops. Played
  // with that delay, what is left of it is the lag that remains.
  const double midpoint = onsets.empty() || offsets.empty() ? NAN : (Median(onsets) + Median(offsets)) / 2;
  if (std::isnan(midpoint)) std::printf("lag (midpoint of the median onset and offset lags): none measured\n");
  else std::printf("lag (midpoint of the median onset and offset lags): %.0f ms\n", midpoint);
  std::printf("summary: onset_ms=%.0f offset_ms=%.0f midpoint_ms=%.0f xcorr_ms=%d frame_ms=%.1f\n", Median(onsets),
              Median(offsets), midpoint, figures.xcorrMs, framePeriodMs);

  if (!dumpPath.empty()) {
    FILE* f = std::fopen(dumpPath.c_str(), "w");
    if (f == nullptr) {
      std::fprintf(stderr, "vox_lag_measure: cannot create %s\n", dumpPath.c_str());
      // The figures are already printed when this fails, yet the exit code is still 1.
      return 1;
    }
    std::fprintf(f, "frame\ttime_ms\topening\tpower_db\n");
    for (size_t n = 0; n < opening.size(); ++n) {
      const double t = static_cast<double>(n) * framePeriodMs;
      double sum = 0;
      size_t count = 0;
      // Averages the power of milliseconds from floor(t) up to floor(t + period), without the 40
      // dB floor that MeasureLag applies. At 40 ms a frame, frame 3 covers ms 120 to 159, and past
      // the audio's end no millisecond counts.
      for (size_t k = static_cast<size_t>(t); k < power.size() && k < static_cast<size_t>(t + framePeriodMs); ++k) {
        sum += power[k];
        ++count;
      }
      // -120 marks a frame with no audio milliseconds or only zero power.
      const double db = count != 0 && sum > 0 ? 10.0 * std::log10(sum / count) : -120.0;
      std::fprintf(f, "%zu\t%.1f\t%.4f\t%.1f\n", n, t, opening[n], db);
    }
    std::fclose(f);
  }
  return 0;
}
