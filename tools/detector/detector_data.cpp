/*
 * Supplies the detector tools with pictures, training windows and model files. It loads pictures
 * as bottom-row-first 8-bit luma, shrinks and turns them, and lists the face and non-face
 * collections with a five-way split by sorted position. It also warps a labelled face into a
 * jittered window, turns a 20x20 window into each network's inputs, and saves and loads models.
 * The split reads one global dev fold set by SetDevFold, so that must come before any list is
 * built; a CWindowPreparer's buffers are scratch state written by Prepare and Score.
 */
#include "detector_data.h"

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "imaging/image_buffer.h"
#include "imaging/rotate_resize.h"

namespace detector_tools {

bool LoadGray(const std::string& path, Gray* gray) {
  // Any ImageMagick error, such as a missing or unreadable file, is caught below and reported as
  // false.
  try {
    Magick::Image image(path);
    image.type(Magick::TrueColorType);
    const int w = static_cast<int>(image.columns()), h = static_cast<int>(image.rows());
    CAlignedAllocator allocator;
    CImageBuffer24 bgr(&allocator);
    CImageBuffer luma(&allocator);
    bgr.Create(w, h, 4);
    luma.Create(w, h, 4);
    if (bgr.pixels == nullptr || luma.pixels == nullptr) {
      std::fprintf(stderr, "%s: no memory\n", path.c_str());
      return false;
    }
    std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 3);
    // ImageMagick writes tightly packed BGR rows; the image buffer is reached through Row(), so
    // rows are copied one at a time.
    image.write(0, 0, w, h, "BGR", Magick::CharPixel, rows.data());
    for (int y = 0; y < h; ++y) std::memcpy(bgr.Row(y), rows.data() + static_cast<size_t>(y) * w * 3, w * 3);
    BgrToGray8(bgr, luma);
    gray->width = w;
    gray->height = h;
    gray->px.resize(static_cast<size_t>(w) * h);
    // Bottom row first, as the tracker hands frames to the detector.
    for (int y = 0; y < h; ++y) std::memcpy(&gray->px[static_cast<size_t>(y) * w], luma.Row(h - 1 - y), w);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return false;
  }
}

Gray Reduce(const Gray& src, double k) {
  // Factors of 1 or less return an unchanged copy; otherwise each output pixel averages the source
  // area it covers, weighting partly covered pixels by their overlap, first along rows into
  // doubles and then down columns.
  if (k <= 1.0) return src;
  Gray out;
  out.width = std::max(1, static_cast<int>(src.width / k));
  out.height = std::max(1, static_cast<int>(src.height / k));
  out.px.resize(static_cast<size_t>(out.width) * out.height);
  std::vector<double> cols(static_cast<size_t>(out.width) * src.height);
  for (int y = 0; y < src.height; ++y)
    for (int X = 0; X < out.width; ++X) {
      // Example with k = 2.5: output column 1 spans [2.5, 5), so source columns 2, 3 and 4 weigh
      // 0.5, 1 and 1 and the sum is divided by 2.5. Source columns beyond out.width * k are
      // dropped.
      const double a = X * k, b = std::min((X + 1) * k, static_cast<double>(src.width));
      double s = 0;
      for (int x = static_cast<int>(a); x < b; ++x) s += src.At(x, y) * (std::min<double>(x + 1, b) - std::max<double>(x, a));
      cols[static_cast<size_t>(y) * out.width + X] = s / (b - a);
    }
  for (int Y = 0; Y < out.height; ++Y) {
    const double a = Y * k, b = std::min((Y + 1) * k, static_cast<double>(src.height));
    for (int X = 0; X < out.width; ++X) {
      double s = 0;
      for (int y = static_cast<int>(a); y < b; ++y)
        s += cols[static_cast<size_t>(y) * out.width + X] * (std::min<double>(y + 1, b) - std::max<double>(y, a));
      out.px[static_cast<size_t>(Y) * out.width + X] = static_cast<uint8_t>(std::clamp(std::lround(s / (b - a)), 0L, 255L));
    }
  }
  return out;
}

