/*
 * Mines hard negatives from the detector's own false hits. MineConfirmed spreads face-free shots
 * and camera shots of each training face over three threads. MineShot runs the tracker-configured
 * detector on each shot and, for every reported face that OnFace does not match to the shot's
 * eyes, keeps the prepared inputs of the upright search windows inside it that pass the pretest
 * and the whole network chain. Each shot index owns its own ConfirmedWindows slot, so threads
 * share no output; the slots are merged in index order after every thread joins.
 */
#include "confirmed_mining.h"

#include <cmath>
#include <thread>

#include "camera_shots.h"
#include "search_walk.h"

namespace detector_tools {

namespace {

// The evaluation's match: eye midpoint within half the true eye distance,
// eye distance within a factor of two.
bool OnFace(double midX, double midY, double eyeDistance, const EyePair& truth) {
  // Example: labelled eyes (0,0) and (10,0) give d = 10 and midpoint (5,0); a match needs its
  // midpoint closer than 5 to that and an eye distance strictly between 5 and 20.
  const double d = std::hypot(truth.e2x - truth.e1x, truth.e2y - truth.e1y);
  const double tx = 0.5 * (truth.e1x + truth.e2x), ty = 0.5 * (truth.e1y + truth.e2y);
  return std::hypot(midX - tx, midY - ty) < 0.5 * d && eyeDistance > 0.5 * d && eyeDistance < 2.0 * d;
}

// The detector on one shot (`truth` null for a face-free one): the
// accepted windows of every reported face that is not the shot's face.
void MineShot(const Gray& picture, const EyePair* truth, const DetectorModel& model, CWindowPreparer& prep,
              ConfirmedWindows* out) {
  ++out->frames;
  FaceCandidate found[16];
  const uint32_t n = DetectAsTracker(&model, picture, found, 16);
  std::vector<const FaceCandidate*> wrong;
  for (uint32_t k = 0; k < n; ++k) {
    const FaceCandidate& c = found[k];
    const double midX = 0.5 * (c.firstEyeX + c.secondEyeX), midY = 0.5 * (c.firstEyeY + c.secondEyeY);
    const double eyes = std::hypot(c.secondEyeX - c.firstEyeX, c.secondEyeY - c.firstEyeY);
    if (truth == nullptr || !OnFace(midX, midY, eyes, *truth)) wrong.push_back(&c);
  }
  // A shot without false hits adds only to frames.
  if (wrong.empty()) return;
  ++out->framesWithFalse;
  out->falseHits += static_cast<uint32_t>(wrong.size());
  const CUprightSearchWalk walk(picture);
  for (const WalkWindow& w : walk.Windows()) {
    bool inside = false;
    // A window lies in a wrong face when its centre is within half that face's side on both axes
    // and its size within a factor of 1.5 of the side.
    for (const FaceCandidate* c : wrong)
      inside = inside || (std::fabs(w.X - c->centerX) <= 0.5 * c->side && std::fabs(w.Y - c->centerY) <= 0.5 * c->side &&
                          w.s >= c->side / 1.5 && w.s <= 1.5 * c->side);
    if (!inside) continue;
    // A window that by itself would count as the face trains as a face or a
    // near miss elsewhere.
    if (truth != nullptr && OnFace(w.X, w.Y + 0.25 * w.s, 0.6 * w.s, *truth)) continue;
    if (!walk.Pretest(w)) continue;
    WindowInputs in;
    if (!walk.Prepare(prep, w, &in)) continue;
    if (ChainDepth(prep, model, kFaceNetCount, in, static_cast<double>(0.5f)) < kFaceNetCount) continue;
    out->windows.push_back(in);
  }
}

}  // namespace

ConfirmedWindows MineConfirmed(const std::vector<FaceSource>& faces, const std::vector<Gray>& backgrounds,
                               const DetectorModel& model, const ConfirmedSettings& settings, uint64_t seed) {
  constexpr uint32_t kThreads = 3;
  // A negative freeShots counts as zero.
  const size_t frees = static_cast<size_t>(std::max(0, settings.freeShots));
  // Slots 0 to frees-1 hold the face-free shots, slot frees+i the shots of face i.
  std::vector<ConfirmedWindows> parts(frees + faces.size());
  std::vector<std::thread> pool;
  for (uint32_t t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      CWindowPreparer prep;
      for (size_t i = t; i < frees; i += kThreads) {
        // Seeding from the shot index, not the thread, keeps every shot the same whatever the
        // thread count or scheduling.
        Random rng(seed + 7919 * static_cast<uint64_t>(i));
        MineShot(MakeFaceFreeShot(rng, backgrounds, true), nullptr, model, prep, &parts[i]);
      }
      for (size_t i = t; i < faces.size() && settings.faceShots > 0; i += kThreads) {
        Gray src;
        // An unreadable face is skipped and its slot stays empty.
        if (!LoadGray(faces[i].path, &src)) continue;
        Random rng(seed + 104729 + 7919 * static_cast<uint64_t>(i));
        for (int k = 0; k < settings.faceShots; ++k) {
          const CameraShot shot = MakeCameraShot(rng, src, faces[i], backgrounds, CameraShotSettings{});
          MineShot(shot.picture, &shot.eyes, model, prep, &parts[frees + i]);
        }
      }
    });
  for (std::thread& t : pool) t.join();
  ConfirmedWindows all;
  for (ConfirmedWindows& p : parts) {
    all.windows.insert(all.windows.end(), p.windows.begin(), p.windows.end());
    all.frames += p.frames;
    all.framesWithFalse += p.framesWithFalse;
    all.falseHits += p.falseHits;
  }
  return all;
}

}  // namespace detector_tools
