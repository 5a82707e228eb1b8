// Golden pictures of the generated avatar and of the warp path. VOX_REGENERATE_GOLDEN=1 rewrites
// them; every run also leaves the rendered frames in the build folder.
#include <Magick++.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/planar_image.h"
#include "platform/cpu_dispatch.h"
#include "support/avatar_pipeline.h"
#include "support/golden.h"
#include "support/warp_fixture.h"

namespace {

using testmodel::CAvatarPipeline;

const std::string kGoldenDir = std::string(VOX_SOURCE_DIR) + "/tests/avatar/render/golden/";
const std::string kOutputDir = std::string(VOX_BINARY_DIR) + "/render_snapshots/";

void WritePng(const std::string& path, const uint8_t* bgra, uint32_t width, uint32_t height) {
  Magick::Image image(width, height, "BGRA", Magick::CharPixel, bgra);
  image.matte(false);
  image.type(Magick::TrueColorType);
  image.depth(8);
  image.magick("PNG");
  image.write(path);
}

std::vector<uint8_t> ReadBgr(const std::string& path, uint32_t width, uint32_t height) {
  Magick::Image image;
  image.read(path);
  if (image.columns() != width || image.rows() != height) return {};
  std::vector<uint8_t> bgr(size_t{width} * height * 3);
  image.write(0, 0, width, height, "BGR", Magick::CharPixel, bgr.data());
  return bgr;
}

std::vector<uint8_t> DropFourthByte(const std::vector<uint8_t>& bgra) {
  std::vector<uint8_t> bgr;
  bgr.reserve(bgra.size() / 4 * 3);
  for (size_t i = 0; i < bgra.size(); i += 4) bgr.insert(bgr.end(), {bgra[i], bgra[i + 1], bgra[i + 2]});
  return bgr;
}

// A picture of the size asked for: a vertical gradient with a light band.
std::vector<uint8_t> BackgroundPicture(uint32_t width, uint32_t height) {
  std::vector<uint8_t> p(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* q = &p[(size_t{y} * width + x) * 4];
      q[0] = static_cast<uint8_t>(200 - 150 * y / height);
      q[1] = static_cast<uint8_t>((x / 8 + y / 8) % 2 ? 120 : 140);
      q[2] = static_cast<uint8_t>(40 + 100 * y / height);
      q[3] = 0;
    }
  return p;
}

struct Snapshot {
  const char* name;
  uint32_t width, height, quality;
  bool picture;
  const char* model = nullptr;  // a file the avatar kit writes at build time
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares a frame with its golden picture, or rewrites the picture while
// regenerating.
void ExpectGolden(const std::string& name, const std::vector<uint8_t>& frame, uint32_t width, uint32_t height) {
  WritePng(kOutputDir + name + ".png", frame.data(), width, height);
  const std::string golden = kGoldenDir + name + ".png";
  if (RegeneratingGoldenFiles()) {
    WritePng(golden, frame.data(), width, height);
    GTEST_SKIP() << "regenerated " << golden;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " is missing; run with VOX_REGENERATE_GOLDEN=1";
  const std::vector<uint8_t> expected = ReadBgr(golden, width, height);
  const std::vector<uint8_t> actual = DropFourthByte(frame);
  ASSERT_EQ(expected.size(), actual.size());
  size_t differing = 0;
  for (size_t i = 0; i < actual.size(); ++i) differing += actual[i] != expected[i];
  EXPECT_EQ(differing, 0u) << "bytes differing from " << golden << "; see " << kOutputDir;
}

class RenderSnapshot : public ::testing::TestWithParam<Snapshot> {
protected:
  static void SetUpTestSuite() {
    Magick::InitializeMagick(nullptr);
    std::filesystem::create_directories(kOutputDir);
  }
};

TEST_P(RenderSnapshot, MatchesGolden) {
  const Snapshot& s = GetParam();
  CAvatarPipeline pipeline;
  ASSERT_EQ(pipeline.Configure(s.width, s.height, s.quality), 0);
  if (s.model != nullptr) {
    const std::vector<uint8_t> model = ReadFile(std::string(VOX_BINARY_DIR) + "/test-avatars/" + s.model);
    ASSERT_FALSE(model.empty()) << s.model;
    ASSERT_EQ(pipeline.LoadModel(model), 0);
  } else {
    ASSERT_EQ(pipeline.Load(), 0);
  }
  if (s.picture) {
    std::vector<uint8_t> picture = BackgroundPicture(64, 48);
    TextureRecord* record = nullptr;
    ASSERT_EQ(pipeline.device.CreateTextureRecord(&record), 0);
    *record = TextureRecord{64, 48, 32, picture.data()};
    ASSERT_EQ(pipeline.device.SetBackgroundImage(record), 0);
  } else {
    pipeline.device.SetBackgroundColor(0x405060);
  }
  pipeline.Pose(0.7f, 1.0f, 0.5f, 0.08f);
  const std::vector<uint8_t> frame = pipeline.Render();
  // A second render of the same pose over the partly restored frame is the
  // same picture.
  pipeline.Pose(0.7f, 1.0f, 0.5f, 0.08f);
  ASSERT_EQ(pipeline.Render(), frame);

  ExpectGolden(s.name, frame, s.width, s.height);
}

INSTANTIATE_TEST_SUITE_P(Avatar, RenderSnapshot,
                         ::testing::Values(Snapshot{"avatar_176x144_q0", 176, 144, 0, false},
                                           Snapshot{"avatar_176x144_q1", 176, 144, 1, false},
                                           Snapshot{"avatar_640x480_q0", 640, 480, 0, false},
                                           Snapshot{"avatar_640x480_q1", 640, 480, 1, false},
                                           Snapshot{"avatar_176x144_q3_picture", 176, 144, 3, true},
                                           Snapshot{"kit_sample_176x144_q1", 176, 144, 1, false, "sample.faf"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sees the frame as a preview does: the whole frame at output size, which
// it may edit before the copy-out.
class CFrameCopyHook : public CFrameHook {
public:
  void OnFrame(CRenderDevice* device) override {
    CRenderFrameInfo* info = static_cast<CSoftwareRenderDevice*>(device)->FrameInfo();
    seen.assign(info->colour, info->colour + size_t{info->setup.width} * info->setup.height * 4);
    info->colour[0] ^= 0x5A;
  }
  void OnBeginFrame(CRenderDevice*) override {}
  std::vector<uint8_t> seen;
};

// A frame drawn band by band (as large frames are, to keep their buffers
// small) gives the bytes of the whole frame: single or double size, every
// band height, background, filter, flip and output format, frame after
// frame, seen by a frame hook too; the golden picture as well.
class RenderBands : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Magick::InitializeMagick(nullptr);
    std::filesystem::create_directories(kOutputDir);
  }
};

TEST_F(RenderBands, GiveTheBytesOfTheWholeFrame) {
  struct Format {
    uint32_t internal, output, flip;
  };
  const Format formats[] = {{PF_BGRA32, PF_BGRA32, 0}, {PF_BGRA32, PF_BGRA32, 1}, {PF_BGRA32, PF_BGR24, 1},
                            {PF_AYUV32, PF_I420, 0}};
  enum Background { kColour, kSmallPicture, kRenderSizePicture };
  const struct {
    uint32_t width, height;
  } sizes[] = {{64, 48}, {45, 31}};
  for (const auto& size : sizes)
    for (uint32_t options : {0u, uint32_t{RO_BILINEAR}, uint32_t{RO_DOUBLE_SIZE}, RO_DOUBLE_SIZE | uint32_t{RO_BILINEAR}})
      for (const Format& format : formats)
        for (Background background : {kColour, kSmallPicture, kRenderSizePicture})
          for (uint32_t bandRows : {2u, 10u, 1000u}) {
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " options " << options
                                              << " format " << format.output << " flip " << format.flip
                                              << " background " << background << " band " << bandRows);
            CAvatarPipeline whole(format.internal, format.output), banded(format.internal, format.output);
            banded.device.SetBandRows(bandRows);
            ASSERT_EQ(whole.Configure(size.width, size.height, options, format.flip), 0);
            ASSERT_EQ(banded.Configure(size.width, size.height, options, format.flip), 0);
            ASSERT_EQ(whole.device.BandRows(), 0u);
            ASSERT_NE(banded.device.BandRows(), 0u);
            const uint32_t factor = (options & RO_DOUBLE_SIZE) ? 2 : 1;
            const uint32_t pw = background == kSmallPicture ? 37 : factor * size.width;
            const uint32_t ph = background == kSmallPicture ? 23 : factor * size.height;
            const std::vector<uint8_t> picture = BackgroundPicture(pw, ph);
            for (CAvatarPipeline* p : {&whole, &banded}) {
              ASSERT_EQ(p->Load(), 0);
              if (background == kColour) {
                ASSERT_EQ(p->device.SetBackgroundColor(0x405060), 0);
              } else {
                TextureRecord* record = nullptr;
                ASSERT_EQ(p->device.CreateTextureRecord(&record), 0);
                *record = TextureRecord{pw, ph, 32, const_cast<uint8_t*>(picture.data())};
                ASSERT_EQ(p->device.SetBackgroundImage(record), 0);
              }
            }
            for (float turn : {0.0f, 0.3f, -0.2f}) {
              whole.Pose(0.7f, 1.0f, 0.5f, turn);
              banded.Pose(0.7f, 1.0f, 0.5f, turn);
              ASSERT_EQ(banded.Render(), whole.Render()) << "turn " << turn;
            }
            // A frame hook (the preview's way) sees and edits the same frame.
            CFrameCopyHook wholeHook, bandedHook;
            whole.device.SetFrameHook(&wholeHook);
            banded.device.SetFrameHook(&bandedHook);
            whole.Pose(0.7f, 1.0f, 0.5f, 0.1f);
            banded.Pose(0.7f, 1.0f, 0.5f, 0.1f);
            ASSERT_EQ(banded.Render(), whole.Render());
            ASSERT_EQ(bandedHook.seen, wholeHook.seen);
            ASSERT_FALSE(wholeHook.seen.empty());
            whole.device.SetFrameHook(nullptr);
            banded.device.SetFrameHook(nullptr);
          }
  // The golden picture, drawn in bands of 6 rows.
  CAvatarPipeline banded;
  banded.device.SetBandRows(6);
  ASSERT_EQ(banded.Configure(176, 144, 3), 0);
  ASSERT_EQ(banded.Load(), 0);
  std::vector<uint8_t> picture = BackgroundPicture(64, 48);
  TextureRecord* record = nullptr;
  ASSERT_EQ(banded.device.CreateTextureRecord(&record), 0);
  *record = TextureRecord{64, 48, 32, picture.data()};
  ASSERT_EQ(banded.device.SetBackgroundImage(record), 0);
  banded.Pose(0.7f, 1.0f, 0.5f, 0.08f);
  ExpectGolden("avatar_176x144_q3_picture", banded.Render(), 176, 144);
}

// Asked to choose by size (as the engine's renderer does), only frames
// beyond the threshold go by bands, with buffers of a sixteenth of the frame
// or less; the warp path and single triangles, which need a whole frame,
// are refused then.
TEST_F(RenderBands, ChosenForLargeFrames) {
  CSoftwareRenderDevice device(0, 0);
  RenderDeviceSetup setup;
  setup.options = RO_DOUBLE_SIZE;
  setup.right = 1025;
  setup.bottom = 1025;
  ASSERT_EQ(device.Configure(&setup), 0);
  EXPECT_EQ(device.BandRows(), 0u);  // a new device draws whole frames
  device.SetBandRows(CSoftwareRenderDevice::kBandsBySize);
  setup.right = 1024;
  setup.bottom = 1024;
  ASSERT_EQ(device.Reconfigure(&setup), 0);
  EXPECT_EQ(device.BandRows(), 0u);  // 16 MiB: drawn whole
  setup.bottom = 1025;
  ASSERT_EQ(device.Reconfigure(&setup), 0);
  EXPECT_EQ(device.BandRows(), 32u);  // a 64th of 2050 rows, even: a sixteenth of an output frame
  EXPECT_EQ(device.FrameInfo()->colourBytes, 2048u * 4 * 32);
  EXPECT_EQ(device.PlainFrame(), nullptr);
  EXPECT_EQ(device.DrawWarpPair(nullptr, nullptr, nullptr, nullptr, 0), RR_NO_BUFFERS);
  const MeshVertex v{};
  std::vector<uint8_t> texel(4);
  TextureRecord texture{1, 1, 32, texel.data()};
  EXPECT_EQ(device.DrawTriangle(&v, &v, &v, &texture), RR_NO_BUFFERS);
  setup.options = 0;
  ASSERT_EQ(device.Reconfigure(&setup), 0);
  EXPECT_EQ(device.BandRows(), 0u);
  setup.right = 2048;
  setup.bottom = 2049;
  ASSERT_EQ(device.Reconfigure(&setup), 0);
  EXPECT_EQ(device.BandRows(), 128u);
}

using WarpSnapshot = RenderSnapshot;

// The warp path redraws only what changed: the second pose drawn over the
// first must give the same picture as the second pose drawn on a fresh
// frame, and the processor-specific variants the portable one.
TEST_P(WarpSnapshot, MatchesGolden) {
  const Snapshot& s = GetParam();
  warpfixture::CWarpFixture moved;
  ASSERT_EQ(moved.Configure(s.width, s.height, s.quality), 0);
  moved.device.SetBackgroundColor(0x405060);
  moved.Pose(0.0f, 0.0f);
  moved.Render();
  moved.Pose(0.35f, 0.8f);
  const std::vector<uint8_t> frame = moved.Render();

  warpfixture::CWarpFixture fresh;
  ASSERT_EQ(fresh.Configure(s.width, s.height, s.quality), 0);
  fresh.device.SetBackgroundColor(0x405060);
  fresh.Pose(0.35f, 0.8f);
  EXPECT_EQ(fresh.Render(), frame);
  // The vector forms: the processor's word as variant, narrowed by the test
  // mask to SSE alone, then to SSE and SSE2.
  for (uint64_t allowed : {uint64_t{CpuFeatureFlags::Sse}, kCpuFeatureWordBuilds}) {
    CCpuFeatureMask mask(allowed);
    warpfixture::CWarpFixture vector;
    ASSERT_EQ(vector.Configure(s.width, s.height, s.quality), 0);
    vector.device.SetBackgroundColor(0x405060);
    vector.Pose(0.35f, 0.8f);
    EXPECT_EQ(vector.Render(DispatchFeatureWord()), frame) << "features " << DispatchFeatureWord();
  }
  ExpectGolden(s.name, frame, s.width, s.height);
}

INSTANTIATE_TEST_SUITE_P(Warp, WarpSnapshot,
                         ::testing::Values(Snapshot{"warp_176x144_q0", 176, 144, 0, false},
                                           Snapshot{"warp_176x144_q1", 176, 144, 1, false},
                                           Snapshot{"warp_640x480_q0", 640, 480, 0, false},
                                           Snapshot{"warp_640x480_q1", 640, 480, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