Gray Turned(const Gray& src, int quarters) {
  // Only the turn modulo four matters; two quarters keep the shape, one and three swap width and
  // height.
  quarters &= 3;
  if (quarters == 0) return src;
  Gray out;
  const bool sideways = quarters != 2;
  out.width = sideways ? src.height : src.width;
  out.height = sideways ? src.width : src.height;
  out.px.resize(src.px.size());
  const int w = src.width, h = src.height;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Source pixel of (x, y) after the turn.
      const int sx = quarters == 1 ? y : quarters == 2 ? w - 1 - x : w - 1 - y;
      // For one quarter output (x, y) reads source (y, h-1-x), for three quarters source (w-1-y,
      // x), and for two the point reflected through the centre.
      const int sy = quarters == 1 ? h - 1 - x : quarters == 2 ? h - 1 - y : x;
      out.px[static_cast<size_t>(y) * out.width + x] = src.At(sx, sy);
    }
  return out;
}

// Every fifth index (4, 9, 14, ...) is held out whatever the dev fold.
bool HeldOut(size_t index) { return index % 5 == 4; }

namespace {
int g_devFold = -1;
}  // namespace

// Folds 0 to 3 name the remainder index % 5 kept out of training; any other value turns that off.
void SetDevFold(int fold) { g_devFold = fold >= 0 && fold < 4 ? fold : -1; }

// With no dev fold four of every five indices train; with one, three.
bool Trains(size_t index) { return !HeldOut(index) && static_cast<int>(index % 5) != g_devFold; }

namespace {

std::vector<std::string> SortedFiles(const std::filesystem::path& dir, const std::string& ext, bool recursive) {
  // A directory that cannot be opened gives an empty list instead of throwing.
  std::vector<std::string> files;
  std::error_code error;
  if (recursive) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, error))
      if (e.is_regular_file() && e.path().extension() == ext) files.push_back(e.path().string());
  } else {
    for (const auto& e : std::filesystem::directory_iterator(dir, error))
      if (e.is_regular_file() && e.path().extension() == ext) files.push_back(e.path().string());
  }
  // Sorting makes each file's index, and so its split, independent of the order the file system
  // lists entries in.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<FaceSource> LondonFaces(const std::string& dataDir, bool heldOut) {
  std::vector<FaceSource> faces;
  const std::vector<std::string> tems = SortedFiles(std::filesystem::path(dataDir) / "faces" / "london" / "neutral_front", ".tem", false);
  for (size_t i = 0; i < tems.size(); ++i) {
    // The index counts every template, including ones rejected below, so a file's split never
    // depends on other files' contents.
    if (heldOut ? !HeldOut(i) : !Trains(i)) continue;
    std::ifstream tem(tems[i]);
    int count = 0;
    double x0, y0, x1, y1;
    // A usable template starts with its point count, which must be 189, followed by the first two
    // points, taken as the eyes.
    if (!(tem >> count >> x0 >> y0 >> x1 >> y1) || count != 189) continue;
    FaceSource f;
    f.path = tems[i].substr(0, tems[i].size() - 4) + ".jpg";
    // The pictures are 1350 high; template rows count from the top.
    const double h = 1350;
    // Eyes are ordered so e1 has the smaller x.
    if (x0 > x1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    f.e1x = x0;
    // Rows turn bottom row first: template row 0 becomes 1349.
    f.e1y = h - 1 - y0;
    f.e2x = x1;
    f.e2y = h - 1 - y1;
    faces.push_back(f);
  }
  return faces;
}

namespace {

// Eye labels `file,x1,y1,x2,y2` (top row first) by file name.
std::map<std::string, std::array<double, 4>> ReadEyeLabels(const std::string& labels) {
  std::map<std::string, std::array<double, 4>> eyes;
  std::ifstream in(labels);
  std::string line;
  while (std::getline(in, line)) {
    // Commas become spaces so the stream reads the five fields; unparsable lines are skipped and a
    // repeated file name keeps its last line.
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream s(line);
    std::string file;
    std::array<double, 4> e;
    if (s >> file >> e[0] >> e[1] >> e[2] >> e[3]) eyes[file] = e;
  }
  return eyes;
}

// A labelled face of a picture `height` rows high, eyes turned bottom row first.
FaceSource LabelledFace(const std::string& path, const std::array<double, 4>& e, double height) {
  FaceSource f;
  f.path = path;
  f.e1x = e[0];
  // height - 1 - y turns a top-row-first row into a bottom-row-first one, as LoadGray stores
  // pictures.
  f.e1y = height - 1 - e[1];
  f.e2x = e[2];
  f.e2y = height - 1 - e[3];
  if (f.e1x > f.e2x) {
    std::swap(f.e1x, f.e2x);
    std::swap(f.e1y, f.e2y);
  }
  return f;
}

}  // namespace

