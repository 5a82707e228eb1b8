// Path builders of the painter's figures: lines, rectangles, elliptic arcs
// and circles, and Bezier paths flattened into short straight segments.
// Each builder writes records from the one given and sets record 0's count
// to the figure's number of points; FinishFigurePath then marks the kinds
// and the end of the path for the rasteriser.
#pragma once

#include <cstdint>

#include "imaging/draw/canvas.h"
#include "imaging/draw/path_raster.h"

// Buffers of the figure operations, in records: lines and rectangles need
// a handful; circles and Bezier paths start at these sizes and grow to what
// the figure needs, up to kMaxFigureRecords (a circle of a radius near
// 670,000 pixels). A larger figure is not drawn.
constexpr int32_t kCirclePathRecords = 8192;
constexpr int32_t kBezierPathRecords = 16384;
constexpr int32_t kMaxFigureRecords = 1 << 20;

void BuildPointPath(PathRecord* record, double x, double y);
// Two points, or one when the ends lie within 1e-6 of each other; returns
// the count.
int32_t BuildLinePath(PathRecord* records, double x1, double y1, double x2, double y2);
// P0, P1, P2, P3 and P0 again: count 5.
void BuildRectanglePath(PathRecord* records, double x0, double y0, double x1, double y1, double x2, double y2,
                        double x3, double y3);

// The points BuildArcPath writes for these radii and angles (degrees), or
// -1 when they are not finite or more than kMaxFigureRecords.
int32_t ArcPointCount(double rx, double ry, double startDegrees, double endDegrees);
// An axis-aligned elliptic arc, angles from +x toward +y, about 4 pixels of
// arc a step, ending exactly at its end angle. Writes nothing and returns 0
// when the points (and the end record) would not fit capacity.
int32_t BuildArcPath(PathRecord* records, int32_t capacity, double cx, double cy, double rx, double ry,
                     double startDegrees, double endDegrees);
// The circle around (cx, cy) through (px, py).
int32_t BuildCirclePath(PathRecord* records, int32_t capacity, double cx, double cy, double px, double py);

// binom(n, k) as a double; 0 outside 0 <= k <= n.
double Binomial(int32_t k, int32_t n);
// Records FlattenBezier writes for the n control points: samples x n + 1,
// with steps = min(spread / n, 200). 0 for n outside 1 to kMaxBezierOrder.
int32_t BezierSegmentPoints(int32_t n, const PathRecord* records);
constexpr int32_t kMaxBezierOrder = 32;
// Replaces n control points held in records 0 to n - 1 by the points of
// their curve; returns their count.
int32_t FlattenBezier(int32_t n, PathRecord* records);
// Records BuildBezierPath writes (without the end record), or -1 beyond
// kMaxFigureRecords.
int32_t BezierPathPointCount(const CBezierPath& path);
// The flattened segments of the node list; 0 for a single open node, and
// when the points (and the end record) would not fit capacity.
int32_t BuildBezierPath(const CBezierPath& path, PathRecord* records, int32_t capacity);

// Marks a built figure: record count ends the path, records 1 to count - 1
// get kind 1, record 0 the figure's kind and mode.
void FinishFigurePath(PathRecord* records, int32_t count, int32_t kind, int32_t mode);
