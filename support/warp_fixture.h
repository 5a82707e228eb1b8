// A small hand-made scene for the warp path: a device, two textures and a
// warp scene with a curved "head" grid in front of a flat "body" grid, each
// node drawn through the device's DrawWarpPair. Tests take golden pictures
// of it; the benchmark grows the grids to the sample avatar's size.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "avatar/render/software_device.h"
#include "avatar/texture_list.h"
#include "avatar/warp_scene.h"
#include "imaging/memory_block.h"

namespace warpfixture {

// A (columns + 1) x (rows + 1) grid of half-width and half-height extent
// units centred on the origin, bulged toward the viewer by bulge units, with
// texture coordinates spanning 0..1 once.
inline CMesh* MakeGrid(CRenderDevice* device, uint32_t columns, uint32_t rows, float extentX, float extentY,
                       float bulge) {
  std::vector<MeshVertex> vertices;
  for (uint32_t r = 0; r <= rows; ++r)
    for (uint32_t c = 0; c <= columns; ++c) {
      const float u = static_cast<float>(c) / static_cast<float>(columns);
      const float v = static_cast<float>(r) / static_cast<float>(rows);
      const float x = (2.0f * u - 1.0f) * extentX, y = (1.0f - 2.0f * v) * extentY;
      const float d = 1.0f - (2.0f * u - 1.0f) * (2.0f * u - 1.0f) - (2.0f * v - 1.0f) * (2.0f * v - 1.0f);
      vertices.push_back(MeshVertex{x, y, d > 0.0f ? -bulge * d : 0.0f, 0xFFFFFFFFu, u, v});
    }
  std::vector<uint16_t> indices;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) {
      const uint16_t a = static_cast<uint16_t>(r * (columns + 1) + c), b = static_cast<uint16_t>(a + 1);
      const uint16_t d = static_cast<uint16_t>(a + columns + 1), e = static_cast<uint16_t>(d + 1);
      // The winding the culling keeps (screen y grows downward).
      indices.insert(indices.end(), {a, b, d, b, e, d});
    }
  CMesh* mesh = new CMesh(device);
  mesh->SetVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
  mesh->SetTriangles(indices.data(), columns * rows * 2);
  return mesh;
}

// 64 x 64 texels: a gradient with an 8-texel checker of the given tint.
inline std::vector<uint8_t> TexturePixels(uint32_t tint) {
  std::vector<uint8_t> p(64 * 64 * 4 + 4, 0);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* q = &p[(y * 64 + x) * 4];
      const bool dark = ((x / 8) + (y / 8)) % 2 != 0;
      q[0] = static_cast<uint8_t>((dark ? 0 : (tint & 0xFF)) + x);
      q[1] = static_cast<uint8_t>((dark ? 40 : ((tint >> 8) & 0xFF)) + y);
      q[2] = static_cast<uint8_t>(dark ? 30 : ((tint >> 16) & 0xFF));
    }
  return p;
}

class CWarpFixture {
public:
  // Grid sizes in quads per side; the mesh extents suit frames up to 511
  // pixels across, which 16-bit 26.6 screen points reach.
  int32_t Configure(uint32_t width, uint32_t height, uint32_t options, uint32_t headQuads = 8,
                    uint32_t bodyQuads = 6) {
    RenderDeviceSetup setup;
    setup.options = options;
    setup.right = static_cast<int32_t>(width);
    setup.bottom = static_cast<int32_t>(height);
    if (int32_t result = device.Configure(&setup); result != 0) return result;
    output.assign(device.OutputFrameBytes(), 0);
    scene.SetTextureList(&textures);
    for (const auto& [name, tint] : {std::pair<const char*, uint32_t>{"face", 0xC08060}, {"torso", 0x5070B0}}) {
      std::vector<uint8_t> pixels = TexturePixels(tint);
      CMemoryBlockRef block(pixels.data(), static_cast<uint32_t>(pixels.size()));
      if (int32_t result = textures.Add(name, &block, 0, 64, 64); result != 0) return result;
    }
    body = MakeGrid(&device, bodyQuads, bodyQuads, 7.0f, 5.0f, 0.0f);
    if (int32_t result = scene.AddNode("Body", "torso", nullptr, body); result != 0) return result;
    head = MakeGrid(&device, headQuads, headQuads, 4.0f, 4.5f, 3.0f);
    if (int32_t result = scene.AddNode("Head", "face", nullptr, head); result != 0) return result;
    body->SetPosition(0.0f, -3.0f, 4.0f);
    head->SetPosition(0.0f, 2.0f, 0.0f);
    return 0;
  }

  CWarpSceneNode* Node(const char* name) { return static_cast<CWarpSceneNode*>(scene.FindNode(name)); }

  // Head turned by angle (radians about y) and moved by shift along x.
  void Pose(float angle, float shift) {
    head->SetRotation(0.0f, angle, 0.0f);
    head->SetPosition(shift, 2.0f, 0.0f);
  }

  // One frame of both nodes, presented and copied out.
  const std::vector<uint8_t>& Render(uint32_t variant = 0) {
    CWarpSceneNode* h = Node("Head");
    CWarpSceneNode* b = Node("Body");
    device.DrawWarpPair(h->FrameState(), head->Record(), b->FrameState(), body->Record(), variant);
    device.Present();
    device.CopyFrameOut(output.data());
    return output;
  }

  CSoftwareRenderDevice device{0, 0};
  CTextureList textures{&device};
  CWarpScene scene{&device};
  CMesh* head = nullptr;
  CMesh* body = nullptr;
  std::vector<uint8_t> output;
};

}  // namespace warpfixture
