/*
 * Exercises CScene's node graph over one-triangle meshes on a software device. Node and parent
 * names match in any letter case. FindNode reaches only roots and their direct children, and the
 * newest root comes first. DrawNode combines the scene's scale, rotation and position with the
 * node's. Records can be released and uploaded again from each mesh's kept geometry. Status codes:
 * 12 for a duplicate, 10 for an unknown parent, 11 for a second morph controller, and 3 for a null
 * node.
 */
#include <gtest/gtest.h>

#include <vector>

#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "avatar/texture_list.h"

namespace {

class SceneGraph : public ::testing::Test {
protected:
  CMesh* NewMesh() {
    CMesh* mesh = new CMesh(&device);
    // Each vertex is x, y, z, colour, u, v; the uv follows the position, so the triangle maps the
    // texture's corner.
    const MeshVertex v[3] = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1}};
    const uint16_t t[3] = {0, 1, 2};
    EXPECT_EQ(mesh->SetVertices(v, 3), 0);
    EXPECT_EQ(mesh->SetTriangles(t, 1), 0);
    return mesh;
  }
  CSoftwareRenderDevice device{0, 0};
  CScene scene{&device};
};

TEST_F(SceneGraph, NamesCompareWithoutCaseAndAreUnique) {
  ASSERT_EQ(scene.AddNode("Body", "b", nullptr, NewMesh()), 0);
  ASSERT_EQ(scene.AddNode("Head", "h", "body", NewMesh()), 0);
  EXPECT_EQ(scene.FindNode("HEAD")->Parent(), scene.FindNode("Body"));
  CMesh* spare = NewMesh();
  // The same spare mesh is offered three times; only the call naming an existing parent, "Head",
  // succeeds.
  EXPECT_EQ(scene.AddNode("head", "h", nullptr, spare), 12);
  EXPECT_EQ(scene.AddNode("Hat", "h", "Nowhere", spare), 10);
  EXPECT_EQ(scene.FindNode("Hat"), nullptr);
  // Grandchildren are neither found nor drawn.
  ASSERT_EQ(scene.AddNode("Hat", "h", "Head", spare), 0);
  // The grandchild "Hat" is stored under Head but is out of FindNode's reach.
  EXPECT_EQ(scene.FindNode("Hat"), nullptr);
  EXPECT_EQ(scene.FindNode("Head")->Children().size(), 1u);
}

TEST_F(SceneGraph, LastAddedRootComesFirst) {
  ASSERT_EQ(scene.AddNode("One", "t", nullptr, NewMesh()), 0);
  ASSERT_EQ(scene.AddNode("Two", "t", nullptr, NewMesh()), 0);
  EXPECT_EQ(scene.Roots()[0]->Name(), "Two");
}

TEST_F(SceneGraph, DrawNodeMovesRotationsAndMultipliesScale) {
  CMesh* mesh = NewMesh();
  ASSERT_EQ(scene.AddNode("Body", "none", nullptr, mesh), 0);
  mesh->SetScale(1, 2, 3);
  mesh->SetRotation(0.1f, 0.2f, 0.3f);
  scene.SetScale(2, 2, 2);
  scene.SetRotation(0.5f, 0, 0);
  scene.SetPosition(0, -20, 0);
  scene.DrawNode(scene.FindNode("Body"));
  float x, y, z;
  ASSERT_EQ(mesh->GetScale(&x, &y, &z), 0);
  // Scene scale 2 multiplies the node's (1, 2, 3) into (2, 4, 6). The scene's x rotation 0.5 is
  // what GetRotation reports, while the node's own rotation stays in the record.
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 4);
  EXPECT_EQ(z, 6);
  ASSERT_EQ(mesh->GetRotation(&x, &y, &z), 0);
  EXPECT_EQ(x, 0.5f);
  EXPECT_EQ(mesh->Record()->nodeRotation[2], 0.3f);
  EXPECT_EQ(mesh->Record()->scenePosition[1], -20);
  // SetPivot is refused with 2, and DrawNode with no node gives 3.
  EXPECT_EQ(scene.SetPivot(1, 1, 1), 2);
  EXPECT_EQ(scene.DrawNode(nullptr), 3);
}

TEST_F(SceneGraph, ReleaseAndReuploadKeepTheGeometry) {
  CMesh* mesh = NewMesh();
  ASSERT_EQ(scene.AddNode("Body", "none", nullptr, mesh), 0);
  ASSERT_EQ(mesh->CreateMorphController(), 0);
  // A mesh keeps at most one morph controller; the second request gives 11.
  EXPECT_EQ(mesh->CreateMorphController(), 11);
  scene.ReleaseAllRecords();
  EXPECT_EQ(mesh->Record()->vertices, nullptr);
  // ReuploadAll rebuilds each record from the mesh's kept vertices and triangles, so vertex 1 is
  // back at x = 1.
  ASSERT_EQ(scene.ReuploadAll(), 0);
  ASSERT_NE(mesh->Record()->vertices, nullptr);
  EXPECT_EQ(mesh->Record()->vertices[1].x, 1);
  EXPECT_EQ(mesh->Record()->triangleCount, 1u);
  float nine[9];
  EXPECT_EQ(mesh->GetTransformBlock(nine), 0);
  EXPECT_EQ(scene.RemoveNode(scene.FindNode("Body")), 0);
  EXPECT_EQ(scene.FindNode("Body"), nullptr);
}

TEST_F(SceneGraph, NodesDrawWithTheirTextures) {
  CTextureList textures(&device);
  std::vector<uint8_t> red(4 * 4 * 4, 0);
  // Only byte 2 of each four-byte texel is 255; the pixel check below reads the same byte of the
  // frame.
  for (size_t i = 2; i < red.size(); i += 4) red[i] = 255;
  CMemoryBlockRef block(red.data(), static_cast<uint32_t>(red.size()));
  ASSERT_EQ(textures.Add("skin", &block, 0, 4, 4), 0);
  ASSERT_EQ(scene.SetTextureList(&textures), 0);
  RenderDeviceSetup setup;
  // Sets a 44 by 44 target before clearing and drawing.
  setup.right = 44;
  setup.bottom = 44;
  ASSERT_EQ(device.Configure(&setup), 0);
  ASSERT_EQ(device.Clear(), 0);
  CMesh* mesh = NewMesh();
  // The texture is named "SKIN" here but was added as "skin", so the lookup must ignore case for
  // the colour to appear.
  ASSERT_EQ(scene.AddNode("Body", "SKIN", nullptr, mesh), 0);
  // 1 unit = 2 px at 44x44; the triangle covers (22..24, 22..24).
  mesh->SetScale(5, 5, 5);
  ASSERT_EQ(scene.Draw(), 0);
  // Pixel (23, 23) is row 23, column 23 of 44, at four bytes per pixel; byte 2 must carry the
  // texture's 255.
  EXPECT_EQ(device.FrameInfo()->colour[(23 * 44 + 23) * 4 + 2], 255);
}

}  // namespace
