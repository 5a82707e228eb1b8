/*
 * Tests CLogger: lines are delivered only when a callback is set and the level reaches the
 * minimum. Each line is "[thread id]:[time][file:line]message", with the path cut to the file name
 * and over-long lines cut to 65535 bytes. A callback may log again on its own thread, and
 * callbacks from two threads never overlap. LogCapture installs a capturing callback with a
 * minimum level and hands back the lines. MatchesShape checks the prefix form without fixing its
 * time digits.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/logger.h"
#include "platform/thread.h"
#include "support/log_capture.h"
#include "support/test_labels.h"

namespace {

// True when text has the shape of mask: 'H' stands for an upper-case hex
// digit, 'D' for a decimal digit, anything else for itself.
bool MatchesShape(const std::string& text, const std::string& mask) {
  // Sizes must match first, so text[i] never reads past text while the loop walks the mask.
  if (text.size() != mask.size()) return false;
  for (size_t i = 0; i < mask.size(); ++i) {
    const char c = text[i];
    if (mask[i] == 'H') {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    } else if (mask[i] == 'D') {
      if (c < '0' || c > '9') return false;
    } else if (c != mask[i]) {
      return false;
    }
  }
  return true;
}

VOX_TEST_LABEL(Logger, threads);
TEST(Logger, NothingIsDeliveredWithoutCallback) {
  // With no callback the logger reports level 0 as disabled. The capture is then displaced again,
  // so the dropped line never reaches it.
  CLogger::Instance().SetFunction(nullptr, nullptr, 0);
  EXPECT_FALSE(CLogger::Instance().Enabled(0));
  LogCapture capture(0);
  CLogger::Instance().SetFunction(nullptr, nullptr, 0);
  VOX_LOG(0, "dropped\n");
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(Logger, LineHasPrefixFileLineAndMessage) {
  LogCapture capture(0);
  CLogger::Instance().Print(1, "src/rt/animator_rt.cpp", 222, "not initialized.\n");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& text = lines[0].text;
  // Eight upper-case hex digits for the thread, then hh:mm:ss.mmm, then only the file name taken
  // from the path.
  EXPECT_TRUE(MatchesShape(text, "[HHHHHHHH]:[DD:DD:DD.DDD][animator_rt.cpp:222]not initialized.\n")) << text;
  EXPECT_EQ(lines[0].length, text.size());
  EXPECT_EQ(lines[0].level, 1);
  char tid[16];
  // The thread id in the same %08X form, so the first 10 characters match exactly.
  std::snprintf(tid, sizeof(tid), "[%08X]", GetCurrentThreadId());
  EXPECT_EQ(text.substr(0, 10), tid);
}

TEST(Logger, BackslashPathsKeepOnlyTheFileName) {
  EXPECT_STREQ(LogFileName("c:\\work\\src\\library.cpp"), "library.cpp");
  EXPECT_STREQ(LogFileName("/a/b/logger.cpp"), "logger.cpp");
  EXPECT_STREQ(LogFileName("plain.cpp"), "plain.cpp");
}

TEST(Logger, MinimumLevelFiltersLines) {
  struct Case {
    int32_t minLevel, level;
    bool delivered;
  } cases[] = {{2, 1, false}, {2, 2, true}, {2, 3, true}, {3, -1, false}, {0, 0, true}, {-5, -1, true}};
  for (const auto& c : cases) {
    LogCapture capture(c.minLevel);
    VOX_LOG(c.level, "x%d\n", c.level);
    EXPECT_EQ(capture.Lines().size(), c.delivered ? 1u : 0u) << c.minLevel << " " << c.level;
  }
}

TEST(Logger, OverlongLineIsCut) {
  LogCapture capture(0);
  // A 70000-byte message is cut so that both the reported length and the text are 65535.
  std::string big(70000, 'a');
  VOX_LOG(0, "%s", big.c_str());
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].length, 65535u);
  EXPECT_EQ(lines[0].text.size(), 65535u);
}

TEST(Logger, CallbackMayLogAgainOnItsThread) {
  // Static because a captureless lambda, which SetFunction needs as a plain function, cannot
  // capture locals. depth allows exactly one inner line, so calls reaches 2.
  static int depth = 0;
  static int calls = 0;
  depth = 0;
  calls = 0;
  CLogger::Instance().SetFunction(
      [](int32_t, const char*, uint32_t, void*) {
        ++calls;
        if (depth++ == 0) VOX_LOG(0, "inner\n");
      },
      nullptr, 0);
  VOX_LOG(0, "outer\n");
  // Leaves the logger with no callback so later tests start clean.
  CLogger::Instance().SetFunction(nullptr, nullptr, 3);
  EXPECT_EQ(calls, 2);
}

TEST(Logger, TwoThreadsNeverInterleaveInsideTheCallback) {
  static std::atomic<int> inside{0};
  static std::atomic<int> overlaps{0};
  static std::atomic<int> total{0};
  inside = 0;
  overlaps = 0;
  total = 0;
  koLoggerFunction counting = [](int32_t, const char*, uint32_t, void*) {
    // A nonzero count before our increment means another thread is inside the callback; yield
    // widens that window.
    if (inside.fetch_add(1) != 0) overlaps++;
    std::this_thread::yield();
    inside.fetch_sub(1);
    total++;
  };
  CLogger::Instance().SetFunction(counting, nullptr, 0);
  auto body = [] {
    for (int i = 0; i < 2000; ++i) VOX_LOG(0, "line %d\n", i);
  };
  std::thread a(body), b(body);
  // Switching the callback on and off while the threads log must be safe.
  for (int i = 0; i < 50; ++i) CLogger::Instance().SetFunction(i % 2 ? counting : nullptr, nullptr, 0);
  CLogger::Instance().SetFunction(counting, nullptr, 0);
  a.join();
  b.join();
  CLogger::Instance().SetFunction(nullptr, nullptr, 3);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(total.load(), 0);
}

}  // namespace
