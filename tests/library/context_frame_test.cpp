// The frame around the context exports: null handles, result lines, library
// set-up, and contexts used from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/test_labels.h"
#include "voxavatar.h"

namespace {

// Same hex form as the library's log lines, so the expected lines can be built from a handle.
std::string PointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof(text), "%08" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
  return text;
}

TEST(ContextFrame, NullContextAnswersMissingAndLogsTheResult) {
  LogCapture capture(0);
  // Key 25 with value 0; a null context means this entry is never applied.
  koParameter entry{25, 0, 0};
  koParameters list{1, &entry};
  uint8_t byte = 0;
  uint32_t consumed = 5;
  koImage image{};
  const int32_t results[] = {
      koSetParameters(nullptr, &list),
      koGetParameters(nullptr, &list),
      koProcessAudioData(nullptr, &byte, 1, &consumed),
      koProcessVideoData(nullptr, &byte, 1, &consumed),
      koGetPreviewImage(nullptr, &image),
  };
  // Each of the five exports refuses a null context with KO_ERR_MISSING and logs one level-0
  // result line naming the null handle, so exactly 5 lines must match.
  for (int32_t r : results) EXPECT_EQ(r, KO_ERR_MISSING);
  size_t lines = 0;
  for (const LogLine& line : capture.Lines())
    lines += line.level == 0 && LogMessage(line.text) == "result [-10302] [00000000]\n" ? 1 : 0;
  EXPECT_EQ(lines, 5u);
  // entry.result keeps 0 because the null context is refused before any entry is processed.
  EXPECT_EQ(entry.result, 0);  // untouched
}

TEST(ContextFrame, CreateAndDestroyLogTheirHandles) {
  LogCapture capture(0);
  EXPECT_EQ(koCreateCtx(nullptr), KO_ERR_MISSING);
  koHandle ctx = nullptr;
  ASSERT_EQ(koCreateCtx(&ctx), 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(capture.HasAt(0, "[koCreateCtx] for [" + PointerText(ctx) + "] done\n"));
  EXPECT_EQ(koDestroyCtx(ctx), 0);
  EXPECT_TRUE(capture.HasAt(0, "[koDestroyCtx] for [" + PointerText(ctx) + "] done\n"));
  EXPECT_EQ(koDestroyCtx(nullptr), 0);
  EXPECT_TRUE(capture.HasAt(0, "[koDestroyCtx] for [00000000] done\n"));
}

TEST(ContextFrame, NewContextIsNotInitialised) {
  koHandle ctx = nullptr;
  ASSERT_EQ(koCreateCtx(&ctx), 0);
  // Capture starts after creation, so only the lines of the refused calls are seen.
  LogCapture capture(0);
  uint8_t bytes[16] = {};
  uint32_t consumed = 7;
  EXPECT_EQ(koProcessVideoData(ctx, bytes, sizeof(bytes), &consumed), KO_ERR_NOT_READY);
  EXPECT_EQ(koProcessAudioData(ctx, bytes, sizeof(bytes), &consumed), KO_ERR_NOT_READY);
  // A refused call resets consumed from 7 to 0.
  EXPECT_EQ(consumed, 0u);
  EXPECT_TRUE(capture.HasAt(1, "not initialized.\n"));
  EXPECT_TRUE(capture.HasAt(0, "result [-10303] [" + PointerText(ctx) + "]\n"));
  // Null parameter lists are refused even on a live context.
  EXPECT_EQ(koSetParameters(ctx, nullptr), KO_ERR_MISSING);
  EXPECT_EQ(koGetParameters(ctx, nullptr), KO_ERR_MISSING);

  EXPECT_EQ(koDestroyCtx(ctx), 0);
}

TEST(ContextFrame, InitLibraryTwice) {
  EXPECT_EQ(koInitLibrary(), 0);
  LogCapture capture(0);
  // A second call still succeeds, logs that the default visemes map already exists, and logs done.
  EXPECT_EQ(koInitLibrary(), 0);
  EXPECT_TRUE(capture.HasAt(0, "default visemes map already exist\n"));
  EXPECT_TRUE(capture.HasAt(0, "[koInitLibrary] done\n"));
}

TEST(ContextFrame, FreePreviewImage) {
  EXPECT_EQ(koFreePreviewImage(nullptr), KO_ERR_MISSING);
  // Freeing an image whose data is null succeeds, keeps data null and leaves the other fields as
  // they were.
  koImage image{4, 4, 0, 12, nullptr};
  EXPECT_EQ(koFreePreviewImage(&image), 0);
  EXPECT_EQ(image.data, nullptr);
  EXPECT_EQ(image.width, 4u);
}

VOX_TEST_LABEL(ContextThreads, threads);
TEST(ContextThreads, ParallelCreationAndParameters) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      koHandle ctx = nullptr;
      if (koCreateCtx(&ctx) != 0 || ctx == nullptr) {
        ++failures;
        return;
      }
      const std::string name = "clip" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        // The width is unique per thread and round (thread 1, round 5 gives 1021), so a value
        // leaking from another thread's context would fail the read-back.
        const uint32_t width = 16 + static_cast<uint32_t>(t * 1000 + round);
        // Keys 3 and 39 both take the thread's name string; key 39 is read back and compared as
        // text.
        koParameter set[4] = {{27, width, 0}, {3, reinterpret_cast<uintptr_t>(name.c_str()), 0},
                              {39, reinterpret_cast<uintptr_t>(name.c_str()), 0}, {25, 2, 0}};
        koParameters setList{4, set};
        koParameter get[2] = {{27, 0, 0}, {39, 0, 0}};
        koParameters getList{2, get};
        if (koSetParameters(ctx, &setList) != 0 || koGetParameters(ctx, &getList) != 0) ++failures;
        // Results depend on the stages behind the apply; what was stored
        // must read back.
        if (get[0].value != width || std::strcmp(reinterpret_cast<const char*>(get[1].value), name.c_str()) != 0)
          ++failures;
      }
      koDestroyCtx(ctx);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ContextThreads, OneContextSerialisesItsCallers) {
  koHandle ctx = nullptr;
  ASSERT_EQ(koCreateCtx(&ctx), 0);
  std::atomic<int> failures{0};
  // Two threads share one context, each setting and reading its own key 300 times; every read must
  // return that thread's last value.
  auto worker = [&](uint32_t key, uint32_t base) {
    for (uint32_t round = 0; round < 300; ++round) {
      koParameter set{key, base + round, 0};
      koParameters list{1, &set};
      if (koSetParameters(ctx, &list) != 0) ++failures;
      koParameter get{key, 0, 0};
      koParameters getList{1, &get};
      if (koGetParameters(ctx, &getList) != 0 || get.result != 0) ++failures;
      // Only this thread writes this key, so it reads back its own value.
      if (get.value != base + round) ++failures;
    }
  };
  std::thread a(worker, 29u, 1000u);
  std::thread b(worker, 17u, 5000u);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(koDestroyCtx(ctx), 0);
}

}  // namespace
