// Golden pictures of the drawing library: figures, both fill rules on
// paths with holes, hairlines at many angles and lines at sub-pixel
// positions, the built-in font, and the gray painter. VOX_REGENERATE_GOLDEN=1
// rewrites them; every run also leaves the pictures in the build folder.
#include <Magick++.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/draw/draw.h"
#include "imaging/draw/draw_test_support.h"
#include "imaging/image_codec.h"

namespace {

const std::string kGoldenDir = std::string(VOX_SOURCE_DIR) + "/tests/imaging/draw/golden/";
const std::string kOutputDir = std::string(VOX_BINARY_DIR) + "/draw_snapshots/";

// Rows top first, 1 or 3 bytes a pixel.
struct Snapshot {
  int32_t width = 0, height = 0, bytes = 3;
  std::vector<uint8_t> pixels;
};

template <class Picture>
Snapshot Take(const Picture& picture, int bytes, bool bottomUp) {
  Snapshot s{picture.image.width, picture.image.height, bytes, {}};
  for (int32_t r = 0; r < s.height; ++r) {
    const uint8_t* row = picture.image.Row(bottomUp ? s.height - 1 - r : r);
    s.pixels.insert(s.pixels.end(), row, row + bytes * s.width);
  }
  return s;
}

const char* MapOf(const Snapshot& s) { return s.bytes == 3 ? "BGR" : "I"; }

void WritePng(const std::string& path, const Snapshot& s) {
  Magick::Image image;
  image.read(s.width, s.height, MapOf(s), Magick::CharPixel, s.pixels.data());
  image.depth(8);
  image.magick("PNG");
  image.write(path);
}

std::vector<uint8_t> ReadPng(const std::string& path, const Snapshot& like) {
  Magick::Image image;
  image.read(path);
  if (image.columns() != static_cast<size_t>(like.width) || image.rows() != static_cast<size_t>(like.height)) return {};
  std::vector<uint8_t> pixels(like.pixels.size());
  image.write(0, 0, like.width, like.height, MapOf(like), Magick::CharPixel, pixels.data());
  return pixels;
}

void ExpectGolden(const std::string& name, const Snapshot& s) {
  InitImageLibrary();
  std::filesystem::create_directories(kOutputDir);
  WritePng(kOutputDir + name + ".png", s);
  const std::string golden = kGoldenDir + name + ".png";
  const char* regenerate = std::getenv("VOX_REGENERATE_GOLDEN");
  if (regenerate != nullptr && regenerate[0] == '1') {
    WritePng(golden, s);
    GTEST_SKIP() << "regenerated " << golden;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " is missing; run with VOX_REGENERATE_GOLDEN=1";
  const std::vector<uint8_t> expected = ReadPng(golden, s);
  ASSERT_EQ(expected.size(), s.pixels.size());
  size_t differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) differing += expected[i] != s.pixels[i];
  EXPECT_EQ(differing, 0u) << "bytes differing from " << golden << "; see " << kOutputDir;
}

// A soft vertical gradient, so that blending shows.
void Background(TestPicture24& picture) {
  for (int32_t y = 0; y < picture.image.height; ++y)
    for (int32_t x = 0; x < picture.image.width; ++x) {
      uint8_t* p = picture.image.Row(y) + 3 * x;
      p[0] = static_cast<uint8_t>(230 - y / 2);
      p[1] = static_cast<uint8_t>(225 - y / 3);
      p[2] = static_cast<uint8_t>(215);
    }
}

TEST(DrawGolden, Figures) {
  TestPicture24 picture(200, 140);
  Background(picture);
  CPainter painter(&picture.image);
  // Lines of several widths, one of them half transparent.
  const double widths[] = {0.0, 0.5, 1.0, 2.5, 5.0};
  for (int i = 0; i < 5; ++i) {
    painter.SetColor(static_cast<uint8_t>(40 * i), 30, static_cast<uint8_t>(160 - 30 * i));
    painter.SetLineWidth(widths[i]);
    painter.SetTransparency(i == 3 ? 120 : 0);
    painter.DrawLine(8 + 10 * i, 10, 30 + 14 * i, 60.5);
  }
  painter.SetTransparency(0);
  painter.SetAntiAlias(false);
  painter.SetLineWidth(1.0);
  painter.DrawLine(8, 70, 90, 82.3);
  painter.SetAntiAlias(true);

  // Rectangles: outlined, and filled with a wide outline.
  painter.SetColor(20, 90, 20);
  painter.DrawRectangle(105.5, 8.5, 150.5, 40.5);
  painter.SetFilled(1);
  painter.SetFillColor(250, 200, 60);
  painter.SetLineWidth(3.0);
  painter.DrawRectangle(160, 10, 192.25, 45.75);

  // Circles: filled, outlined, and the overlay's small markers.
  painter.SetLineWidth(1.5);
  painter.SetColor(120, 0, 0);
  painter.SetFillColor(255, 120, 120);
  painter.DrawCircle(125.3, 78.6, 22.4);
  painter.SetFilled(0);
  painter.SetColor(0, 0, 160);
  painter.DrawCircle(172, 80, 15);
  painter.SetLineWidth(1.0);
  painter.SetColor(255, 0, 0);
  for (int i = 0; i < 6; ++i) painter.DrawCircle(110 + 14 * i + 0.3 * i, 120.5, 2.0);
  painter.SetTransparency(150);
  painter.SetColor(0, 160, 0);
  for (int i = 0; i < 40; ++i) painter.SetPixel(10 + 2 * i, 130 + (i % 5));
  painter.SetTransparency(0);

  // A closed Bezier path, filled.
  CBezierPath blob;
  const double cx = 45, cy = 108;
  for (int i = 0; i < 5; ++i) {
    const double a = 2 * std::numbers::pi * i / 5, r = i % 2 ? 14 : 24;
    CBezierNode n;
    n.x = cx + r * std::cos(a);
    n.y = cy + r * std::sin(a);
    n.outX = n.x - 12 * std::sin(a);
    n.outY = n.y + 12 * std::cos(a);
    n.inX = n.x + 12 * std::sin(a);
    n.inY = n.y - 12 * std::cos(a);
    blob.nodes.push_back(n);
  }
  blob.closed = 1;
  painter.SetFilled(1);
  painter.SetFillColor(90, 160, 230);
  painter.SetColor(10, 40, 90);
  painter.SetLineWidth(1.25);
  painter.DrawBezierPath(blob);
  ExpectGolden("figures", Take(picture, 3, false));
}

// A path of one figure through the points, filled, ended by a kind-0
// record.
std::vector<PathRecord> FilledPath(const std::vector<std::pair<double, double>>& points) {
  std::vector<PathRecord> path;
  for (const auto& [x, y] : points) path.push_back(PathRecord{x, y, 1, 1, 0});
  path.push_back(PathRecord{0, 0, 0, 0, 0});
  path[0] = PathRecord{points[0].first, points[0].second, static_cast<int32_t>(points.size()), kPathKindBezier,
                       kPathModeFilled};
  return path;
}

// An outer square with an inner one, joined by a bridge: the inner square
// runs the same way as the outer (wound twice) or the other way (wound
// zero times).
std::vector<PathRecord> SquareWithHole(double x, double y, bool sameWay) {
  std::vector<std::pair<double, double>> p = {{x, y}, {x + 60, y}, {x + 60, y + 60}, {x, y + 60}, {x, y},
                                              {x + 15.5, y + 15.5}};
  if (sameWay) {
    p.insert(p.end(), {{x + 45.5, y + 15.5}, {x + 45.5, y + 45.5}, {x + 15.5, y + 45.5}, {x + 15.5, y + 15.5}});
  } else {
    p.insert(p.end(), {{x + 15.5, y + 45.5}, {x + 45.5, y + 45.5}, {x + 45.5, y + 15.5}, {x + 15.5, y + 15.5}});
  }
  return FilledPath(p);
}

std::vector<PathRecord> Pentagram(double cx, double cy, double r) {
  std::vector<std::pair<double, double>> p;
  for (int i = 0; i < 5; ++i) {
    const double a = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  p.push_back(p.front());  // closed by its own last point: every edge is stroked
  return FilledPath(p);
}

TEST(DrawGolden, FillRulesOnPathsWithHoles) {
  TestPicture24 picture(230, 160);
  Background(picture);
  CPainter painter(&picture.image);
  painter.SetColor(30, 30, 30);
  painter.SetFillColor(220, 60, 40);
  painter.SetLineWidth(1.0);
  PainterSettings* settings = painter.GetSettings();
  for (int row = 0; row < 2; ++row) {
    settings->fillRule = row == 0 ? 2 : 1;  // nonzero above, even-odd below
    const double y = 8 + 78 * row;
    std::vector<std::vector<PathRecord>> paths = {SquareWithHole(8, y, true), SquareWithHole(80.3, y + 0.4, false),
                                                  Pentagram(186.5, y + 34, 33)};
    for (auto& path : paths) ASSERT_EQ(FillPath(painter.Rows(), &picture.image, settings, path.data()), 1);
  }
  ExpectGolden("fill_rules", Take(picture, 3, false));
}

TEST(DrawGolden, HairlinesAndSubPixelLines) {
  TestPicture24 picture(180, 130);
  Background(picture);
  CPainter painter(&picture.image);
  // A fan of hairlines at every angle, the last point drawn on odd rays.
  for (int i = 0; i < 32; ++i) {
    const double a = 2 * std::numbers::pi * i / 32;
    painter.SetColor(static_cast<uint8_t>(8 * i), 40, static_cast<uint8_t>(255 - 8 * i));
    painter.SetTransparency(static_cast<uint8_t>(i % 4 == 3 ? 128 : 0));
    painter.DrawHairline(60, 62, 60 + static_cast<int32_t>(std::lround(55 * std::cos(a))),
                         62 + static_cast<int32_t>(std::lround(55 * std::sin(a))), i % 2 == 1);
  }
  painter.SetTransparency(0);
  painter.SetColor(0, 0, 0);
  painter.DrawDashedHairline(125, 5, 175, 60, 6, true);
  painter.DrawDashedHairline(125, 60, 175, 8, 3, false);
  // One-pixel path lines at quarter-pixel offsets, and a hairline that runs
  // off the picture.
  painter.SetColor(10, 90, 10);
  painter.SetLineWidth(1.0);
  for (int i = 0; i < 8; ++i) {
    const double offset = i * 0.25;
    painter.DrawLine(125 + offset, 70 + 6 * i + offset, 176 + offset, 76 + 6 * i + offset * 0.5);
  }
  painter.SetColor(200, 0, 120);
  painter.DrawHairline(-40, 125, 220, 100, true);
  ExpectGolden("hairlines", Take(picture, 3, false));
}

TEST(DrawGolden, BuiltinText) {
  TestPicture24 picture(240, 100, 250, 250, 245);
  CPainter painter(&picture.image);
  // Bottom-up picture: baselines count from the bottom row.
  painter.SetColor(20, 20, 60);
  int32_t baseline = 86;
  for (int font = 0; font < 5; ++font) {
    baseline -= 8 + 2 * font;
    painter.DrawText(4, baseline, font, true, "Sphinx of black quartz, judge my vow 0123");
  }
  painter.SetColor(255, 255, 255);
  painter.SetFillColor(30, 70, 140);
  painter.DrawText(4, 16, 4, false, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xB9 1251");  // Привет, мир! №
  painter.SetColor(150, 0, 0);
  painter.DrawText(4, 3, 3, true, "tab\x01 ctl\x7F gap\x98 end");
  painter.DrawText(200, 3, 4, true, "clip");
  ExpectGolden("text", Take(picture, 3, true));
}

TEST(DrawGolden, GrayPainter) {
  TestPicture8 picture(120, 80, 200);
  CGrayPainter painter(&picture.image);
  painter.SetColor(20);
  painter.SetFillColor(120);
  painter.SetLineWidth(2.0);
  painter.DrawLine(5, 5, 60.5, 40.25);
  painter.SetFilled(1);
  painter.DrawRectangle(70, 6, 112, 38);  // outlined only on the gray painter
  painter.DrawCircle(30, 58, 15.5);
  painter.SetFilled(0);
  painter.SetTransparency(100);
  painter.DrawHairline(60, 75, 115, 45, true);
  painter.SetTransparency(0);
  painter.SetColor(255);
  painter.DrawText(70, 20, 2, false, "Gray 8");
  ExpectGolden("gray", Take(picture, 1, false));
}

}  // namespace
