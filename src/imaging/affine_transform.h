// 2 x 3 affine transforms of the plane, m0..m5 in row order:
// x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5. Each function exists for
// float and for double with the same steps and the same threshold 2^-23.
// Functions that can fail answer 1 for success and 0 for failure; a failure
// found before the outputs are computed leaves them untouched.
#pragma once

#include <cstdint>

// The threshold of every determinant test, in both precisions.
constexpr double kAffineEpsilon = 1.1920928955078125e-07;

// The transform taking (x1, y1), (x2, y2), (x3, y3) to (u1, w1), (u2, w2),
// (u3, w3). 0 without writing when the source points are collinear; 0 with
// the result written when the result is singular.
int AffineFromPoints(float m[6], float u1, float w1, float u2, float w2, float u3, float w3, float x1, float y1,
                     float x2, float y2, float x3, float y3);
int AffineFromPoints(double m[6], double u1, double w1, double u2, double w2, double u3, double w3, double x1,
                     double y1, double x2, double y2, double x3, double y3);

// The transform with linear part [[A, B], [-s B, s A]] taking Q1 to P1 and
// Q2 to P2: a rotation with uniform scale, then y times s (a similarity for
// s = 1). 0 without writing when Q1 and Q2 (or s times their squared
// distance) are too close.
int SimilarityFromPoints(float m[6], float p1x, float p1y, float p2x, float p2y, float q1x, float q1y, float q2x,
                         float q2y, float s);
int SimilarityFromPoints(double m[6], double p1x, double p1y, double p2x, double p2y, double q1x, double q1y,
                         double q2x, double q2y, double s);

// Replaces m by its inverse; 0 with m unchanged when it is singular.
int InvertAffine(float m[6]);
int InvertAffine(double m[6]);

// Linear part = [[scaleX, shear], [0, scaleY]] x rotation(angle); origin is
// the point m takes to (0, 0). angle, cosine and sine may be null.
int DecomposeAffine(float* originX, float* originY, float* scaleX, float* scaleY, float* shear, float* angle,
                    float* cosine, float* sine, const float m[6]);
int DecomposeAffine(double* originX, double* originY, double* scaleX, double* scaleY, double* shear,
                    double* angle, double* cosine, double* sine, const double m[6]);

// The inverse of DecomposeAffine; 0 without writing when singular.
int ComposeAffine(float m[6], float originX, float originY, float scaleX, float scaleY, float shear, float angle);
int ComposeAffine(double m[6], double originX, double originY, double scaleX, double scaleY, double shear,
                  double angle);

void TransformPoint(float* x, float* y, const float m[6]);
void TransformPoint(double* x, double* y, const double m[6]);

// Pixel bounds of the mapped pixel rectangle [x0, x1) x [y0, y1): left and
// top round up (0.999999 added before truncation), right and bottom are
// exclusive.
void TransformedRectBounds(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom, int32_t x0, int32_t y0,
                           int32_t x1, int32_t y1, const float m[6]);
void TransformedRectBounds(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom, int32_t x0, int32_t y0,
                           int32_t x1, int32_t y1, const double m[6]);
