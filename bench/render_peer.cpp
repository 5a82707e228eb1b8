// The software renderer beside Mesa's llvmpipe (through OSMesa) on the same
// meshes: the bundled sample avatar's body and head, their textures with
// bilinear filtering, a depth buffer, back faces culled, one thread
// (LP_NUM_THREADS=0, set here before the first context). Each iteration
// clears and draws one frame at the given size and waits for it; the
// "readback" variants also bring the finished 32-bit picture into memory.
// Built only where the OSMesa development package is installed.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "avatar/avatar_assets.h"
#include "avatar/avatar_package.h"
#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "avatar/texture_list.h"
#include "imaging/memory_block.h"
#include "support/cpu_levels.h"

namespace {

// One DrawMesh call as the scene made it: the mesh, its full transform and
// the texture selected for it.
struct CapturedDraw {
  const MeshRecord* record;
  Matrix4x4 transform;
  const TextureRecord* texture;
};

// The engine's device, which can also hand its draws to the peer instead of
// rasterising them.
class CCapturingDevice : public CSoftwareRenderDevice {
public:
  CCapturingDevice() : CSoftwareRenderDevice(0, 0) {}
  int32_t DrawMesh(const MeshRecord* record) override {
    if (!capturing) return CSoftwareRenderDevice::DrawMesh(record);
    SetWorldTransform(record);
    draws.push_back({record, WorldMatrix() * ViewMatrix() * ProjectionMatrix(), CurrentTexture()});
    return 0;
  }
  bool capturing = false;
  std::vector<CapturedDraw> draws;
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sample avatar loaded as the runtime loads it, with the blend shapes
// off so both renderers see the same static meshes.
class CSampleScene {
public:
  bool Load(uint32_t width, uint32_t height) {
    RenderDeviceSetup setup;
    setup.options = RO_BILINEAR;
    setup.right = static_cast<int32_t>(width);
    setup.bottom = static_cast<int32_t>(height);
    if (device.Configure(&setup) != 0) return false;
    device.SetBackgroundColor(0x00C8E6F0u);
    std::vector<uint8_t> packageBytes = ReadAll(std::string(VOX_SOURCE_DIR) + "/assets/sample.avatar");
    CAvatarImagePackage writer;
    CMemoryBlockRef packageBlock(packageBytes.data(), static_cast<uint32_t>(packageBytes.size()));
    if (packageBytes.empty() || writer.ReadPackage(&packageBlock, "realtime") != PackageStatus::Ok) return false;
    blob.resize(writer.GetBlobSize());
    CMemoryBlockRef blobBlock(blob.data(), static_cast<uint32_t>(blob.size()));
    if (writer.WriteBlob(&blobBlock) != PackageStatus::Ok || package.ReadBlob(&blobBlock) != PackageStatus::Ok ||
        assets.LoadFrom(package) != PackageStatus::Ok)
      return false;
    scene.SetTextureList(&textures);
    for (uint32_t i = 0; i < assets.PartCount(); ++i) {
      const CPlanarImage* image = assets.PartImage(i);
      CMemoryBlockRef pixels(image->Pixels(), image->PlaneSize());
      if (textures.Add(assets.GetPartName(i), &pixels, 0, image->Width(), image->Height()) != 0) return false;
    }
    CMemoryBlockRef model(assets.ModelView().ConstData(), assets.ModelView().Size());
    if (scene.LoadModel(&model, "Model1") != 0) return false;
    scene.SetPosition(0.0f, -20.0f, 0.0f);
    head = scene.FindNode("Head") != nullptr ? scene.FindNode("Head")->Mesh() : nullptr;
    body = scene.FindNode("Body") != nullptr ? scene.FindNode("Body")->Mesh() : nullptr;
    if (head == nullptr || body == nullptr) return false;
    head->SetPivotOffset(0.0f, 5.0f, 0.0f);
    head->EnableMorph(false);
    body->EnableMorph(false);
    triangles = head->TriangleCount() + body->TriangleCount();
    output.assign(device.OutputFrameBytes(), 0);
    return true;
  }

  // The pose of frame n, set before every draw as the runtime does.
  void Pose(uint64_t n) {
    const float t = static_cast<float>(n) * 0.04f;
    head->SetRotation(0.05f * std::sin(t), 0.1f * std::sin(t * 0.7f), 0.05f * std::sin(t * 1.3f));
    body->SetRotation(0, 0, 0);
    head->SetScale(1, 1, 1);
    body->SetScale(1, 1, 1);
  }

  CCapturingDevice device;
  CTextureList textures{&device};
  CScene scene{&device};
  CAvatarImagePackage package;
  CAvatarImageAssets assets;
  std::vector<uint8_t> blob;
  std::vector<uint8_t> output;
  CMesh* head = nullptr;
  CMesh* body = nullptr;
  uint32_t triangles = 0;
};

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h"})->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
}

// level: the processor-feature level that picks the pixel loop's build.
void BM_Ours(benchmark::State& state, bool readback, cpu_levels::Level level) {
  if (!cpu_levels::Runs(level)) {
    state.SkipWithError("this processor lacks the build");
    return;
  }
  CCpuFeatureMask mask(level.mask);
  CSampleScene s;
  if (!s.Load(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)))) {
    state.SkipWithError("sample avatar does not load");
    return;
  }
  uint64_t n = 0;
  for (auto _ : state) {
    s.Pose(n++);
    s.device.Clear();
    s.scene.Draw();
    if (readback) s.device.CopyFrameOut(s.output.data());
    benchmark::DoNotOptimize(s.output.data());
    benchmark::ClobberMemory();
  }
  state.counters["triangles"] = s.triangles;
}

