// facemodel-track-eval: rigid tracking (engine flags 0x500) on rendered
// sequences with known motion. Each sequence starts from the true feature
// points of frame 0 and follows the face; the angles found (relative to
// frame 0, which is frontal) are compared with the truth.
//
//   facemodel-track-eval [--faces DIR] [--count N] [--procedural N]
//                        [--frames 300] [--size 176x144] [--eyes 30]
//                        [--noise 2] [--motions yaw,pitch,...] [--trace]
//
// --faces takes the London neutral_front folder (picture + .tem pairs) and
// uses the last N pictures in name order (held out from any training);
// --procedural N adds N painted faces. Prints per-motion and overall
// median and 95th-percentile errors in degrees and the time per frame;
// --trace adds a line per frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "face_render.h"
#include "rigid_track.h"

namespace {

// Per-frame absolute angle errors in degrees and Track times in ms. frames counts every frame
// after frame 0; lostFrames counts the frames from a loss to the end; losses counts sequences that
// lost the face. Add concatenates all of them.
struct Errors {
  std::vector<double> yaw, pitch, roll, ms;
  int64_t frames = 0, lostFrames = 0, losses = 0;
  void Add(const Errors& o) {
    yaw.insert(yaw.end(), o.yaw.begin(), o.yaw.end());
    pitch.insert(pitch.end(), o.pitch.begin(), o.pitch.end());
    roll.insert(roll.end(), o.roll.begin(), o.roll.end());
    ms.insert(ms.end(), o.ms.begin(), o.ms.end());
    frames += o.frames;
    lostFrames += o.lostFrames;
    losses += o.losses;
  }
};

// Nearest rank on a sorted copy with index round(p*(n-1)): for n=4, p=0.5 gives 2, so v[2]; for
// n=11, p=0.95 gives 10, the maximum. An empty list gives NaN, which prints as nan.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? NAN : s / v.size();
}

// The tracked share is (frames - lostFrames)/frames; max with 1 avoids dividing by zero when a
// group has no frames.
void Print(const char* name, const Errors& e) {
  std::printf("%-10s frames %6lld tracked %5.1f%% losses %3lld | yaw %5.2f %5.2f | pitch %5.2f %5.2f | roll %5.2f %5.2f | ms %5.2f %5.2f %5.2f\n",
              name, static_cast<long long>(e.frames), 100.0 * (e.frames - e.lostFrames) / std::max<int64_t>(e.frames, 1),
              static_cast<long long>(e.losses), Percentile(e.yaw, 0.5), Percentile(e.yaw, 0.95), Percentile(e.pitch, 0.5),
              Percentile(e.pitch, 0.95), Percentile(e.roll, 0.5), Percentile(e.roll, 0.95), Mean(e.ms), Percentile(e.ms, 0.5),
              Percentile(e.ms, 0.95));
}

bool gTrace = false;

// Renders one sequence and tracks it with a fresh renderer and driver, so no state carries between
// sequences; frame 0 only starts the tracker.
Errors RunSequence(const FaceTexture& texture, Motion motion, int32_t frames, const RenderOptions& base, float eyes,
                   uint32_t seed) {
  Errors e;
  const HeadModelData& head = BuiltinHeadModel();
  CFaceRenderer renderer(head);
  RenderLight light;
  RenderOptions options = base;
  const RenderPose start = CentredStartPose(options.width, options.height, eyes);
  CAlignedAllocator allocator;
  // Two buffers swap roles each frame: after the swap, previous holds the last picture and current
  // is overwritten by the new render, so no picture is copied.
  CImageBuffer a(&allocator), b(&allocator);
  CImageBuffer* current = &a;
  CImageBuffer* previous = &b;
  CRigidTrackDriver driver;
  if (!driver.Initialize(options.width, options.height, true)) {
    std::fprintf(stderr, "cannot build the tracker\n");
    std::exit(1);
  }
  // The inverse of render_main's factor: radians to degrees here.
  const double degree = 180.0 / std::numbers::pi;
  for (int32_t f = 0; f < frames; ++f) {
    RenderPose pose = MotionPose(motion, f, frames, start);
    RenderTruth truth;
    // Noise differs per sequence and frame; e.g. seed 2, frame 5 gives 200011.
    options.seed = seed * 100003u + static_cast<uint32_t>(f);
    std::swap(current, previous);
    renderer.Render(texture, pose, light, options, *current, &truth);
    if (f == 0) {
      if (!driver.Start(*current, truth.features)) {
        // A failed start counts all frames-1 tracked frames as lost plus one loss; frames is at
        // least 2, so this is never zero.
        e.frames += frames - 1;
        e.lostFrames += frames - 1;
        ++e.losses;
        return e;
      }
      continue;
    }
    ++e.frames;
    // Only Track is timed; rendering is left out.
    const auto t0 = std::chrono::steady_clock::now();
    RigidFrameResult r = driver.Track(*current, *previous);
    const auto t1 = std::chrono::steady_clock::now();
    e.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (r.lost) {
      ++e.losses;
      // A loss at frame f counts frames f to frames-1 as lost. With 300 frames and f=100:
      // lostFrames gains 200, and frames, already 100, gains 199 to total 299.
      e.lostFrames += frames - f;
      e.frames += frames - f - 1;
      return e;
    }
    const float* p = driver.Pose();
    if (gTrace) {
      std::printf("trace %s %d truth %.2f %.2f %.2f found %.2f %.2f %.2f scale %.3f error %d iterations %d\n",
                  MotionName(motion), f, pose.yaw * degree, pose.pitch * degree, pose.roll * degree, p[POSE_ROT_Y] * degree,
                  p[POSE_ROT_X] * degree, p[POSE_ROT_Z] * degree, p[POSE_SCALE], r.error, r.iterations);
    }
    // Yaw is compared with POSE_ROT_Y, pitch with POSE_ROT_X and roll with POSE_ROT_Z of the
    // driver's pose.
    e.yaw.push_back(std::fabs(p[POSE_ROT_Y] * degree - pose.yaw * degree));
    e.pitch.push_back(std::fabs(p[POSE_ROT_X] * degree - pose.pitch * degree));
    e.roll.push_back(std::fabs(p[POSE_ROT_Z] * degree - pose.roll * degree));
  }
  return e;
}

