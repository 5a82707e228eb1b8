#include "imaging/colour_statistics.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/cvipl/array.h"

namespace {

namespace fs = std::filesystem;

int32_t ErrorOf(void (*action)()) {
  try {
    action();
  } catch (const cvipl::Error& e) {
    return e.Code();
  }
  return -1;
}

// Counts live elements, to see that Clear destroys each one.
struct Counted {
  static int live;
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  ~Counted() { --live; }
};
int Counted::live = 0;

TEST(CArray, ResizeFillsAndAtChecksTheIndex) {
  EXPECT_EQ(ErrorOf([] {
              cvipl::CArray<uint32_t> a;
              a.Resize(0, 5);
              a.At(0);
            }),
            4098);
  cvipl::CArray<uint64_t> a;
  a.Resize(3, 7);
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a.End() - a.Begin(), 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Begin()) % 64, 0u);
  EXPECT_EQ(a.At(2), 7u);
  a.At(2) = 9;
  EXPECT_EQ(a.At(2), 9u);
  EXPECT_THROW(a.At(3), cvipl::Error);
  a.Clear();
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.Begin(), nullptr);
  EXPECT_EQ(ErrorOf([] {
              cvipl::CArray<uint64_t> huge;
              huge.Resize(0xFFFFFFFFu, 0);
            }),
            4110);
}

TEST(CArray, ClearRunsEachElementsDestructor) {
  {
    cvipl::CArray<Counted> a;
    a.Resize(4, Counted());
    EXPECT_EQ(Counted::live, 4);
    a.Resize(2, Counted());
    EXPECT_EQ(Counted::live, 2);
  }
  EXPECT_EQ(Counted::live, 0);
  cvipl::CArray<Magick::Color> colours;
  colours.Resize(3, Magick::Color(1, 2, 3));
  EXPECT_EQ(colours.At(1).greenQuantum(), 2u);
}

struct Line {
  int index, r, g, b, mass, cx, cy;
};

std::vector<Line> ParseReport(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Line l{};
    EXPECT_EQ(line.back(), '\r');
    EXPECT_EQ(std::sscanf(line.c_str(), "Color %i: %i, %i, %i   Mass:%i   CX:%i   CY:%i", &l.index, &l.r, &l.g, &l.b,
                          &l.mass, &l.cx, &l.cy),
              7)
        << line;
    lines.push_back(l);
  }
  return lines;
}

// A width x height picture, bottom-up, whose pixels take `first` where
// inFirst(x, yFromTop) and `second` elsewhere (blue, green, red).
template <class Inside>
void TwoColours(cvipl::CImage24& image, int32_t w, int32_t h, const uint8_t first[3], const uint8_t second[3],
                Inside inFirst) {
  image.Create(w, h);
  for (int32_t row = 0; row < h; ++row)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* c = inFirst(x, h - 1 - row) ? first : second;
      std::copy(c, c + 3, image.Rows()[row] + 3 * x);
    }
}

const uint8_t kRed[3] = {0, 0, 255};
const uint8_t kBlue[3] = {255, 0, 0};

std::string OutputFolder() {
  fs::path folder = fs::path(VOX_BINARY_DIR) / "colour_statistics_test";
  fs::create_directories(folder);
  return folder.string();
}

TEST(ColourStatistics, RedAndBlueHalvesGiveTwoColours) {
  cvipl::CRgbImage image;
  TwoColours(image, 40, 10, kRed, kBlue, [](int32_t x, int32_t) { return x < 20; });
  const std::string path = OutputFolder() + "/halves.png";
  fs::remove(path);
  ::testing::internal::CaptureStdout();
  const bool failed = ColourStatistics(image, path.c_str(), 2);
  const std::vector<Line> lines = ParseReport(::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(failed);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].mass + lines[1].mass, 400);
  const Line& red = lines[0].r > lines[1].r ? lines[0] : lines[1];
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.cx, 20);
  EXPECT_EQ(red.index, &red == &lines[0] ? 0 : 1);
  Magick::Image written;
  written.read(path);
  EXPECT_EQ(written.columns(), 40u);
  EXPECT_LE(written.totalColors(), 2u);
}

// A square picture, bottom-up, reddish in its top half and bluish in its
// bottom half, with some noise so that segmentation finds clusters.
void NoisyHalves(cvipl::CImage24& image, int32_t side) {
  image.Create(side, side);
  uint32_t seed = 1;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 41) - 20;
  };
  auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  for (int32_t yFromTop = 0; yFromTop < side; ++yFromTop)
    for (int32_t x = 0; x < side; ++x) {
      const bool top = yFromTop < side / 2;
      const int r = noise(), g = noise(), b = noise();
      uint8_t* p = image.Rows()[side - 1 - yFromTop] + 3 * x;
      p[0] = clamp((top ? 40 : 200) + b);
      p[1] = clamp((top ? 40 : 60) + g);
      p[2] = clamp((top ? 200 : 40) + r);
    }
}

const Line& Reddest(const std::vector<Line>& lines) {
  size_t best = 0;
  for (size_t i = 1; i < lines.size(); ++i)
    if (lines[i].r - lines[i].b > lines[best].r - lines[best].b) best = i;
  return lines[best];
}

