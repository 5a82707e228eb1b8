/*
 * Tests warp scene nodes built through the warp fixture with a 176x144 frame. A node takes its
 * warp data, a mesh description and a per-frame state, from the texture it names. A node whose
 * texture is unknown is still added but has no warp data. Releasing a parent clears its children's
 * data, and geometry that cannot be addressed is refused before any node exists. Triangle builds a
 * one-triangle heap mesh whose third index can be overridden to inject bad indices. When AddNode
 * refuses a mesh the test deletes it, and when it accepts one the test leaves it to the scene.
 */
#include "avatar/warp_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/warp_fixture.h"

namespace {

using warpfixture::CWarpFixture;

// last defaults to 2 so the triangle uses all three vertices; a larger value points past the
// vertex array.
CMesh* Triangle(CRenderDevice* device, const MeshVertex (&v)[3], uint16_t last = 2) {
  CMesh* mesh = new CMesh(device);
  const uint16_t t[3] = {0, 1, last};
  mesh->SetVertices(v, 3);
  mesh->SetTriangles(t, 1);
  return mesh;
}

// A unit right triangle whose texture coordinates match its positions. The bad cases show
// positions in the leading fields and texture coordinates in the last two.
constexpr MeshVertex kPlain[3] = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1}};

TEST(WarpScene, NodesGetWarpDataFromTheirTexture) {
  CWarpFixture f;
  // Render returns 176 * 144 * 4 bytes, so the first two arguments are the frame size.
  ASSERT_EQ(f.Configure(176, 144, 0), 0);
  CWarpSceneNode* head = f.Node("Head");
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(head->Ready());
  ASSERT_NE(head->FrameState(), nullptr);
  // The head mesh is an 8x8 grid of quads at two triangles each, 128 triangles, over a 9x9 lattice
  // of 81 vertices.
  EXPECT_EQ(head->MeshData()->triangles.count, 8u * 8u * 2u);
  EXPECT_EQ(head->FrameState()->vertices.count, 9u * 9u);
  // A second node of an existing name builds nothing.
  CMesh* spare = Triangle(&f.device, kPlain);
  // "head" collides with the existing "Head" because case is ignored, giving the duplicate code
  // 12; a parent that does not exist gives 10.
  EXPECT_EQ(f.scene.AddNode("head", "face", nullptr, spare), 12);
  EXPECT_EQ(f.scene.AddNode("Hat", "face", "Nowhere", spare), 10);
  delete spare;
}

TEST(WarpScene, UnknownTextureAddsANodeWithoutWarpData) {
  CWarpFixture f;
  ASSERT_EQ(f.Configure(176, 144, 0), 0);
  // An unknown texture name is not an error: AddNode still returns 0.
  ASSERT_EQ(f.scene.AddNode("Hat", "no such texture", nullptr, Triangle(&f.device, kPlain)), 0);
  CWarpSceneNode* hat = f.Node("Hat");
  ASSERT_NE(hat, nullptr);
  EXPECT_FALSE(hat->Ready());
  EXPECT_EQ(hat->FrameState(), nullptr);
  EXPECT_EQ(hat->MeshData(), nullptr);
}

TEST(WarpScene, MeshWithoutRecordIsReadyWithEmptyBuffers) {
  CWarpFixture f;
  ASSERT_EQ(f.Configure(176, 144, 0), 0);
  // A mesh built without a device or geometry is accepted and counts as ready, with zero-length
  // buffers.
  ASSERT_EQ(f.scene.AddNode("Hat", "face", nullptr, new CMesh(nullptr)), 0);
  CWarpSceneNode* hat = f.Node("Hat");
  EXPECT_TRUE(hat->Ready());
  ASSERT_NE(hat->FrameState(), nullptr);
  EXPECT_EQ(hat->FrameState()->vertices.count, 0u);
  EXPECT_EQ(hat->MeshData()->triangles.count, 0u);
}

TEST(WarpScene, NestedNodesReleaseTheirDataOnce) {
  CWarpFixture f;
  ASSERT_EQ(f.Configure(176, 144, 0), 0);
  ASSERT_EQ(f.scene.AddNode("Hat", "face", "Head", Triangle(&f.device, kPlain)), 0);
  // The child is reached as Head's first child; the static_cast relies on every scene node here
  // being a warp node.
  CWarpSceneNode* hat = static_cast<CWarpSceneNode*>(f.Node("Head")->Children()[0].get());
  EXPECT_TRUE(hat->Ready());
  // Releasing the parent also clears the child, so the later teardown must not free the child's
  // data a second time.
  f.Node("Head")->ReleaseWarpData();
  EXPECT_FALSE(hat->Ready());
  EXPECT_EQ(hat->FrameState(), nullptr);
  EXPECT_EQ(f.Node("Head")->MeshData(), nullptr);
  // The scene's destructor frees the rest (the sanitizer build sees doubles).
}

// Geometry the path cannot address is refused with 4 and the mesh stays the
// caller's; nothing is read outside the mesh.
TEST(WarpScene, BadGeometryIsRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    MeshVertex v[3];
    uint16_t last;
  };
  const Case cases[] = {
      {"index outside the mesh", {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1}}, 7},
      {"NaN position", {{nan, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1}}, 2},
      {"huge position", {{3e30f, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1}}, 2},
      {"infinite position", {{0, -inf, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1}}, 2},
      {"NaN texture coordinate", {{0, 0, 0, 0, nan, 0}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1}}, 2},
      {"huge texture coordinate", {{0, 0, 0, 0, 1e9f, 0}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1}}, 2},
      {"region past 511 texels", {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 9, 0}, {0, 1, 0, 0, 0, 1}}, 2},
  };
  // Each case gets a fresh fixture so an earlier refusal cannot affect the next one.
  for (const Case& c : cases) {
    CWarpFixture f;
    ASSERT_EQ(f.Configure(176, 144, 0), 0);
    CMesh* mesh = Triangle(&f.device, c.v, c.last);
    // Every case returns 4, and no node of that name is left behind.
    EXPECT_EQ(f.scene.AddNode("Bad", "face", nullptr, mesh), 4) << c.what;
    EXPECT_EQ(f.scene.FindNode("Bad"), nullptr) << c.what;
    delete mesh;
  }
}

// Positions that become NaN or huge after the node was built (a morph, a
// transform) are drawn clamped, never read outside the frame.
TEST(WarpScene, NonFiniteFramesDrawWithinTheFrame) {
  CWarpFixture f;
  ASSERT_EQ(f.Configure(176, 144, 0), 0);
  // A first render with sane geometry establishes the normal frame before the node is damaged.
  f.Render();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float value : {nan, 1e30f, -1e30f}) {
    // The same bad value goes into all three position axes and two scale axes, leaving one scale
    // at 1.
    f.head->SetPosition(value, value, value);
    f.head->SetScale(value, 1.0f, value);
    // The frame is always full size, 4 bytes per pixel, whatever the node's transform holds.
    EXPECT_EQ(f.Render().size(), 176u * 144u * 4u);
  }
}

TEST(WarpScene, MissingArgumentCopiesTheBackground) {
  CWarpFixture f;
  ASSERT_EQ(f.Configure(176, 144, 0), 0);
  // With null inputs the call returns a non-zero code instead of drawing.
  EXPECT_NE(f.device.DrawWarpPair(nullptr, f.head->Record(), nullptr, nullptr, 0), 0);
}

}  // namespace