int Usage() {
  std::fprintf(stderr,
               "usage: facemodel-track-eval [--faces DIR] [--count N] [--procedural N] [--frames N] [--size WxH]\n"
               "       [--eyes PX] [--noise SIGMA] [--motions yaw,pitch,roll,translate,scale,mixed]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string facesDir;
  int count = 10, procedural = 0;
  int32_t frames = 300;
  float eyes = 30.0f;
  RenderOptions options;
  options.noise = 2.0f;
  std::vector<Motion> motions = {Motion::Yaw, Motion::Pitch, Motion::Roll, Motion::Translate, Motion::Scale, Motion::Mixed};
  for (int i = 1; i < argc; ++i) {
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (std::strcmp(argv[i], "--faces") == 0 && (v = next())) {
      facesDir = v;
    } else if (std::strcmp(argv[i], "--count") == 0 && (v = next())) {
      count = std::atoi(v);
    } else if (std::strcmp(argv[i], "--procedural") == 0 && (v = next())) {
      procedural = std::atoi(v);
    } else if (std::strcmp(argv[i], "--frames") == 0 && (v = next())) {
      // Clamped to 2..100000 so at least one frame is tracked after the start; text that is not a
      // number gives 0, hence 2.
      frames = std::clamp(std::atoi(v), 2, 100000);
    } else if (std::strcmp(argv[i], "--size") == 0 && (v = next())) {
      if (std::sscanf(v, "%dx%d", &options.width, &options.height) != 2 || options.width < 32 || options.height < 32 ||
          options.width > 4096 || options.height > 4096) {
        return Usage();
      }
    } else if (std::strcmp(argv[i], "--eyes") == 0 && (v = next())) {
      eyes = std::strtof(v, nullptr);
    } else if (std::strcmp(argv[i], "--trace") == 0) {
      gTrace = true;
    } else if (std::strcmp(argv[i], "--noise") == 0 && (v = next())) {
      options.noise = std::strtof(v, nullptr);
    } else if (std::strcmp(argv[i], "--motions") == 0 && (v = next())) {
      motions.clear();
      std::string list = v;
      // Splits on commas; the loop runs while s <= size, so a trailing comma hands an empty name
      // to ParseMotion.
      for (size_t s = 0; s <= list.size();) {
        size_t e = list.find(',', s);
        if (e == std::string::npos) e = list.size();
        Motion m;
        if (!ParseMotion(list.substr(s, e - s), m)) return Usage();
        motions.push_back(m);
        s = e + 1;
      }
    } else {
      return Usage();
    }
  }
  std::vector<std::pair<std::string, FaceTexture>> faces;
  if (!facesDir.empty()) {
    std::vector<std::string> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(facesDir)) {
      if (entry.path().extension() == ".jpg") pictures.push_back(entry.path().string());
    }
    std::sort(pictures.begin(), pictures.end());
    // Takes the last count pictures in name order; a count at least the number of pictures takes
    // them all.
    const size_t first = pictures.size() > static_cast<size_t>(count) ? pictures.size() - count : 0;
    for (size_t i = first; i < pictures.size(); ++i) {
      FaceTexture t;
      std::string error;
      // Drops the four characters of ".jpg" to find the template beside the picture.
      const std::string tem = pictures[i].substr(0, pictures[i].size() - 4) + ".tem";
      // Pictures whose texture cannot be built are skipped, so fewer than count faces may be used.
      if (!MakePhotoTexture(pictures[i], tem, t, error)) {
        std::fprintf(stderr, "skipping: %s\n", error.c_str());
        continue;
      }
      faces.emplace_back(std::filesystem::path(pictures[i]).filename().string(), std::move(t));
    }
  }
  // Painted faces use seeds 1 to N, so their names and textures repeat between runs.
  for (int k = 0; k < procedural; ++k) faces.emplace_back("painted-" + std::to_string(k + 1), MakeProceduralTexture(k + 1));
  if (faces.empty()) return Usage();
  std::printf("%zu faces, %d frames per sequence, %dx%d, eyes %.0f px apart at the start, noise %.1f\n", faces.size(),
              frames, options.width, options.height, eyes, options.noise);
  std::printf("%-10s %43s| median/p95 degrees of |error|                        | ms mean/median/p95\n", "", "");
  Errors all;
  // The seed grows once per sequence across every motion and face, so each sequence gets its own
  // noise.
  uint32_t seed = 1;
  for (Motion motion : motions) {
    Errors perMotion;
    // Errors of all faces for one motion are pooled before the percentiles are taken, then added
    // to the overall totals.
    for (const auto& [name, texture] : faces) perMotion.Add(RunSequence(texture, motion, frames, options, eyes, seed++));
    Print(MotionName(motion), perMotion);
    all.Add(perMotion);
  }
  Print("all", all);
  return 0;
}