TEST(ColourStatistics, MeanRowsCountFromTheTopOrFromTheBottom) {
  cvipl::CRgbImage image;
  NoisyHalves(image, 40);
  ::testing::internal::CaptureStdout();
  const bool failed = ColourStatistics(image, (OutputFolder() + "/top.bmp").c_str(), 2);
  std::vector<Line> lines = ParseReport(::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(failed);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LT(Reddest(lines).cy, 20);

  cvipl::CArray<uint64_t> meanX, meanY;
  cvipl::CArray<uint32_t> mass;
  ::testing::internal::CaptureStdout();
  const bool segmentFailed = SegmentColourStatistics(image, meanX, meanY, mass);
  lines = ParseReport(::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(segmentFailed);
  ASSERT_EQ(lines.size(), mass.Count());
  ASSERT_GE(lines.size(), 2u);
  uint32_t total = 0;
  for (uint32_t i = 0; i < mass.Count(); ++i) {
    total += mass.At(i);
    EXPECT_EQ(static_cast<int>(mass.At(i)), lines[i].mass);
    EXPECT_EQ(static_cast<int>(meanY.At(i)), lines[i].cy);
    EXPECT_EQ(static_cast<int>(meanX.At(i)), lines[i].cx);
  }
  EXPECT_EQ(total, 1600u);
  EXPECT_GT(Reddest(lines).cy, 20);
}

TEST(ColourStatistics, BadInputReportsFailure) {
  cvipl::CRgbImage empty;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ColourStatistics(empty, (OutputFolder() + "/empty.png").c_str(), 2));
  cvipl::CArray<uint64_t> meanX, meanY;
  cvipl::CArray<uint32_t> mass;
  EXPECT_TRUE(SegmentColourStatistics(empty, meanX, meanY, mass));
  cvipl::CRgbImage image;
  TwoColours(image, 4, 4, kRed, kBlue, [](int32_t x, int32_t) { return x < 2; });
  EXPECT_TRUE(ColourStatistics(image, nullptr, 2));
  EXPECT_TRUE(ColourStatistics(image, (OutputFolder() + "/report.pdf").c_str(), 2));
  ::testing::internal::GetCapturedStdout();
}

// Bottom-up rows that hold the colour (blue, green, red).
std::vector<int32_t> RowsWith(const cvipl::CImage24& image, const uint8_t colour[3]) {
  std::vector<int32_t> rows;
  for (int32_t row = 0; row < image.Height(); ++row) {
    for (int32_t x = 0; x < image.Width(); ++x) {
      const uint8_t* p = image.Rows()[row] + 3 * x;
      if (p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2]) {
        rows.push_back(row);
        break;
      }
    }
  }
  return rows;
}

TEST(TextPicture, DrawsTheTextInItsColourOnABlackPicture) {
  cvipl::CRgbImage target;
  const uint8_t colour[3] = {40, 200, 250};
  // y = height: the box's top is the picture's top row.
  ASSERT_EQ(DrawTextImage(target, "Hello", 101, 60, 4, 60, 20.0, colour), 0u);
  EXPECT_EQ(target.Width(), 101);
  EXPECT_EQ(target.Height(), 60);
  EXPECT_EQ(target.Padding(), 1);  // rows padded to a multiple of 4 bytes
  const std::vector<int32_t> rows = RowsWith(target, colour);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 30);  // the upper half of a bottom-up picture
  const uint8_t black[3] = {0, 0, 0};
  EXPECT_EQ(RowsWith(target, black).front(), 0);
  // Text further down the picture: y counts from the bottom.
  ASSERT_EQ(DrawTextImage(target, "Hello", 101, 60, 4, 28, 20.0, colour), 0u);
  const std::vector<int32_t> lower = RowsWith(target, colour);
  ASSERT_FALSE(lower.empty());
  EXPECT_LT(lower.back(), 30);
}

TEST(TextPicture, SizeIsKeptWhateverTheText) {
  cvipl::CRgbImage target;
  const uint8_t colour[3] = {255, 255, 255};
  for (const char* text : {"", "x", "a much longer line than the picture can hold, clipped at its right edge"}) {
    ASSERT_EQ(DrawTextImage(target, text, 30, 12, 0, 12, 9.0, colour), 0u) << text;
    EXPECT_EQ(target.Width(), 30);
    EXPECT_EQ(target.Height(), 12);
  }
  // Far outside the picture: nothing to see, still the size asked for.
  ASSERT_EQ(DrawTextImage(target, "x", 30, 12, 0xFFFFFFF0u, 0xFFFFFFF0u, 9.0, colour), 0u);
  EXPECT_EQ(target.Height(), 12);
}

TEST(TextPicture, BadArgumentsGiveFive) {
  cvipl::CRgbImage target;
  const uint8_t colour[3] = {255, 255, 255};
  EXPECT_EQ(DrawTextImage(target, nullptr, 30, 12, 0, 12, 9.0, colour), 5u);
  EXPECT_EQ(DrawTextImage(target, "x", 30, 12, 0, 12, 9.0, nullptr), 5u);
  EXPECT_EQ(DrawTextImage(target, "x", 0, 12, 0, 12, 9.0, colour), 5u);
  EXPECT_EQ(DrawTextImage(target, "x", 30, 0, 0, 12, 9.0, colour), 5u);
  EXPECT_EQ(DrawTextImage(target, "x", 0x80000000u, 12, 0, 12, 9.0, colour), 5u);
  EXPECT_EQ(DrawTextImage(target, "x", 65536, 65536, 0, 12, 9.0, colour), 5u);
  for (double size : {0.0, -3.0, 1e9, std::nan("")})
    EXPECT_EQ(DrawTextImage(target, "x", 30, 12, 0, 12, size, colour), 5u) << size;
}

}  // namespace
