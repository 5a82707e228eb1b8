// track-eval: feeds a Y4M clip through the camera path's frame converter and
// the face tracker exactly as the tracker thread does, prints one line per
// frame and the figures.
//
//   track-eval [--flags 0x500|0] [--truth POSE.csv] [--eyes EYES.csv]
//              [--visible EYES.csv | --all-visible] [--size WxH]
//              [--window arm|whole|WxH] [--tables MODEL.vxdt] [--draw DIR [--zoom 3]] [--patches PREFIX]
//              [--param NAME=VALUE]... CLIP.y4m
//   track-eval render --out CLIP.y4m --truth POSE.csv --eyes EYES.csv
//              [--face PICTURE.jpg | --procedural SEED | --blank] [--motion yaw]
//              [--cycles 2] [--amplitude 1] [--frames 300] [--size 176x144]
//              [--eye-distance 30] [--noise 2] [--light AMBIENT,DIFFUSE] [--seed N]
//              [--gaps PERIOD,LENGTH[,out|cover]] [--away FIRST,LENGTH[,out|left|right|cover]]...
//              [--background PICTURE] [--poster PICTURE,EYES,X,Y]... [--crowd N,EYES [--crowd-face PICTURE]...]
//
// Per frame: frame,tracking,x,y,width,height,rot_x_deg,rot_y_deg,rot_z_deg in
// the clip's pixels, top row first (so the rotations about x and z change
// sign against the tracker's bottom-row-first pictures). POSE.csv lines:
// frame,yaw_deg,pitch_deg,roll_deg relative to the first frame, in the same
// convention; render adds the head origin's x and y, the face side and
// whether the face shows (goal_summary.py reads them). EYES.csv lines: frame,x1,y1,x2,y2 (clip pixels, top row
// first): with --eyes, the face search is replaced by these eye points (an
// ideal detector); with --visible, they only say which frames show the face
// while the built-in detector searches. A frame without a line has no face.
// --draw writes DIR/frame_NNNNN.png per frame: the tracking picture with the
// fitted model drawn over it (CTrackingObject::DrawModel), top row first,
// enlarged --zoom times.
// --size sets the tracking size (default the tracker thread's: 176 x 144,
// 128 x 96 for clips narrower than 128 and lower than 96); --window hands
// the tracker a centred window of each frame as the example host does (arm:
// its arm's-length window; default whole). --tables searches with a
// detector model file of tools/detector instead of the built-in tables.
// --param sets one threshold of the tracker's keep-or-lose decision by its
// name (src/facetrack/track_policy.h, CTrackPolicy::Params), so an
// experiment needs no rebuild; repeat it for more.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <Magick++.h>

#include "face_render.h"
#include "facetrack/facetrack.h"
#include "facetrack/presence_score.h"
#include "facetrack/track_policy.h"
#include "facetrack/tracking_object.h"
#include "imaging/gray_frame_converter.h"
#include "imaging/image_buffer.h"
#include "support/camera_view.h"
#include "tools/detector/detector_data.h"

