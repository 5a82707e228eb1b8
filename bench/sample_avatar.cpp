// The bundled sample avatar through the engine's renderer: one output frame
// (RenderFrame + CopyFrame) per iteration, with the mouth moving, at the
// engine's image types 1 (32-bit) and 2 (planar 4:2:0).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avatar/avatar_renderer.h"
#include "support/avatar_blob.h"

namespace {

// Reads the package file whole and converts it to the blob the renderer loads. A failed conversion
// returns an empty vector, which the benchmark treats as a load failure.
std::vector<uint8_t> SampleBlob() {
  std::ifstream in(std::string(VOX_SOURCE_DIR) + "/assets/sample.avatar", std::ios::binary);
  std::vector<uint8_t> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> blob;
  if (MakeAvatarBlob(package, &blob) != PackageStatus::Ok) return {};
  return blob;
}

void BM_SampleAvatarFrame(benchmark::State& state) {
  // Static, so the file is read and converted once per process and shared by all four argument
  // sets.
  static const std::vector<uint8_t> blob = SampleBlob();
  const uint32_t type = static_cast<uint32_t>(state.range(0));
  const uint32_t width = static_cast<uint32_t>(state.range(1));
  const uint32_t height = static_cast<uint32_t>(state.range(2));
  CAvatarRenderer renderer;
  // Init runs before LoadAvatar because of the short-circuit, and any failure skips the run with
  // an error instead of timing a broken renderer.
  if (blob.empty() || renderer.Init(type, width, height, 1) != RendererStatus::Ok ||
      renderer.LoadAvatar(blob.data(), static_cast<uint32_t>(blob.size())) != RendererStatus::Ok) {
    state.SkipWithError("sample avatar does not load");
    return;
  }
  renderer.SetBackgroundColor(0x00C8E6F0u);
  uint32_t bytes = 0;
  // The renderer reports the frame byte size for the type and size given to Init; the buffer is
  // sized from it so CopyFrame has room.
  renderer.GetFrameSize(&bytes);
  std::vector<uint8_t> frame(bytes);
  renderer.BeginRealTime(40.0f, true);
  uint32_t n = 0;
  for (auto _ : state) {
    renderer.SetTime(n * 40);
    // Viseme 16 alternates every three frames: n 0 to 2 give 0.2 and n 3 to 5 give 1.0, so the
    // mouth keeps moving.
    renderer.SetViseme(16, (n / 3) % 2 ? 1.0f : 0.2f);
    renderer.RenderFrame();
    benchmark::DoNotOptimize(renderer.CopyFrame(frame.data()));
    ++n;
  }
  renderer.End();
  state.SetLabel(type == 2 ? "I420" : "32-bit");
}

BENCHMARK(BM_SampleAvatarFrame)
    ->ArgNames({"type", "w", "h"})
    ->Args({1, 176, 144})
    ->Args({2, 176, 144})
    ->Args({1, 640, 480})
    ->Args({2, 640, 480})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
