// The engine's memory functions under the image library, called as the
// library calls them, on several threads at once. The thread sanitizer runs
// these cases with no suppressions at all (scripts/test.sh): the functions
// and their globals are the engine's own memory, which no entry for the
// library's locking may hide.
#include "imaging/library_memory.h"

#include <gtest/gtest.h>

#include <Magick++.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/image_codec.h"
#include "platform/platform.h"
#include "support/test_labels.h"

namespace {

VOX_TEST_LABEL(LibraryMemoryHooks, threads);

constexpr int kThreads = 8;
constexpr size_t kLarge = kLargeMemoryBytes + 4096;

// Blocks one thread hands to another to release, as the library's lists
// do.
struct Handover {
  std::mutex lock;
  std::vector<void*> plain, aligned;
};

void Fill(void* block, size_t size, uint8_t value) { std::memset(block, value, size); }

bool Holds(const void* block, size_t size, uint8_t value) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < size; i += 4093) {
    if (bytes[i] != value) return false;
  }
  return bytes[size - 1] == value;
}

// Small and large blocks, plain and aligned, taken, grown across the large
// size and shrunk back with their bytes kept, and released on the thread
// that took them or handed to another; every other run fails.
TEST(LibraryMemoryHooks, BlocksTakenResizedAndReleasedOnManyThreads) {
  InitImageLibrary();
  ASSERT_EQ(ReleaseLostLibraryBlocks().released, 0u);
  Handover handover;
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        CLibraryRun run;
        const auto value = static_cast<uint8_t>(t * 31 + round);
        void* grown = MagickCore::AcquireMagickMemory(64);
        Fill(grown, 64, value);
        grown = MagickCore::ResizeMagickMemory(grown, kLarge);
        if (grown == nullptr || !Holds(grown, 64, value)) ++faults[t];
        if (grown == nullptr) continue;
        Fill(grown, kLarge, value);
        grown = MagickCore::ResizeMagickMemory(grown, 2 * kLarge);
        if (grown == nullptr || !Holds(grown, kLarge, value)) ++faults[t];
        void* aligned = MagickCore::AcquireAlignedMemory(1, round % 2 == 0 ? kLarge : 256);
        if (aligned == nullptr) ++faults[t];
        {
          const std::lock_guard<std::mutex> hold(handover.lock);
          handover.plain.push_back(grown);
          handover.aligned.push_back(aligned);
          // Release what another thread took.
          if (handover.plain.size() > 2) {
            MagickCore::RelinquishMagickMemory(handover.plain.front());
            MagickCore::RelinquishAlignedMemory(handover.aligned.front());
            handover.plain.erase(handover.plain.begin());
            handover.aligned.erase(handover.aligned.begin());
          }
        }
        if (round % 2 == 1) run.Failed();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << t;
  // Released by the library before its run ended: nothing is lost.
  for (void* block : handover.plain) MagickCore::RelinquishMagickMemory(block);
  for (void* block : handover.aligned) MagickCore::RelinquishAlignedMemory(block);
  EXPECT_EQ(ReleaseLostLibraryBlocks().released, 0u);
}

// Aligned blocks failed runs still hold once nothing is in flight are given
// back, whatever thread took them, and the blocks they were refused are
// told; those of runs that ended well, or taken outside any run, are the
// library's.
TEST(LibraryMemoryHooks, BlocksFailedRunsLostAreGivenBackOnce) {
  InitImageLibrary();
  ASSERT_EQ(ReleaseLostLibraryBlocks().released, 0u);
  constexpr size_t kRefused = size_t{64} << 20;
  FailLibraryBlocksFrom(kRefused);
  std::vector<void*> kept(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      {
        CLibraryRun failed;
        MagickCore::AcquireAlignedMemory(1, t % 2 == 0 ? kLarge : 1000);  // lost
        MagickCore::AcquireAlignedMemory(1, kRefused);
        failed.Failed();
      }
      CLibraryRun ended;
      kept[t] = MagickCore::AcquireAlignedMemory(1, kLarge);
      MagickCore::AcquireAlignedMemory(1, kRefused);
    });
  }
  for (std::thread& thread : threads) thread.join();
  FailLibraryBlocksFrom(0);
  void* outside = MagickCore::AcquireAlignedMemory(1, kLarge);
  const LostLibraryMemory lost = ReleaseLostLibraryBlocks();
  EXPECT_EQ(lost.released, (kThreads / 2) * (kLarge + 1000));
  EXPECT_EQ(lost.refused, kThreads * kRefused);
  const LostLibraryMemory again = ReleaseLostLibraryBlocks();
  EXPECT_EQ(again.released + again.refused, 0u);
  for (void* block : kept) MagickCore::RelinquishAlignedMemory(block);
  MagickCore::RelinquishAlignedMemory(outside);
}

}  // namespace
