// Decodes picture files once each, as koCreateImageCtx does, and prints per
// file the result, the size handed back, a hash of the pixels (to compare
// builds: valid pictures must come back byte for byte the same) and the
// processor time it took. Run it under /usr/bin/time -v, one file at a
// time, for the peak memory of deciding that picture:
//   bench_picture_decode_file FILE...
//   bench_picture_decode_file --write DIR   writes the hostile and the plain
//     pictures of support/hostile_pictures.h and the large valid ones of
//     support/large_pictures.h
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/memory_block.h"
#include "imaging/planar_image.h"
#include "support/hostile_pictures.h"
#include "support/large_pictures.h"

namespace {

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// FNV-1a over the bytes.
uint64_t Hash(const uint8_t* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

int WriteAll(const char* dir) {
  for (const auto& list : {hostile::HostilePictures(), hostile::PlainPictures()}) {
    for (const hostile::HostilePicture& picture : list) {
      const std::vector<uint8_t> bytes = picture.make();
      const std::filesystem::path path = std::filesystem::path(dir) / picture.file;
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      std::printf("%-48s %9zu bytes  %s, %s\n", picture.file, bytes.size(), picture.width != 0 ? "accepted" : "refused",
                  picture.what);
    }
  }
  for (const LargePicture& picture : LargePictures()) {
    const std::vector<uint8_t> bytes = MakeLargePicture(picture);
    std::ofstream out(std::filesystem::path(dir) / picture.file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%-44s %9zu bytes  valid, %s\n", picture.file, bytes.size(), picture.format);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return WriteAll(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE... | --write DIR\n", argv[0]);
    return 2;
  }
  InitImageLibrary();
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CPlanarImage image;
    const double cpu = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = image.Decode(&block, 0, 0, false);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processor = ProcessorSeconds() - cpu;
    const uint64_t hash = Hash(image.Pixels(), image.PlaneSize());
    std::printf("%s: result %d, %u x %u, pixels %016llx, %.3f s processor, %.3f s wall\n", argv[i], result,
                image.Width(), image.Height(), static_cast<unsigned long long>(hash), processor, wall);
  }
  return 0;
}