std::vector<FaceSource> CongressFaces(const std::string& dataDir, const std::string& labels, bool heldOut) {
  const std::map<std::string, std::array<double, 4>> eyes = ReadEyeLabels(labels);
  std::vector<FaceSource> faces;
  const std::vector<std::string> files = SortedFiles(std::filesystem::path(dataDir) / "faces" / "congress", ".jpg", false);
  for (size_t i = 0; i < files.size(); ++i) {
    if (heldOut ? !HeldOut(i) : !Trains(i)) continue;
    const auto it = eyes.find(std::filesystem::path(files[i]).filename().string());
    // Pictures are taken as 125 rows high; an unlabelled picture still uses up its index in the
    // split.
    if (it != eyes.end()) faces.push_back(LabelledFace(files[i], it->second, 125));
  }
  return faces;
}

std::vector<FaceSource> LondonSmilingFaces(const std::string& dataDir, const std::string& labels, bool heldOut) {
  const std::map<std::string, std::array<double, 4>> eyes = ReadEyeLabels(labels);
  const std::filesystem::path london = std::filesystem::path(dataDir) / "faces" / "london";
  // The split follows the people's order among the neutral templates.
  const std::vector<std::string> tems = SortedFiles(london / "neutral_front", ".tem", false);
  std::map<std::string, size_t> personIndex;
  // People are keyed by the first three characters of the template name; if two templates share
  // them, the later index wins.
  for (size_t i = 0; i < tems.size(); ++i) personIndex[std::filesystem::path(tems[i]).stem().string().substr(0, 3)] = i;
  std::vector<FaceSource> faces;
  for (const std::string& file : SortedFiles(london / "smiling_front", ".jpg", false)) {
    const std::string name = std::filesystem::path(file).filename().string();
    const auto person = personIndex.find(name.substr(0, 3));
    const auto it = eyes.find(name);
    // A smiling picture takes the split of its person's neutral template, so one person never
    // lands on both sides; unknown people and unlabelled pictures are dropped.
    if (person == personIndex.end() || (heldOut ? !HeldOut(person->second) : !Trains(person->second)) || it == eyes.end()) continue;
    // Smiling pictures are taken as 675 rows high.
    faces.push_back(LabelledFace(file, it->second, 675));
  }
  return faces;
}

std::vector<std::string> NonfacePictures(const std::string& dataDir, bool heldOut) {
  std::vector<std::string> out;
  const std::vector<std::string> files = SortedFiles(std::filesystem::path(dataDir) / "nonfaces", ".jpg", true);
  for (size_t i = 0; i < files.size(); ++i)
    if (heldOut ? HeldOut(i) : Trains(i)) out.push_back(files[i]);
  return out;
}

Jitter RandomJitter(Random& rng, double maxAngle, double maxScale, double maxShift) {
  Jitter j;
  // The lowest random bit picks mirroring; the rest are drawn with Uniform between the given
  // bounds, contrast 0.7 to 1.3 and brightness -25 to 25 grey levels.
  j.mirror = rng.Next() & 1;
  j.angleDeg = rng.Uniform(-maxAngle, maxAngle);
  j.scale = 1.0 + rng.Uniform(-maxScale, maxScale);
  j.shiftX = rng.Uniform(-maxShift, maxShift);
  j.shiftY = rng.Uniform(-maxShift, maxShift);
  j.contrast = rng.Uniform(0.7, 1.3);
  j.brightness = rng.Uniform(-25, 25);
  return j;
}

