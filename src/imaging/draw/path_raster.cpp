/*
 * Fills and strokes figure paths in 24-bit and 8-bit images. FillPathBytes checks the path, and
 * NormalizePath turns its records into vertices with explicit closing edges. BuildEdgeList splits
 * those into downward-monotone chains sorted by top. PixelCoverage then gives each pixel of the
 * padded bounding box its pen and fill coverage, and BlendByte blends them in. PixelCoverage drops
 * chains and advances segStart as it goes, so one edge list serves a single scan in increasing y.
 * All memory comes from the aligned heap and is freed on each return of FillPathBytes.
 */
#include "imaging/draw/path_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "imaging/aligned_memory.h"

namespace {

// Points closer than this on an axis count as the same, both when dropping repeated vertices and
// when ordering chains.
constexpr double kTolerance = 1e-6;
// Doubles and pointers need 8-byte alignment on x86-64.
constexpr uint32_t kAlignment = 8;
constexpr int32_t kFirstCapacity = 16;

bool Near(double a, double b) { return std::fabs(a - b) <= kTolerance; }

// Allocation of n elements of T from the variable-alignment heap; null when
// the byte count does not fit 32 bits or memory runs out.
template <class T>
T* AllocArray(int64_t n) {
  const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
  if (n <= 0 || bytes > UINT32_MAX) return nullptr;
  return static_cast<T*>(AlignedAlloc(static_cast<uint32_t>(bytes), kAlignment));
}

template <class T>
T* GrowArray(T* block, int64_t n) {
  const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
  if (n <= 0 || bytes > UINT32_MAX) return nullptr;
  return static_cast<T*>(AlignedRealloc(block, static_cast<uint32_t>(bytes), kAlignment));
}

// ---- normalisation ------------------------------------------------------------

class CVertexWriter {
public:
  CVertexWriter(PathVertex* vertices, int64_t capacity) : m_vertices(vertices), m_capacity(capacity) {}
  int64_t Append(double x, double y, int32_t code) {
    if (m_count >= m_capacity) return -1;
    m_vertices[m_count] = PathVertex{x, y, code};
    return m_count++;
  }
  PathVertex& At(int64_t i) { return m_vertices[i]; }
  const PathVertex* Last() const { return m_count > 0 ? &m_vertices[m_count - 1] : nullptr; }

private:
  PathVertex* m_vertices;
  int64_t m_capacity;
  int64_t m_count = 0;
};

// ---- edge chains --------------------------------------------------------------

bool AppendPoint(EdgeChain& chain, double x, double y) {
  // Capacity counts points of two doubles each, hence grown * 2 elements. xmin and xmax track the
  // chain's horizontal extent; its vertical extent is read from its end points in FinishChain.
  if (chain.count >= chain.capacity) {
    const int64_t grown = static_cast<int64_t>(chain.capacity) * 2;
    if (grown > INT32_MAX) return false;
    double* points = GrowArray(chain.points, grown * 2);
    if (points == nullptr) return false;
    chain.points = points;
    chain.capacity = static_cast<int32_t>(grown);
  }
  chain.points[2 * chain.count] = x;
  chain.points[2 * chain.count + 1] = y;
  ++chain.count;
  if (x < chain.xmin) chain.xmin = x;
  if (x > chain.xmax) chain.xmax = x;
  return true;
}

bool StartChain(EdgeChain& chain, double x, double y, int32_t closing) {
  chain = EdgeChain{};
  chain.points = AllocArray<double>(2 * kFirstCapacity);
  if (chain.points == nullptr) return false;
  chain.capacity = kFirstCapacity;
  // closing marks the chain of the edge NormalizePath adds to close a figure; PixelCoverage fills
  // along it but never strokes it.
  chain.closing = closing;
  chain.xmin = chain.xmax = x;
  return AppendPoint(chain, x, y);
}

void FinishChain(EdgeChain& chain, int direction) {
  // Upward chains are reversed so that every chain runs top to bottom, and down keeps the original
  // direction for the winding sign. lastRow -1 matches no row, so the first row scanned sets
  // segStart.
  if (direction < 0) ReversePoints(chain.points, chain.count);
  chain.ytop = chain.points[1];
  chain.ybottom = chain.points[2 * chain.count - 1];
  chain.down = direction > 0 ? 1 : 0;
  chain.lastRow = -1.0;
  chain.segStart = 0;
}

void ReleaseChain(EdgeChain& chain) {
  AlignedFree(chain.points);
  chain.points = nullptr;
  chain.count = 0;
}

// Moves a finished chain into the list; false when memory runs out (the
// chain is released then).
bool PushChain(EdgeList& list, EdgeChain& chain) {
  if (list.count >= list.capacity) {
    const int64_t grown = static_cast<int64_t>(list.capacity) * 2;
    EdgeChain* chains = grown > INT32_MAX ? nullptr : GrowArray(list.chains, grown);
    if (chains == nullptr) {
      ReleaseChain(chain);
      return false;
    }
    list.chains = chains;
    list.capacity = static_cast<int32_t>(grown);
  }
  // The struct is copied and the caller's chain emptied, so the list now owns the points.
  list.chains[list.count++] = chain;
  chain = EdgeChain{};
  return true;
}

// Merge sort: safe whatever the comparison says, which with its tolerance is
// not a strict ordering.
void SortChains(EdgeChain* chains, int32_t count, EdgeChain* scratch) {
  // Bottom-up passes of doubling width, each copied back from scratch; ties take the left element,
  // so equal chains keep their order.
  for (int64_t width = 1; width < count; width *= 2) {
    for (int64_t left = 0; left < count; left += 2 * width) {
      const int64_t mid = std::min<int64_t>(left + width, count), right = std::min<int64_t>(left + 2 * width, count);
      int64_t i = left, j = mid, k = left;
      while (i < mid && j < right) scratch[k++] = chains[j] < chains[i] ? chains[j++] : chains[i++];
      while (i < mid) scratch[k++] = chains[i++];
      while (j < right) scratch[k++] = chains[j++];
    }
    std::memcpy(static_cast<void*>(chains), scratch, sizeof(EdgeChain) * static_cast<size_t>(count));
  }
}

// ---- filling ------------------------------------------------------------------

uint8_t BlendByte(double colour, double pixel, double a, double b) {
  // a is the pixel's share out of 255 and b a further factor on it. With b 0, a of 0 gives the
  // colour, 255 the pixel and 127.5 about half of each, rounded.
  const double v = colour * (255.0 - a) / 255.0 + pixel * a * (255.0 - b) / 65025.0 + 0.5;
  return static_cast<uint8_t>(v <= 0.0 ? 0.0 : (v >= 255.0 ? 255.0 : v));
}

bool PathIsFinite(const PathRecord* path) {
  for (const PathRecord* r = path; r->kind != 0; ++r) {
    if (!std::isfinite(r->x) || !std::isfinite(r->y)) return false;
  }
  return true;
}

// One implementation for both pixel sizes: pen and fill point at kBytes
// bytes in pixel order.
template <int kBytes, class TSettings>
int32_t FillPathBytes(uint8_t** rows, const ImageBufferFields* image, const TSettings* settings, PathRecord* path,
                      const uint8_t* pen, const uint8_t* fill) {
  if (rows == nullptr || image == nullptr || settings == nullptr || path == nullptr) return 0;
  // A count of 0 on the first record draws nothing and still reports success.
  if (path[0].count == 0) return 1;
  // This is half the pen width in pixels, scaled by the square root of the transform's
  // determinant; a scale of 2 on both axes doubles it.
  const double hw =
      TransformScale(settings->a, settings->b, settings->c, settings->d) * settings->lineWidth * 0.5;
  if (!std::isfinite(hw) || !PathIsFinite(path)) return 0;
  PathVertex* vertices = NormalizePath(path);
  if (vertices == nullptr) return 0;
  EdgeList* list = BuildEdgeList(vertices);
  AlignedFree(vertices);
  if (list == nullptr) return 0;

  const int32_t width = image->width, height = image->height;
  if (width <= 0 || height <= 0 || image->pixels == nullptr) {
    DestroyEdgeList(list);
    return 1;
  }
  const int32_t filled = path[0].mode == 2 || path[0].mode == 3;
  // A one-point path sets the single nearest pixel to the pen colour without blending. ceil(x -
  // 0.5) rounds halves down, so 2.5 lands on pixel 2 and 2.6 on pixel 3.
  if (path[0].count == 1) {
    const double px = std::ceil(path[0].x - 0.5), py = std::ceil(path[0].y - 0.5);
    if (px >= 0 && px < width && py >= 0 && py < height) {
      std::memcpy(rows[static_cast<int32_t>(py)] + kBytes * static_cast<int32_t>(px), pen, kBytes);
    }
    DestroyEdgeList(list);
    return 1;
  }
  if (list->count == 0) {
    DestroyEdgeList(list);
    return 1;
  }
  double xmin = list->chains[0].xmin, ymin = list->chains[0].ytop;
  double xmax = list->chains[0].xmax, ymax = list->chains[0].ybottom;
  for (int32_t i = 1; i < list->count; ++i) {
    xmin = std::min(xmin, list->chains[i].xmin);
    ymin = std::min(ymin, list->chains[i].ytop);
    xmax = std::max(xmax, list->chains[i].xmax);
    ymax = std::max(ymax, list->chains[i].ybottom);
  }
  auto clamp = [](double v, int32_t size) { return v < 0 ? 0.0 : (v >= size ? size - 1.0 : v); };
  // The box is widened by the half width plus one pixel for the anti-aliased rim, then clamped
  // into the image.
  xmin = clamp(xmin - (hw + 1), width);
  ymin = clamp(ymin - (hw + 1), height);
  xmax = clamp(xmax + (hw + 1), width);
  ymax = clamp(ymax + (hw + 1), height);

  const double alpha = 255.0 - settings->transparency;
  const int32_t y0 = static_cast<int32_t>(std::ceil(ymin - 0.5)), y1 = static_cast<int32_t>(std::floor(ymax));
  const int32_t x0 = static_cast<int32_t>(std::ceil(xmin - 0.5)), x1 = static_cast<int32_t>(std::floor(xmax));
  for (int32_t y = y0; y <= y1; ++y) {
    uint8_t* row = rows[y];
    for (int32_t x = x0; x <= x1; ++x) {
      double penCoverage = 0;
      double fillCoverage = PixelCoverage(list, hw, filled, settings->fillRule, x, y, &penCoverage);
      // Without anti-aliasing only coverage of 0.99 or more is kept, and a kept value is not
      // raised to 1.
      if (settings->antiAlias == 0) {
        if (fillCoverage < 0.99) fillCoverage = 0;
        if (penCoverage < 0.99) penCoverage = 0;
      }
      uint8_t* p = row + kBytes * x;
      // v of 255 means no coverage or full transparency, so the pixel is left as it is; fill is
      // laid first and the pen over it.
      double v = 255.0 - fillCoverage * alpha;
      if (v != 255.0) {
        for (int c = 0; c < kBytes; ++c) p[c] = BlendByte(fill[c], p[c], v, 0);
      }
      v = 255.0 - penCoverage * alpha;
      if (v != 255.0) {
        for (int c = 0; c < kBytes; ++c) p[c] = BlendByte(pen[c], p[c], v, 0);
      }
    }
  }
  DestroyEdgeList(list);
  return 1;
}

}  // namespace

