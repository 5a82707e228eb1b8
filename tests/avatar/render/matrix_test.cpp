#include <gtest/gtest.h>

#include <cmath>

#include "avatar/render/device_math.h"
#include "avatar/render/matrix4x4.h"
#include "avatar/render/software_device.h"

namespace {

TEST(Matrix4x4, DefaultIsZeroAndAnnihilatesProducts) {
  Matrix4x4 zero, other;
  MatrixRotationZ(&other, 0.3f);
  for (float v : (zero * other).m) EXPECT_EQ(v, 0.0f);
}

TEST(DeviceMatrices, RowVectorsWithTranslationInTheLastRow) {
  Matrix4x4 t, r, m;
  ASSERT_EQ(MatrixTranslation(&t, 1, 2, 3), 0);
  ASSERT_EQ(MatrixRotationZ(&r, 1.5707963f), 0);
  // Rotate first, then translate: (1,0,0) -> (0,1,0) -> (1,3,3).
  ASSERT_EQ(MatrixMultiply(&m, &r, &t), 0);
  MeshVertex v{1, 0, 0, 0xFFFFFFFF, 0.25f, 0.5f}, out{};
  TransformVertex(&out, &v, &m);
  EXPECT_NEAR(out.x, 1, 1e-6);
  EXPECT_NEAR(out.y, 3, 1e-6);
  EXPECT_NEAR(out.z, 3, 1e-6);
  EXPECT_EQ(out.u, 0.25f);
  EXPECT_EQ(MatrixIdentity(nullptr), 3);
  EXPECT_EQ(MatrixOrtho(nullptr, 1, 1, 0, 1), 3);
}

TEST(DeviceMatrices, OrthoOfTheCamera) {
  Matrix4x4 m;
  MatrixOrtho(&m, 144, 144, -100, 100);
  EXPECT_FLOAT_EQ(m.m[0], 2.0f / 144);
  EXPECT_FLOAT_EQ(m.m[5], 2.0f / 144);
  EXPECT_FLOAT_EQ(m.m[10], 1.0f / 200);
  EXPECT_FLOAT_EQ(m.m[14], 0.5f);
  EXPECT_FLOAT_EQ(m.m[15], 1.0f);
}

TEST(DeviceMatrices, CameraPutsOneUnitAtSixPointFiveFivePixelsAt176x144) {
  CSoftwareRenderDevice device(0, 0);
  RenderDeviceSetup setup;
  setup.right = 176;
  setup.bottom = 144;
  ASSERT_EQ(device.Configure(&setup), 0);
  EXPECT_NEAR(device.ViewMatrix().m[0], 4.098, 0.0005);
  MeshRecord record;
  ASSERT_EQ(device.SetWorldTransform(&record), 0);
  const Matrix4x4 t = device.WorldMatrix() * device.ViewMatrix() * device.ProjectionMatrix();
  MeshVertex v{1, 0, 0, 0, 0, 0}, out{};
  TransformVertex(&out, &v, &t);
  EXPECT_NEAR(out.x * 115, 6.55, 0.005);
  // Depth is z / 20 + 0.5.
  MeshVertex deep{0, 0, 4, 0, 0, 0};
  TransformVertex(&out, &deep, &t);
  EXPECT_NEAR(out.z, 0.7, 1e-6);
}

TEST(DeviceMatrices, ScaleAppliesToTheTranslationToo) {
  CSoftwareRenderDevice device(0, 0);
  MeshRecord record;
  record.scale[0] = record.scale[1] = record.scale[2] = 2;
  record.position[0] = 1;
  ASSERT_EQ(device.SetWorldTransform(&record), 0);
  MeshVertex origin{0, 0, 0, 0, 0, 0}, out{};
  TransformVertex(&out, &origin, &device.WorldMatrix());
  EXPECT_FLOAT_EQ(out.x, 2);
  EXPECT_EQ(device.SetWorldTransform(nullptr), 3);
}

TEST(DeviceMatrices, NodeRotationTurnsAboutThePivot) {
  CSoftwareRenderDevice device(0, 0);
  MeshRecord record;
  record.pivotOffset[1] = 5;
  record.nodeRotation[2] = 1.5707963f;
  ASSERT_EQ(device.SetWorldTransform(&record), 0);
  // Row vectors: the point is moved by the offset, turned, moved back, so
  // the fixed point is minus the offset.
  MeshVertex pivot{0, -5, 0, 0, 0, 0}, out{};
  TransformVertex(&out, &pivot, &device.WorldMatrix());
  EXPECT_NEAR(out.x, 0, 1e-5);
  EXPECT_NEAR(out.y, -5, 1e-5);
}

}  // namespace