Gray WarpFace(const Gray& src, const FaceSource& face, int w, int h, double cx, double cy, double side,
              const Jitter& jitter, bool areaExact) {
  // Face frame in the source: eye midpoint, eye axis, eye distance.
  const double mx = 0.5 * (face.e1x + face.e2x), my = 0.5 * (face.e1y + face.e2y);
  const double ex = face.e2x - face.e1x, ey = face.e2y - face.e1y;
  const double d = std::hypot(ex, ey);
  // Target: eye distance 0.6 side' with side' = side / scale (a larger
  // scale shows the face larger than the square expects).
  const double targetD = 0.6 * side * jitter.scale;
  // Example: eyes 60 px apart into a 20-px square at scale 1 give targetD = 12 and k = 5.
  const double k = d / targetD;  // source pixels per target pixel
  // The source is first shrunk by area averaging: by all of k when areaExact (k = 5 leaves kr =
  // 1), otherwise by floor(k / 1.5) (k = 5 reduces by 3, kr about 1.67), so bilinear sampling
  // skips few source pixels. Faces already no larger than the target are not reduced.
  const double reduce = areaExact ? std::max(1.0, k) : std::max(1.0, std::floor(k / 1.5));
  const Gray small = Reduce(src, reduce);
  const double kr = k / reduce;
  // Maps a source coordinate into the reduced picture with pixel centres lined up: with reduce 3,
  // source 4 becomes 1.
  auto toSmall = [&](double v) { return (v + 0.5) / reduce - 0.5; };
  const double smx = toSmall(mx), smy = toSmall(my);
  // Unit vectors of the face in the source (u along the eyes, v up towards
  // the eyes from the mouth: bottom-row-first pictures have the eyes at
  // larger rows, so v = (-uy, ux) rotated to point upward).
  const double ux = ex / d, uy = ey / d;
  const double vx = -uy, vy = ux;
  const double a = jitter.angleDeg * M_PI / 180.0, ca = std::cos(a), sa = std::sin(a);
  // Target eye midpoint: centre + 0.25 side upward, shifted.
  const double tmx = cx + jitter.shiftX * side, tmy = cy + 0.25 * side * jitter.scale + jitter.shiftY * side;
  // The mean of the whole reduced picture is the contrast pivot, so a contrast change alone leaves
  // that grey level in place.
  double mean = 0;
  for (uint8_t p : small.px) mean += p;
  mean /= std::max<size_t>(1, small.px.size());
  Gray out;
  out.width = w;
  out.height = h;
  out.px.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Target offset from the eye midpoint, turned back by the jitter angle.
      double dx = x - tmx, dy = y - tmy;
      // Turning the offset by minus the jitter angle shows the face turned by the angle; mirroring
      // then flips the coordinate along the eyes.
      const double rx = ca * dx + sa * dy, ry = -sa * dx + ca * dy;
      const double fu = jitter.mirror ? -rx : rx;
      // The offset in face units (fu along the eyes, ry towards them) is scaled by kr and laid
      // along u and v in the reduced picture.
      const double sx = smx + kr * (fu * ux + ry * vx), sy = smy + kr * (fu * uy + ry * vy);
      // Samples outside the picture clamp to its edge, so the border repeats.
      const double fx = std::clamp(sx, 0.0, small.width - 1.0), fy = std::clamp(sy, 0.0, small.height - 1.0);
      // x0 stays at most width-2 so x1 is a real neighbour; a one-pixel-wide picture uses x0 = x1
      // = 0.
      const int x0 = std::min(static_cast<int>(fx), small.width - 2 < 0 ? 0 : small.width - 2);
      const int y0 = std::min(static_cast<int>(fy), small.height - 2 < 0 ? 0 : small.height - 2);
      const int x1 = std::min(x0 + 1, small.width - 1), y1 = std::min(y0 + 1, small.height - 1);
      const double tx = fx - x0, ty = fy - y0;
      const double v = (1 - ty) * ((1 - tx) * small.At(x0, y0) + tx * small.At(x1, y0)) +
                       ty * ((1 - tx) * small.At(x0, y1) + tx * small.At(x1, y1));
      // Contrast stretches about the mean, then brightness shifts; the result is rounded and
      // clamped to 0..255.
      const double c = mean + jitter.contrast * (v - mean) + jitter.brightness;
      out.px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(std::lround(c), 0L, 255L));
    }
  return out;
}

const float* WindowInputs::For(FaceNetKind kind) const {
  switch (kind) {
    case FaceNetKind::Coarse: return coarse.data();
    case FaceNetKind::EyeLeft: return eyeLeft.data();
    case FaceNetKind::EyeRight: return eyeRight.data();
    case FaceNetKind::MouthBand: return mouthBand.data();
    case FaceNetKind::EyeBand: return eyeBand.data();
    // Bands, Main and any other kind read the full 20x20 window.
    default: return full.data();
  }
}

