// render-avatar: draws an avatar package through the engine's renderer and
// writes PNG pictures of its rest pose, each viseme, head turns and a blink.
//
//   render-avatar PACKAGE OUTDIR [--size WxH] [--background RRGGBB]
//
// Pictures: rest.png, viseme_<id>.png (ids 1-7 and 16), blink.png,
// turn_left.png, turn_right.png, nod.png, tilt.png. A held viseme settles
// into its mouth shape; the voice-activity viseme (16) makes a mouth talk
// instead, so its picture is the frame of a second of talk whose mouth
// differs most from the resting one. It also runs one stop sequence and
// prints how many frames the avatar took to report itself stopped.
#include <Magick++.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "avatar/avatar_renderer.h"
#include "support/avatar_blob.h"

namespace {

constexpr float kFrameMs = 66.67f;
constexpr uint32_t kVisemeIds[] = {1, 2, 3, 4, 5, 6, 7, 16};
// Enough frames for the mouth to settle on a held viseme.
constexpr int kSettleFrames = 8;
// Most frames a stop may take before the avatar counts as stuck.
constexpr int kMaxStopFrames = 150;
constexpr uint32_t kVoiceActivity = 16;
// A second of talk at the frame rate above.
constexpr int kTalkFrames = 15;
// The mouth in model units (x0, y0, x1, y1); the picture's shorter side
// spans 22 units around model (0, 20).
constexpr double kMouthBox[4] = {-2.6, 19.6, 2.6, 23.2};

struct Options {
  std::string package;
  std::string outDir;
  uint32_t width = 640;
  uint32_t height = 480;
  uint32_t background = 0xC8E1F0;  // 0xRRGGBB
};

bool ParseArgs(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      unsigned w = 0, h = 0;
      if (std::sscanf(argv[++i], "%ux%u", &w, &h) != 2 || w == 0 || h == 0 || w > 4096 || h > 4096) return false;
      options->width = w;
      options->height = h;
    } else if (arg == "--background" && i + 1 < argc) {
      options->background = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16)) & 0xFFFFFFu;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return false;
  options->package = positional[0];
  options->outDir = positional[1];
  return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

class CSampleRenderer {
public:
  CSampleRenderer(const Options& options, const std::vector<uint8_t>& blob)
      : m_options(options), m_blob(blob), m_frame(size_t{options.width} * options.height * 4) {}

  RendererStatus Load() {
    RendererStatus result = m_renderer.Init(AIT_BGRA32, m_options.width, m_options.height, 1);
    if (result != RendererStatus::Ok) return result;
    result = m_renderer.LoadAvatar(m_blob.data(), static_cast<uint32_t>(m_blob.size()));
    if (result != RendererStatus::Ok) return result;
    // The colour word's bytes in memory order are blue, green, red: 0xRRGGBB.
    return m_renderer.SetBackgroundColor(m_options.background);
  }

  void Begin() {
    m_renderer.BeginRealTime(kFrameMs, true);
    m_frameIndex = 0;
  }
  void End() { m_renderer.End(); }

  // One frame with the given viseme (0: none) and tracker inputs applied.
  bool Frame(uint32_t visemeId, const std::vector<std::pair<const char*, float>>& inputs = {}) {
    m_renderer.SetTime(static_cast<uint32_t>(m_frameIndex * kFrameMs + 0.5f));
    ++m_frameIndex;
    if (visemeId != 0) m_renderer.SetViseme(visemeId, 1.0f);
    for (const auto& input : inputs) m_renderer.SetInput(input.first, input.second);
    m_renderer.RenderFrame();
    return m_renderer.CopyFrame(m_frame.data()) == RendererStatus::Ok;
  }

  void SkipTo(int frameIndex) { m_frameIndex = frameIndex; }
  const std::vector<uint8_t>& Picture() const { return m_frame; }
  void SetPicture(const std::vector<uint8_t>& picture) { m_frame = picture; }

  // Pixels of the mouth box that differ from another picture.
  int MouthDifference(const std::vector<uint8_t>& other) const {
    const double unit = std::min(m_options.width, m_options.height) / 22.0;
    const double cx = m_options.width / 2, cy = m_options.height / 2;
    const auto column = [&](double x) { return std::clamp(static_cast<long>(cx + x * unit), 0L, long{m_options.width}); };
    const auto row = [&](double y) {
      return std::clamp(static_cast<long>(cy + (y - 20.0) * unit), 0L, long{m_options.height});
    };
    int differing = 0;
    for (long y = row(kMouthBox[1]); y < row(kMouthBox[3]); ++y)
      for (long x = column(kMouthBox[0]); x < column(kMouthBox[2]); ++x) {
        const size_t at = (static_cast<size_t>(y) * m_options.width + static_cast<size_t>(x)) * 4;
        differing += std::memcmp(&m_frame[at], &other[at], 3) != 0;
      }
    return differing;
  }
  void Stop() { m_renderer.Stop(); }
  bool IsStopped() { return m_renderer.IsStopped(); }

