// Turns picture files into image handles through the exported
// koCreateImageCtx, one after another, and prints per file the status, the
// size the handle holds, a hash of its pixels (valid pictures must come back
// byte for byte the same from build to build) and the wall time the call
// took, and the image library's memory counted in use once the handle is
// gone (every load must leave it where it found it, or the next load has
// less). Run it under /usr/bin/time -v with one file for the peak memory of
// deciding that picture as a host sees it (its own copy of the file
// included):
//   bench_image_handle_file FILE...
#include <Magick++.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "imaging/memory_block.h"
#include "voxavatar.h"

namespace {

// FNV-1a over the bytes.
uint64_t Hash(const uint8_t* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

uint32_t U32(const uint8_t* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary | std::ios::ate);
    if (!in) {
      std::fprintf(stderr, "%s: not readable\n", argv[i]);
      return 2;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    koHandle image = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int32_t status = koCreateImageCtx(bytes.data(), static_cast<uint32_t>(bytes.size()), &image);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint32_t width = 0, height = 0;
    uint64_t hash = 0;
    if (status == KO_OK) {
      // The handle is a memory block: u32 0, width, height, then the pixels.
      const auto* block = static_cast<const CMemoryBlock*>(image);
      const uint8_t* data = block->ConstData();
      width = U32(data + 4);
      height = U32(data + 8);
      hash = Hash(data + 12, block->Size() - 12);
    }
    koDestroyImageCtx(image);
    // The library the engine loaded, shared with this program.
    const auto inUse = MagickCore::GetMagickResource(MagickCore::MemoryResource);
    std::printf("%s: status %d, %u x %u, pixels %016llx, %.3f s wall, library memory %llu\n", argv[i], status, width,
                height, static_cast<unsigned long long>(hash), wall, static_cast<unsigned long long>(inUse));
  }
  return 0;
}
