// Pictures turned into image handles through the exported koCreateImageCtx
// on several threads at once, as a host may load them (the handle functions
// take no lock). Each thread loads its file (the files taken in turn) LOADS
// times; every answer is compared with the one the same file gets alone,
// and the wall time of all loads on THREADS threads is printed beside the
// same loads one after another on one thread:
//   bench_image_handle_threads THREADS LOADS FILE...
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/memory_block.h"
#include "voxavatar.h"

namespace {

struct Answer {
  int32_t status = 0;
  uint64_t hash = 0;
  bool operator==(const Answer& other) const { return status == other.status && hash == other.hash; }
};

// FNV-1a over the handle's bytes.
Answer Load(const std::vector<uint8_t>& bytes) {
  koHandle image = nullptr;
  Answer answer;
  answer.status = koCreateImageCtx(bytes.data(), static_cast<uint32_t>(bytes.size()), &image);
  if (answer.status == KO_OK) {
    const auto* block = static_cast<const CMemoryBlock*>(image);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < block->Size(); ++i) hash = (hash ^ block->ConstData()[i]) * 0x100000001b3ull;
    answer.hash = hash;
  }
  koDestroyImageCtx(image);
  return answer;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s THREADS LOADS FILE...\n", argv[0]);
    return 2;
  }
  const int threads = std::stoi(argv[1]), loads = std::stoi(argv[2]);
  std::vector<std::vector<uint8_t>> files;
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary | std::ios::ate);
    if (!in || threads < 1 || loads < 1) {
      std::fprintf(stderr, "%s: not readable\n", argv[i]);
      return 2;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    files.push_back(std::move(bytes));
  }
  // Each file alone, and the same loads in turn on one thread.
  std::vector<Answer> alone;
  for (const auto& bytes : files) alone.push_back(Load(bytes));
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    for (int n = 0; n < loads; ++n) Load(files[static_cast<size_t>(t) % files.size()]);
  }
  const double oneThread = Seconds(start);

  std::vector<std::atomic<int>> same(files.size()), other(files.size());
  std::vector<std::atomic<int>> refused(files.size());
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const size_t f = static_cast<size_t>(t) % files.size();
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
      for (int n = 0; n < loads; ++n) {
        const Answer answer = Load(files[f]);
        if (answer == alone[f]) ++same[f];
        else if (answer.status != KO_OK) ++refused[f];
        else ++other[f];
      }
    });
  }
  for (auto& thread : pool) thread.join();
  const double manyThreads = Seconds(start);
  int wrong = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    std::printf("%s: alone status %d; on %d threads: %d as alone, %d refused, %d other pixels\n", argv[3 + f],
                alone[f].status, threads, same[f].load(), refused[f].load(), other[f].load());
    wrong += refused[f].load() + other[f].load();
  }
  std::printf("%d loads: %.3f s on %d threads, %.3f s on one\n", threads * loads, manyThreads, threads, oneThread);
  return wrong == 0 ? 0 : 1;
}
