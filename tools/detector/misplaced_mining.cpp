/*
 * Parses the option that configures misplaced-window mining and runs one mining pass.
 * TakeMisplacedOption fills MisplacedSettings from argv, and MineMisplaced reads those settings.
 * The pass spreads the faces over three threads, and each face writes only its own slot in
 * `parts`. The slots are merged in face order once every thread has joined.
 */
#include "misplaced_mining.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "search_walk.h"

namespace detector_tools {

// Only the first `--misplaced` that has a following argument is taken. Without one, the settings
// stay untouched and the call succeeds.
bool TakeMisplacedOption(int* argc, char** argv, MisplacedSettings* s) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::strcmp(argv[i], "--misplaced") != 0) continue;
    // Fields left out keep their current values: "3,0.1" gives 3 rounds, offLimit 0.1, and the
    // existing tightLimit and firstNet.
    double v[4] = {0, s->offLimit, s->tightLimit, static_cast<double>(s->firstNet)};
    int n = 0;
    for (const char* p = argv[i + 1]; n < 4 && *p != '\0'; ++n) {
      char* end = nullptr;
      v[n] = std::strtod(p, &end);
      // A field with no number, or with anything other than a comma or the end after it, fails the
      // whole option.
      if (end == p || (*end != ',' && *end != '\0')) return false;
      p = *end == ',' ? end + 1 : end;
    }
    // Rounds must lie in 0..20, tightLimit in 0..offLimit, and firstNet below kFaceNetCount; the
    // casts below truncate rounds and firstNet toward zero.
    if (v[0] < 0 || v[0] > 20 || v[1] <= 0 || v[2] < 0 || v[2] > v[1] || v[3] < 0 || v[3] >= kFaceNetCount)
      return false;
    s->rounds = static_cast<uint32_t>(v[0]);
    s->offLimit = v[1];
    s->tightLimit = v[2];
    s->firstNet = static_cast<uint32_t>(v[3]);
    // Shifts the later arguments, including argv[argc], down by two to drop the option and its
    // value.
    for (int j = i; j + 2 <= *argc; ++j) argv[j] = argv[j + 2];
    *argc -= 2;
    return true;
  }
  return true;
}

MisplacedWindows MineMisplaced(const std::vector<FaceSource>& faces, const DetectorModel& model,
                               const MisplacedSettings& settings, uint64_t seed) {
  constexpr uint32_t kThreads = 3;
  std::vector<MisplacedWindows> parts(faces.size());
  std::vector<std::thread> pool;
  for (uint32_t t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      CWindowPreparer prep;
      for (size_t i = t; i < faces.size(); i += kThreads) {
        Gray src;
        if (!LoadGray(faces[i].path, &src)) continue;
        MisplacedWindows& part = parts[i];
        // Seeding by face index rather than by thread makes each face's windows independent of
        // thread timing.
        Random rng(seed + 7919 * static_cast<uint64_t>(i));
        for (int k = 0; k < settings.framesPerFace; ++k) {
          // The face in a tracker frame, as the cascade trainer's positives:
          // side log-uniform from 30 to 0.8 of the height, turned and lit at
          // random; the true eyes follow from the warp.
          Jitter j = RandomJitter(rng, 10.0, 0.0, 0.0);
          const bool large = rng.Next() & 1;
          const int W = large ? 320 : 176, H = large ? 240 : 144;
          const double side = std::exp(rng.Uniform(std::log(30.0), std::log(0.8 * H)));
          const double cx = rng.Uniform(0.5 * side, W - 0.5 * side), cy = rng.Uniform(0.5 * side, H - 0.5 * side);
          const Gray frame = WarpFace(src, faces[i], W, H, cx, cy, side, j, rng.Next() & 1);
          // The eyes sit 0.3 side on either side of a point a quarter side below the centre,
          // turned by the jitter angle: side 100 at angle 0 gives (cx-30, cy+25) and (cx+30,
          // cy+25).
          const double a = j.angleDeg * M_PI / 180.0, h = 0.3 * side;
          const double mx = cx, my = cy + 0.25 * side;
          const EyePair truth{mx - std::cos(a) * h, my - std::sin(a) * h, mx + std::cos(a) * h, my + std::sin(a) * h};
          ++part.frames;
          const CUprightSearchWalk walk(frame);
          bool found = false;
          for (const WalkWindow& w : walk.Windows()) {
            // Keeps only windows centred within half a side of the face and scaled within a factor
            // of 1.6: for side 100, s runs from 62.5 to 160.
            if (std::hypot(w.X - cx, w.Y - cy) > 0.5 * side || w.s > 1.6 * side || w.s < side / 1.6) continue;
            if (!walk.Pretest(w)) continue;
            WindowInputs in;
            if (!walk.Prepare(prep, w, &in)) continue;
            // A window counts as accepted only when every network in the chain passes it.
            if (ChainDepth(prep, model, kFaceNetCount, in, static_cast<double>(0.5f)) < kFaceNetCount) continue;
            found = true;
            ++part.accepted;
            const double e = EyeErrorOf(w.X, w.Y, w.s, truth);
            // Windows whose error falls between tightLimit and offLimit go into neither list.
            if (e > settings.offLimit) part.misplaced.push_back(in);
            else if (e <= settings.tightLimit) part.tight.push_back(in);
          }
          // `found` counts frames, not windows, so it rises by at most one per frame.
          part.found += found;
        }
      }
    });
  for (std::thread& t : pool) t.join();
  MisplacedWindows all;
  for (MisplacedWindows& p : parts) {
    all.misplaced.insert(all.misplaced.end(), p.misplaced.begin(), p.misplaced.end());
    all.tight.insert(all.tight.end(), p.tight.begin(), p.tight.end());
    all.frames += p.frames;
    all.found += p.found;
    all.accepted += p.accepted;
  }
  return all;
}

}  // namespace detector_tools
