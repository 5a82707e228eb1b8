// Decoding pictures through the engine's picture decoder: the kept test
// pictures (the small valid seeds of every format, the hostile pictures that
// once cost seconds and gigabytes before they were refused, and those whose
// extras once did the same before they were accepted: each should now cost
// about what a seed costs, or less); the hostile pictures of
// support/hostile_pictures.h at full size (hostile/, each decided in well
// under a millisecond); and valid 4096 x 4096 pictures of every format
// (large/, written once before they are timed, which takes a minute).
// Reports the peak resident size at the end; for the peak of one picture
// run bench_picture_decode_file under /usr/bin/time -v.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/memory_block.h"
#include "imaging/planar_image.h"
#include "support/hostile_pictures.h"
#include "support/large_pictures.h"

namespace {

namespace fs = std::filesystem;

// Any result is taken for the large pictures: some formats' decodes at
// this size do not fit the memory bound and are refused.
constexpr int32_t kAnyResult = 1;

void Decode(benchmark::State& state, const std::vector<uint8_t>& bytes, int32_t expected) {
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  for (auto _ : state) {
    CPlanarImage image;
    const int32_t result = image.Decode(&block, 0, 0, false);
    if (expected != kAnyResult && (result == 0) != (expected == 0)) state.SkipWithError("unexpected result");
    state.counters["decoded"] = result == 0 ? 1 : 0;
    benchmark::DoNotOptimize(image.Pixels());
  }
}

void RegisterFolder(const char* folder, int32_t expected) {
  const fs::path dir = fs::path(VOX_SOURCE_DIR) / "tests/imaging/pictures" / folder;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::RegisterBenchmark((std::string(folder) + "/" + path.filename().string()).c_str(),
                                 [bytes, expected](benchmark::State& state) { Decode(state, bytes, expected); })
        ->Unit(benchmark::kMicrosecond);
  }
}

void RegisterBuilt(const char* folder, const std::vector<hostile::HostilePicture>& pictures) {
  for (const hostile::HostilePicture& picture : pictures) {
    const int32_t expected = picture.width != 0 ? 0 : -2301;
    benchmark::RegisterBenchmark((std::string(folder) + "/" + picture.file).c_str(),
                                 [bytes = picture.make(), expected](benchmark::State& state) {
                                   Decode(state, bytes, expected);
                                 })
        ->Unit(benchmark::kMicrosecond);
  }
}

void RegisterLarge() {
  for (const LargePicture& picture : LargePictures()) {
    benchmark::RegisterBenchmark((std::string("large/") + picture.file).c_str(),
                                 [picture](benchmark::State& state) {
                                   const std::vector<uint8_t> bytes = MakeLargePicture(picture);
                                   Decode(state, bytes, kAnyResult);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitImageLibrary();
  RegisterFolder("seeds", 0);
  RegisterFolder("refused", -2301);
  RegisterFolder("bounded", 0);
  RegisterFolder("plain", 0);
  RegisterBuilt("hostile", hostile::HostilePictures());
  RegisterBuilt("plain", hostile::PlainPictures());
  RegisterLarge();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident size: %ld KB\n", usage.ru_maxrss);
  return 0;
}
