// Path rasterisation: a figure given as a list of points is stroked with
// the pen colour at the painter's line width and, when asked, filled with
// the fill colour, both anti-aliased. Rendering is per pixel and distance
// based: each pixel centre in the figure's widened bounding box gets an
// outline coverage from its distance to the nearest outline segment and a
// fill coverage from a winding test softened near the edges. The pixel in
// column x and row y has its centre at (x, y).
#pragma once

#include <cstdint>

#include "imaging/draw/canvas.h"

// Figure kinds written into a path's first record.
constexpr int32_t kPathKindLine = 2;
constexpr int32_t kPathKindRectangle = 3;
constexpr int32_t kPathKindCircle = 7;
constexpr int32_t kPathKindBezier = 10;
// Modes 2 and 3 of a first record ask for a filled figure.
constexpr int32_t kPathModeOutline = 0;
constexpr int32_t kPathModeFilled = 2;

// One record of a path. In a figure's first record count is the figure's
// number of points and kind its kind; the following records carry kind 1;
// the record after the last point carries kind 0 and ends the path.
struct PathRecord {
  double x;
  double y;
  int32_t count;
  int32_t kind;
  int32_t mode;
};

// Vertex codes of a normalised path.
enum PathVertexCode : int32_t {
  kVertexStart = 0,        // figure start
  kVertexStartClosed = 1,  // start of a figure this rasteriser closed
  kVertexClosing = 2,      // start of the added piece back to the start
  kVertexLineTo = 3,
  kVertexEnd = 4,
};

struct PathVertex {
  double x;
  double y;
  int32_t code;
};

// A run of outline points whose y never decreases along the run.
struct EdgeChain {
  double xmin, ytop, xmax, ybottom;
  double lastRow;   // last row for which segStart was set
  double* points;   // x, y pairs
  int32_t count;    // points
  int32_t down;     // 1 walked with increasing y, 0 reversed
  int32_t closing;  // 1 for a closing piece: filled, never stroked
  int32_t segStart;
  int32_t capacity;  // points the array holds
  // Top first (y, then x, with a tolerance of 1e-6).
  bool operator<(const EdgeChain& other) const;
};

struct EdgeList {
  EdgeChain* chains;
  int32_t count;
  int32_t capacity;
};

// Draws one path on a 24-bit image (pixel (x, y) at rows[y] + 3x): 1 done,
// also when there is nothing to draw; 0 when the path is refused (first kind
// 1 or 11 to 14, a coordinate or the line width not finite) or memory runs
// out. The path must end with a record of kind 0.
int32_t FillPath(uint8_t** rows, CImageBuffer24* image, PainterSettings* settings, PathRecord* path);
int32_t FillPathGray(uint8_t** rows, CImageBuffer* image, GrayPainterSettings* settings, PathRecord* path);

// A new vertex list (AlignedFree releases it), or null when refused or out
// of memory.
PathVertex* NormalizePath(const PathRecord* path);
// A new edge list, sorted; null when out of memory.
EdgeList* BuildEdgeList(const PathVertex* vertices);
void DestroyEdgeList(EdgeList* list);
// Releases one chain and closes the gap; returns the new count.
int32_t RemoveEdge(EdgeList* list, int32_t index);
void ReversePoints(double* points, int32_t n);
// sqrt(|a d - b c|).
double TransformScale(double a, double b, double c, double d);
// The fill coverage of the pixel (x, y) and, through pen, its outline
// coverage. Chains the rows have passed are removed from the list.
double PixelCoverage(EdgeList* list, double halfWidth, int32_t filled, int32_t fillRule, int32_t x, int32_t y,
                     double* pen);
// Per byte round(colour (255 - a) / 255 + pixel a (255 - b) / 65025): a is
// how much of the pixel shows through, b a transparency of the pixel.
CColor24 BlendColor(const uint8_t colour[3], const uint8_t pixel[3], double a, double b);
uint8_t BlendGray(uint8_t value, uint8_t pixel, double a, double b);