class CPeerContext {
public:
  CPeerContext(uint32_t width, uint32_t height) : m_pixels(size_t{width} * height * 4) {
    m_context = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
    if (m_context != nullptr) m_ok = OSMesaMakeCurrent(m_context, m_pixels.data(), GL_UNSIGNED_BYTE, width, height);
  }
  ~CPeerContext() {
    for (auto& entry : m_textures) glDeleteTextures(1, &entry.second);
    if (m_context != nullptr) OSMesaDestroyContext(m_context);
  }
  bool Ok() const { return m_ok; }
  std::string Renderer() const {
    const GLubyte* name = glGetString(GL_RENDERER);
    return name != nullptr ? reinterpret_cast<const char*>(name) : "?";
  }
  GLuint Texture(const TextureRecord* record) {
    auto found = m_textures.find(record->pixels);
    if (found != m_textures.end()) return found->second;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(record->width),
                 static_cast<GLsizei>(record->height), 0, GL_BGRA, GL_UNSIGNED_BYTE, record->pixels);
    m_textures[record->pixels] = id;
    return id;
  }
  std::vector<uint8_t>& Pixels() { return m_pixels; }

private:
  OSMesaContext m_context = nullptr;
  bool m_ok = false;
  std::vector<uint8_t> m_pixels;
  std::map<const void*, GLuint> m_textures;
};

void BM_Llvmpipe(benchmark::State& state, bool readback) {
  const uint32_t width = static_cast<uint32_t>(state.range(0)), height = static_cast<uint32_t>(state.range(1));
  CSampleScene s;
  if (!s.Load(width, height)) {
    state.SkipWithError("sample avatar does not load");
    return;
  }
  CPeerContext peer(width, height);
  if (!peer.Ok()) {
    state.SkipWithError("no OSMesa context");
    return;
  }
  state.SetLabel(peer.Renderer());
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  // The device draws a triangle when its screen area is positive.
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glClearColor(0xF0 / 255.0f, 0xE6 / 255.0f, 0xC8 / 255.0f, 0.0f);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // The device maps transformed x and y to pixels at 115 per unit around
  // the centre and keeps depth in [0, 1].
  const GLfloat screen[16] = {230.0f / static_cast<float>(width), 0, 0, 0, 0, 230.0f / static_cast<float>(height),
                              0, 0, 0, 0, 2, 0, 0, 0, -1, 1};
  uint64_t n = 0;
  for (auto _ : state) {
    s.Pose(n++);
    s.device.draws.clear();
    s.device.capturing = true;
    s.scene.Draw();
    s.device.capturing = false;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(screen);
    for (const CapturedDraw& draw : s.device.draws) {
      const TextureRecord* texture = draw.texture;
      glBindTexture(GL_TEXTURE_2D, peer.Texture(texture));
      // Texel coordinates run over width - 2 and height - 2 texels.
      glMatrixMode(GL_TEXTURE);
      glLoadIdentity();
      glScalef(static_cast<float>(texture->width - 2) / static_cast<float>(texture->width),
               static_cast<float>(texture->height - 2) / static_cast<float>(texture->height), 1.0f);
      glMatrixMode(GL_MODELVIEW);
      glLoadMatrixf(draw.transform.m);
      glVertexPointer(3, GL_FLOAT, sizeof(MeshVertex), &draw.record->vertices[0].x);
      glTexCoordPointer(2, GL_FLOAT, sizeof(MeshVertex), &draw.record->vertices[0].u);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(draw.record->triangleCount * 3), GL_UNSIGNED_SHORT,
                     draw.record->indices);
    }
    if (readback)
      glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_BGRA, GL_UNSIGNED_BYTE,
                   s.output.data());
    glFinish();
    benchmark::DoNotOptimize(peer.Pixels().data());
    benchmark::ClobberMemory();
  }
  state.counters["triangles"] = s.triangles;
}

// The pixel loop's builds side by side, forced by the test mask: one pixel
// per step, SSE2, AVX2, AVX-512 (skipped where the processor lacks it),
// then the processor's fastest.
BENCHMARK_CAPTURE(BM_Ours, draw_per_pixel, false, cpu_levels::kPlain)->Apply(Args);
BENCHMARK_CAPTURE(BM_Ours, draw_sse2, false, cpu_levels::kSse2)->Apply(Args);
BENCHMARK_CAPTURE(BM_Ours, draw_avx2, false, cpu_levels::kAvx2)->Apply(Args);
BENCHMARK_CAPTURE(BM_Ours, draw_avx512, false, cpu_levels::kAvx512)->Apply(Args);
BENCHMARK_CAPTURE(BM_Ours, draw, false, cpu_levels::kFastest)->Apply(Args);
BENCHMARK_CAPTURE(BM_Llvmpipe, draw, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_Ours, readback, true, cpu_levels::kFastest)->Apply(Args);
BENCHMARK_CAPTURE(BM_Llvmpipe, readback, true)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  // llvmpipe rasterises on the calling thread only.
  setenv("LP_NUM_THREADS", "0", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