CWindowPreparer::CWindowPreparer() {
  // Prepare and Score write this workspace and these buffers, so one preparer serves one thread at
  // a time; the destructor frees them in reverse order.
  InitWindowWorkspace(&m_workspace, FaceMask, kWindowSide, kWindowSide, kEqualizeCount, kReducedSide, kReducedSide);
  InitNetBuffers(&m_buffers, kDetectorBufferShapes);
}

CWindowPreparer::~CWindowPreparer() {
  FreeNetBuffers(&m_buffers);
  FreeWindowWorkspace(&m_workspace);
}

bool CWindowPreparer::Prepare(const uint8_t* window, uint32_t stride, WindowInputs* in) {
  uint32_t sum;
  int32_t dx, dy;
  // If the lighting plane fit or the preparation fails, false comes back with *in untouched.
  if (!FitLightingPlane(&sum, &dx, &dy, window, kWindowSide, kWindowSide, stride)) return false;
  double pos, neg;
  if (!PrepareWindow(&m_workspace, &m_buffers, window, kWindowSide, kWindowSide, stride, 0, 0,
                     static_cast<int32_t>(sum), dx, dy, &pos, &neg))
    return false;
  // The coarse net's 64 inputs and the main net's 400 are copied out because the next window
  // overwrites the buffers.
  std::copy_n(m_buffers.coarse.input, 64, in->coarse.begin());
  const float* full = m_buffers.main.input;
  std::copy_n(full, 400, in->full.begin());
  // The part windows with the search's contrast factors.
  const uint32_t fs = kWindowSide * sizeof(float);
  // The part factors scale pos and neg by 64 and 160, the pixel counts of an 8x8 eye part and a
  // 20x8 band.
  const float eyePos = static_cast<float>(64 * pos), eyeNeg = static_cast<float>(64 * neg);
  const float bandPos = static_cast<float>(160 * pos), bandNeg = static_cast<float>(160 * neg);
  // Eye parts are 8x8 at columns 0 and 12 from row 12; bands are 20x8 from row 0 and row 12.
  ExtractSubWindow(in->eyeLeft.data(), full, 20, 20, fs, 0, 12, 8, 8, eyePos, eyeNeg);
  ExtractSubWindow(in->eyeRight.data(), full, 20, 20, fs, 12, 12, 8, 8, eyePos, eyeNeg);
  ExtractSubWindow(in->mouthBand.data(), full, 20, 20, fs, 0, 0, 20, 8, bandPos, bandNeg);
  ExtractSubWindow(in->eyeBand.data(), full, 20, 20, fs, 0, 12, 20, 8, bandPos, bandNeg);
  return true;
}

double CWindowPreparer::Score(const FaceNet& net, FaceNetKind kind, const WindowInputs& in) {
  NetBufferGroup group;
  const FaceNetShape shape = FaceNetShapeOf(kind);
  switch (kind) {
    // Both eye nets share the eye group and both band nets the band group; Main and any other kind
    // use the main group.
    case FaceNetKind::Coarse: group = m_buffers.coarse; break;
    case FaceNetKind::EyeLeft:
    case FaceNetKind::EyeRight: group = m_buffers.eye; break;
    case FaceNetKind::MouthBand:
    case FaceNetKind::EyeBand: group = m_buffers.band; break;
    case FaceNetKind::Bands: group = m_buffers.bands; break;
    default: group = m_buffers.main; break;
  }
  // Only the kind's own input count is copied, from the matching array of the prepared window.
  std::copy_n(in.For(kind), shape.inputs, group.input);
  return EvaluateFaceNet(net, group, false);
}

void ResampleWindow(const Gray& picture, uint32_t x, uint32_t y, uint32_t s, uint8_t* window20) {
  uint32_t xt[20], yt[20];
  // Bilinearly resizes the s-by-s square at (x, y) to 20x20; xt and yt are the resize's scratch
  // tables.
  ResizeBilinearRoi(window20, picture.px.data(), 20, 20, 20, picture.width, picture.height, picture.width, x, y, s, s,
                    xt, yt);
}

DetectorModel OwnedDetector::Model() const {
  DetectorModel m;
  // The model points into this owner's vectors, so it is valid only while the owner lives and its
  // vectors keep their size.
  for (uint32_t k = 0; k < kFaceNetCount; ++k) m.nets[k] = nets[k].View();
  m.cascadeModel = cascade.data();
  m.cascadeModelBytes = static_cast<uint32_t>(cascade.size());
  return m;
}