namespace {

constexpr double kDegree = 180.0 / std::numbers::pi;

int Usage() {
  std::fprintf(stderr,
               "usage: track-eval [--flags 0x500|0] [--truth POSE.csv] [--eyes EYES.csv] [--visible EYES.csv | "
               "--all-visible] [--recall]\n"
               "                  [--size WxH] [--window arm|whole|WxH] [--tables MODEL.vxdt] [--draw DIR [--zoom N]] [--patches PREFIX] "
               "CLIP.y4m\n"
               "                  [--param NAME=VALUE]...  a threshold of the keep-or-lose decision, NAME one of:\n"
               "                  %s\n"
               "       track-eval render --out CLIP.y4m --truth POSE.csv --eyes EYES.csv [--face PIC | --procedural "
               "SEED | --blank]\n"
               "                  [--motion yaw|pitch|roll|translate|scale|mixed|turns] [--cycles C] [--amplitude F]\n"
               "                  [--frames N] [--size WxH] [--eye-distance PX] [--noise SIGMA] [--light A,D] [--seed N]\n"
               "                  [--gaps PERIOD,LENGTH[,out|cover]] [--away FIRST,LENGTH[,out|left|right|cover]]...\n"
               "                  [--background PIC] [--poster PIC,EYES,X,Y]... [--crowd N,EYES [--crowd-face PIC]...]\n",
               CTrackPolicy::ParamNames().c_str());
  return 2;
}

struct Y4mReader {
  FILE* file = nullptr;
  int width = 0, height = 0;
  bool Open(const char* path) {
    file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char header[512];
    if (std::fgets(header, sizeof(header), file) == nullptr || std::strncmp(header, "YUV4MPEG2 ", 10) != 0) return false;
    for (char* t = std::strtok(header + 10, " \n"); t != nullptr; t = std::strtok(nullptr, " \n")) {
      if (t[0] == 'W') width = std::atoi(t + 1);
      if (t[0] == 'H') height = std::atoi(t + 1);
      if (t[0] == 'C' && std::strncmp(t + 1, "420", 3) != 0) return false;
    }
    return width > 0 && height > 0 && width <= 8192 && height <= 8192;
  }
  // Luma of the next frame, top row first.
  bool Next(std::vector<uint8_t>& luma) {
    char line[256];
    if (std::fgets(line, sizeof(line), file) == nullptr || std::strncmp(line, "FRAME", 5) != 0) return false;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    luma.resize(lumaBytes);
    if (std::fread(luma.data(), 1, lumaBytes, file) != lumaBytes) return false;
    std::vector<uint8_t> chroma(chromaBytes);
    return std::fread(chroma.data(), 1, chromaBytes, file) == chromaBytes;
  }
  ~Y4mReader() {
    if (file != nullptr) std::fclose(file);
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

std::map<int, std::vector<double>> ReadCsv(const char* path, size_t columns) {
  std::map<int, std::vector<double>> rows;
  FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (f == nullptr) return rows;
  char line[512];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    std::vector<double> values;
    char* end = line;
    const long frame = std::strtol(line, &end, 10);
    if (end == line) continue;
    while (*end == ',') {
      char* start = end + 1;
      values.push_back(std::strtod(start, &end));
      if (end == start) break;
    }
    if (values.size() >= columns) rows[static_cast<int>(frame)] = values;
  }
  std::fclose(f);
  return rows;
}

// The tracking picture (bottom row first) in gray with the object's model
// drawn over it, written top row first and enlarged zoom times.
bool WriteOverlay(const std::string& path, const TrackerImage& image, CTrackingObject* object, int zoom) {
  CAlignedAllocator allocator;
  CImageBuffer24 picture(&allocator);
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  picture.Create(w, h, 4);
  if (picture.pixels == nullptr) return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memset(picture.Row(y) + 3 * x, image.pixels[y * size_t{image.rowBytes} + x], 3);
  object->DrawModel(&picture);  // TRACKER_NOT_TRACKING: the picture alone
  std::vector<uint8_t> top(3 * size_t(w) * h);
  for (int y = 0; y < h; ++y) std::memcpy(&top[3 * size_t(w) * y], picture.Row(h - 1 - y), 3 * size_t(w));
  try {
    Magick::Image out(w, h, "BGR", Magick::CharPixel, top.data());
    out.sample(Magick::Geometry(w * zoom, h * zoom));
    out.write(path);
  } catch (const Magick::Exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return false;
  }
  return true;
}

int Evaluate(int argc, char** argv) {
  uint32_t flags = 0x500;
  const char* truthPath = nullptr;
  const char* eyesPath = nullptr;
  const char* visiblePath = nullptr;
  bool allVisible = false;
  const char* drawDir = nullptr;
  int zoom = 3;
  const char* clip = nullptr;
  int tw = 0, th = 0;  // 0: the tracker thread's choice
  const char* windowChoice = "whole";
  const char* tablesPath = nullptr;
  const char* patchesPath = nullptr;
  bool recall = false;
  CTrackPolicy::Params policy;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--recall") == 0) {
      recall = true;
    } else if (std::strcmp(argv[i], "--param") == 0 && i + 1 < argc) {
      std::string error;
      if (!CTrackPolicy::SetParam(policy, argv[++i], &error)) {
        std::fprintf(stderr, "--param: %s\n", error.c_str());
        return Usage();
      }
    } else if (std::strcmp(argv[i], "--flags") == 0 && i + 1 < argc) {
      flags = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (std::strcmp(argv[i], "--truth") == 0 && i + 1 < argc) {
      truthPath = argv[++i];
    } else if (std::strcmp(argv[i], "--eyes") == 0 && i + 1 < argc) {
      eyesPath = argv[++i];
    } else if (std::strcmp(argv[i], "--visible") == 0 && i + 1 < argc) {
      visiblePath = argv[++i];
    } else if (std::strcmp(argv[i], "--all-visible") == 0) {
      allVisible = true;
    } else if (std::strcmp(argv[i], "--draw") == 0 && i + 1 < argc) {
      drawDir = argv[++i];
    } else if (std::strcmp(argv[i], "--zoom") == 0 && i + 1 < argc) {
      zoom = std::atoi(argv[++i]);
      if (zoom < 1 || zoom > 16) return Usage();
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &tw, &th) != 2 || tw < 20 || th < 20 || tw > 4096 || th > 4096)
        return Usage();
    } else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
      windowChoice = argv[++i];
    } else if (std::strcmp(argv[i], "--tables") == 0 && i + 1 < argc) {
      tablesPath = argv[++i];
    } else if (std::strcmp(argv[i], "--patches") == 0 && i + 1 < argc) {
      patchesPath = argv[++i];
    } else if (argv[i][0] != '-' && clip == nullptr) {
      clip = argv[i];
    } else {
      return Usage();
    }
  }
  if (clip == nullptr) return Usage();
  Y4mReader reader;
  if (!reader.Open(clip)) {
    std::fprintf(stderr, "%s: not a readable 4:2:0 Y4M clip\n", clip);
    return 1;
  }
  const auto truth = ReadCsv(truthPath, 3);
  const auto eyes = ReadCsv(eyesPath, 4);
  // Which frames show the face: --visible (eye lines, the built-in detector
  // searching), else the --eyes lines, else every frame.
  const char* visibilityPath = allVisible ? nullptr : visiblePath != nullptr ? visiblePath : eyesPath;
  const auto visibleRows = ReadCsv(visibilityPath, 4);
  // The window of each frame the tracker gets (top row first here).
  const uint32_t cw = static_cast<uint32_t>(reader.width), ch = static_cast<uint32_t>(reader.height);
  CameraWindow window{0, 0, cw, ch};
  if (std::strcmp(windowChoice, "arm") == 0) {
    window = ArmLengthWindow(cw, ch);
  } else if (std::strcmp(windowChoice, "whole") != 0) {
    if (std::sscanf(windowChoice, "%ux%u", &window.width, &window.height) != 2 || window.width < 2 ||
        window.height < 2 || window.width > cw || window.height > ch)
      return Usage();
    window.x = (cw - window.width) / 2;
    window.y = (ch - window.height) / 2;
  }
  const int fw = static_cast<int>(window.width), fh = static_cast<int>(window.height);
  const double wx = window.x, wy = window.y;
  if (tw == 0) {
    const CameraFit fit = FitCamera(window.width, window.height);
    tw = static_cast<int>(fit.trackingWidth);
    th = static_cast<int>(fit.trackingHeight);
  }
  std::printf("# window %dx%d at %u,%u of %ux%u, tracked at %dx%d\n", fw, fh, window.x, window.y, cw, ch, tw, th);
  CGrayFrameConverter converter(CAMERA_FRAME_I420, static_cast<uint32_t>(fw), static_cast<uint32_t>(fh), tw, th);
  const double scale = converter.Wide() ? static_cast<double>(tw) / fw : static_cast<double>(th) / fh;
  const int offset = (converter.Margin() + 1) / 2;
  const double columnOffset = converter.Wide() ? 0 : offset, rowOffset = converter.Wide() ? offset : 0;

  const std::unique_ptr<CFaceFeatureTracker> tracker = CreateFaceFeatureTracker();
  TrackerParams params{tw, th, 1, 0, flags};
  if (tracker != nullptr) tracker->ResetTracking();
  if (tracker == nullptr || tracker->Initialize(&params) != 0 || tracker->GetTrackingObject(0) == nullptr) {
    std::fprintf(stderr, "cannot initialise the tracker with flags 0x%X\n", flags);
    return 1;
  }
  tracker->SetPolicyParams(policy);
  detector_tools::OwnedDetector tables;
  DetectorModel tablesModel;
  if (tablesPath != nullptr) {
    if (!detector_tools::LoadDetector(tablesPath, &tables) || !CheckDetectorModel(tables.Model())) {
      std::fprintf(stderr, "%s: not a usable detector model\n", tablesPath);
      return 1;
    }
    tablesModel = tables.Model();
    const_cast<CFaceDetectorAdapter&>(tracker->DetectorAdapter()).SetModel(&tablesModel);
  }
  int frame = 0;
  // The detector's square for a frame's eye line (clip pixels, top row
  // first) in tracking pixels (bottom row first).
  auto EyeCandidate = [&](const std::vector<double>& e) {
    double x1 = (e[0] - wx) * scale + columnOffset, y1 = (fh - 1 - (e[1] - wy)) * scale + rowOffset;
    double x2 = (e[2] - wx) * scale + columnOffset, y2 = (fh - 1 - (e[3] - wy)) * scale + rowOffset;
    if (x2 < x1) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const double side = std::hypot(x2 - x1, y2 - y1) / 0.6;
    const double cx = 0.5 * (x1 + x2), cy = 0.5 * (y1 + y2) - 0.25 * side;
    return FaceCandidate{1.0, cx, cy, side, x1, y1, x2, y2, 0.0};
  };
  // --recall: a search of its own over every visible frame, to tell how
  // often the face search finds the face the clip shows.
  CFaceDetectorAdapter recallSearch;
  recallSearch.Setup(tw, th, 4);
  if (tablesPath != nullptr) recallSearch.SetModel(&tablesModel);
  CAlignedAllocator recallAllocator;
  CImageBuffer recallPicture(&recallAllocator);
  if (recall || patchesPath != nullptr) recallPicture.Create(tw, th, 4);
  // --patches PREFIX: the face/no-face features of the tracked square in
  // every frame a track was followed in (also the frame it ended), of
  // kRandomPatches squares a frame at random places, sizes and tilts, and
  // of squares beside the tracked one or scaled from it, to PREFIX.bin
  // (floats) and one line each to PREFIX.csv (frame, kind 0 tracked / 1
  // random / 2 off the tracked square, tracking, centre and side in clip
  // pixels, top row first, and the built-in score).
  constexpr int kRandomPatches = 3;
  FILE* patchesBin = nullptr;
  FILE* patchesCsv = nullptr;
  if (patchesPath != nullptr) {
    // The tracker decides without the score while its patches are written,
    // as the patches the score learns from were made.
    tracker->GetTrackingObject(0)->SetPresenceRules(false);
    patchesBin = std::fopen((std::string(patchesPath) + ".bin").c_str(), "wb");
    patchesCsv = std::fopen((std::string(patchesPath) + ".csv").c_str(), "w");
    if (patchesBin == nullptr || patchesCsv == nullptr) {
      std::fprintf(stderr, "%s: cannot write the patches\n", patchesPath);
      return 1;
    }
  }
  uint32_t patchSeed = 12345;
  auto PatchRandom = [&]() {
    patchSeed = patchSeed * 1664525u + 1013904223u;
    return (patchSeed >> 8) / 16777216.0;
  };
  auto WritePatch = [&](int kind, int trackingNow, const FaceSquare& square, double angle) {
    float features[kPresenceFeatures];
    if (PresenceFeatures(recallPicture, square, angle, features, policy.presenceLeastInside, policy.presenceFlat) !=
        PresencePatch::kPatch)
      return;
    const double x = wx + (square.centerX - columnOffset) / scale, y = wy + fh - 1 - (square.centerY - rowOffset) / scale;
    std::fwrite(features, sizeof(float), kPresenceFeatures, patchesBin);
    std::fprintf(patchesCsv, "%d,%d,%d,%.2f,%.2f,%.2f,%.4f\n", frame, kind, trackingNow, x, y, square.side / scale,
                 PresenceLinear(features, kPresenceWeights, kPresenceBias));
  };
  int recallFrames = 0, recallFound = 0;
  if (eyesPath != nullptr) {
    auto& adapter = const_cast<CFaceDetectorAdapter&>(tracker->DetectorAdapter());
    adapter.SetSearch([&](FaceCandidate* slots, uint32_t capacity, const CImageBuffer&) -> uint32_t {
      const auto it = eyes.find(frame);
      if (capacity == 0 || it == eyes.end()) return 0;
      slots[0] = EyeCandidate(it->second);
      return 1;
    });
    // The face checks ask the same stand-in; on a frame that shows the face
    // but has no eye line (the teacher missed it), an ideal detector would
    // see the face, so the checks are told so.
    adapter.SetConfirm([&](const CImageBuffer&, const FaceSquare&) -> double {
      const bool shown = visibilityPath == nullptr || visibleRows.count(frame) != 0;
      return shown && eyes.count(frame) == 0 ? 1.0 : -1.0;
    });
  }
  std::vector<uint8_t> luma, cameraFrame(CameraFrameBytes(CAMERA_FRAME_I420, fw, fh));
  std::vector<double> steadyMs, detectMs, startMs, yawErr, pitchErr, rollErr;
  int visible = 0, trackedVisible = 0, trackedInvisible = 0, losses = 0, startFrame = -1;
  std::vector<int> reacquire, reappear;
  int lostAt = -1, reappearedAt = -1, missedReturns = 0;
  bool wasTracking = false, wasVisible = true;
  double startTruth[3] = {0, 0, 0};
  double lastYawErr = NAN;
  std::printf("frame,tracking,x,y,width,height,rot_x_deg,rot_y_deg,rot_z_deg\n");
  for (; reader.Next(luma); ++frame) {
    // Camera frames (the window of them) are handed over bottom row first.
    for (int y = 0; y < fh; ++y)
      std::memcpy(&cameraFrame[static_cast<size_t>(y) * fw],
                  &luma[(window.y + static_cast<size_t>(fh - 1 - y)) * cw + window.x], fw);
    uint32_t count = static_cast<uint32_t>(cameraFrame.size());
    const uint8_t* picture = converter.Convert(cameraFrame.data(), &count);
    if (picture == nullptr) return 1;
    const TrackerImage image{static_cast<uint32_t>(tw), static_cast<uint32_t>(th),
                             static_cast<uint32_t>(converter.Stride()), picture};
    const uint32_t detectionsBefore = tracker->DetectionCount();
    const auto t0 = std::chrono::steady_clock::now();
    tracker->Track(&image);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    TrackingResult r;
    tracker->GetTrackingObject(0)->GetResult(&r);
    if (drawDir != nullptr) {
      char name[32];
      std::snprintf(name, sizeof(name), "/frame_%05d.png", frame);
      if (!WriteOverlay(drawDir + std::string(name), image, tracker->GetTrackingObject(0), zoom)) return 1;
    }
    const auto visibleRow = visibilityPath != nullptr ? visibleRows.find(frame) : visibleRows.end();
    const bool recallFrame = recall && recallPicture.pixels != nullptr && visibleRow != visibleRows.end();
    // The frame's grey picture, once, for the recall search and the patches.
    if (recallFrame || patchesBin != nullptr)
      for (int y = 0; y < th; ++y)
        std::memcpy(recallPicture.Row(y), picture + static_cast<size_t>(y) * converter.Stride(), tw);
    if (recallFrame) {
      recallSearch.Detect(&recallPicture);
      const FaceCandidate want = EyeCandidate(visibleRow->second);
      bool found = false;
      for (uint32_t c = 0; c < recallSearch.KeptCount(); ++c) {
        const FaceCandidate& got = recallSearch.Kept(c);
        found = found || (std::hypot(got.centerX - want.centerX, got.centerY - want.centerY) <= 0.5 * want.side &&
                          got.side >= 0.5 * want.side && got.side <= 2.0 * want.side);
      }
      ++recallFrames;
      recallFound += found;
    }
    const bool tracking = r.tracking != 0;
    if (patchesBin != nullptr) {
      const CTrackingObject* object = tracker->GetTrackingObject(0);
      const double eyeAngle = object->EyeLineAngle();
      if (tracking || wasTracking) WritePatch(0, tracking, object->TrackedSquare(), eyeAngle);
      if (tracking) {
        // Squares slid 0.3-0.6 of a side off the tracked one, and one scaled
        // 0.6 or 1.6 times: where a track that drifts sits, so the score
        // learns that half a face is no face (labelled from the truth).
        const FaceSquare at = object->TrackedSquare();
        for (int k = 0; k < 2; ++k) {
          const double shift = (0.3 + 0.3 * PatchRandom()) * at.side, turn = PatchRandom() * 2.0 * std::numbers::pi;
          WritePatch(2, tracking, FaceSquare{at.centerX + shift * std::cos(turn), at.centerY + shift * std::sin(turn), at.side},
                     eyeAngle);
        }
        WritePatch(2, tracking, FaceSquare{at.centerX, at.centerY, at.side * (frame % 2 == 0 ? 0.6 : 1.6)}, eyeAngle);
      }
      for (int k = 0; k < kRandomPatches; ++k) {
        // Eye distances 14-70 px at the tracking size, tilts to 25 degrees.
        const double side = (14.0 + 56.0 * PatchRandom()) / kFaceSquareEyeShare;
        const FaceSquare square{PatchRandom() * tw, PatchRandom() * th, side};
        WritePatch(1, tracking, square, (PatchRandom() - 0.5) * 50.0 * std::numbers::pi / 180.0);
      }
    }
    const bool detected = tracker->DetectionCount() != detectionsBefore;
    const bool started = detected && tracking && !wasTracking;
    (started ? startMs : detected ? detectMs : steadyMs).push_back(ms);
    const bool faceVisible = visibilityPath == nullptr || visibleRows.count(frame) != 0;
    // Frames from the face's return (after frames without it) to a track,
    // when no track went on through its absence.
    if (faceVisible && !wasVisible && !wasTracking) reappearedAt = frame;
    if (!faceVisible && reappearedAt >= 0) {
      ++missedReturns;
      reappearedAt = -1;
    }
    if (tracking && reappearedAt >= 0) {
      reappear.push_back(frame - reappearedAt);
      reappearedAt = -1;
    }
    wasVisible = faceVisible;
    if (faceVisible) {
      ++visible;
      trackedVisible += tracking;
    } else {
      trackedInvisible += tracking;
    }
    if (wasTracking && !tracking) {
      ++losses;
      lostAt = frame;
    }
    if (started && lostAt >= 0) {
      reacquire.push_back(frame - lostAt);
      lostAt = -1;
    }
    if (started) {
      startFrame = frame;
      const auto it = truth.find(frame);
      if (it != truth.end()) std::copy_n(it->second.begin(), 3, startTruth);
    }
    // Clip pixels, top row first.
    const double x = wx + (r.x - columnOffset) / scale, y = wy + fh - 1 - (r.y - rowOffset) / scale;
    const double rotX = -r.rotationX * kDegree, rotY = r.rotationY * kDegree, rotZ = -r.rotationZ * kDegree;
    std::printf("%d,%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\n", frame, tracking ? 1 : 0, x, y, r.width / scale,
                r.height / scale, rotX, rotY, rotZ);
    const auto it = truth.find(frame);
    if (tracking && it != truth.end() && startFrame >= 0 && frame != startFrame) {
      lastYawErr = rotY - (it->second[0] - startTruth[0]);
      yawErr.push_back(std::fabs(lastYawErr));
      pitchErr.push_back(std::fabs(rotX - (it->second[1] - startTruth[1])));
      rollErr.push_back(std::fabs(rotZ - (it->second[2] - startTruth[2])));
    }
    wasTracking = tracking;
  }
  if (patchesBin != nullptr && (std::fclose(patchesBin) != 0) | (std::fclose(patchesCsv) != 0)) return 1;
  std::printf("# frames %d, visible %d, tracked while visible %.1f%%, tracked while no face %d, losses %d\n", frame,
              visible, visible ? 100.0 * trackedVisible / visible : 0.0, trackedInvisible, losses);
  if (recall)
    std::printf("# search finds the face in %d of %d visible frames (recall %.3f)\n", recallFound, recallFrames,
                recallFrames ? static_cast<double>(recallFound) / recallFrames : 0.0);
  if (!reacquire.empty())
    std::printf("# re-acquisition after loss: median %.0f, max %.0f frames\n", Percentile(
        std::vector<double>(reacquire.begin(), reacquire.end()), 0.5), Percentile(std::vector<double>(reacquire.begin(), reacquire.end()), 1.0));
  if (reappearedAt >= 0) ++missedReturns;
  if (!reappear.empty() || missedReturns > 0) {
    std::vector<double> r(reappear.begin(), reappear.end());
    std::printf("# from the face's return to a track: median %.0f, max %.0f frames over %zu returns; %d returns "
                "never tracked\n",
                Percentile(r, 0.5), Percentile(r, 1.0), r.size(), missedReturns);
  }
  if (!yawErr.empty())
    std::printf("# error (deg, median / p95): yaw %.2f / %.2f, pitch %.2f / %.2f, roll %.2f / %.2f; last yaw error %.2f\n",
                Percentile(yawErr, 0.5), Percentile(yawErr, 0.95), Percentile(pitchErr, 0.5), Percentile(pitchErr, 0.95),
                Percentile(rollErr, 0.5), Percentile(rollErr, 0.95), lastYawErr);
  std::printf("# ms per frame (median / p95 / count): steady %.2f / %.2f / %zu, detection %.2f / %.2f / %zu, start %.2f / %.2f / %zu\n",
              Percentile(steadyMs, 0.5), Percentile(steadyMs, 0.95), steadyMs.size(), Percentile(detectMs, 0.5),
              Percentile(detectMs, 0.95), detectMs.size(), Percentile(startMs, 0.5), Percentile(startMs, 0.95),
              startMs.size());
  return 0;
}

