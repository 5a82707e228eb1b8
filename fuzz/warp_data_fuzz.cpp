// Fuzzes the warp data built from a model: the bytes are read as "model.faf"
// into a warp scene whose texture list holds a texture under every name the
// model asks for, so each node's mesh and texture coordinates go through the
// warp layout, the texture region and two frames of DrawWarpPair.
#include <cstdint>
#include <string>
#include <vector>

#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "avatar/texture_list.h"
#include "avatar/warp_scene.h"
#include "imaging/memory_block.h"

namespace {

void CollectTextureNames(const std::vector<std::unique_ptr<CSceneNode>>& nodes, std::vector<std::string>& names) {
  for (const auto& node : nodes) {
    names.push_back(node->TextureName());
    CollectTextureNames(node->Children(), names);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  CMemoryBlockRef block(data, static_cast<uint32_t>(size));
  CSoftwareRenderDevice device{0, 0};
  RenderDeviceSetup setup;
  setup.right = 96;
  setup.bottom = 80;
  if (device.Configure(&setup) != 0) return 0;

  std::vector<std::string> names;
  {
    CScene plain{&device};
    if (plain.LoadModel(&block, "model.faf") != 0) return 0;
    CollectTextureNames(plain.Roots(), names);
  }
  CTextureList textures{&device};
  // Texture sizes from the model's first byte: 1 to 64 texels a side.
  const uint32_t side = size > 0 ? data[0] % 64 + 1 : 1;
  std::vector<uint8_t> pixels(size_t{side} * side * 4 + 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13);
  for (const std::string& name : names) {
    CMemoryBlockRef texels(pixels.data(), static_cast<uint32_t>(pixels.size()));
    textures.Add(name.c_str(), &texels, 0, side, side);
  }
  CWarpScene scene{&device};
  scene.SetTextureList(&textures);
  if (scene.LoadModel(&block, "model.faf") != 0) return 0;
  auto* body = dynamic_cast<CWarpSceneNode*>(scene.FindNode("Body"));
  auto* head = dynamic_cast<CWarpSceneNode*>(scene.FindNode("Head"));
  if (body == nullptr || head == nullptr || body->Mesh() == nullptr || head->Mesh() == nullptr) return 0;
  for (uint32_t variant : {0u, 0x60u}) {
    device.DrawWarpPair(head->FrameState(), head->Mesh()->Record(), body->FrameState(), body->Mesh()->Record(),
                        variant);
    head->Mesh()->SetRotation(0.3f, 0.2f, 0.1f);
  }
  return 0;
}
