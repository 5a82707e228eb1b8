/*
 * These tests drive COutputFile and COutputFileStream against real files in the test temp folder.
 * ScopedLog captures the logger's lines so the error texts can be checked, and CRecordingStream
 * stands in as a copy destination that keeps each write's size and bytes. A named output file is
 * created empty when a session starts, even though type 2 is then refused, and its stream lives on
 * until Close. COutputFileStream passes Write, Seek and Read through to a CFileStream, and CopyTo
 * moves data in passes of 64 KiB.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "platform/logger.h"
#include "voxavatar.h"

namespace {

// Collects the level and text of each log line while alive.
class ScopedLog {
public:
  // Passes this object as the user pointer so the static Callback can reach its line list; the
  // destructor unhooks it again so later tests log nowhere.
  ScopedLog() { CLogger::Instance().SetFunction(&ScopedLog::Callback, this, 0); }
  ~ScopedLog() { CLogger::Instance().SetFunction(nullptr, nullptr, 3); }
  // True when a line at this level ends with message.
  bool HasAt(int32_t level, const std::string& message) {
    // The mutex guards m_lines, which Callback also fills from whatever thread logs.
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& [l, text] : m_lines) {
      // The size check must come first: otherwise text.size() - message.size() would wrap around
      // as unsigned, and compare would throw out_of_range.
      if (l == level && text.size() >= message.size() &&
          text.compare(text.size() - message.size(), message.size(), message) == 0)
        return true;
    }
    return false;
  }

private:
  static void Callback(int32_t level, const char* text, uint32_t length, void* user) {
    auto* self = static_cast<ScopedLog*>(user);
    std::lock_guard<std::mutex> guard(self->m_mutex);
    self->m_lines.emplace_back(level, std::string(text, length));
  }
  std::mutex m_mutex;
  std::vector<std::pair<int32_t, std::string>> m_lines;
};

// Adding the process id keeps parallel runs of the test binary from sharing files.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/vox_of_" + std::to_string(getpid()) + "_" + name;
}

// An ASSERT failing here returns from this helper only; the test goes on, but the failure is still
// recorded.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// Gives -1 when stat fails, so a missing file can be told apart from an empty one (0).
long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Destination that records each write and can refuse after a number of them.
class CRecordingStream : public CStream {
public:
  int32_t Read(uint8_t*, uint32_t, uint32_t*) override { return -1014; }
  int32_t Write(const uint8_t* buffer, uint32_t size, uint32_t* count) override {
    // failAfter counts accepted writes: with 1, the first write is kept and the second returns -5
    // without being recorded.
    if (failAfter >= 0 && static_cast<int>(writes.size()) >= failAfter) return -5;
    writes.push_back(size);
    bytes.insert(bytes.end(), buffer, buffer + size);
    if (count != nullptr) *count = size;
    return 0;
  }
  int32_t Seek(int32_t, uint32_t, uint32_t*) override { return -1014; }
  std::vector<uint32_t> writes;
  std::vector<uint8_t> bytes;
  int failAfter = -1;
};

TEST(OutputFile, EverySessionStartCreatesAnEmptyFileAndIsRefused) {
  std::string path = TempPath("session");
  // Three old bytes, so a size of 0 after Open proves the file was cut rather than left as it was.
  WriteFile(path, {1, 2, 3});  // an old file is cut to length 0
  COutputFile output;
  ASSERT_EQ(output.ApplyName(path.c_str()), 0);
  output.ApplyType(2);
  ASSERT_TRUE(output.HasFile());
  {
    ScopedLog log;
    EXPECT_EQ(output.Open(), KO_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(log.HasAt(2, "invalid file type [2]\n"));
  }
  EXPECT_EQ(FileSize(path), 0);
  EXPECT_FALSE(output.File()->IsOpen());
  EXPECT_NE(output.Stream(), nullptr);  // kept until the next close
  output.Close();
  EXPECT_EQ(output.Stream(), nullptr);
  // A second start does the same again.
  EXPECT_EQ(output.Open(), KO_ERR_NOT_SUPPORTED);
  // An empty name drops the file object: sessions may start again.
  ASSERT_EQ(output.ApplyName(""), 0);
  EXPECT_FALSE(output.HasFile());
  EXPECT_EQ(output.Stream(), nullptr);
  // With no file object, Open has nothing to refuse and returns 0.
  EXPECT_EQ(output.Open(), 0);
  std::remove(path.c_str());
}

TEST(OutputFile, MissingFolderIsAnInvalidValue) {
  std::string path = TempPath("no_such_dir") + "/out.bin";
  COutputFile output;
  ASSERT_EQ(output.ApplyName(path.c_str()), 0);
  ScopedLog log;
  EXPECT_EQ(output.Open(), KO_ERR_INVALID_VALUE);
  EXPECT_TRUE(log.HasAt(2, "file [" + path + "] create error\n"));
  EXPECT_EQ(output.Stream(), nullptr);
}

TEST(OutputFile, StreamForwardsToTheFile) {
  std::string path = TempPath("fwd");
  CFileStream file;
  ASSERT_EQ(file.Open(path.c_str(), false, true), 0);
  COutputFileStream stream(&file);
  const uint8_t data[5] = {9, 8, 7, 6, 5};
  uint32_t n = 0;
  EXPECT_EQ(stream.Write(data, 5, &n), 0);
  EXPECT_EQ(n, 5u);
  uint32_t position = 0;
  // Origin 0 counts from the start, so position 1 leaves bytes 8, 7, 6, 5 for the read of four.
  EXPECT_EQ(stream.Seek(1, 0, &position), 0);
  EXPECT_EQ(position, 1u);
  uint8_t back[4] = {};
  EXPECT_EQ(stream.Read(back, 4, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(back[0], 8);
  EXPECT_EQ(back[3], 5);
  EXPECT_EQ(stream.Read(nullptr, 4, &n), -22);
  file.Close();
  // Once the file is closed, the stream answers -1014, the same code CRecordingStream gives for
  // its unsupported calls.
  EXPECT_EQ(stream.Write(data, 5, &n), -1014);
  std::remove(path.c_str());
}

TEST(OutputFile, CopyToWorksInPassesOf64KiB) {
  std::string path = TempPath("copy");
  std::vector<uint8_t> content(150000);
  // The i >> 9 term breaks the plain repeat of i * 7, so a pass copied twice or skipped would not
  // compare equal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  WriteFile(path, content);
  CFileStream file;
  ASSERT_EQ(file.Open(path.c_str(), true, false), 0);
  COutputFileStream stream(&file);

  CRecordingStream sink;
  uint32_t read = 77, written = 77;
  // A count of 0 writes nothing and leaves both totals at their old 77.
  EXPECT_EQ(stream.CopyTo(&sink, 0, &read, &written), 0);  // nothing read, totals untouched
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_EQ(read, 77u);
  EXPECT_EQ(stream.CopyTo(nullptr, 10, &read, &written), -1001);

  EXPECT_EQ(stream.CopyTo(&sink, 140000, &read, &written), 0);
  // 140000 = 65536 + 65536 + 8928: two full passes, then the rest.
  EXPECT_EQ(sink.writes, (std::vector<uint32_t>{65536, 65536, 8928}));
  EXPECT_EQ(read, 140000u);
  EXPECT_EQ(written, 140000u);
  EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), content.begin()));

  // A refusing destination stops the copy with its result.
  ASSERT_EQ(stream.Seek(0, 0, nullptr), 0);
  CRecordingStream refusing;
  refusing.failAfter = 1;
  EXPECT_EQ(stream.CopyTo(&refusing, 140000, &read, &written), -5);
  // Pass one reads 65536 and writes them. Pass two reads another 65536 (131072 in all) but its
  // write is refused, so written stays at the first pass.
  EXPECT_EQ(read, 131072u);
  EXPECT_EQ(written, 65536u);
  std::remove(path.c_str());
}

}  // namespace
