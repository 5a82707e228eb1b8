// Synthetic face pictures for tests, evaluation and training: the head
// model rendered with a face texture at a known pose, size and light, as
// 8-bit gray pictures stored bottom row first (the engine's working
// pictures), with the true pose, eye points and feature points.
//
// Pose convention: the model's own (rotation about y = yaw, about x =
// pitch, about z = roll, then scale), camera at distance 400 on the z
// axis; a picture point is centre + pixelsPerUnit x (x, y) / (z + 400),
// with y growing up the picture (row index).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "facetrack/head_model_data.h"
#include "imaging/image_buffer.h"

// A gray texture over the head's texture space: side x side texels, texel
// (i, j) covering texture coordinates [i, i + 1) x [j, j + 1) pixels of the
// 512 grid (texel rows follow model y).
struct FaceTexture {
  int32_t side = 512;
  std::vector<uint8_t> texels;
  uint8_t At(int32_t x, int32_t y) const { return texels[static_cast<size_t>(y) * side + x]; }
};

// A painted face (skin, eyes, brows, nostrils, lips, hair line) with
// seed-dependent skin detail; no outside data.
FaceTexture MakeProceduralTexture(uint32_t seed);

// A frontal photograph (JPEG or any format ImageMagick reads) with its
// 189-point landmark template (.tem of the London face set), warped onto
// the head by a thin-plate spline through 21 landmark pairs.
bool MakePhotoTexture(const std::string& picturePath, const std::string& templatePath, FaceTexture& out,
                      std::string& error);

struct RenderPose {
  float yaw = 0.0f;    // radians, rotation about y
  float pitch = 0.0f;  // radians, rotation about x
  float roll = 0.0f;   // radians, rotation about z
  float scale = 1.0f;
  float centreX = 88.0f;  // picture position of the model origin's projection
  float centreY = 72.0f;
  float pixelsPerUnit = 150.0f;  // picture pixels per unit of x / (z + 400)
};

struct RenderLight {
  float ambient = 0.6f;
  float diffuse = 0.4f;
  // Towards the light, in camera coordinates (x right, y up, z away).
  std::array<float, 3> direction = {0.35f, 0.45f, -1.0f};
};

// A gray picture stored bottom row first (a photograph behind the head, or
// a flat poster).
struct GrayPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
  uint8_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// Reads any picture ImageMagick reads as gray, bottom row first; false
// with the reason in error.
bool ReadGrayPicture(const std::string& path, GrayPicture& out, std::string& error);

struct RenderOptions {
  int32_t width = 176;
  int32_t height = 144;
  int32_t supersample = 3;
  float noise = 0.0f;  // standard deviation of sensor noise, grey levels
  uint32_t seed = 1;   // sensor noise
  uint32_t backgroundSeed = 1;
  // Background: a smooth pattern around this level (contrast 0: flat).
  uint8_t backgroundLevel = 110;
  float backgroundContrast = 25.0f;
  // When set, this picture stands behind the head instead of the pattern,
  // scaled by backgroundZoom (picture pixels per output pixel) with output
  // pixel (0, 0) at picture point (backgroundX, backgroundY); outside it the
  // pattern shows.
  const GrayPicture* backgroundPicture = nullptr;
  float backgroundX = 0.0f;
  float backgroundY = 0.0f;
  float backgroundZoom = 1.0f;
};

// A flat picture on the wall behind the heads: its picture scaled to fill
// the rectangle whose lower-left corner is (x, y) in output pixels (y up).
struct RenderPoster {
  const GrayPicture* picture = nullptr;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

struct RenderTruth {
  RenderPose pose;
  std::array<std::array<float, 2>, kFeaturePointCount> features{};
  std::array<bool, kFeaturePointCount> featureVisible{};
  // Eye centres (feature points 17 and 18).
  std::array<float, 4> eyes{};
};

class CFaceRenderer {
public:
  explicit CFaceRenderer(const HeadModelData& head);
  // out is (re)created at the options' size.
  void Render(const FaceTexture& texture, const RenderPose& pose, const RenderLight& light, const RenderOptions& options,
              CImageBuffer& out, RenderTruth* truth = nullptr) const;
  // The same with posters on the wall and further heads (a crowd) drawn
  // behind the main head; the truth is the main head's.
  struct ExtraHead {
    const FaceTexture* texture = nullptr;
    RenderPose pose;
  };
  void RenderScene(const FaceTexture& texture, const RenderPose& pose, const RenderLight& light,
                   const RenderOptions& options, const std::vector<RenderPoster>& posters,
                   const std::vector<ExtraHead>& heads, CImageBuffer& out, RenderTruth* truth = nullptr) const;
  // Picture position of a model point; false behind the camera.
  static bool Project(const RenderPose& pose, float x, float y, float z, float& u, float& v);

private:
  const HeadModelData& head;
};

// Motion of the evaluation sequences, frame f of n: sweeps of yaw and pitch
// (+-30 degrees), roll (+-15), translation, scale (0.8 .. 1.25), or all of
// them at once ("mixed"); fast turns ("turns": yaw held at 0, +30, -30 and
// 0 in turn, each turn made in a twentieth of a cycle); frame 0 is the
// start pose.
enum class Motion { Yaw, Pitch, Roll, Translate, Scale, Mixed, Turns };
bool ParseMotion(const std::string& name, Motion& out);
const char* MotionName(Motion motion);
// How many cycles a sequence makes and a factor on the sweeps' angles.
struct MotionShape {
  double cycles = 2.0;
  double amplitude = 1.0;
};
RenderPose MotionPose(Motion motion, int32_t frame, int32_t frames, const RenderPose& start,
                      const MotionShape& shape = {});

// Picture pixels per unit that put the built-in head's eye centres (feature
// points 17 and 18) eyePixels apart when frontal.
float PixelsPerUnitForEyes(double eyePixels);
// A frontal pose centred in a width x height picture, eyes eyePixels apart.
RenderPose CentredStartPose(int32_t width, int32_t height, float eyePixels);

// Writes a picture as a binary PGM, top row first (for viewing).
bool WritePgm(const std::string& path, const CImageBuffer& picture);