// A stretch of frames without the face: `length` frames from `first` on,
// the face out of the picture at once ("out"), sliding out sideways over
// kSlideFrames before and back in after ("left", "right"), or covered by a
// flat patch ("cover").
struct Absence {
  int32_t first = 0;
  int32_t length = 0;
  enum Kind { Out, Left, Right, Cover } kind = Out;
};
constexpr int32_t kSlideFrames = 8;

bool ParseAbsence(const char* text, Absence& out) {
  char kind[16] = "out";
  if (std::sscanf(text, "%d,%d,%15s", &out.first, &out.length, kind) < 2 || out.first < 0 || out.length < 1)
    return false;
  static const std::pair<const char*, Absence::Kind> kKinds[] = {
      {"out", Absence::Out}, {"left", Absence::Left}, {"right", Absence::Right}, {"cover", Absence::Cover}};
  for (const auto& [name, value] : kKinds) {
    if (std::strcmp(kind, name) == 0) {
      out.kind = value;
      return true;
    }
  }
  return false;
}

// A picture's eye points from its 189-point template (points 0 and 1), in
// picture pixels top row first; false when there is no such template.
bool TemplateEyes(const std::string& picture, double eyes[4]) {
  std::ifstream in(picture.substr(0, picture.find_last_of('.')) + ".tem");
  int count = 0;
  return static_cast<bool>(in >> count) && count >= 2 && static_cast<bool>(in >> eyes[0] >> eyes[1] >> eyes[2] >> eyes[3]);
}

