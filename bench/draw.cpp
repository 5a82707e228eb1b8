// The drawing library: anti-aliased fills of 640 x 480 paths with 1,000
// edges (a smooth blob and a 500-point star, whose many edge chains are the
// rasteriser's worst case), and 100 lines of text of about 16 pixels, in the
// built-in font and as text pictures through the image library. Times are
// per picture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/colour_statistics.h"
#include "imaging/draw/draw.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 480, kEdges = 1000;

// A closed figure of kEdges edges around the picture's centre, radius r(i).
template <class Radius>
std::vector<PathRecord> Figure(Radius radius) {
  std::vector<PathRecord> path;
  for (int i = 0; i <= kEdges; ++i) {
    const double a = 2 * std::numbers::pi * (i % kEdges) / kEdges, r = radius(i);
    path.push_back(PathRecord{320 + r * std::cos(a), 240 + r * std::sin(a), 1, 1, 0});
  }
  path[0].count = kEdges + 1;
  path[0].kind = kPathKindBezier;
  path[0].mode = kPathModeFilled;
  path.push_back(PathRecord{0, 0, 0, 0, 0});
  return path;
}

void RunFill(benchmark::State& state, std::vector<PathRecord> path) {
  CAlignedAllocator allocator;
  CImageBuffer24 image(&allocator);
  image.Create(kWidth, kHeight, 4);
  CPainter painter(&image);
  painter.SetColor(20, 20, 20);
  painter.SetFillColor(200, 120, 40);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FillPath(painter.Rows(), &image, painter.GetSettings(), path.data()));
    benchmark::ClobberMemory();
  }
}

void BM_FillPath_Blob1000Edges(benchmark::State& state) {
  RunFill(state, Figure([](int i) { return 200 + 25 * std::sin(9 * 2 * std::numbers::pi * i / kEdges); }));
}

void BM_FillPath_Star1000Edges(benchmark::State& state) {
  RunFill(state, Figure([](int i) { return i % 2 ? 120.0 : 235.0; }));
}

const char kLine[] = "The quick brown fox jumps over the lazy dog; 0123456789 and once more the fox ...";

void BM_BuiltinText_100Lines(benchmark::State& state) {
  CAlignedAllocator allocator;
  CImageBuffer24 image(&allocator);
  image.Create(kWidth, 100 * 16, 4);
  CPainter painter(&image);
  painter.SetColor(0, 0, 0);
  for (auto _ : state) {
    for (int line = 0; line < 100; ++line) painter.DrawText(0, 4 + 16 * line, 4, true, kLine);
    benchmark::ClobberMemory();
  }
}

void BM_TextPicture_100Lines(benchmark::State& state) {
  cvipl::CRgbImage target;
  const uint8_t colour[3] = {255, 255, 255};
  for (auto _ : state) {
    for (int line = 0; line < 100; ++line) {
      benchmark::DoNotOptimize(DrawTextImage(target, kLine, kWidth, 16, 0, 16, 12.0, colour));
    }
  }
}

BENCHMARK(BM_FillPath_Blob1000Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPath_Star1000Edges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltinText_100Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPicture_100Lines)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
