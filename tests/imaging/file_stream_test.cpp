/*
 * Checks CFileStream against a real temporary file, and the results it reports when an open fails
 * or when it is used while closed. The first test runs one open stream through a fixed order of
 * calls: write, two seeks that report the new position, a rewind, a read past the end, and two
 * closes. The remaining tests check the fixed ErrnoToResult table and check that a cv::Error keeps
 * its code when it is copied.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "imaging/cv_error.h"
#include "imaging/file_stream.h"

namespace {

// The process id is part of the name, so runs in separate processes do not share a file.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/vox_fs_" + std::to_string(getpid()) + "_" + name;
}

TEST(FileStream, ReadWriteSeekRoundTrip) {
  std::string path = TempPath("rw");
  CFileStream file;
  ASSERT_EQ(file.Open(path.c_str(), false, true), 0);
  uint8_t data[60];
  for (int i = 0; i < 60; ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(file.Write(data, 60, nullptr), 0);
  uint32_t position = 99;
  EXPECT_EQ(file.Seek(10, 7, &position), 0);  // unknown origin: from the start
  EXPECT_EQ(position, 10u);
  // Origin 2 counts from the end of the 60 written bytes, so -5 lands at 55.
  EXPECT_EQ(file.Seek(-5, 2, &position), 0);
  EXPECT_EQ(position, 55u);
  EXPECT_EQ(file.Seek(0, 0, nullptr), 0);
  uint8_t back[100] = {};
  uint32_t count = 0;
  EXPECT_EQ(file.Read(back, 100, &count), 0);  // short read at end of file
  EXPECT_EQ(count, 60u);
  EXPECT_EQ(back[59], 59);
  EXPECT_EQ(file.Close(), 0);
  // A second Close on an already closed stream still returns 0.
  EXPECT_EQ(file.Close(), 0);
  std::remove(path.c_str());
}

TEST(FileStream, ErrorsAndClosedStream) {
  CFileStream file;
  uint8_t byte = 0;
  EXPECT_EQ(file.Open(nullptr, true, false), -22);
  EXPECT_EQ(file.Open("/nonexistent/dir/file", true, false), -2);
  // After both opens fail, every operation gives the closed-stream result, even with a valid
  // buffer.
  EXPECT_EQ(file.Read(&byte, 1, nullptr), -1014);
  EXPECT_EQ(file.Write(&byte, 1, nullptr), -1014);
  EXPECT_EQ(file.Seek(0, 0, nullptr), -1014);
  EXPECT_EQ(file.Read(nullptr, 1, nullptr), -22);
  EXPECT_EQ(file.Write(nullptr, 1, nullptr), -22);
}

TEST(FileStream, ErrnoMapping) {
  struct Case {
    int error;
    int32_t result;
  } cases[] = {{EPERM, -1},   {EFAULT, -14},  {EBUSY, -16},     {ENOTTY, -25},    {EFBIG, -27},
               {ERANGE, -34}, {EDEADLK, -35}, {ENAMETOOLONG, -36}, {ENOTEMPTY, -39}, {EILSEQ, -84},
               {ENOTBLK, -1000}, {ETIMEDOUT, -1000}};
  // ENOTBLK and ETIMEDOUT both give -1000, so different errno values can map to the same result.
  for (const auto& c : cases) EXPECT_EQ(ErrnoToResult(c.error), c.result) << c.error;
}

TEST(CvError, CodeSurvivesACopy) {
  try {
    cv::RaiseError(4098);
    FAIL();
  } catch (const cv::Error& e) {
    cv::Error copy = e;
    EXPECT_EQ(copy.Code(), 4098);
  }
}

}  // namespace