int Render(int argc, char** argv) {
  const char *out = nullptr, *truthPath = nullptr, *eyesPath = nullptr, *face = nullptr;
  uint32_t procedural = 1, seed = 1;
  bool blank = false;
  // Gaps: from frame `period` on, every `period` frames the face is away for
  // `length` frames, out of the picture or covered by a flat patch.
  int32_t gapPeriod = 0, gapLength = 0;
  bool gapCover = false;
  std::vector<Absence> absences;
  Motion motion = Motion::Yaw;
  MotionShape shape;
  int32_t frames = 300;
  float eyeDistance = 30.0f;
  RenderOptions options;
  options.noise = 2.0f;
  RenderLight light;
  const char* backgroundPath = nullptr;
  struct PosterRequest {
    std::string path;
    float eyes = 0, x = 0, y = 0;
  };
  std::vector<PosterRequest> posterRequests;
  int32_t crowdCount = 0;
  float crowdEyes = 0.0f;
  std::vector<std::string> crowdFaces;
  for (int i = 2; i < argc; ++i) {
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (std::strcmp(argv[i], "--out") == 0 && (v = next())) out = v;
    else if (std::strcmp(argv[i], "--truth") == 0 && (v = next())) truthPath = v;
    else if (std::strcmp(argv[i], "--eyes") == 0 && (v = next())) eyesPath = v;
    else if (std::strcmp(argv[i], "--face") == 0 && (v = next())) face = v;
    else if (std::strcmp(argv[i], "--procedural") == 0 && (v = next())) procedural = static_cast<uint32_t>(std::atoi(v));
    else if (std::strcmp(argv[i], "--blank") == 0) blank = true;
    else if (std::strcmp(argv[i], "--gaps") == 0 && (v = next())) {
      char kind[16] = "out";
      if (std::sscanf(v, "%d,%d,%15s", &gapPeriod, &gapLength, kind) < 2 || gapPeriod < 2 || gapLength < 1 ||
          gapLength >= gapPeriod || (std::strcmp(kind, "out") != 0 && std::strcmp(kind, "cover") != 0))
        return Usage();
      gapCover = std::strcmp(kind, "cover") == 0;
    } else if (std::strcmp(argv[i], "--away") == 0 && (v = next())) {
      Absence a;
      if (!ParseAbsence(v, a)) return Usage();
      absences.push_back(a);
    } else if (std::strcmp(argv[i], "--motion") == 0 && (v = next())) {
      if (!ParseMotion(v, motion)) return Usage();
    } else if (std::strcmp(argv[i], "--cycles") == 0 && (v = next())) {
      shape.cycles = std::strtod(v, nullptr);
      if (!(shape.cycles > 0.0 && shape.cycles <= 100.0)) return Usage();
    } else if (std::strcmp(argv[i], "--amplitude") == 0 && (v = next())) {
      shape.amplitude = std::strtod(v, nullptr);
      if (!(shape.amplitude >= 0.0 && shape.amplitude <= 3.0)) return Usage();
    } else if (std::strcmp(argv[i], "--frames") == 0 && (v = next())) frames = std::clamp(std::atoi(v), 1, 100000);
    else if (std::strcmp(argv[i], "--size") == 0 && (v = next())) {
      if (std::sscanf(v, "%dx%d", &options.width, &options.height) != 2 || options.width < 32 || options.height < 32 ||
          options.width > 4096 || options.height > 4096)
        return Usage();
    } else if (std::strcmp(argv[i], "--eye-distance") == 0 && (v = next())) eyeDistance = std::strtof(v, nullptr);
    else if (std::strcmp(argv[i], "--noise") == 0 && (v = next())) options.noise = std::strtof(v, nullptr);
    else if (std::strcmp(argv[i], "--light") == 0 && (v = next())) {
      if (std::sscanf(v, "%f,%f", &light.ambient, &light.diffuse) != 2) return Usage();
    } else if (std::strcmp(argv[i], "--seed") == 0 && (v = next())) seed = static_cast<uint32_t>(std::atoi(v));
    else if (std::strcmp(argv[i], "--background") == 0 && (v = next())) backgroundPath = v;
    else if (std::strcmp(argv[i], "--poster") == 0 && (v = next())) {
      // PICTURE,EYES,X,Y: the picture's eyes EYES px apart, their middle at
      // (X, Y) in the clip (top row first).
      const std::string text = v;
      const size_t comma = text.find(',');
      PosterRequest poster;
      if (comma == std::string::npos ||
          std::sscanf(text.c_str() + comma + 1, "%f,%f,%f", &poster.eyes, &poster.x, &poster.y) != 3 ||
          !(poster.eyes > 1.0f))
        return Usage();
      poster.path = text.substr(0, comma);
      posterRequests.push_back(poster);
    } else if (std::strcmp(argv[i], "--crowd") == 0 && (v = next())) {
      if (std::sscanf(v, "%d,%f", &crowdCount, &crowdEyes) != 2 || crowdCount < 1 || crowdCount > 200 ||
          !(crowdEyes >= 2.0f))
        return Usage();
    } else if (std::strcmp(argv[i], "--crowd-face") == 0 && (v = next())) crowdFaces.emplace_back(v);
    else return Usage();
  }
  if (out == nullptr || truthPath == nullptr || eyesPath == nullptr) return Usage();
  FaceTexture texture;
  std::string error;
  if (face != nullptr) {
    std::string tem = face;
    tem = tem.substr(0, tem.find_last_of('.')) + ".tem";
    if (!MakePhotoTexture(face, tem, texture, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  } else {
    texture = MakeProceduralTexture(procedural);
  }
  const int w = options.width, h = options.height;
  GrayPicture background;
  if (backgroundPath != nullptr) {
    if (!ReadGrayPicture(backgroundPath, background, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // The picture's middle, cut to the clip's shape.
    options.backgroundZoom = std::min(static_cast<float>(background.width) / w, static_cast<float>(background.height) / h);
    options.backgroundX = 0.5f * (background.width - options.backgroundZoom * w);
    options.backgroundY = 0.5f * (background.height - options.backgroundZoom * h);
    options.backgroundPicture = &background;
  }
  // Posters: whole photographs, flat on the wall.
  std::vector<GrayPicture> posterPictures(posterRequests.size());
  std::vector<RenderPoster> posters;
  for (size_t k = 0; k < posterRequests.size(); ++k) {
    const PosterRequest& request = posterRequests[k];
    double eyes[4];
    if (!ReadGrayPicture(request.path, posterPictures[k], error) || !TemplateEyes(request.path, eyes)) {
      std::fprintf(stderr, "%s\n", error.empty() ? (request.path + ": no eye template beside it").c_str() : error.c_str());
      return 1;
    }
    const GrayPicture& picture = posterPictures[k];
    const double zoom = request.eyes / std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
    RenderPoster poster;
    poster.picture = &picture;
    poster.width = static_cast<float>(picture.width * zoom);
    poster.height = static_cast<float>(picture.height * zoom);
    // Eye middle at (x, y) top row first; the poster's rectangle y up.
    const double midX = 0.5 * (eyes[0] + eyes[2]), midYUp = picture.height - 0.5 * (eyes[1] + eyes[3]);
    poster.x = static_cast<float>(request.x - midX * zoom);
    poster.y = static_cast<float>((h - 1 - request.y) - midYUp * zoom);
    posters.push_back(poster);
  }
  // A crowd: small heads at fixed places, each turning a little.
  std::vector<FaceTexture> crowdTextures;
  for (const std::string& path : crowdFaces) {
    FaceTexture t;
    const std::string tem = path.substr(0, path.find_last_of('.')) + ".tem";
    if (!MakePhotoTexture(path, tem, t, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    crowdTextures.push_back(std::move(t));
  }
  for (int32_t k = 0; crowdTextures.empty() && k < 4; ++k) crowdTextures.push_back(MakeProceduralTexture(seed * 7u + k));
  struct CrowdMember {
    RenderPose pose;
    float phase = 0.0f;
  };
  std::vector<CrowdMember> crowd;
  {
    uint32_t state = seed * 2654435761u + 99991u;
    auto uniform = [&]() {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return (state >> 8) / 16777216.0f;
    };
    for (int32_t k = 0; k < crowdCount; ++k) {
      CrowdMember m;
      m.pose = CentredStartPose(w, h, crowdEyes * (0.8f + 0.4f * uniform()));
      m.pose.centreX = w * (0.05f + 0.9f * uniform());
      m.pose.centreY = h * (0.1f + 0.8f * uniform());
      m.pose.yaw = 0.5f * (uniform() - 0.5f);
      m.phase = 6.283f * uniform();
      crowd.push_back(m);
    }
  }
  const HeadModelData& head = BuiltinHeadModel();
  CFaceRenderer renderer(head);
  const RenderPose start = CentredStartPose(options.width, options.height, eyeDistance);
  FILE* clip = std::fopen(out, "wb");
  FILE* truth = std::fopen(truthPath, "w");
  FILE* eyes = std::fopen(eyesPath, "w");
  if (clip == nullptr || truth == nullptr || eyes == nullptr) return 1;
  std::fprintf(clip, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", w, h);
  CAlignedAllocator allocator;
  CImageBuffer picture(&allocator);
  const std::vector<uint8_t> chroma(2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), 128);
  const float frontalEyes = eyeDistance / start.pixelsPerUnit;  // eye pixels per unit of pixelsPerUnit x scale
  for (int32_t f = 0; f < frames; ++f) {
    RenderPose pose = MotionPose(motion, f, frames, start, shape);
    RenderTruth t;
    options.seed = seed * 100003u + static_cast<uint32_t>(f);
    options.backgroundSeed = seed;
    bool away = gapPeriod > 0 && f >= gapPeriod && f % gapPeriod < gapLength;
    bool cover = away && gapCover;
    const float faceSide = frontalEyes * pose.pixelsPerUnit * pose.scale / 0.6f;
    for (const Absence& a : absences) {
      const int32_t into = f - a.first;
      if (into >= 0 && into < a.length) {
        away = true;
        cover = a.kind == Absence::Cover;
      }
      if (a.kind == Absence::Left || a.kind == Absence::Right) {
        // Slides out over kSlideFrames and back in likewise; out of the
        // picture in between.
        const int32_t before = a.first - f, after = f - (a.first + a.length - 1);
        const float out = into >= 0 && into < a.length ? 1.0f
                          : before > 0 && before <= kSlideFrames ? 1.0f - static_cast<float>(before) / (kSlideFrames + 1)
                          : after > 0 && after <= kSlideFrames ? 1.0f - static_cast<float>(after) / (kSlideFrames + 1)
                                                               : 0.0f;
        if (out > 0.0f) {
          const float edge = a.kind == Absence::Left ? -faceSide : w + faceSide;
          pose.centreX += (edge - pose.centreX) * out;
        }
      }
    }
    std::vector<CFaceRenderer::ExtraHead> extras;
    for (size_t k = 0; k < crowd.size(); ++k) {
      CFaceRenderer::ExtraHead e;
      e.texture = &crowdTextures[k % crowdTextures.size()];
      e.pose = crowd[k].pose;
      e.pose.yaw += 0.3f * std::sin(crowd[k].phase + 0.05f * f);
      extras.push_back(e);
    }
    const bool faceFree = blank || (away && !cover);
    RenderPose drawn = pose;
    // Face-free: the background alone (the face far outside the picture).
    if (faceFree) drawn.centreX = -10.0f * w;
    renderer.RenderScene(texture, drawn, light, options, posters, extras, picture, &t);
    if (cover) {
      // A flat patch of twice the eye distance around the eye line's
      // middle, down to the chin.
      const float ex = 0.5f * (t.eyes[0] + t.eyes[2]), ey = 0.5f * (t.eyes[1] + t.eyes[3]);
      const float d = std::hypot(t.eyes[2] - t.eyes[0], t.eyes[3] - t.eyes[1]);
      for (int y = std::max(0, static_cast<int>(ey - 3.0f * d)); y < std::min(h, static_cast<int>(ey + 1.5f * d)); ++y)
        for (int x = std::max(0, static_cast<int>(ex - 1.5f * d)); x < std::min(w, static_cast<int>(ex + 1.5f * d)); ++x)
          picture.Row(y)[x] = static_cast<uint8_t>(96 + ((x + y) & 7));
    }
    std::fprintf(clip, "FRAME\n");
    // The renderer stores bottom row first; Y4M wants the top row first.
    for (int y = h - 1; y >= 0; --y) std::fwrite(picture.Row(y), 1, static_cast<size_t>(w), clip);
    std::fwrite(chroma.data(), 1, chroma.size(), clip);
    // Top-row-first convention: pitch and roll change sign. Then where the
    // head's origin is (the point the tracker reports), the face's side
    // (the frontal eye distance / 0.6), whether the face shows, and the
    // centre of the face's square (below the eye line's middle by a
    // quarter of the side, on the face).
    const bool shown = !faceFree && !cover;
    const auto& e1 = head.features[17].base;
    const auto& e2 = head.features[18].base;
    const float modelEyes = std::hypot(e2.x - e1.x, e2.y - e1.y);
    float faceX = 0.0f, faceY = 0.0f;
    CFaceRenderer::Project(pose, 0.5f * (e1.x + e2.x), 0.5f * (e1.y + e2.y) - 0.25f * modelEyes / 0.6f,
                           0.5f * (e1.z + e2.z), faceX, faceY);
    std::fprintf(truth, "%d,%.4f,%.4f,%.4f,%.2f,%.2f,%.2f,%d,%.2f,%.2f\n", f, pose.yaw * kDegree, -pose.pitch * kDegree,
                 -pose.roll * kDegree, pose.centreX, h - 1 - pose.centreY, faceSide, shown ? 1 : 0, faceX,
                 h - 1 - faceY);
    if (shown)
      std::fprintf(eyes, "%d,%.3f,%.3f,%.3f,%.3f\n", f, t.eyes[0], h - 1 - t.eyes[1], t.eyes[2], h - 1 - t.eyes[3]);
  }
  std::fclose(clip);
  std::fclose(truth);
  std::fclose(eyes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Magick::InitializeMagick(nullptr);
  if (argc >= 2 && std::strcmp(argv[1], "render") == 0) return Render(argc, argv);
  return Evaluate(argc, argv);
}