  bool Write(const std::string& name) const {
    std::vector<uint8_t> bgr(size_t{m_options.width} * m_options.height * 3);
    for (size_t i = 0, n = size_t{m_options.width} * m_options.height; i < n; ++i)
      std::memcpy(&bgr[3 * i], &m_frame[4 * i], 3);
    try {
      Magick::Image image(m_options.width, m_options.height, "BGR", Magick::CharPixel, bgr.data());
      image.write(m_options.outDir + "/" + name);
    } catch (const Magick::Exception& e) {
      std::fprintf(stderr, "render-avatar: %s: %s\n", name.c_str(), e.what());
      return false;
    }
    return true;
  }

private:
  const Options& m_options;
  const std::vector<uint8_t>& m_blob;
  CAvatarRenderer m_renderer;
  std::vector<uint8_t> m_frame;
  int m_frameIndex = 0;
};

using Inputs = std::vector<std::pair<const char*, float>>;

Inputs Face(float angleX, float angleY, float angleZ) {
  return {{"in_ft_is_present", 1.0f}, {"in_ft_x", 0.0f},       {"in_ft_y", 0.0f},
          {"in_ft_size", 0.4f},       {"in_ft_angle_x", angleX}, {"in_ft_angle_y", angleY},
          {"in_ft_angle_z", angleZ}};
}

bool RenderAll(CSampleRenderer& r) {
  bool ok = true;
  std::vector<std::vector<uint8_t>> rest;
  r.Begin();
  for (int i = 0; i < kTalkFrames; ++i) {
    ok &= r.Frame(0);
    rest.push_back(r.Picture());
    if (i + 1 == kSettleFrames) ok &= r.Write("rest.png");
  }
  r.End();
  for (uint32_t id : kVisemeIds) {
    r.Begin();
    if (id == kVoiceActivity) {
      std::vector<uint8_t> widest;
      int most = -1;
      for (int i = 0; i < kTalkFrames; ++i) {
        ok &= r.Frame(id);
        const int differing = r.MouthDifference(rest[static_cast<size_t>(i)]);
        if (differing > most) {
          most = differing;
          widest = r.Picture();
        }
      }
      r.SetPicture(widest);
    } else {
      for (int i = 0; i < kSettleFrames; ++i) ok &= r.Frame(id);
    }
    ok &= r.Write("viseme_" + std::to_string(id) + ".png");
    r.End();
  }
  // The first blink closes the eyes about 2.45 s after the avatar loads.
  r.Begin();
  r.SkipTo(36);
  for (int i = 0; i < 2; ++i) ok &= r.Frame(0);
  ok &= r.Write("blink.png");
  r.End();
  const struct {
    const char* name;
    Inputs inputs;
  } poses[] = {{"turn_left.png", Face(0, 25, 0)},
               {"turn_right.png", Face(0, -25, 0)},
               {"nod.png", Face(12, 0, 0)},
               {"tilt.png", Face(0, 0, 15)}};
  for (const auto& pose : poses) {
    r.Begin();
    for (int i = 0; i < 20; ++i) ok &= r.Frame(0, pose.inputs);
    ok &= r.Write(pose.name);
    r.End();
  }
  // A stop while the mouth is wide open.
  r.Begin();
  for (int i = 0; i < kSettleFrames; ++i) ok &= r.Frame(1);
  r.Stop();
  int frames = 0;
  while (!r.IsStopped() && frames < kMaxStopFrames) {
    ok &= r.Frame(0);
    ++frames;
  }
  r.End();
  std::printf("stopped after %d frames%s\n", frames, frames >= kMaxStopFrames ? " (did not stop)" : "");
  return ok && frames < kMaxStopFrames;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) {
    std::fprintf(stderr, "usage: render-avatar PACKAGE OUTDIR [--size WxH] [--background RRGGBB]\n");
    return 2;
  }
  Magick::InitializeMagick(nullptr);
  std::vector<uint8_t> package, blob;
  if (!ReadFile(options.package, &package) || package.size() > UINT32_MAX) {
    std::fprintf(stderr, "render-avatar: cannot read %s\n", options.package.c_str());
    return 1;
  }
  const PackageStatus read = MakeAvatarBlob(package, &blob);
  if (read != PackageStatus::Ok) {
    std::fprintf(stderr, "render-avatar: package refused (%d)\n", static_cast<int32_t>(read));
    return 1;
  }
  std::error_code error;
  std::filesystem::create_directories(options.outDir, error);
  if (error) {
    std::fprintf(stderr, "render-avatar: cannot make %s\n", options.outDir.c_str());
    return 1;
  }
  CSampleRenderer renderer(options, blob);
  const RendererStatus loaded = renderer.Load();
  if (loaded != RendererStatus::Ok) {
    std::fprintf(stderr, "render-avatar: avatar not loaded (%d)\n", static_cast<int32_t>(loaded));
    return 1;
  }
  return RenderAll(renderer) ? 0 : 1;
}
