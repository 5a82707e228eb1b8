// The sample avatar's meshes drawn per frame by the warp path
// (DrawWarpPair: transform, projection, dirty rectangles, spans) next to the
// software device's mesh path (clear, draw the scene), both presented, with
// the head turning every frame. Args: width, height, variant word (warp
// only: 0 portable, 0x60 the vector forms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avatar/avatar_package.h"
#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "avatar/texture_list.h"
#include "avatar/warp_scene.h"
#include "imaging/memory_block.h"

namespace {

// "model.faf" of the bundled sample package.
std::vector<uint8_t> SampleModel() {
  std::ifstream in(std::string(VOX_SOURCE_DIR) + "/assets/sample.avatar", std::ios::binary);
  const std::vector<uint8_t> p((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (p.size() < 4) return {};
  const uint32_t count = LoadLe32(p.data());
  for (uint32_t i = 0; i < count && 4 + size_t{i + 1} * kPackageEntrySize <= p.size(); ++i) {
    const uint8_t* entry = p.data() + 4 + size_t{i} * kPackageEntrySize;
    const std::string name(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), 128));
    const uint32_t offset = LoadLe32(entry + 128), size = LoadLe32(entry + 132);
    if (EqualsIgnoreCase(name.c_str(), "model.faf") && size_t{offset} + size <= p.size())
      return std::vector<uint8_t>(p.begin() + offset, p.begin() + offset + size);
  }
  return {};
}

struct Stage {
  std::vector<uint8_t> model = SampleModel();
  CMemoryBlockRef block{model.data(), static_cast<uint32_t>(model.size())};
  CSoftwareRenderDevice device{0, 0};
  CTextureList textures{&device};
  std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(256 * 256 * 4 + 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 / 5);
    return p;
  }();

  // The device at the benchmark's size, the model read into the scene and
  // a texture under every name it asks for; false after SkipWithError.
  bool Load(benchmark::State& state, CScene& scene) {
    RenderDeviceSetup setup;
    setup.right = static_cast<int32_t>(state.range(0));
    setup.bottom = static_cast<int32_t>(state.range(1));
    if (model.empty() || device.Configure(&setup) != 0) {
      state.SkipWithError("no sample model");
      return false;
    }
    // Textures first, so that a warp scene builds its warp data from them.
    {
      CScene names{&device};
      names.LoadModel(&block, "model.faf");
      AddTextures(names);
    }
    scene.SetTextureList(&textures);
    if (scene.LoadModel(&block, "model.faf") != 0) {
      state.SkipWithError("model did not load");
      return false;
    }
    return true;
  }
  // Every node's texture, 256 x 256, under the name the model gives.
  void AddTextures(const CScene& scene) {
    for (const auto& root : const_cast<CScene&>(scene).Roots()) {
      AddTexture(root->TextureName());
      for (const auto& child : root->Children()) AddTexture(child->TextureName());
    }
  }
  void AddTexture(const std::string& name) {
    CMemoryBlockRef block(pixels.data(), static_cast<uint32_t>(pixels.size()));
    textures.Add(name.c_str(), &block, 0, 256, 256);
  }
};

// The head's turn in frame n.
void Turn(CMesh* head, uint64_t n) {
  const float t = static_cast<float>(n);
  head->SetRotation(0.05f * std::sin(0.2f * t), 0.1f * std::sin(0.1f * t), 0.0f);
}

void BM_WarpFrame(benchmark::State& state) {
  Stage stage;
  CWarpScene scene{&stage.device};
  if (!stage.Load(state, scene)) return;
  auto* body = dynamic_cast<CWarpSceneNode*>(scene.FindNode("Body"));
  auto* head = dynamic_cast<CWarpSceneNode*>(scene.FindNode("Head"));
  if (body == nullptr || head == nullptr || !body->Ready() || !head->Ready()) {
    state.SkipWithError("no warp data");
    return;
  }
  const uint32_t variant = static_cast<uint32_t>(state.range(2));
  uint64_t n = 0;
  for (auto _ : state) {
    Turn(head->Mesh(), n++);
    stage.device.DrawWarpPair(head->FrameState(), head->Mesh()->Record(), body->FrameState(), body->Mesh()->Record(),
                              variant);
    stage.device.Present();
  }
  state.counters["triangles"] = head->Mesh()->TriangleCount() + body->Mesh()->TriangleCount();
}

void BM_DeviceFrame(benchmark::State& state) {
  Stage stage;
  CScene scene{&stage.device};
  if (!stage.Load(state, scene)) return;
  CMesh* head = scene.FindNode("Head")->Mesh();
  CMesh* body = scene.FindNode("Body")->Mesh();
  uint64_t n = 0;
  for (auto _ : state) {
    Turn(head, n++);
    stage.device.Clear();
    scene.Draw();
    stage.device.Present();
  }
  state.counters["triangles"] = head->TriangleCount() + body->TriangleCount();
}

}  // namespace

BENCHMARK(BM_WarpFrame)->Args({640, 480, 0})->Args({640, 480, 0x60})->Args({176, 144, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceFrame)->Args({640, 480})->Args({176, 144})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
