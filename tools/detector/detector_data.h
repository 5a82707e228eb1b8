// Shared pieces of the detector trainer and the evaluation tool: pictures
// as the tracker hands them (8-bit luma, bottom row first), the data split,
// labelled faces, warped face windows, the networks' inputs through the
// library's own window preparation, and model files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "facedetect/face_search.h"
#include "facedetect/window_preparation.h"
#include "support/splitmix_random.h"

namespace detector_tools {

// 8-bit luma, rows stored bottom row first, width bytes per row.
struct Gray {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;
  uint8_t At(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Decodes a picture and turns it into luma with the library's BGR to gray
// conversion, bottom row first. False (message on stderr) on failure.
bool LoadGray(const std::string& path, Gray* gray);
// Area-average reduction by the factor k >= 1 (output side floor(side / k)).
Gray Reduce(const Gray& src, double k);
// The picture turned by `quarters` quarter turns (0 to 3) anticlockwise.
Gray Turned(const Gray& src, int quarters);

using Random = CSplitMixRandom;

// The split: in every data set (London people in id order, Congress
// portraits and face-free pictures in file-name order) the item with index
// i is held out for evaluation when i % 5 == 4.
bool HeldOut(size_t index);
// A development fold (0 to 3; -1, the default, none): its items leave the
// training lists too, so thresholds can be chosen on sets made from them
// (make_eval_set.py --fold) without looking at the held-out fold.
void SetDevFold(int fold);
// Whether item i trains: neither held out nor in the development fold.
bool Trains(size_t index);

// A face and its pupils in the picture's bottom-row-first pixels; eye 1 is
// the one with the smaller x.
struct FaceSource {
  std::string path;
  double e1x = 0, e1y = 0, e2x = 0, e2y = 0;
};
// London neutral faces with templates (pupils are landmarks 0 and 1).
std::vector<FaceSource> LondonFaces(const std::string& dataDir, bool heldOut);
// Congress portraits with teacher eye labels from a CSV
// `file,left_eye_x,left_eye_y,right_eye_x,right_eye_y` in top-row-first
// pixels (102 x 125 pictures); unlabelled portraits are skipped.
std::vector<FaceSource> CongressFaces(const std::string& dataDir, const std::string& labels, bool heldOut);
// London smiling pictures of the same people (held out as their neutral
// pictures are) with eye labels from a CSV as for Congress (675 x 675
// pictures); unlabelled pictures are skipped.
std::vector<FaceSource> LondonSmilingFaces(const std::string& dataDir, const std::string& labels, bool heldOut);
// Face-free pictures (every .jpg under nonfaces/, sorted by path).
std::vector<std::string> NonfacePictures(const std::string& dataDir, bool heldOut);

// How a face is turned into a training picture.
struct Jitter {
  bool mirror = false;
  double angleDeg = 0;   // turn about the face centre
  double scale = 1;      // face side factor
  double shiftX = 0;     // in face sides
  double shiftY = 0;
  double contrast = 1;   // gain about the mean
  double brightness = 0;
};
Jitter RandomJitter(Random& rng, double maxAngle, double maxScale, double maxShift);

// Warps a face into a w x h picture (bottom row first) so that its face
// square (side `side`, eyes at (-0.3, +0.25) and (+0.3, +0.25) sides from
// the centre, as the detector reports them) has its centre at (cx, cy).
// The source is area-reduced first so the bilinear warp does not alias;
// `areaExact` reduces it by the whole scale factor instead (the smoother
// face a camera or an area resize gives at that size).
Gray WarpFace(const Gray& src, const FaceSource& face, int w, int h, double cx, double cy, double side,
              const Jitter& jitter, bool areaExact = false);

// The six networks' inputs of a 20 x 20 window, made exactly as the search
// makes them (lighting plane, equalisation, part windows with their
// contrast factors).
struct WindowInputs {
  std::array<float, 64> coarse;
  std::array<float, 64> eyeLeft, eyeRight;
  std::array<float, 160> mouthBand, eyeBand;
  std::array<float, 400> full;
  const float* For(FaceNetKind kind) const;
};
class CWindowPreparer {
public:
  CWindowPreparer();
  ~CWindowPreparer();
  CWindowPreparer(const CWindowPreparer&) = delete;
  CWindowPreparer& operator=(const CWindowPreparer&) = delete;
  // window: 20 x 20 bytes, rows `stride` apart. False when preparation fails.
  bool Prepare(const uint8_t* window, uint32_t stride, WindowInputs* in);
  // The library's score of one network on prepared inputs.
  double Score(const FaceNet& net, FaceNetKind kind, const WindowInputs& in);

private:
  WindowWorkspace m_workspace;
  NetBuffers m_buffers;
};
// The s x s square at (x, y) resampled to 20 x 20 as the search does.
void ResampleWindow(const Gray& picture, uint32_t x, uint32_t y, uint32_t s, uint8_t* window20);

// A detector model that owns its arrays.
struct OwnedDetector {
  std::array<FaceNetData, kFaceNetCount> nets;
  std::vector<uint8_t> cascade;
  DetectorModel Model() const;
};
// A copy of a model's arrays (for example of the built-in tables).
OwnedDetector OwnDetector(const DetectorModel& model);
// Model file: "VXDT" 1, then per network the hidden and output weight counts
// and values (f32), then the cascade record's length and bytes.
bool SaveDetector(const std::string& path, const OwnedDetector& model);
bool LoadDetector(const std::string& path, OwnedDetector* model);

// The tracker's settings: threshold 0.5, minimum size 30, maximum
// trunc(0.8 height), upright only.
uint32_t DetectAsTracker(const DetectorModel* model, const Gray& picture, FaceCandidate* out, uint32_t maxOut);

}  // namespace detector_tools
