// 4x4 float matrices of the render device. The device multiplies row vectors
// on the left (p' = p x M, see device_math.h), so A x B applies A first.
#pragma once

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
