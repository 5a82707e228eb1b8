/*
 * Loads the London faces and turns them into training and test material for the bunch graph.
 * LondonIds lists the templates in sorted order, and IsHeldOut splits that order into training and
 * held-out people. LoadLondonFace reads a template's 189 landmarks and decodes the picture to
 * grey, bottom row first. It then maps the landmarks to the 54 nodes and flips their y to match
 * the picture. MakeTrackingFrame area-reduces such a face to a chosen eye distance inside a 176 x
 * 144 frame and moves the nodes with it. Random is a splitmix64 generator, so perturbations repeat
 * for a given seed.
 */
#include "face_data.h"

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace bunchgraph {

namespace {

Point Mid(const Point& a, const Point& b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

// Point at fraction t of the arc length of a polyline.
Point AlongPolyline(const std::vector<Point>& line, double t) {
  // Measures the whole length first, then walks the segments, subtracting each one's length until
  // the wanted distance falls inside a segment. For example, (0,0), (3,0), (3,4) at t = 0.5 gives
  // want 3.5, which becomes 0.5 into the second segment, so the point is (3, 0.5).
  double total = 0.0;
  for (size_t i = 1; i < line.size(); ++i) total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
  double want = std::clamp(t, 0.0, 1.0) * total;
  for (size_t i = 1; i < line.size(); ++i) {
    const double len = std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    // The last segment also takes any distance left over from rounding. A one-point line skips the
    // loop and returns that point.
    if (want <= len || i + 1 == line.size()) {
      const double u = len > 0.0 ? std::min(want / len, 1.0) : 0.0;
      return {line[i - 1].x + u * (line[i].x - line[i - 1].x), line[i - 1].y + u * (line[i].y - line[i - 1].y)};
    }
    want -= len;
  }
  return line.back();
}

// A brow's centre line at fraction t from its inner end: halfway between
// its upper and its lower contour at the same fraction of their lengths.
Point BrowPoint(const std::vector<Point>& p, std::initializer_list<int> upper, std::initializer_list<int> lower,
                double t) {
  std::vector<Point> u, l;
  for (int i : upper) u.push_back(p[static_cast<size_t>(i)]);
  for (int i : lower) l.push_back(p[static_cast<size_t>(i)]);
  return Mid(AlongPolyline(u, t), AlongPolyline(l, t));
}

}  // namespace

bool IsHeldOut(int index) { return index % 5 == 4; }

std::vector<std::string> LondonIds(const std::string& dataDir) {
  std::vector<std::string> ids;
  const std::filesystem::path dir = std::filesystem::path(dataDir) / "london" / "neutral_front";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".tem") ids.push_back(name.substr(0, name.size() - 4));
  }
  // Sorting fixes the order that IsHeldOut's indices refer to, so the same people are held out on
  // every run. A missing folder leaves the list empty, because the error_code overload does not
  // throw.
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool LoadGrayPicture(const std::string& path, GrayPicture* picture) {
  try {
    Magick::Image image(path);
    image.type(Magick::GrayscaleType);
    const int w = static_cast<int>(image.columns());
    const int h = static_cast<int>(image.rows());
    std::vector<uint8_t> topDown(static_cast<size_t>(w) * h);
    // Exports the single grey channel as bytes with the top row first. The loop below reverses the
    // rows into the bottom-row-first order.
    image.write(0, 0, w, h, "R", Magick::CharPixel, topDown.data());
    picture->width = w;
    picture->height = h;
    picture->pixels.resize(topDown.size());
    for (int y = 0; y < h; ++y) {
      std::copy_n(topDown.begin() + static_cast<ptrdiff_t>(h - 1 - y) * w, w,
                  picture->pixels.begin() + static_cast<ptrdiff_t>(y) * w);
    }
    return true;
  } catch (const std::exception& e) {
    // Any Magick++ exception is reported with the path and turned into false.
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return false;
  }
}

void MapLandmarksToNodes(const std::vector<Point>& p, Point nodes[kNodes]) {
  // Single landmarks: pupils, eye corners and lids, nose, mouth, chin.
  static constexpr int kDirect[kNodes] = {
      0,  22, 18, 29, 30, 28, 20, 21, 19,                         // first eye
      1,  23, 27, 32, 31, 33, 25, 24, 26,                         // second eye
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,                     // brows
      61, 63, 64, 55, 69, 68, 66,                                 // nose
      89, 90, 91, 95, 96, 97, 87, 93, 105, 106, 107, 100, 101, 102,  // mouth
      127, 128, 129, 130, 131,                                    // chin
  };
  // Entries of -1 are the ten brow nodes, 18 to 27, which the loop below fills. The highest
  // landmark index used is 131, so p needs at least 132 points.
  for (int i = 0; i < kNodes; ++i) {
    if (kDirect[i] >= 0) nodes[i] = p[static_cast<size_t>(kDirect[i])];
  }
  // Brow nodes at fractions of the brow from its inner end that put their
  // mean positions where the graph layout has them.
  static constexpr double kBrowFractions[5] = {0.095, 0.37, 0.655, 0.78, 0.915};
  for (int k = 0; k < 5; ++k) {
    // Nodes 18 to 22 come from one brow and 23 to 27 from the other. Each brow's upper and lower
    // contours share both end landmarks.
    nodes[18 + k] = BrowPoint(p, {76, 75, 74, 73, 72, 71}, {76, 84, 83, 71}, kBrowFractions[k]);
    nodes[23 + k] = BrowPoint(p, {77, 78, 79, 80, 81, 82}, {77, 85, 86, 82}, kBrowFractions[k]);
  }
}

bool LoadLondonFace(const std::string& dataDir, const std::string& id, LabelledFace* face) {
  const std::string base = dataDir + "/london/neutral_front/" + id;
  std::ifstream tem(base + ".tem");
  int count = 0;
  // Exactly 189 landmarks are required, and a short read fails the face. The picture is loaded
  // before the mapping because the y flip below needs its height.
  if (!(tem >> count) || count != 189) return false;
  std::vector<Point> landmarks(static_cast<size_t>(count));
  for (Point& point : landmarks) {
    if (!(tem >> point.x >> point.y)) return false;
  }
  if (!LoadGrayPicture(base + ".jpg", &face->picture)) return false;
  face->id = id;
  MapLandmarksToNodes(landmarks, face->nodes);
  // Template rows count from the top; the picture is stored bottom row first.
  for (Point& node : face->nodes) node.y = face->picture.height - 1 - node.y;
  return true;
}

void MakeTrackingFrame(const LabelledFace& face, double eyeDistance, double shiftX, double shiftY,
                       GrayPicture* frame, Point nodes[kNodes]) {
  const GrayPicture& src = face.picture;
  const double d = std::hypot(face.nodes[9].x - face.nodes[0].x, face.nodes[9].y - face.nodes[0].y);
  // q scales the eye distance between nodes 0 and 9 to eyeDistance. For example, d = 90 and
  // eyeDistance = 30 give q = 1/3, so a 640-wide picture becomes 213 wide.
  const double q = eyeDistance / d;
  const int w = std::max(1, static_cast<int>(std::floor(src.width * q)));
  const int h = std::max(1, static_cast<int>(std::floor(src.height * q)));
  // Area average: output pixel (X, Y) covers source [X / q, (X + 1) / q).
  std::vector<double> columns(static_cast<size_t>(w) * src.height);
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* row = src.pixels.data() + static_cast<size_t>(y) * src.width;
    for (int X = 0; X < w; ++X) {
      // The first pass averages along rows, and the second pass below averages those results along
      // columns. Each source pixel is weighted by its overlap with the interval. With q = 1/3,
      // output column 1 covers [3, 6), so pixels 3, 4 and 5 each have weight 1 and the sum is
      // divided by 3.
      const double a = X / q, b = std::min((X + 1) / q, static_cast<double>(src.width));
      double sum = 0.0;
      for (int x = static_cast<int>(a); x < b; ++x) sum += row[x] * (std::min<double>(x + 1, b) - std::max<double>(x, a));
      columns[static_cast<size_t>(y) * w + X] = sum / (b - a);
    }
  }
  std::vector<uint8_t> reduced(static_cast<size_t>(w) * h);
  for (int Y = 0; Y < h; ++Y) {
    const double a = Y / q, b = std::min((Y + 1) / q, static_cast<double>(src.height));
    for (int X = 0; X < w; ++X) {
      double sum = 0.0;
      for (int y = static_cast<int>(a); y < b; ++y) {
        sum += columns[static_cast<size_t>(y) * w + X] * (std::min<double>(y + 1, b) - std::max<double>(y, a));
      }
      reduced[static_cast<size_t>(Y) * w + X] = static_cast<uint8_t>(std::clamp(std::lround(sum / (b - a)), 0L, 255L));
    }
  }
  // Reduced coordinates: a source pixel centre x maps to (x + 0.5) q - 0.5.
  auto reduce = [&](const Point& p) { return Point{(p.x + 0.5) * q - 0.5, (p.y + 0.5) * q - 0.5}; };
  const Point eyes = reduce(Mid(face.nodes[0], face.nodes[9]));
  // ox and oy are whole pixels, so the eye midpoint lands within half a pixel of its target. The
  // nodes keep the exact fractional position.
  const int ox = static_cast<int>(std::lround(88 + shiftX - eyes.x));
  const int oy = static_cast<int>(std::lround(79 + shiftY - eyes.y));
  double borderSum = 0.0;
  int borderCount = 0;
  for (int X = 0; X < w; ++X) {
    // The fill value is the mean of only the reduced picture's top and bottom rows.
    borderSum += reduced[X] + reduced[static_cast<size_t>(h - 1) * w + X];
    borderCount += 2;
  }
  frame->width = 176;
  frame->height = 144;
  frame->pixels.assign(176 * 144, static_cast<uint8_t>(borderSum / std::max(borderCount, 1)));
  for (int y = 0; y < 144; ++y) {
    const int sy = y - oy;
    if (sy < 0 || sy >= h) continue;
    for (int x = 0; x < 176; ++x) {
      const int sx = x - ox;
      if (sx >= 0 && sx < w) frame->pixels[static_cast<size_t>(y) * 176 + x] = reduced[static_cast<size_t>(sy) * w + sx];
    }
  }
  for (int i = 0; i < kNodes; ++i) {
    const Point p = reduce(face.nodes[i]);
    nodes[i] = {p.x + ox, p.y + oy};
  }
}

uint64_t Random::Next() {
  // splitmix64
  uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits scaled by 2^-53 give a value in [0, 1), which is then stretched to [a, b).
double Random::Uniform(double a, double b) { return a + (b - a) * static_cast<double>(Next() >> 11) * 0x1.0p-53; }

}  // namespace bunchgraph
