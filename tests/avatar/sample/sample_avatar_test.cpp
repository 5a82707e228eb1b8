// The bundled sample avatar through the engine's renderer: each viseme
// shapes the mouth as designed, the eyes blink, the body breathes, the head
// follows the tracker, and a stop closes the mouth before the avatar
// reports itself stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avatar/avatar_renderer.h"
#include "support/avatar_blob.h"

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr float kFrameMs = 66.67f;
constexpr uint32_t kBackground = 0x3060A0;  // 0xRRGGBB, far from every avatar colour

// Pixel boxes at 320 x 240 (one model unit is 240 / 22 pixels, model (0, 20)
// at the centre): the mouth with its jaw, both eyes without the brows, and
// the shoulders.
struct Box {
  int x0, y0, x1, y1;
};
constexpr Box kMouth{133, 106, 187, 146};
constexpr Box kEyes{124, 61, 197, 92};
constexpr Box kShoulders{40, 156, 280, 181};

struct Rgb {
  int r, g, b;
};

std::vector<uint8_t> SampleBlob() {
  std::ifstream in(std::string(VOX_SOURCE_DIR) + "/assets/sample.avatar", std::ios::binary);
  std::vector<uint8_t> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> blob;
  if (package.empty() || MakeAvatarBlob(package, &blob) != PackageStatus::Ok) return {};
  return blob;
}

class SampleAvatar : public ::testing::Test {
protected:
  void SetUp() override {
    static const std::vector<uint8_t> blob = SampleBlob();
    ASSERT_FALSE(blob.empty()) << "assets/sample.avatar missing or refused";
    ASSERT_EQ(m_renderer.Init(AIT_BGRA32, kWidth, kHeight, 1), RendererStatus::Ok);
    ASSERT_EQ(m_renderer.LoadAvatar(blob.data(), static_cast<uint32_t>(blob.size())), RendererStatus::Ok);
    ASSERT_EQ(m_renderer.SetBackgroundColor(kBackground), RendererStatus::Ok);
    m_frame.resize(size_t{kWidth} * kHeight * 4);
  }

  // A session whose head keeps still unless the tracker moves it, so that
  // pictures can be compared region by region.
  void Begin(bool still = true) {
    m_renderer.BeginRealTime(kFrameMs, true);
    m_index = 0;
    m_still = still;
  }

  void Frame(uint32_t viseme = 0, bool face = false, float angleY = 0.0f) {
    m_renderer.SetTime(static_cast<uint32_t>(m_index++ * kFrameMs + 0.5f));
    if (m_still) m_renderer.SetInput("idle_motion", 0.0f);
    if (viseme != 0) m_renderer.SetViseme(viseme, 1.0f);
    if (face) {
      m_renderer.SetInput("in_ft_is_present", 1.0f);
      m_renderer.SetInput("in_ft_angle_y", angleY);
    }
    m_renderer.RenderFrame();
    ASSERT_EQ(m_renderer.CopyFrame(m_frame.data()), RendererStatus::Ok);
  }

  void Frames(int count, uint32_t viseme = 0) {
    for (int i = 0; i < count; ++i) Frame(viseme);
  }

  Rgb At(int x, int y) const {
    const uint8_t* p = &m_frame[(size_t{static_cast<uint32_t>(y)} * kWidth + static_cast<uint32_t>(x)) * 4];
    return {p[2], p[1], p[0]};
  }

  template <class Pred>
  int Count(const Box& box, Pred pred) const {
    int n = 0;
    for (int y = box.y0; y < box.y1; ++y)
      for (int x = box.x0; x < box.x1; ++x) n += pred(At(x, y)) ? 1 : 0;
    return n;
  }

  // The box's pixels, to compare two pictures region by region.
  std::vector<uint32_t> Region(const Box& box) const {
    std::vector<uint32_t> out;
    for (int y = box.y0; y < box.y1; ++y)
      for (int x = box.x0; x < box.x1; ++x) {
        const Rgb c = At(x, y);
        out.push_back(static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b));
      }
    return out;
  }

  // Horizontal extent of the lips' colour in the mouth box.
  int LipWidth() const {
    int lo = kWidth, hi = -1;
    for (int y = kMouth.y0; y < kMouth.y1; ++y)
      for (int x = kMouth.x0; x < kMouth.x1; ++x)
        if (IsLip(At(x, y))) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
    return hi < lo ? 0 : hi - lo + 1;
  }

  static bool IsCavity(Rgb c) { return c.r >= 60 && c.r <= 140 && c.g < 56 && c.b < 70; }
  static bool IsTeeth(Rgb c) { return c.r > 215 && c.g > 210 && c.b > 200; }
  static bool IsLip(Rgb c) { return c.r > 150 && c.g >= 55 && c.g < 150 && c.b >= 65 && c.b < 160; }
  static bool IsIris(Rgb c) { return c.b > c.r + 40 && c.b > 90; }

  CAvatarRenderer m_renderer;
  std::vector<uint8_t> m_frame;
  int m_index = 0;
  bool m_still = true;
};

constexpr int kSettle = 8;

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
  auto measure = [this](uint32_t viseme) {
    Begin();
    Frames(kSettle, viseme);
    MouthCounts m{Count(kMouth, IsCavity), Count(kMouth, IsTeeth), Count(kMouth, IsLip), LipWidth(),
                  Region(kMouth)};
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
