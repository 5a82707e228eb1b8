// The bundled sample avatar through the engine's renderer: each viseme
// shapes the mouth as designed, the eyes blink with lids that match the skin,
// the teeth stay behind nearly closed lips, the hair clears the top edge at
// every size, the body breathes, the head follows the tracker, and a stop
// closes the mouth before the avatar reports itself stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "avatar/sample/sample_avatar_fixture.h"

namespace sample_avatar {
namespace {

struct MouthCounts {
  int cavity, teeth, lip, width;
  std::vector<uint32_t> pixels;
};

TEST_F(SampleAvatar, RestPoseShowsAClosedSmilingMouthOverTheBackground) {
  Begin();
  Frames(kSettle);
  EXPECT_EQ(At(2, 2).r, 0x30);
  EXPECT_EQ(At(2, 2).b, 0xA0);
  EXPECT_EQ(Count(kMouth, IsCavity), 0);
  EXPECT_EQ(Count(kMouth, IsTeeth), 0);
  EXPECT_GT(Count(kMouth, IsLip), 80);
  EXPECT_GT(Count(kEyes, IsIris), 100);
}

TEST_F(SampleAvatar, EachVisemeShapesTheMouthAsDesigned) {
  // A held viseme settles into its shape; the voice-activity viseme makes
  // the mouth talk instead, so it counts with its widest frame.
  auto measure = [this](uint32_t viseme) {
    Begin();
    Frames(kSettle, viseme);
    MouthCounts m{Count(kMouth, IsCavity), Count(kMouth, IsTeeth), Count(kMouth, IsLip), LipWidth(),
                  Region(kMouth)};
    for (int i = 0; viseme == 16 && i < kSettle; ++i) {
      Frame(viseme);
      if (Opening() > m.cavity + m.teeth)
        m = {Count(kMouth, IsCavity), Count(kMouth, IsTeeth), Count(kMouth, IsLip), LipWidth(), Region(kMouth)};
    }
    m_renderer.End();
    return m;
  };
  const MouthCounts rest = measure(0);
  Begin();
  Frames(kSettle);
  const std::vector<uint32_t> restEyes = Region(kEyes);
  m_renderer.End();

  struct Expect {
    uint32_t id;
    const char* name;
    int minCavity, maxCavity, minTeeth, maxTeeth;
    double minWidth, maxWidth;  // relative to the resting lips
  };
  const Expect table[] = {
      {1, "A (open wide)", 150, 100000, 20, 100000, 0.9, 1.2},
      {2, "O (round)", 30, 100000, 0, 100000, 0.6, 0.9},
      {3, "E (wide, teeth)", 10, 100000, 30, 100000, 1.05, 1.4},
      {4, "U (small pucker)", 0, 100000, 0, 100000, 0.35, 0.7},
      {5, "F (teeth on lip)", 0, 30, 20, 100000, 0.85, 1.15},
      {6, "M (pressed)", 0, 0, 0, 0, 0.75, 1.0},
      {7, "S (teeth together)", 0, 100000, 30, 100000, 1.0, 1.3},
      {16, "VAD (open)", 60, 100000, 10, 100000, 0.8, 1.1},
  };
  std::vector<MouthCounts> shapes;
  for (const Expect& e : table) {
    SCOPED_TRACE(e.name);
    MouthCounts m = measure(e.id);
    EXPECT_GE(m.cavity, e.minCavity);
    EXPECT_LE(m.cavity, e.maxCavity);
    EXPECT_GE(m.teeth, e.minTeeth);
    EXPECT_LE(m.teeth, e.maxTeeth);
    EXPECT_GE(m.width, e.minWidth * rest.width);
    EXPECT_LE(m.width, e.maxWidth * rest.width);
    EXPECT_NE(m.pixels, rest.pixels);
    shapes.push_back(std::move(m));
  }
  // Thin pressed lips: less lip colour than at rest.
  EXPECT_LT(shapes[5].lip, rest.lip * 3 / 4);
  // Every shape differs clearly from every other one.
  for (size_t a = 0; a < shapes.size(); ++a)
    for (size_t b = a + 1; b < shapes.size(); ++b) {
      int differing = 0;
      for (size_t k = 0; k < shapes[a].pixels.size(); ++k) differing += shapes[a].pixels[k] != shapes[b].pixels[k];
      EXPECT_GT(differing, 60) << table[a].name << " vs " << table[b].name;
    }
  // The visemes move the mouth only: the eyes stay as they are.
  Begin();
  Frames(kSettle, 1);
  EXPECT_EQ(Region(kEyes), restEyes);
}

TEST_F(SampleAvatar, BlinksAndBreathesAtRest) {
  Begin();
  Frames(2);
  const int open = Count(kEyes, IsIris);
  Frames(14);  // about 1.05 s: breathed in
  const std::vector<uint32_t> breathIn = Region(kShoulders);
  Frames(21);  // about 2.45 s: the first blink
  EXPECT_GT(open, 100);
  EXPECT_LT(Count(kEyes, IsIris), open / 10);
  Frames(10);  // about 3.1 s: eyes open again, breathed out
  EXPECT_GT(Count(kEyes, IsIris), open * 9 / 10);
  EXPECT_NE(Region(kShoulders), breathIn);
}

struct Size {
  uint32_t width, height;
};

bool IsBackground(Rgb c) { return c.r == 0x30 && c.g == 0x60 && c.b == 0xA0; }

// Within a few levels of the painted skin colour (252, 213, 182).
bool IsSkin(Rgb c) { return std::abs(c.r - 252) <= 4 && std::abs(c.g - 213) <= 4 && std::abs(c.b - 182) <= 4; }
bool IsDark(Rgb c) { return c.r < 150 && c.g < 120 && c.b < 110; }
bool IsEyeWhite(Rgb c) { return c.r > 235 && c.g > 235 && c.b > 235; }

// A closed eye is skin with a lash line along its lower edge: no patch of
// another colour where the lid lies, no dark speck above the line, nothing of
// the eye itself, at the sizes where the issue showed.
TEST_F(SampleAvatar, ClosedLidsMatchTheSkin) {
  for (const Size size : {Size{352, 288}, Size{1280, 720}, Size{320, 240}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    Resize(size.width, size.height);
    Begin();
    SkipTo(36);  // 2.4 s after loading: the first blink's eyes closed
    Frame();
    for (const double side : {-2.05, 2.05}) {
      // The eye is centred on (side, 17.25).
      const Box eye = Scaled(side - 1.5, 15.65, side + 1.5, 18.75);
      const Box upper = Scaled(side - 1.5, 15.65, side + 1.5, 16.95);
      const Box lower = Scaled(side - 1.5, 16.95, side + 1.5, 18.75);
      const int area = (upper.x1 - upper.x0) * (upper.y1 - upper.y0);
      EXPECT_EQ(Count(eye, IsIris), 0);
      EXPECT_EQ(Count(eye, IsEyeWhite), 0);
      EXPECT_EQ(Count(upper, IsDark), 0) << "a dark speck above the lash line";
      EXPECT_GE(Count(upper, IsSkin), area * 97 / 100) << "the lid's upper half differs from the skin";
      const int lash = Count(lower, IsDark);
      EXPECT_GT(lash, (eye.x1 - eye.x0) * 3 / 2) << "no lash line: the eye does not read as closed";
      // A line, not a band: thinner than a third of a unit.
      const double unit = std::min(size.width, size.height) / 22.0;
      EXPECT_LT(lash, (eye.x1 - eye.x0) * unit / 3);
    }
    m_renderer.End();
  }
}

// Nearly closed lips show a dark gap, never flecks of teeth: while the mouth
// closes after a wide open shape, after talking, and on every frame of a
// talking stretch whose opening is small.
TEST_F(SampleAvatar, TeethStayBehindNearlyClosedLips) {
  for (const Size size : {Size{320, 240}, Size{352, 288}, Size{1280, 720}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    Resize(size.width, size.height);
    // A gap of about two pixels across the mouth.
    const double unit = std::min(size.width, size.height) / 22.0;
    const int nearlyClosed = static_cast<int>(0.5 * unit * unit);
    int checked = 0;
    auto check = [&](const char* what) {
      const int opening = Opening();
      if (opening >= nearlyClosed) return;
      ++checked;
      EXPECT_EQ(Count(MouthBox(), IsTeeth), 0) << what << ", opening " << opening;
    };
    for (const uint32_t viseme : {1u, 16u}) {
      SCOPED_TRACE(viseme);
      Begin();
      for (int i = 0; i < 20; ++i) {
        Frame(viseme);
        check("talking");
      }
      m_renderer.Stop();
      for (int i = 0; i < 10 && !m_renderer.IsStopped(); ++i) {
        Frame();
        check("closing");
      }
      m_renderer.End();
    }
    EXPECT_GE(checked, 3);
  }
}

// The hair keeps clear of the picture's top edge at every size and aspect,
// tiny ones too: a twentieth of the height or more at rest and in idle
// motion, and still at least one row when the tracker turns, tilts, nods
// and lifts the head as far as the avatar lets it.
TEST_F(SampleAvatar, HairClearsTheTopEdgeAtEverySize) {
  auto clearRows = [this]() {
    for (uint32_t y = 0; y < m_height; ++y)
      for (uint32_t x = 0; x < m_width; ++x)
        if (!IsBackground(At(static_cast<int>(x), static_cast<int>(y)))) return y;
    return m_height;
  };
  for (const Size size : {Size{64, 48}, Size{48, 36}, Size{177, 145}, Size{352, 288}, Size{640, 360},
                          Size{1280, 720}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    Resize(size.width, size.height);
    Begin(false);
    uint32_t least = size.height;
    for (int i = 0; i < 30; ++i) {  // idle motion over 20 s, a frame every 0.67 s
      SkipTo(10 * i);
      Frame();
      least = std::min(least, clearRows());
    }
    EXPECT_GE(least * 25, size.height) << "less than 4% of the height clear at rest";
    m_renderer.End();
    // Either way of each: which way lifts the head is the avatar's choice.
    for (const float turn : {-30.0f, 30.0f})
      for (const float nod : {-30.0f, 30.0f})
        for (const float lift : {-1.0f, 1.0f}) {
          Begin(false);
          const Inputs pose{{"in_ft_is_present", 1.0f}, {"in_ft_angle_x", nod}, {"in_ft_angle_y", turn},
                            {"in_ft_angle_z", -turn}, {"in_ft_y", lift}};
          for (int i = 0; i < 20; ++i) FrameWith(0, 0.0f, pose);
          EXPECT_GE(clearRows(), 1u) << "the hair touches the top edge (nod " << nod << ", lift " << lift << ")";
          m_renderer.End();
        }
  }
}

TEST_F(SampleAvatar, HeadFollowsTheTrackerAndMovesGentlyWithoutIt) {
  auto irisCentre = [this]() {
    long sum = 0, n = 0;
    for (int y = 40; y < 110; ++y)
      for (int x = 90; x < 230; ++x)
        if (IsIris(At(x, y))) {
          sum += x;
          ++n;
        }
    return n == 0 ? 0.0 : static_cast<double>(sum) / n;
  };
  Begin();
  Frames(20);
  const double ahead = irisCentre();
  m_renderer.End();
  Begin();
  for (int i = 0; i < 20; ++i) Frame(0, true, 25.0f);
  const double one = irisCentre();
  m_renderer.End();
  Begin();
  for (int i = 0; i < 20; ++i) Frame(0, true, -25.0f);
  const double other = irisCentre();
  m_renderer.End();
  EXPECT_GT(std::abs(one - ahead), 4.0);
  EXPECT_GT(std::abs(other - ahead), 4.0);
  EXPECT_LT((one - ahead) * (other - ahead), 0.0) << "opposite angles turn opposite ways";

  // Without a face the head drifts a little over a few seconds.
  Begin(false);
  Frames(2);
  const std::vector<uint32_t> early = Region(kMouth);
  Frames(30);
  EXPECT_NE(Region(kMouth), early);
}

// Where the head is in the picture: its top row, the middle of the hair and
// forehead above the eyes, and both irises (left and right on the screen).
struct HeadPlace {
  double top = 0, middle = 0;
  double leftX = 0, leftY = 0, rightX = 0, rightY = 0;
  bool seen = false;
};

// The sample avatar as the user's mirror image: each tracked pose and place,
// either way, moves the head the way a mirror shows the face. The inputs are
// measured in the unmirrored camera picture (angle y > 0: the nose toward the
// picture's right, the user turning to their own left; angle x > 0: looking
// up; angle z > 0: leaning counter-clockwise in the picture; x > 0: right in
// the picture; y > 0: up), so the mirror keeps up and down and turns left
// and right around.
TEST_F(SampleAvatar, HeadMovesAsTheUsersMirrorImage) {
  Resize(640, 480);  // the head's smallest move, up, is a few pixels here
  auto place = [this]() {
    HeadPlace p;
    int top = -1;
    for (uint32_t y = 0; y < m_height && top < 0; ++y)
      for (uint32_t x = 0; x < m_width; ++x)
        if (!IsBackground(At(static_cast<int>(x), static_cast<int>(y)))) {
          top = static_cast<int>(y);
          break;
        }
    // Irises in the head's upper part, far above the teal shirt.
    std::vector<std::pair<int, int>> iris;
    const int bottom = static_cast<int>(m_height) * 3 / 5;
    for (int y = std::max(top, 0); y < bottom; ++y)
      for (int x = 0; x < static_cast<int>(m_width); ++x)
        if (IsIris(At(x, y)) && !IsBackground(At(x, y))) iris.emplace_back(x, y);
    if (top < 0 || iris.size() < 20) return p;
    double mid = 0;
    for (const auto& [x, y] : iris) mid += x;
    mid /= static_cast<double>(iris.size());
    int left = 0, right = 0;
    for (const auto& [x, y] : iris) {
      if (x < mid) {
        p.leftX += x;
        p.leftY += y;
        ++left;
      } else {
        p.rightX += x;
        p.rightY += y;
        ++right;
      }
    }
    if (left == 0 || right == 0) return p;
    p.leftX /= left;
    p.leftY /= left;
    p.rightX /= right;
    p.rightY /= right;
    const double eyeRow = 0.5 * (p.leftY + p.rightY);
    double sum = 0;
    long n = 0;
    for (int y = top; y < eyeRow; ++y)
      for (int x = 0; x < static_cast<int>(m_width); ++x)
        if (!IsBackground(At(x, y))) {
          sum += x;
          ++n;
        }
    p.top = top;
    p.middle = n == 0 ? 0.0 : sum / static_cast<double>(n);
    p.seen = n > 0;
    return p;
  };
  auto settled = [&](const Inputs& inputs) {
    Begin();
    Inputs all{{"in_ft_is_present", 1.0f}};
    all.insert(all.end(), inputs.begin(), inputs.end());
    for (int i = 0; i < 20; ++i) FrameWith(0, 0.0f, all);
    const HeadPlace p = place();
    m_renderer.End();
    return p;
  };
  // What each case watches, in pixels, y growing downwards.
  enum class Watch { kEyesRightOfHead, kEyesBelowTop, kRightEyeBelowLeft, kHeadColumn, kHeadTop };
  auto value = [](const HeadPlace& p, Watch watch) {
    switch (watch) {
      case Watch::kEyesRightOfHead: return 0.5 * (p.leftX + p.rightX) - p.middle;
      case Watch::kEyesBelowTop: return 0.5 * (p.leftY + p.rightY) - p.top;
      case Watch::kRightEyeBelowLeft: return p.rightY - p.leftY;
      case Watch::kHeadColumn: return p.middle;
      case Watch::kHeadTop: return p.top;
    }
    return 0.0;
  };
  const struct {
    const char* input;
    float value;
    Watch watch;
    int sign;  // which way the watched measure moves from the frontal pose
    const char* mirror;
  } cases[] = {
      {"in_ft_angle_y", 25.0f, Watch::kEyesRightOfHead, -1, "turns to the screen's left with the user's own left"},
      {"in_ft_angle_y", -25.0f, Watch::kEyesRightOfHead, 1, "turns to the screen's right with the user's own right"},
      {"in_ft_angle_x", 20.0f, Watch::kEyesBelowTop, -1, "looks up with the user"},
      {"in_ft_angle_x", -20.0f, Watch::kEyesBelowTop, 1, "looks down with the user"},
      {"in_ft_angle_z", 15.0f, Watch::kRightEyeBelowLeft, 1, "leans clockwise on the screen"},
      {"in_ft_angle_z", -15.0f, Watch::kRightEyeBelowLeft, -1, "leans counter-clockwise on the screen"},
      {"in_ft_x", 0.5f, Watch::kHeadColumn, -1, "moves to the screen's left"},
      {"in_ft_x", -0.5f, Watch::kHeadColumn, 1, "moves to the screen's right"},
      {"in_ft_y", 0.5f, Watch::kHeadTop, -1, "goes up with the face"},
      {"in_ft_y", -0.5f, Watch::kHeadTop, 1, "goes down with the face"},
  };
  const HeadPlace frontal = settled({});
  ASSERT_TRUE(frontal.seen);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " = " + std::to_string(c.value) + ": the head " + c.mirror);
    const HeadPlace moved = settled({{c.input, c.value}});
    ASSERT_TRUE(moved.seen);
    const double change = value(moved, c.watch) - value(frontal, c.watch);
    EXPECT_GE(change * c.sign, 2.0) << "moved " << change << " px";
  }
}

TEST_F(SampleAvatar, StopClosesTheMouthThenReportsStopped) {
  Begin();
  Frames(3);
  const std::vector<uint32_t> closed = Region(kMouth);
  m_renderer.End();

  Begin();
  EXPECT_FALSE(m_renderer.IsStopped());
  Frames(kSettle, 1);
  m_renderer.Stop();
  EXPECT_FALSE(m_renderer.IsStopped()) << "the mouth is still open";
  int frames = 0;
  while (!m_renderer.IsStopped() && frames < 30) {
    Frame();
    ++frames;
  }
  EXPECT_TRUE(m_renderer.IsStopped());
  EXPECT_GE(frames, 2);
  EXPECT_LE(frames, 10);
  Frame();
  EXPECT_EQ(Count(kMouth, IsCavity), 0);
  EXPECT_EQ(Count(kMouth, IsTeeth), 0);
  EXPECT_EQ(Region(kMouth), closed);
}

TEST_F(SampleAvatar, StopOutsideASessionIsStoppedAtOnce) {
  m_renderer.Stop();
  EXPECT_TRUE(m_renderer.IsStopped());
}

TEST_F(SampleAvatar, RepeatedSessionsStartAlike) {
  std::vector<std::vector<uint8_t>> firstFrames;
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    Begin(false);
    EXPECT_FALSE(m_renderer.IsStopped());
    Frames(4, 2);
    if (session == 0)
      firstFrames.push_back(m_frame);
    else
      EXPECT_EQ(m_frame, firstFrames[0]);
    m_renderer.Stop();
    int frames = 0;
    while (!m_renderer.IsStopped() && frames < 30) {
      Frame();
      ++frames;
    }
    EXPECT_TRUE(m_renderer.IsStopped());
    m_renderer.End();
  }
}

}  // namespace
}  // namespace sample_avatar
