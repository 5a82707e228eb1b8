/*
 * Tests CSoftwareRenderDevice through its public calls: configuration and reconfiguration, Clear,
 * background colour and picture, DrawMesh, CopyFrameOut with its conversions, flips and
 * double-size reduction, frame hooks and PlainFrame. Quad builds a two-triangle mesh with a
 * one-colour texture through SetVertices and SetTriangles, and frees what they store in its
 * MeshRecord. A device must be configured before Clear or CopyFrameOut succeed. After the first
 * Clear, later ones restore only what the previous frame drew, so several tests compare a reused
 * device, byte for byte, with one configured afresh.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "avatar/render/device_math.h"
#include "avatar/render/software_device.h"

namespace {

// Width and height become right and bottom; left and top keep the defaults of RenderDeviceSetup.
RenderDeviceSetup MakeSetup(uint32_t width, uint32_t height, uint32_t options = 0, uint32_t flip = 0) {
  RenderDeviceSetup setup;
  setup.options = options;
  setup.right = static_cast<int32_t>(width);
  setup.bottom = static_cast<int32_t>(height);
  setup.flip = flip;
  return setup;
}

// One square quad (two front-facing triangles) of 4x4 texels, all of one
// colour, covering model x, y in [x0, x1] x [y0, y1].
struct Quad {
  std::vector<uint8_t> texels;
  // texture points into texels, so a Quad must outlive every draw that uses its texture.
  TextureRecord texture;
  MeshRecord record;
  std::vector<MeshVertex> vertices;
  std::vector<uint16_t> indices{0, 1, 2, 0, 2, 3};

  Quad(CRenderDevice& device, float x0, float y0, float x1, float y1, uint32_t colour, float z = 0) {
    texels.resize(4 * 4 * 4);
    // All 16 texels hold the same four bytes, so the quad is one flat colour wherever it is
    // sampled.
    for (size_t i = 0; i < 16; ++i) std::memcpy(&texels[i * 4], &colour, 4);
    texture = TextureRecord{4, 4, 32, texels.data()};
    // (x0,y0) (x1,y0) (x1,y1) is clockwise on the picture: front facing.
    vertices = {{x0, y0, z, 0, 0, 0}, {x1, y0, z, 0, 1, 0}, {x1, y1, z, 0, 1, 1}, {x0, y1, z, 0, 0, 1}};
    record.vertexCount = 4;
    record.triangleCount = 2;
    EXPECT_EQ(device.SetVertices(vertices.data(), &record), 0);
    EXPECT_EQ(device.SetTriangles(indices.data(), &record), 0);
  }
  // Frees the arrays SetVertices and SetTriangles left in the record.
  ~Quad() { std::free(record.vertices), std::free(record.indices); }
};

// Reads pixel (x, y) of a frame with rows of width * 4 bytes through memcpy, which makes no
// alignment demand on the buffer.
uint32_t PixelAt(const std::vector<uint8_t>& frame, uint32_t width, uint32_t x, uint32_t y) {
  uint32_t p;
  std::memcpy(&p, &frame[(size_t{y} * width + x) * 4], 4);
  return p;
}

TEST(SoftwareDevice, FirstClearFillsEverythingThenOnlyDrawnSpans) {
  CSoftwareRenderDevice device(0, 0);
  // Clear before any Configure fails with 1.
  EXPECT_EQ(device.Clear(), 1);
  const RenderDeviceSetup setup = MakeSetup(32, 24);
  ASSERT_EQ(device.Configure(&setup), 0);
  ASSERT_EQ(device.Clear(), 0);
  CRenderFrameInfo* info = device.FrameInfo();
  const uint32_t* colour = reinterpret_cast<const uint32_t*>(info->colour);
  for (uint32_t i = 0; i < 32 * 24; ++i) {
    ASSERT_EQ(colour[i], 0x808080u);
    ASSERT_EQ(info->depth[i], 0x7fffffff);
  }
  // Draw a quad, then scribble outside it: only the drawn span comes back.
  Quad quad(device, -4, -4, 4, 4, 0x00112233);
  device.SetTexture(&quad.texture);
  ASSERT_EQ(device.DrawMesh(&quad.record), 0);
  // Pixel (16, 12), the middle of the 32x24 frame, lies inside the quad.
  EXPECT_EQ(colour[12 * 32 + 16], 0x00112233u);
  info->colour[0] = 1;  // row 0 is never drawn
  ASSERT_EQ(device.Clear(), 0);
  // The quad's pixel and depth return to the cleared values while the scribbled byte in row 0
  // stays 1: the second Clear rewrote only what was drawn.
  EXPECT_EQ(colour[12 * 32 + 16], 0x808080u);
  EXPECT_EQ(info->depth[12 * 32 + 16], 0x7fffffff);
  EXPECT_EQ(info->colour[0], 1);
}

// A device that restores only what the last frame drew gives, frame after
// frame, the bytes of a whole refill, however the background and size
// change in between.
TEST(SoftwareDevice, FramesAfterChangesEqualAWholeRefill) {
  // kColour and the two picture changes replace the background, kPicture at render size and
  // kSmallPicture at 5x4, and kResize moves to 48x36. Steps with draw false render nothing, so the
  // area drawn by the step before must be restored with nothing over it.
  enum Change { kNone, kColour, kPicture, kSmallPicture, kResize };
  struct Step {
    Change change;
    float x, size;
    bool draw;
  } steps[] = {{kNone, 0, 4, true},   {kNone, 3, 4, true},   {kNone, -6, 6, true},         {kNone, 0, 0, false},
               {kNone, 2, 3, true},   {kColour, 2, 3, true}, {kNone, -3, 5, true},         {kPicture, -3, 5, true},
               {kNone, 5, 2, true},   {kNone, 5, 2, false},  {kSmallPicture, 5, 2, true},  {kNone, 0, 7, true},
               {kResize, 0, 7, true}, {kNone, -2, 3, true},  {kColour, 1, 2, true},        {kNone, 1, 2, true}};
  for (uint32_t flip : {0u, 1u}) {
    SCOPED_TRACE(flip);
    // These persist across steps, so the kResize step still carries the 5x4 picture set two steps
    // earlier, which the device must keep across Reconfigure.
    uint32_t w = 40, h = 30, colour = 0x808080, pw = 0, ph = 0;
    std::vector<uint8_t> picture;  // empty: the background colour
    const auto setBackground = [&](CSoftwareRenderDevice& d) {
      if (picture.empty()) return d.SetBackgroundColor(colour);
      TextureRecord* record = nullptr;
      EXPECT_EQ(d.CreateTextureRecord(&record), 0);
      *record = TextureRecord{pw, ph, 32, picture.data()};
      return d.SetBackgroundImage(record);
    };
    CSoftwareRenderDevice device(0, 0);
    RenderDeviceSetup setup = MakeSetup(w, h, 0, flip);
    ASSERT_EQ(device.Configure(&setup), 0);
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      const Step& step = steps[i];
      if (step.change == kColour) {
        // Adding the step index makes each new colour differ from the one before.
        colour = 0x00203040u + static_cast<uint32_t>(i);
        picture.clear();
        ASSERT_EQ(setBackground(device), 0);
      } else if (step.change == kPicture || step.change == kSmallPicture) {
        pw = step.change == kPicture ? w : 5;
        ph = step.change == kPicture ? h : 4;
        picture.resize(size_t{pw} * ph * 4);
        // Bytes depend on the step index, so each new picture differs from the one before.
        for (size_t b = 0; b < picture.size(); ++b) picture[b] = static_cast<uint8_t>(b * 13 + i);
        ASSERT_EQ(setBackground(device), 0);
      } else if (step.change == kResize) {
        w = 48, h = 36;
        setup = MakeSetup(w, h, 0, flip);
        ASSERT_EQ(device.Reconfigure(&setup), 0);
      }
      // Configured afresh at every step, so its Clear fills the whole frame and it serves as the
      // reference for the reused device.
      CSoftwareRenderDevice whole(0, 0);
      ASSERT_EQ(whole.Configure(&setup), 0);
      ASSERT_EQ(setBackground(whole), 0);
      ASSERT_EQ(device.Clear(), 0);
      ASSERT_EQ(whole.Clear(), 0);
      if (step.draw) {
        // Both quads are built through device but drawn by both devices, back first, then front.
        Quad front(device, step.x - step.size, -step.size, step.x + step.size, 0.7f * step.size, 0x00115599, -0.2f);
        Quad back(device, -3, -2, 4, 3, 0x00AA3311, 0.3f);
        for (CSoftwareRenderDevice* d : {&device, &whole})
          for (Quad* q : {&back, &front}) {
            d->SetTexture(&q->texture);
            ASSERT_EQ(d->DrawMesh(&q->record), 0);
          }
      }
      const size_t bytes = size_t{w} * h * 4;
      ASSERT_EQ(std::memcmp(device.FrameInfo()->colour, whole.FrameInfo()->colour, bytes), 0);
      ASSERT_EQ(std::memcmp(device.FrameInfo()->depth, whole.FrameInfo()->depth, bytes), 0);
      std::vector<uint8_t> fresh(bytes), copied(bytes);
      // The copy-out, flipped when flip is 1, must agree as well as the internal buffers.
      ASSERT_EQ(whole.CopyFrameOut(fresh.data()), 0);
      ASSERT_EQ(device.CopyFrameOut(copied.data()), 0);
      ASSERT_EQ(copied, fresh);
    }
  }
}

TEST(SoftwareDevice, BackFacesAndMissingTextureDrawNothing) {
  CSoftwareRenderDevice device(0, 0);
  const RenderDeviceSetup setup = MakeSetup(32, 24);
  ASSERT_EQ(device.Configure(&setup), 0);
  ASSERT_EQ(device.Clear(), 0);
  Quad quad(device, -4, -4, 4, 4, 0x00112233);
  EXPECT_EQ(device.DrawMesh(&quad.record), 3);  // no texture ever set
  device.SetTexture(&quad.texture);
  // Swapping the second and third index of each triangle reverses its winding: DrawMesh still
  // returns 0 but leaves the middle pixel's depth untouched.
  std::swap(quad.record.indices[1], quad.record.indices[2]);
  std::swap(quad.record.indices[4], quad.record.indices[5]);
  ASSERT_EQ(device.DrawMesh(&quad.record), 0);
  EXPECT_EQ(device.FrameInfo()->depth[12 * 32 + 16], 0x7fffffff);
  // Indices past the vertex count are skipped, not read.
  quad.record.indices[0] = 40;
  // 4 equals vertexCount, so one past the end is skipped just like 40.
  quad.record.indices[3] = 4;
  EXPECT_EQ(device.DrawMesh(&quad.record), 0);
  EXPECT_EQ(device.DrawMesh(nullptr), 3);
}

TEST(SoftwareDevice, VIsWrappedOnceIntoMinusOneToOne) {
  CSoftwareRenderDevice device(0, 0);
  const RenderDeviceSetup setup = MakeSetup(32, 24);
  ASSERT_EQ(device.Configure(&setup), 0);
  ASSERT_EQ(device.Clear(), 0);
  // A 4x4 texture whose rows differ; v 1.5 samples as v 0.5 (row 1).
  Quad quad(device, -4, -4, 4, 4, 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) quad.texels[(r * 4 + c) * 4] = static_cast<uint8_t>(r * 10 + 1);
  // 1.5 folds once to 0.5, and (TH - 2) * 0.5 = 1 picks row 1 under nearest sampling.
  for (MeshVertex& v : quad.vertices) v.u = 0.5f, v.v = 1.5f;
  ASSERT_EQ(device.SetVertices(quad.vertices.data(), &quad.record), 0);
  device.SetTexture(&quad.texture);
  ASSERT_EQ(device.DrawMesh(&quad.record), 0);
  EXPECT_EQ(device.FrameInfo()->colour[(12 * 32 + 16) * 4], 11);
}

// Draws the mesh with DrawMesh and every front-facing triangle on its own
// through RasterizeTriangle (v folded as DrawMesh folds it), nearest and
// bilinear, and expects the same colour, depth and spans.
void ExpectMeshDrawsAsItsTriangles(const std::vector<MeshVertex>& vertices, const std::vector<uint16_t>& indices,
                                   long fewestDrawn) {
  constexpr uint32_t kW = 64, kH = 48;
  std::vector<uint8_t> texels(16 * 8 * 4);
  // Bytes i * 37 + 11, modulo 256, make neighbouring texels differ, so any sampling difference
  // shows in the colour.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 37 + 11);
  TextureRecord texture{16, 8, 32, texels.data()};
  for (uint32_t options : {0u, static_cast<uint32_t>(RO_BILINEAR)}) {
    CSoftwareRenderDevice mesh(0, 0), single(0, 0);
    const RenderDeviceSetup setup = MakeSetup(kW, kH, options);
    ASSERT_EQ(mesh.Configure(&setup), 0);
    ASSERT_EQ(single.Configure(&setup), 0);
    ASSERT_EQ(mesh.Clear(), 0);
    ASSERT_EQ(single.Clear(), 0);
    MeshRecord record;
    record.vertexCount = static_cast<uint32_t>(vertices.size());
    record.triangleCount = static_cast<uint32_t>(indices.size() / 3);
    ASSERT_EQ(mesh.SetVertices(vertices.data(), &record), 0);
    ASSERT_EQ(mesh.SetTriangles(indices.data(), &record), 0);
    mesh.SetTexture(&texture);
    ASSERT_EQ(mesh.DrawMesh(&record), 0);

    // The product World * View * Projection, taken after SetWorldTransform on the mesh's record,
    // is the transform each vertex gets on the single path.
    single.SetWorldTransform(&record);
    const Matrix4x4 transform = single.WorldMatrix() * single.ViewMatrix() * single.ProjectionMatrix();
    CRenderFrameInfo* info = single.FrameInfo();
    long drawn = 0;
    for (size_t t = 0; t < indices.size(); t += 3) {
      MeshVertex v[3];
      for (int k = 0; k < 3; ++k) TransformVertex(&v[k], &vertices[indices[t + k]], &transform);
      // Twice the signed area: for (0, 0), (1, 0), (0, 1) it is (-1) * (-1) - 0 * 0 = 1, drawn;
      // swapping the last two gives -1, skipped. A NaN makes the comparison false, so !(facing >
      // 0) skips it too.
      const float facing = (v[0].y - v[2].y) * (v[0].x - v[1].x) - (v[0].y - v[1].y) * (v[0].x - v[2].x);
      if (!(facing > 0.0f)) continue;
      // Folded once only: 1.3 becomes 0.3 and -1.6 becomes -0.6, while 2.5 would stay outside at
      // 1.5.
      for (MeshVertex& vertex : v) vertex.v = vertex.v < -1.0f ? vertex.v + 1.0f : vertex.v > 1.0f ? vertex.v - 1.0f : vertex.v;
      // Only a result of 0 counts; refused and flat triangles give negative codes.
      drawn += single.RasterizeTriangle(&v[0], &v[1], &v[2], texels.data(), 16, 8, 64, info->colour, kW, kH, kW * 4,
                                        info->depth) == 0;
    }
    // A mesh that mostly failed to draw would leave both frames nearly empty; this floor keeps the
    // equality meaningful.
    EXPECT_GT(drawn, fewestDrawn);
    EXPECT_EQ(std::memcmp(mesh.FrameInfo()->colour, info->colour, kW * kH * 4), 0) << options;
    EXPECT_EQ(std::memcmp(mesh.FrameInfo()->depth, info->depth, kW * kH * 4), 0) << options;
    for (uint32_t y = 0; y < kH; ++y) {
      EXPECT_EQ(mesh.Spans()[y].minX, single.Spans()[y].minX) << y;
      EXPECT_EQ(mesh.Spans()[y].maxX, single.Spans()[y].maxX) << y;
    }
    mesh.ClearMeshRecord(&record);
  }
}

// DrawMesh transforms and rounds each vertex once for all of its
// triangles: the frame equals drawing every front-facing triangle on its
// own, vertices out of the rasteriser's range included.
TEST(SoftwareDevice, MeshDrawsAsItsTrianglesOneByOne) {
  constexpr uint32_t kGrid = 9;
  std::vector<MeshVertex> vertices;
  for (uint32_t r = 0; r < kGrid; ++r)
    for (uint32_t c = 0; c < kGrid; ++c) {
      // About two pixels per unit at this size.
      const float x = -14.0f + 3.5f * static_cast<float>(c) + 0.4f * static_cast<float>((r * 7 + c * 3) % 5);
      const float y = -10.0f + 2.6f * static_cast<float>(r);
      // Depths 0.1 * ((r + 2c) % 7) span 0 to 0.6, so neighbouring triangles overlap at different
      // depths; u and v run 0 to 1 across the grid.
      vertices.push_back({x, y, 0.1f * static_cast<float>((r + 2 * c) % 7), 0,
                          static_cast<float>(c) / (kGrid - 1), static_cast<float>(r) / (kGrid - 1)});
    }
  vertices[20].x = 1e30f;  // out of range: its triangles are refused
  // A NaN y makes the facing test false on the single path, so its triangles are skipped there.
  vertices[50].y = std::numeric_limits<float>::quiet_NaN();
  std::vector<uint16_t> indices;
  // Each of the 8 x 8 cells gives two triangles over corners a, b to its right, d below and e
  // diagonal: 128 in all, more than 40 of which must draw.
  for (uint32_t r = 0; r + 1 < kGrid; ++r)
    for (uint32_t c = 0; c + 1 < kGrid; ++c) {
      const uint16_t a = static_cast<uint16_t>(r * kGrid + c), b = static_cast<uint16_t>(a + 1);
      const uint16_t d = static_cast<uint16_t>(a + kGrid), e = static_cast<uint16_t>(d + 1);
      // Alternate windings, so some triangles face away.
      if ((r + c) % 3 == 0)
        indices.insert(indices.end(), {a, e, b, a, d, e});
      else
        indices.insert(indices.end(), {a, b, e, a, e, d});
    }
  ExpectMeshDrawsAsItsTriangles(vertices, indices, 40);
}

// Vertices everywhere around and beyond the frame, depths of both signs, v
// folded from either side, some texel coordinates outside the texture,
// one depth and one texel coordinate past the rasteriser's range: every
// rounding of a vertex shows in the pixels or spans of its triangles.
TEST(SoftwareDevice, RandomMeshDrawsAsItsTrianglesOneByOne) {
  // A fixed seed gives the same mesh every run. Random corners can repeat within a triangle; two
  // equal corners give a facing of exactly 0, which is skipped.
  std::mt19937 random(2828);
  std::uniform_real_distribution<float> x(-20.0f, 20.0f), y(-16.0f, 16.0f), z(-30.0f, 30.0f), u(-0.1f, 1.1f),
      v(-1.6f, 1.6f);
  std::vector<MeshVertex> vertices;
  for (int i = 0; i < 300; ++i) vertices.push_back({x(random), y(random), z(random), 0, u(random), v(random)});
  // 3e6 in depth and 5e5 in u lie past the rasteriser's range, and -0.0 must round the same way in
  // both paths.
  vertices[7].z = 3e6f;
  vertices[9].u = 5e5f;
  vertices[11].x = -0.0f;
  std::uniform_int_distribution<int> corner(0, 299);
  std::vector<uint16_t> indices;
  for (int t = 0; t < 900; ++t)
    for (int k = 0; k < 3; ++k) indices.push_back(static_cast<uint16_t>(corner(random)));
  ExpectMeshDrawsAsItsTriangles(vertices, indices, 300);
}

TEST(SoftwareDevice, DoubleSizeRendersTwiceAndAveragesDown) {
  CSoftwareRenderDevice device(0, 0);
  const RenderDeviceSetup setup = MakeSetup(176, 144, RO_DOUBLE_SIZE);
  ASSERT_EQ(device.Configure(&setup), 0);
  // RO_DOUBLE_SIZE doubles the internal frame to 352x288, and colourBytes grows with it.
  EXPECT_EQ(device.RenderWidth(), 352u);
  EXPECT_EQ(device.RenderHeight(), 288u);
  EXPECT_EQ(device.FrameInfo()->colourBytes, 352u * 288 * 4);
  ASSERT_EQ(device.Clear(), 0);
  uint32_t* colour = reinterpret_cast<uint32_t*>(device.FrameInfo()->colour);
  // The top-left 2x2 block has 0xFF in one pixel's fourth byte and 4 in the blue, green and red
  // bytes of the others.
  colour[0] = 0xFF000000, colour[1] = 0x00000004, colour[352] = 0x00000400, colour[353] = 0x00040000;
  std::vector<uint8_t> out(176 * 144 * 4);
  ASSERT_EQ(device.CopyFrameOut(out.data()), 0);
  // Each channel averages its four pixels, (4 + 0 + 0 + 0) / 4 = 1 for blue, green and red, while
  // the fourth byte comes out 0 although 0xFF / 4 would be 63.
  EXPECT_EQ(PixelAt(out, 176, 0, 0), 0x00010101u);
  // Pixel (1, 0) averages an untouched block of 0x808080.
  EXPECT_EQ(PixelAt(out, 176, 1, 0), 0x00808080u & 0x00FFFFFF);
}

TEST(SoftwareDevice, BackgroundPictureOfRenderSizeIsUsedAsItIs) {
  CSoftwareRenderDevice device(0, 0);
  const RenderDeviceSetup setup = MakeSetup(8, 6);
  ASSERT_EQ(device.Configure(&setup), 0);
  // Exactly the render size, 8x6 at 32 bits, with byte i equal to i * 7 modulo 256.
  std::vector<uint8_t> picture(8 * 6 * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  TextureRecord* record = nullptr;
  ASSERT_EQ(device.CreateTextureRecord(&record), 0);
  *record = TextureRecord{8, 6, 32, picture.data()};
  ASSERT_EQ(device.SetBackgroundImage(record), 0);
  // The device kept its own copy: the caller's bytes may go.
  std::fill(picture.begin(), picture.end(), 0);
  ASSERT_EQ(device.Clear(), 0);
  for (size_t i = 0; i < 8 * 6 * 4; ++i) ASSERT_EQ(device.FrameInfo()->colour[i], static_cast<uint8_t>(i * 7));
  // The same record handed in again unchanged, then with new pixels.
  ASSERT_EQ(device.SetBackgroundImage(record), 0);
  ASSERT_EQ(device.Clear(), 0);
  // Still the first picture's 63, although the caller's bytes are all 0 by now.
  EXPECT_EQ(device.FrameInfo()->colour[9], static_cast<uint8_t>(9 * 7));
  std::fill(picture.begin(), picture.end(), 3);
  record->pixels = picture.data();
  ASSERT_EQ(device.SetBackgroundImage(record), 0);
  ASSERT_EQ(device.Clear(), 0);
  // With pixels assigned again and the bytes now 3, the next Clear fills with 3.
  EXPECT_EQ(device.FrameInfo()->colour[9], 3);
  // A background colour drops the picture.
  ASSERT_EQ(device.SetBackgroundColor(0x00ABCDEF), 0);
  EXPECT_EQ(device.FrameInfo()->background, nullptr);
  ASSERT_EQ(device.Clear(), 0);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(device.FrameInfo()->colour)[5], 0x00ABCDEFu);
}

TEST(SoftwareDevice, BackgroundPictureOfAnotherSizeIsResampledAndSurvivesReconfigure) {
  CSoftwareRenderDevice device(0, 0);
  RenderDeviceSetup setup = MakeSetup(8, 6);
  ASSERT_EQ(device.Configure(&setup), 0);
  std::vector<uint8_t> picture(2 * 2 * 4, 0);
  for (int i = 0; i < 4; ++i) picture[i * 4 + 1] = static_cast<uint8_t>(i * 60);
  TextureRecord* record = nullptr;
  ASSERT_EQ(device.CreateTextureRecord(&record), 0);
  *record = TextureRecord{2, 2, 32, picture.data()};
  ASSERT_EQ(device.SetBackgroundImage(record), 0);
  // The 2x2 picture is kept resampled to the render width, 8 here and 16 after Reconfigure.
  EXPECT_EQ(device.FrameInfo()->background->width, 8u);
  setup = MakeSetup(16, 12);
  ASSERT_EQ(device.Reconfigure(&setup), 0);
  ASSERT_EQ(device.Clear(), 0);
  EXPECT_EQ(device.FrameInfo()->background->width, 16u);
  const uint8_t* colour = device.FrameInfo()->colour;
  EXPECT_EQ(colour[1], 0);                     // top left is the first pixel
  EXPECT_GT(colour[(10 * 16 + 14) * 4 + 1], 100);  // near the bottom right
  // The corners of an enlarged picture are the picture's own corners.
  std::vector<uint8_t> corners(2 * 2 * 4);
  for (uint32_t i = 0; i < 4; ++i) std::memset(&corners[i * 4], 50 * (i + 1), 4);
  TextureRecord* small = nullptr;
  ASSERT_EQ(device.CreateTextureRecord(&small), 0);
  *small = TextureRecord{2, 2, 32, corners.data()};
  ASSERT_EQ(device.SetBackgroundImage(small), 0);
  ASSERT_EQ(device.Clear(), 0);
  const uint8_t* filled = device.FrameInfo()->colour;
  // Bytes 50, 100, 150 and 200 land at top left, top right, bottom left and bottom right of the
  // 16x12 frame, so picture rows run top-down in the frame.
  EXPECT_EQ(filled[0], 50);
  EXPECT_EQ(filled[15 * 4], 100);
  EXPECT_EQ(filled[(11 * 16) * 4], 150);
  EXPECT_EQ(filled[(11 * 16 + 15) * 4], 200);
  // Pictures that are not 32-bit or of a silly size are refused.
  TextureRecord* bad = nullptr;
  ASSERT_EQ(device.CreateTextureRecord(&bad), 0);
  *bad = TextureRecord{2, 2, 24, picture.data()};
  EXPECT_EQ(device.SetBackgroundImage(bad), 3);
  EXPECT_EQ(device.SetBackgroundImage(nullptr), 3);
}

TEST(SoftwareDevice, FlipCopiesRowsBottomFirst) {
  CSoftwareRenderDevice device(0, 0);
  const RenderDeviceSetup setup = MakeSetup(4, 3, 0, 1);
  ASSERT_EQ(device.Configure(&setup), 0);
  ASSERT_EQ(device.Clear(), 0);
  uint32_t* colour = reinterpret_cast<uint32_t*>(device.FrameInfo()->colour);
  // Row y's first pixel holds y + 1, so the flipped output begins with 3 and ends its first column
  // with 1.
  for (uint32_t y = 0; y < 3; ++y) colour[y * 4] = y + 1;
  std::vector<uint8_t> out(4 * 3 * 4);
  ASSERT_EQ(device.CopyFrameOut(out.data()), 0);
  EXPECT_EQ(PixelAt(out, 4, 0, 0), 3u);
  EXPECT_EQ(PixelAt(out, 4, 0, 2), 1u);
  // A null output buffer gives 3.
  EXPECT_EQ(device.CopyFrameOut(nullptr), 3);
}

class EditingHook : public CFrameHook {
public:
  // Records the width and the first byte it is shown, then overwrites that byte, so the tests can
  // see where the edit lands.
  void OnFrame(CRenderDevice* device) override {
    CRenderFrameInfo* info = static_cast<CSoftwareRenderDevice*>(device)->FrameInfo();
    width = info->setup.width;
    seen = info->colour[0];
    info->colour[0] = 0x5A;
  }
  void OnBeginFrame(CRenderDevice*) override {}
  uint32_t width = 0;
  uint8_t seen = 0;
};

TEST(SoftwareDevice, FrameHookEditsReachTheOutputButNotTheFrame) {
  for (uint32_t options : {0u, static_cast<uint32_t>(RO_DOUBLE_SIZE)}) {
    CSoftwareRenderDevice device(0, 0);
    EditingHook hook;
    device.SetFrameHook(&hook);
    const RenderDeviceSetup setup = MakeSetup(4, 2, options);
    ASSERT_EQ(device.Configure(&setup), 0);
    ASSERT_EQ(device.Clear(), 0);
    uint8_t* own = device.FrameInfo()->colour;
    std::vector<uint8_t> out(4 * 2 * 4);
    ASSERT_EQ(device.CopyFrameOut(out.data()), 0);
    // The hook sees width 4, the output width, even under RO_DOUBLE_SIZE, where the internal frame
    // is 8x4.
    EXPECT_EQ(hook.width, 4u);
    EXPECT_EQ(hook.seen, 0x80);
    // The edit reaches the output while the device's own first byte keeps 0x80, and FrameInfo
    // afterwards again reports the device's own buffer.
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(own[0], 0x80);
    EXPECT_EQ(device.FrameInfo()->colour, own);
  }
}

// The frame handed over by pointer is what a copy-out would write; where a
// copy-out changes the bytes (conversion, reduction, flip, frame hook) there
// is none.
TEST(SoftwareDevice, PlainFrameOnlyWhereTheCopyOutChangesNothing) {
  CSoftwareRenderDevice plain(0, 0);
  RenderDeviceSetup setup = MakeSetup(12, 8);
  ASSERT_EQ(plain.Configure(&setup), 0);
  ASSERT_EQ(plain.Clear(), 0);
  Quad quad(plain, -20, -20, 3, 2, 0x00336699);
  plain.SetTexture(&quad.texture);
  ASSERT_EQ(plain.DrawMesh(&quad.record), 0);
  std::vector<uint8_t> out(12 * 8 * 4);
  ASSERT_EQ(plain.CopyFrameOut(out.data()), 0);
  // With no conversion, reduction, flip or hook, PlainFrame holds bytes equal to the copy-out.
  ASSERT_NE(plain.PlainFrame(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(plain.PlainFrame(), plain.PlainFrame() + out.size()), out);
  EditingHook hook;
  plain.SetFrameHook(&hook);
  // Setting a hook alone withdraws PlainFrame.
  EXPECT_EQ(plain.PlainFrame(), nullptr);
  // Each changes bytes on copy-out: flip 1, RO_DOUBLE_SIZE, and output format 4, the 24-bit output
  // of the next test.
  CSoftwareRenderDevice flipped(0, 0), reduced(0, 0), converted(0, 4);
  setup = MakeSetup(12, 8, 0, 1);
  ASSERT_EQ(flipped.Configure(&setup), 0);
  setup = MakeSetup(12, 8, RO_DOUBLE_SIZE);
  ASSERT_EQ(reduced.Configure(&setup), 0);
  setup = MakeSetup(12, 8);
  ASSERT_EQ(converted.Configure(&setup), 0);
  for (CSoftwareRenderDevice* device : {&flipped, &reduced, &converted}) {
    ASSERT_EQ(device->Clear(), 0);
    EXPECT_EQ(device->PlainFrame(), nullptr);
  }
}

TEST(SoftwareDevice, OutputConversions) {
  // 32-bit to 24-bit, flipped, rows padded to 4 bytes.
  CSoftwareRenderDevice bgr(0, 4);
  RenderDeviceSetup setup = MakeSetup(3, 2);
  ASSERT_EQ(bgr.Configure(&setup), 0);
  ASSERT_EQ(bgr.Clear(), 0);
  bgr.FrameInfo()->colour[0] = 9;
  std::vector<uint8_t> out(bgr.OutputFrameBytes());
  // 3 pixels of 3 bytes make 9 bytes per row, padded to 12; two rows give 24.
  ASSERT_EQ(out.size(), 24u);
  ASSERT_EQ(bgr.CopyFrameOut(out.data()), 0);
  // The frame's first row is written second, at offset 12: this pair flips although MakeSetup
  // asked for no flip. Its blue is the 9 written above and its green the cleared 0x80.
  EXPECT_EQ(out[12], 9);
  EXPECT_EQ(out[13], 0x80);
  // AYUV to 4:2:0 stays top-down.
  CSoftwareRenderDevice yuv(3, 1);
  setup = MakeSetup(4, 2, 0, 1);
  ASSERT_EQ(yuv.Configure(&setup), 0);
  // Asked for flip 1, the device turns it off for AYUV to 4:2:0.
  EXPECT_EQ(yuv.FrameInfo()->setup.flip, 0u);
  ASSERT_EQ(yuv.SetBackgroundColor(0x00406080), 0);  // Y 0x40, Cb 0x60, Cr 0x80
  ASSERT_EQ(yuv.Clear(), 0);
  out.assign(yuv.OutputFrameBytes(), 0);
  // 8 luma bytes for 4x2, then 2x1 planes of Cb and Cr: 8 + 2 + 2 = 12, so out[8] starts Cb and
  // out[11] ends Cr.
  ASSERT_EQ(out.size(), 12u);
  ASSERT_EQ(yuv.CopyFrameOut(out.data()), 0);
  EXPECT_EQ(out[0], 0x40);
  EXPECT_EQ(out[8], 0x60);
  EXPECT_EQ(out[11], 0x80);
  // No routine for these pairs.
  for (uint32_t output : {2u, 4u, 5u}) {
    CSoftwareRenderDevice none(3, output);
    EXPECT_EQ(none.Configure(&setup), 22) << output;
  }
  CSoftwareRenderDevice none(0, 2);
  EXPECT_EQ(none.Configure(&setup), 22);
}

// Every pair the device can convert: the copy-out carries the colour rows
// bottom first except AYUV to 4:2:0, which stays top-down, and fills exactly
// OutputFrameBytes. Widths of 16 take the processor builds of AYUV to 4:2:0,
// odd sizes the plain routines.
TEST(SoftwareDevice, CopyOutRowOrderOfEveryConversion) {
  struct Case {
    uint32_t internal, output;
    bool topDown;
  } cases[] = {{0, 1, false}, {0, 3, false}, {0, 4, false}, {0, 7, false}, {3, 1, true}, {3, 7, false}};
  const uint32_t sizes[][2] = {{16, 4}, {5, 3}};
  for (const Case& c : cases) {
    for (const auto& size : sizes) {
      const uint32_t w = size[0], h = size[1];
      CSoftwareRenderDevice device(c.internal, c.output);
      const RenderDeviceSetup setup = MakeSetup(w, h);
      ASSERT_EQ(device.Configure(&setup), 0) << c.internal << "->" << c.output;
      // Configure sets flip from the conversion pair, whatever MakeSetup asked for.
      EXPECT_EQ(device.FrameInfo()->setup.flip, c.topDown ? 0u : 1u);
      ASSERT_EQ(device.Clear(), 0);
      // Each row one grey: row y has every byte 10 + 40 y.
      uint8_t* colour = device.FrameInfo()->colour;
      // Row y is grey 10 + 40 y: 10, 50, 90 and 130 for four rows.
      for (uint32_t y = 0; y < h; ++y) std::memset(colour + size_t{y} * w * 4, 10 + 40 * y, size_t{w} * 4);
      const size_t bytes = device.OutputFrameBytes();
      // Eight bytes of 0xEE past OutputFrameBytes catch any write beyond the frame.
      std::vector<uint8_t> out(bytes + 8, 0xEE);
      ASSERT_EQ(device.CopyFrameOut(out.data()), 0);
      for (size_t i = bytes; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the frame";
      // The first output pixel's luma (or blue) comes from the first or the
      // last colour row; grey keeps its level through every luma formula.
      const uint8_t first = static_cast<uint8_t>(10 + 40 * (c.topDown ? 0 : h - 1));
      // Output 3 is checked at byte 2 and the others at byte 0.
      const size_t lumaByte = (c.output == 3) ? 2 : 0;
      EXPECT_NEAR(out[lumaByte], first, 1) << c.internal << "->" << c.output << " " << w << "x" << h;
    }
  }
}

TEST(SoftwareDevice, RefusesSizesThatCannotBeBuffered) {
  CSoftwareRenderDevice device(0, 0);
  // 20000 x 20000 and double-size 10000 x 10000, whose render size is also 20000 x 20000, both
  // give 4, as does left 5 past right 2.
  RenderDeviceSetup setup = MakeSetup(20000, 20000);
  EXPECT_EQ(device.Configure(&setup), 4);
  setup = MakeSetup(10000, 10000, RO_DOUBLE_SIZE);
  EXPECT_EQ(device.Configure(&setup), 4);
  setup.left = 5, setup.right = 2;
  EXPECT_EQ(device.Configure(&setup), 4);
  EXPECT_EQ(device.Configure(nullptr), 3);
  std::vector<uint8_t> out(16);
  // With every Configure refused, CopyFrameOut gives 1, as Clear did before configuration in the
  // first test.
  EXPECT_EQ(device.CopyFrameOut(out.data()), 1);
}

TEST(SoftwareDevice, FrameInfoAndPresent) {
  CSoftwareRenderDevice device(0, 0);
  const RenderDeviceSetup setup = MakeSetup(5, 2);
  ASSERT_EQ(device.Configure(&setup), 0);
  BitmapInfo32 info;
  ASSERT_EQ(device.GetFrameInfo(&info), 0);
  EXPECT_EQ(info.headerSize, 40u);
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.bitCount, 32);
  // 5 * 2 pixels of 4 bytes give 40.
  EXPECT_EQ(info.imageSize, 40u);
  EXPECT_EQ(device.Present(), 0);
  EXPECT_EQ(device.PresentToWindow(), 2);
  // Rows round up to a multiple of 4 bytes: 24 * 5 = 120 bits is 15 bytes, padded to 16; 33, 36
  // and 63 bits need 5, 5 and 8 bytes, each padded to 8.
  EXPECT_EQ(RowBytesForBits(24, 5), 16u);
  EXPECT_EQ(RowBytesForBits(1, 33), 8u);
  EXPECT_EQ(RowBytesForBits(4, 9), 8u);
  EXPECT_EQ(RowBytesForBits(7, 9), 8u);
  Matrix4x4 m;
  EXPECT_EQ(device.SetMatrix(4, &m), 13);
  EXPECT_EQ(device.SetMatrix(1, &m), 0);
}

}  // namespace
