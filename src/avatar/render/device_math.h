// The device's matrix operations: row vectors multiplied on the left
// (p' = p x M), translation in m41..m43, and A x B applies A first.
#pragma once

#include <cstdint>

#include "avatar/render/matrix4x4.h"
#include "avatar/render/render_device.h"

int32_t MatrixIdentity(Matrix4x4* m);
int32_t MatrixTranslation(Matrix4x4* m, float x, float y, float z);
int32_t MatrixScaling(Matrix4x4* m, float x, float y, float z);
int32_t MatrixRotationX(Matrix4x4* m, float a);
int32_t MatrixRotationY(Matrix4x4* m, float a);
int32_t MatrixRotationZ(Matrix4x4* m, float a);
// Y(a) x X(b) x Z(c).
int32_t RotationYXZ(Matrix4x4* m, float a, float b, float c);
int32_t MatrixOrtho(Matrix4x4* m, float w, float h, float n, float f);
int32_t MatrixMultiply(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b);
int32_t MatrixPerspectiveFov(Matrix4x4* m, float fov, float aspect, float n, float f);
int32_t MatrixPerspectiveOffCenter(Matrix4x4* m, float l, float r, float b, float t, float n, float f);
void TransformVertex(MeshVertex* out, const MeshVertex* vertex, const Matrix4x4* m);
