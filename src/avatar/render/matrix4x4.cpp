#include "avatar/render/matrix4x4.h"

#include <cmath>

Matrix4x4::Matrix4x4() {
  for (float& v : m) v = 0.0f;
}

Matrix4x4 Matrix4x4::operator*(const Matrix4x4& other) const {
  Matrix4x4 out;
  MatrixProductInto(&out, this, &other);
  return out;
}

void MatrixProductInto(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b) {
  if (out == nullptr || a == nullptr || b == nullptr) return;
  for (int c = 0; c < 4; ++c) {
    // Take b's column first: out may be b, and this column of b is read
    // only here.
    float col[4];
    for (int k = 0; k < 4; ++k) col[k] = b->At(k, c);
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a->At(r, k) * col[k];
      out->At(r, c) = sum;
    }
  }
}

void MakeTranslation(Matrix4x4* m, float tx, float ty, float tz) {
  if (m == nullptr) return;
  MakeMatrixFrom3x3(m, 1, 0, 0, 0, 1, 0, 0, 0, 1);
  m->At(0, 3) = tx;
  m->At(1, 3) = ty;
  m->At(2, 3) = tz;
}

void MakeMatrixFrom3x3(Matrix4x4* m, float a, float b, float c, float d, float e, float f, float g, float h,
                       float i) {
  if (m == nullptr) return;
  const float values[16] = {a, b, c, 0, d, e, f, 0, g, h, i, 0, 0, 0, 0, 1};
  for (int k = 0; k < 16; ++k) m->m[k] = values[k];
}

float NormalizeAngleTenths(float a) {
  // Truncate in double so angles beyond the int range cannot overflow.
  const double q = std::trunc(std::trunc(static_cast<double>(a)) / 3600.0);
  if (a >= 0.0f) return static_cast<float>(a - 3600.0 * q);
  return static_cast<float>(a + 3600.0 * (1.0 - q));
}

void MakeEulerRotation(Matrix4x4* m, float ax, float ay, float az) {
  if (m == nullptr) return;
  const float toRadians = 3.14159265358979323846f / 1800.0f;
  const float rx = NormalizeAngleTenths(ax) * toRadians;
  const float ry = NormalizeAngleTenths(ay) * toRadians;
  const float rz = NormalizeAngleTenths(az) * toRadians;
  const float cx = std::cos(rx), sx = std::sin(rx);
  const float cy = std::cos(ry), sy = std::sin(ry);
  const float cz = std::cos(rz), sz = std::sin(rz);
  MakeMatrixFrom3x3(m, cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx, sz * cy, sz * sy * sx + cz * cx,
                    sz * sy * cx - cz * sx, -sy, cy * sx, cy * cx);
}

void MakeRotationAboutPoint(Matrix4x4* m, float px, float py, float pz, float ax, float ay, float az) {
  if (m == nullptr) return;
  Matrix4x4 to, rotation, back;
  MakeTranslation(&to, px, py, pz);
  MakeEulerRotation(&rotation, ax, ay, az);
  MakeTranslation(&back, -px, -py, -pz);
  *m = to * rotation * back;
}

int32_t TransformPoints(float* out, const float* in, const Matrix4x4* m, uint32_t count) {
  if (out == nullptr || in == nullptr || m == nullptr || count == 0) return 0;
  for (uint32_t n = 0; n < count; ++n) {
    const float x = in[n * 4], y = in[n * 4 + 1], z = in[n * 4 + 2];
    for (int r = 0; r < 3; ++r)
      out[n * 4 + r] = m->At(r, 0) * x + m->At(r, 1) * y + m->At(r, 2) * z + m->At(r, 3);
    out[n * 4 + 3] = 1.0f;
  }
  return 1;
}