// Orders by the first point's y, then by its x, each compared within kTolerance; after FinishChain
// the first point is the chain's top.
bool EdgeChain::operator<(const EdgeChain& other) const {
  const double ay = points[1], by = other.points[1];
  if (ay + kTolerance < by) return true;
  if (ay - kTolerance > by) return false;
  const double ax = points[0], bx = other.points[0];
  if (ax + kTolerance < bx) return true;
  return false;
}

PathVertex* NormalizePath(const PathRecord* path) {
  if (path == nullptr) return nullptr;
  const int32_t firstKind = path[0].kind;
  if (firstKind == 1 || (firstKind >= 11 && firstKind <= 14)) return nullptr;
  int64_t n = 0;
  while (path[n].kind != 0) ++n;
  // 2n + 3 vertices are enough: each record adds at most one, each figure that gets a closing edge
  // has at least two records and adds two more, and the end marker adds one.
  const int64_t capacity = 2 * n + 3;
  PathVertex* vertices = AllocArray<PathVertex>(capacity);
  if (vertices == nullptr) return nullptr;
  CVertexWriter out(vertices, capacity);

  int64_t remaining = 0;  // points of the current figure still to come
  int64_t startVertex = -1;
  double startX = 0, startY = 0;
  // Closes the figure that ends with this record's point.
  auto closeFigure = [&](const PathRecord& last) {
    // A figure ending away from its start gets a closing edge, made of a kVertexClosing at the
    // last point and a line back to the start. A triangle P0, P1, P2 becomes P0, P1, P2, P2, P0,
    // while a rectangle that repeats P0 gets none.
    if (startVertex >= 0 && (!Near(last.x, startX) || !Near(last.y, startY))) {
      out.At(startVertex).code = kVertexStartClosed;
      out.Append(last.x, last.y, kVertexClosing);
      out.Append(startX, startY, kVertexLineTo);
    }
    startVertex = -1;
  };
  for (int64_t i = 0; i < n; ++i) {
    const PathRecord& r = path[i];
    if (remaining <= 0) {
      // A figure start is always kept, so that each figure has its own.
      remaining = r.count;
      startX = r.x;
      startY = r.y;
      startVertex = out.Append(r.x, r.y, kVertexStart);
    } else {
      const PathVertex* last = out.Last();
      if (last == nullptr || !Near(r.x, last->x) || !Near(r.y, last->y)) out.Append(r.x, r.y, kVertexLineTo);
    }
    if (--remaining <= 0) closeFigure(r);
  }
  // A path that ends before its figure's count is used up ends the figure.
  if (remaining > 0 && n > 0) closeFigure(path[n - 1]);
  out.Append(0, 0, kVertexEnd);
  return vertices;
}