OwnedDetector OwnDetector(const DetectorModel& model) {
  OwnedDetector o;
  for (uint32_t k = 0; k < kFaceNetCount; ++k) {
    const FaceNet& n = model.nets[k];
    FaceNetData& d = o.nets[k];
    // Every array is deep-copied by its count, so the result no longer depends on the source
    // model's memory.
    d.hiddenWeights.assign(n.hiddenWeights, n.hiddenWeights + n.hiddenWeightCount);
    d.outWeights.assign(n.outWeights, n.outWeights + n.outputSlots);
    d.runs.assign(n.runs, n.runs + n.runCount);
    d.paddedRuns.assign(n.paddedRuns, n.paddedRuns + n.paddedRunCount);
    d.inputCount = n.inputCount;
    d.hiddenUnits = n.hiddenUnits;
  }
  o.cascade.assign(model.cascadeModel, model.cascadeModel + model.cascadeModelBytes);
  return o;
}

bool SaveDetector(const std::string& path, const OwnedDetector& model) {
  std::ofstream out(path, std::ios::binary);
  // Each value takes four bytes in the host's byte order.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  out.write("VXDT", 4);
  u32(1);
  // Only weights are stored; LoadDetector rebuilds the rest of each layout from its kind, so nets
  // must appear in kind order.
  for (const FaceNetData& n : model.nets) {
    u32(static_cast<uint32_t>(n.hiddenWeights.size()));
    out.write(reinterpret_cast<const char*>(n.hiddenWeights.data()), 4 * n.hiddenWeights.size());
    u32(static_cast<uint32_t>(n.outWeights.size()));
    out.write(reinterpret_cast<const char*>(n.outWeights.data()), 4 * n.outWeights.size());
  }
  u32(static_cast<uint32_t>(model.cascade.size()));
  out.write(reinterpret_cast<const char*>(model.cascade.data()), static_cast<std::streamsize>(model.cascade.size()));
  // The stream state reflects both a failed open and any failed write.
  return static_cast<bool>(out);
}

bool LoadDetector(const std::string& path, OwnedDetector* model) {
  std::ifstream in(path, std::ios::binary);
  char magic[4];
  uint32_t version = 0;
  auto u32 = [&](uint32_t* v) { return static_cast<bool>(in.read(reinterpret_cast<char*>(v), 4)); };
  if (!in.read(magic, 4) || std::memcmp(magic, "VXDT", 4) != 0 || !u32(&version) || version != 1) return false;
  for (uint32_t k = 0; k < kFaceNetCount; ++k) {
    FaceNetData& n = model->nets[k];
    n = MakeFaceNetLayout(static_cast<FaceNetKind>(k));
    uint32_t count = 0;
    // Each stored weight count must equal the layout's for that kind, so a model with differently
    // shaped nets is refused.
    if (!u32(&count) || count != n.hiddenWeights.size()) return false;
    // A short read fails the stream, which makes the next count read, and so the load, fail.
    in.read(reinterpret_cast<char*>(n.hiddenWeights.data()), 4 * count);
    if (!u32(&count) || count != n.outWeights.size()) return false;
    in.read(reinterpret_cast<char*>(n.outWeights.data()), 4 * count);
  }
  uint32_t bytes = 0;
  // Cascades over 1 << 24 bytes are refused before allocating.
  if (!u32(&bytes) || bytes > (1u << 24)) return false;
  model->cascade.resize(bytes);
  in.read(reinterpret_cast<char*>(model->cascade.data()), bytes);
  // After a failure *model may already be partly overwritten.
  return static_cast<bool>(in);
}

uint32_t DetectAsTracker(const DetectorModel* model, const Gray& picture, FaceCandidate* out, uint32_t maxOut) {
  const uint32_t w = static_cast<uint32_t>(picture.width), h = static_cast<uint32_t>(picture.height);
  const uint32_t maxSize = static_cast<uint32_t>(0.8 * h);
  // A null model selects the built-in tables; both calls search the whole picture, row stride =
  // width, at threshold 0.5, minimum size 30 and maximum trunc(0.8 height).
  if (model == nullptr)
    return DetectFaces(out, maxOut, picture.px.data(), w, h, w, 0, 0, w, h, 0.5, 30, maxSize, 0, 0);
  return DetectFaces(*model, out, maxOut, picture.px.data(), w, h, w, 0, 0, w, h, 0.5, 30, maxSize, 0, 0);
}

}  // namespace detector_tools
