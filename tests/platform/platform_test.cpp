/*
 * Tests the platform layer on Linux: a recursive lock's re-entry, a manual-reset event, starting
 * and joining CThread, naming and lowering a worker's priority, the steady clock and local
 * time-of-day formatting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/test_labels.h"

namespace {

VOX_TEST_LABEL(Platform, threads);
TEST(Platform, RecursiveLockReenters) {
  CRecursiveLock lock;
  CAutoLock<CRecursiveLock> outer(lock);
  // TryLock from the thread that already holds the lock succeeds; Unlock balances it before the
  // guard releases.
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();
}

TEST(Platform, ManualResetEventStaysSetUntilReset) {
  CManualResetEvent event;
  EXPECT_FALSE(event.WaitFor(1));
  event.Set();
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_TRUE(event.WaitFor(0));  // manual reset: still set
  event.Reset();
  EXPECT_FALSE(event.IsSet());
}

TEST(Platform, EventWakesAWaitingThread) {
  CManualResetEvent event;
  std::atomic<bool> woke{false};
  CThread thread;
  ASSERT_TRUE(thread.Start([&] {
    event.Wait();
    woke = true;
  }));
  // A running CThread refuses a second Start.
  EXPECT_FALSE(thread.Start([] {}));  // one thread per object
  // Gives the worker time to block, showing that Wait does not return before Set.
  SleepMilliseconds(5);
  EXPECT_FALSE(woke.load());
  event.Set();
  thread.Join();
  EXPECT_TRUE(woke.load());
  EXPECT_FALSE(thread.IsRunning());
}

TEST(Platform, ThreadNameAndPriorityApplyToTheWorker) {
  CThread thread;
  char name[32] = {};
  int niceBefore = getpriority(PRIO_PROCESS, 0);
  int niceAfter = 0, result = -1;
  uint32_t workerId = 0;
  thread.Start([&] {
    SetCurrentThreadName("CFaceTrackerRT::ThreadProc()");
    pthread_getname_np(pthread_self(), name, sizeof(name));
    result = SetCurrentThreadBelowNormalPriority();
    niceAfter = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    workerId = GetCurrentThreadId();
  });
  thread.Join();
  // Linux keeps at most 15 characters of a thread name, so the 28-character name comes back cut.
  EXPECT_STREQ(name, "CFaceTrackerRT:");
  EXPECT_EQ(result, 0);
  // A higher nice value is a lower priority. It is read for the worker's own tid, and the
  // process-wide value afterwards shows only the worker changed.
  EXPECT_GT(niceAfter, niceBefore);
  EXPECT_NE(workerId, GetCurrentThreadId());
  // The host thread's priority is untouched.
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), niceBefore);
}

TEST(Platform, ClocksAdvanceAndTimeOfDayIsFormatted) {
  uint64_t a = SteadyMicroseconds();
  SleepMilliseconds(2);
  EXPECT_GE(SteadyMicroseconds() - a, 2000u);
  char text[64];
  // Starts at 1000 so the test can see it was written with a millisecond value below 1000. The
  // text is hh:mm:ss, 8 characters.
  uint32_t ms = 1000;
  LocalTimeOfDay(text, sizeof(text), &ms);
  EXPECT_EQ(std::strlen(text), 8u);
  EXPECT_EQ(text[2], ':');
  EXPECT_LT(ms, 1000u);
}

}  // namespace