EdgeList* BuildEdgeList(const PathVertex* vertices) {
  if (vertices == nullptr) return nullptr;
  auto* list = static_cast<EdgeList*>(AlignedAlloc(sizeof(EdgeList), kAlignment));
  if (list == nullptr) return nullptr;
  list->count = 0;
  list->capacity = kFirstCapacity;
  list->chains = AllocArray<EdgeChain>(kFirstCapacity);
  if (list->chains == nullptr) {
    AlignedFree(list);
    return nullptr;
  }
  EdgeChain chain{};
  int direction = 0;
  bool ok = true;
  // Keeps a chain of two or more points; drops a shorter one.
  auto finish = [&]() {
    if (chain.points == nullptr) return;
    if (chain.count >= 2) {
      FinishChain(chain, direction);
      ok = PushChain(*list, chain);
    } else {
      ReleaseChain(chain);
    }
    chain = EdgeChain{};
  };
  // Walks until kVertexEnd or a failed allocation; every code other than line-to and end starts a
  // new chain at its vertex.
  for (const PathVertex* v = vertices; ok; ++v) {
    if (v->code == kVertexEnd) {
      finish();
      break;
    }
    if (v->code == kVertexLineTo) {
      if (chain.points == nullptr) continue;  // no figure start yet
      const double lastX = chain.points[2 * chain.count - 2], lastY = chain.points[2 * chain.count - 1];
      // Down means increasing y, and along a row increasing x: (0, 0) to (5, 0) steps 1, while (5,
      // 0) to (0, 0) steps -1.
      const int step = (v->y > lastY || (v->y == lastY && v->x > lastX)) ? 1 : -1;
      // A change of direction ends the chain, and the next chain starts at the shared point so the
      // two meet there.
      if (direction != 0 && step != direction) {
        finish();
        if (!ok) break;
        ok = StartChain(chain, lastX, lastY, 0);
        if (!ok) break;
      }
      direction = step;
      ok = AppendPoint(chain, v->x, v->y);
    } else {
      finish();
      if (!ok) break;
      direction = 0;
      ok = StartChain(chain, v->x, v->y, v->code == kVertexClosing ? 1 : 0);
    }
  }
  if (!ok) {
    if (chain.points != nullptr) ReleaseChain(chain);
    DestroyEdgeList(list);
    return nullptr;
  }
  if (list->count >= 2) {
    EdgeChain* scratch = AllocArray<EdgeChain>(list->count);
    if (scratch == nullptr) {
      DestroyEdgeList(list);
      return nullptr;
    }
    SortChains(list->chains, list->count, scratch);
    AlignedFree(scratch);
  }
  return list;
}

