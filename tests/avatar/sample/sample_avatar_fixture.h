// The bundled sample avatar through the engine's renderer, with pixel-region
// helpers for the sample-avatar tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avatar/avatar_renderer.h"
#include "support/avatar_blob.h"

namespace sample_avatar {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr float kFrameMs = 66.67f;
constexpr uint32_t kBackground = 0x3060A0;  // 0xRRGGBB, far from every avatar colour

struct Box {
  int x0, y0, x1, y1;
};

// Pixel boxes at 320 x 240 (one model unit is 240 / 22 pixels, model (0, 20)
// at the centre): the mouth with its jaw, both eyes without the brows, and
// the shoulders.
constexpr Box kMouth{133, 118, 187, 158};
constexpr Box kEyes{124, 73, 197, 104};
constexpr Box kShoulders{40, 168, 280, 193};

struct Rgb {
  int r, g, b;
};

inline std::vector<uint8_t> SampleBlob() {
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

  // Renders at another output size from now on.
  void Resize(uint32_t width, uint32_t height) {
    ASSERT_EQ(m_renderer.Resize(width, height), RendererStatus::Ok);
    m_width = width;
    m_height = height;
    m_frame.assign(size_t{width} * height * 4, 0);
  }

  // A session whose head keeps still unless the tracker moves it, so that
  // pictures can be compared region by region.
  void Begin(bool still = true, float frameMs = kFrameMs) {
    m_renderer.BeginRealTime(frameMs, true);
    m_index = 0;
    m_still = still;
    m_frameMs = frameMs;
  }

  void Frame(uint32_t viseme = 0, bool face = false, float angleY = 0.0f) {
    FrameWith(viseme, 1.0f, face ? Inputs{{"in_ft_is_present", 1.0f}, {"in_ft_angle_y", angleY}} : Inputs{});
  }

  using Inputs = std::vector<std::pair<const char*, float>>;

  // One frame: the viseme at the weight (none for id 0) and named inputs.
  void FrameWith(uint32_t viseme, float weight, const Inputs& inputs = {}) {
    m_renderer.SetTime(static_cast<uint32_t>(static_cast<float>(m_index++) * m_frameMs + 0.5f));
    if (m_still) m_renderer.SetInput("idle_motion", 0.0f);
    if (viseme != 0) m_renderer.SetViseme(viseme, weight);
    for (const auto& input : inputs) m_renderer.SetInput(input.first, input.second);
    m_renderer.RenderFrame();
    ASSERT_EQ(m_renderer.CopyFrame(m_frame.data()), RendererStatus::Ok);
  }

  void Frames(int count, uint32_t viseme = 0) {
    for (int i = 0; i < count; ++i) Frame(viseme);
  }

  // The next frame is frame `index` of the session.
  void SkipTo(int index) { m_index = index; }

  Rgb At(int x, int y) const {
    const uint8_t* p =
        &m_frame[(size_t{static_cast<uint32_t>(y)} * m_width + static_cast<uint32_t>(x)) * 4];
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
    int lo = static_cast<int>(m_width), hi = -1;
    for (int y = kMouth.y0; y < kMouth.y1; ++y)
      for (int x = kMouth.x0; x < kMouth.x1; ++x)
        if (IsLip(At(x, y))) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
    return hi < lo ? 0 : hi - lo + 1;
  }

  // A box in model units, in pixels at the current output size (the
  // shorter side spans 22 units, model (0, 20) at the centre).
  Box Scaled(double x0, double y0, double x1, double y1) const {
    const double unit = std::min(m_width, m_height) / 22.0;
    const double cx = static_cast<double>(m_width / 2), cy = static_cast<double>(m_height / 2);
    return {static_cast<int>(cx + x0 * unit), static_cast<int>(cy + (y0 - 20.0) * unit),
            static_cast<int>(cx + x1 * unit), static_cast<int>(cy + (y1 - 20.0) * unit)};
  }

  // The mouth box at the current size.
  Box MouthBox() const { return Scaled(-2.5, 19.8, 2.5, 23.5); }

  // How far the lips are apart: the pixels of mouth cavity and teeth.
  int Opening() const {
    const Box box = MouthBox();
    return Count(box, IsCavity) + Count(box, IsTeeth);
  }

  static bool IsCavity(Rgb c) { return c.r >= 60 && c.r <= 140 && c.g < 56 && c.b < 70; }
  static bool IsTeeth(Rgb c) { return c.r > 215 && c.g > 210 && c.b > 200; }
  static bool IsLip(Rgb c) { return c.r > 150 && c.g >= 55 && c.g < 150 && c.b >= 65 && c.b < 160; }
  static bool IsIris(Rgb c) { return c.b > c.r + 40 && c.b > 90; }

  CAvatarRenderer m_renderer;
  std::vector<uint8_t> m_frame;
  uint32_t m_width = kWidth;
  uint32_t m_height = kHeight;
  int m_index = 0;
  bool m_still = true;
  float m_frameMs = kFrameMs;
};

constexpr int kSettle = 8;

}  // namespace sample_avatar
