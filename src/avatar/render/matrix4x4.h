// 4x4 float matrices with column-vector point transforms (p' = M p), used
// for rotations given in tenths of a degree.
#pragma once

#include <cstdint>

struct Matrix4x4 {
  // Element [r][c] at index r * 4 + c.
  float m[16];

  // The zero matrix (not the identity).
  Matrix4x4();
  Matrix4x4(const Matrix4x4& other) = default;
  Matrix4x4& operator=(const Matrix4x4& other) = default;

  float& At(int r, int c) { return m[r * 4 + c]; }
  float At(int r, int c) const { return m[r * 4 + c]; }

  Matrix4x4 operator*(const Matrix4x4& other) const;
};

// out = a x b, written column by column so out may alias b (not a).
void MatrixProductInto(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b);
void MakeTranslation(Matrix4x4* m, float tx, float ty, float tz);
void MakeMatrixFrom3x3(Matrix4x4* m, float a, float b, float c, float d, float e, float f, float g, float h,
                       float i);
// Folds an angle in tenths of a degree by whole turns.
float NormalizeAngleTenths(float a);
// Rz(az) * Ry(ay) * Rx(ax), angles in tenths of a degree.
void MakeEulerRotation(Matrix4x4* m, float ax, float ay, float az);
// T(p) * R * T(-p): the rotation turns about p.
void MakeRotationAboutPoint(Matrix4x4* m, float px, float py, float pz, float ax, float ay, float az);
// Points of four floats; w is ignored on input and 1 on output. Returns 1,
// or 0 when a pointer is null or count is 0.
int32_t TransformPoints(float* out, const float* in, const Matrix4x4* m, uint32_t count);