void DestroyEdgeList(EdgeList* list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->count; ++i) AlignedFree(list->chains[i].points);
  AlignedFree(list->chains);
  AlignedFree(list);
}

int32_t RemoveEdge(EdgeList* list, int32_t index) {
  if (list == nullptr) return 0;
  if (index < 0 || index >= list->count) return list->count;
  AlignedFree(list->chains[index].points);
  std::memmove(static_cast<void*>(list->chains + index), list->chains + index + 1,
               sizeof(EdgeChain) * static_cast<size_t>(list->count - index - 1));
  return --list->count;
}

void ReversePoints(double* points, int32_t n) {
  if (points == nullptr) return;
  for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
    std::swap(points[2 * i], points[2 * j]);
    std::swap(points[2 * i + 1], points[2 * j + 1]);
  }
}

double TransformScale(double a, double b, double c, double d) { return std::sqrt(std::fabs(a * d - b * c)); }

double PixelCoverage(EdgeList* list, double hw, int32_t filled, int32_t fillRule, int32_t x, int32_t y,
                     double* pen) {
  double penCoverage = 0, fill = 0;
  if (list == nullptr) {
    if (pen != nullptr) *pen = 0;
    return 0;
  }
  const double px = x, py = y;
  // Pen coverage is 1 within hw - 0.25 of the path, 0 beyond hw + 0.75, and (d - hw - 0.75)^2
  // between; for hw 1, d 1.25 gives 0.25.
  const double innerBand = (hw - 0.25) * (hw - 0.25), outerBand = (hw + 0.75) * (hw + 0.75);
  for (int32_t i = 0; i < list->count;) {
    EdgeChain& c = list->chains[i];
    // The list is sorted by top, so once a chain starts below this pixel's reach, the rest do too.
    if (py <= c.ytop - hw - 0.5) break;
    if (py > c.ybottom + hw + 0.5) {
      // A chain ending above the reach is not needed in later rows. i stays put because the next
      // chain has moved into its slot.
      RemoveEdge(list, i);
      continue;
    }
    ++i;
    if (!(c.xmin - hw - 0.5 < px && px <= c.xmax + hw + 0.5)) continue;
    for (int32_t k = std::max(c.segStart, 1); k < c.count; ++k) {
      const double x0 = c.points[2 * k - 2], y0 = c.points[2 * k - 1];
      const double x1 = c.points[2 * k], y1 = c.points[2 * k + 1];
      // Segments run downward, so the same cut-off applies per segment.
      if (py <= y0 - hw - 0.5) break;
      if (py > y1 + hw + 0.5) continue;
      // The first pixel of a new row to get here records the first segment in reach, where later
      // pixels and rows start.
      if (c.lastRow != py) {
        c.segStart = k;
        c.lastRow = py;
      }
      const double dx = x1 - x0, dy = y1 - y0;
      const double t = (px - x0) * dx + (py - y0) * dy, length2 = dx * dx + dy * dy;
      double d2;
      // d2 is the squared distance to the segment: to the nearer end when the projection t falls
      // outside it, else the squared perpendicular distance.
      if (t < 0 || length2 == 0) {
        d2 = (px - x0) * (px - x0) + (py - y0) * (py - y0);
      } else if (t <= length2) {
        const double cross = (py - y0) * dx - (px - x0) * dy;
        d2 = cross * cross / length2;
      } else {
        d2 = (px - x1) * (px - x1) + (py - y1) * (py - y1);
      }
      // Closing chains are filled but not stroked; both tests stop refining once coverage is full.
      if (!c.closing && penCoverage < 1 && d2 <= outerBand) {
        if (d2 <= innerBand) {
          penCoverage = 1;
        } else {
          const double band = std::sqrt(d2) - hw - 0.75;
          penCoverage = std::max(penCoverage, band * band);
        }
      }
      // Within one pixel of an edge, fill gets (d - 1)^2, so edges are anti-aliased from both
      // sides; the winding test below makes inside pixels full.
      if (filled && d2 <= 1 && fill < 1) {
        if (d2 <= 0) {
          fill = 1;
        } else {
          const double edge = std::sqrt(d2) - 1;
          fill = std::max(fill, edge * edge);
        }
      }
    }
  }
  if (pen != nullptr) *pen = penCoverage;
  if (!filled) return 0;
  if (fill >= 1) return 1;

  // Counts the chains whose span (ytop, ybottom] holds py and that lie left of the pixel; the
  // half-open span counts a vertex shared by two chains once.
  int32_t winding = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const EdgeChain& c = list->chains[i];
    if (py <= c.ytop) break;
    if (!(c.ytop < py && py <= c.ybottom && px > c.xmin)) continue;
    bool counts = px > c.xmax;
    if (!counts) {
      for (int32_t k = std::max(c.segStart, 1); k < c.count; ++k) {
        const double y1 = c.points[2 * k + 1];
        if (py <= y1) {
          const double x0 = c.points[2 * k - 2], y0 = c.points[2 * k - 1], x1 = c.points[2 * k];
          // Since y1 >= y0, this holds when the pixel lies on or to the right of the segment at
          // its row; for (0, 0)-(0, 10) and pixel (3, 5), 30 >= 0.
          counts = (y1 - y0) * (px - x0) >= (x1 - x0) * (py - y0);
          break;
        }
      }
    }
    if (counts) winding += c.down ? 1 : -1;
  }
  // Fill rule 2 is non-zero winding and any other value even-odd; an outside pixel keeps its edge
  // coverage.
  const bool inside = fillRule == 2 ? winding != 0 : (winding & 1) != 0;
  return inside ? 1 : fill;
}

CColor24 BlendColor(const uint8_t colour[3], const uint8_t pixel[3], double a, double b) {
  return CColor24(BlendByte(colour[0], pixel[0], a, b), BlendByte(colour[1], pixel[1], a, b),
                  BlendByte(colour[2], pixel[2], a, b));
}

uint8_t BlendGray(uint8_t value, uint8_t pixel, double a, double b) { return BlendByte(value, pixel, a, b); }

int32_t FillPath(uint8_t** rows, CImageBuffer24* image, PainterSettings* settings, PathRecord* path) {
  if (settings == nullptr) return 0;
  return FillPathBytes<3>(rows, image, settings, path, settings->pen, settings->fill);
}

int32_t FillPathGray(uint8_t** rows, CImageBuffer* image, GrayPainterSettings* settings, PathRecord* path) {
  if (settings == nullptr) return 0;
  return FillPathBytes<1>(rows, image, settings, path, &settings->pen, &settings->fill);
}
