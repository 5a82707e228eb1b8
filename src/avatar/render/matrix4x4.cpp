#include "avatar/render/matrix4x4.h"

Matrix4x4::Matrix4x4() {
  for (float& v : m) v = 0.0f;
}

Matrix4x4 Matrix4x4::operator*(const Matrix4x4& other) const {
  Matrix4x4 out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += At(r, k) * other.At(k, c);
      out.At(r, c) = sum;
    }
  }
  return out;
}
