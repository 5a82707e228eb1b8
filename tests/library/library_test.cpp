/*
 * Checks the library-wide exports: the version string, that shutting down succeeds and logs at
 * level 0, and that a logger minimum of 1 drops that line.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/log_capture.h"
#include "voxavatar.h"

namespace {

TEST(Library, VersionBeforeAnythingElse) { EXPECT_STREQ(koGetVersion(), "2.0.0.10"); }

TEST(Library, DoneLibraryLogsAndSucceeds) {
  LogCapture capture(0);
  EXPECT_EQ(koDoneLibrary(), 0);
  EXPECT_TRUE(capture.HasAt(0, "[koDoneLibrary] done\n"));
}

TEST(Library, LoggerMinimumLevelThroughTheExport) {
  LogCapture capture(1);
  EXPECT_EQ(koDoneLibrary(), 0);  // a level-0 line
  EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
