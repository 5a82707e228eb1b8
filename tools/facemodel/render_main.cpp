// facemodel-render: renders synthetic face pictures with their truth.
//
//   facemodel-render --out DIR [--face PICTURE] [--procedural SEED]
//                    [--size 176x144] [--eyes PIXELS] [--pose YAW,PITCH,ROLL]
//                    [--motion yaw|pitch|roll|translate|scale|mixed --frames N]
//                    [--light AMBIENT,DIFFUSE] [--noise SIGMA] [--seed N]
//
// --face takes a frontal photograph with its 189-point landmark template
// beside it (same name, .tem); without it a painted face is used. Angles
// are in degrees. Writes DIR/frame_NNNN.gray (raw 8-bit, bottom row first,
// the engine's layout), DIR/frame_NNNN.pgm (top row first, for viewing)
// and DIR/truth.csv (pose and the 21 feature points per frame).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>

#include "face_render.h"

namespace {

// Prints the synopsis to stderr and returns 2; main returns that value directly, so every unknown
// or malformed argument ends the run with status 2.
int Usage() {
  std::fprintf(stderr,
               "usage: facemodel-render --out DIR [--face PICTURE | --procedural SEED] [--size WxH] [--eyes PX]\n"
               "       [--pose YAW,PITCH,ROLL] [--motion KIND --frames N] [--light A,D] [--noise SIGMA] [--seed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir, face;
  uint32_t proceduralSeed = 1;
  RenderOptions options;
  RenderLight light;
  float eyes = 30.0f, yaw = 0, pitch = 0, roll = 0;
  int32_t frames = 1;
  bool moving = false;
  Motion motion = Motion::Yaw;
  for (int i = 1; i < argc; ++i) {
    // Moves i past the value only when one exists; a flag in last position gets null, its
    // condition fails and it falls through to the final else and Usage.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* arg = argv[i];
    const char* value = nullptr;
    if (std::strcmp(arg, "--out") == 0 && (value = next())) {
      outDir = value;
    } else if (std::strcmp(arg, "--face") == 0 && (value = next())) {
      face = value;
    } else if (std::strcmp(arg, "--procedural") == 0 && (value = next())) {
      proceduralSeed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (std::strcmp(arg, "--size") == 0 && (value = next())) {
      // Each side must be 16 to 4096 pixels; "176x144" parses, while "176" alone fails the count
      // of 2.
      if (std::sscanf(value, "%dx%d", &options.width, &options.height) != 2 || options.width < 16 ||
          options.height < 16 || options.width > 4096 || options.height > 4096) {
        return Usage();
      }
    } else if (std::strcmp(arg, "--eyes") == 0 && (value = next())) {
      // strtof gives 0 for text that is not a number, and that value is used as it is.
      eyes = std::strtof(value, nullptr);
    } else if (std::strcmp(arg, "--pose") == 0 && (value = next())) {
      if (std::sscanf(value, "%f,%f,%f", &yaw, &pitch, &roll) != 3) return Usage();
    } else if (std::strcmp(arg, "--motion") == 0 && (value = next())) {
      // Only --motion turns on movement; --frames without it renders the same start pose N times.
      if (!ParseMotion(value, motion)) return Usage();
      moving = true;
    } else if (std::strcmp(arg, "--frames") == 0 && (value = next())) {
      frames = std::atoi(value);
      if (frames < 1 || frames > 100000) return Usage();
    } else if (std::strcmp(arg, "--light") == 0 && (value = next())) {
      if (std::sscanf(value, "%f,%f", &light.ambient, &light.diffuse) != 2) return Usage();
    } else if (std::strcmp(arg, "--noise") == 0 && (value = next())) {
      options.noise = std::strtof(value, nullptr);
    } else if (std::strcmp(arg, "--seed") == 0 && (value = next())) {
      options.seed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    } else {
      return Usage();
    }
  }
  if (outDir.empty()) return Usage();
  FaceTexture texture;
  if (face.empty()) {
    texture = MakeProceduralTexture(proceduralSeed);
  } else {
    // The template path drops everything from the last '.' and adds ".tem", e.g. "faces/a.jpg"
    // gives "faces/a.tem"; a name with no '.' keeps it whole, "a" giving "a.tem".
    std::string error, templatePath = face.substr(0, face.find_last_of('.')) + ".tem";
    if (!MakePhotoTexture(face, templatePath, texture, error)) {
      std::fprintf(stderr, "facemodel-render: %s\n", error.c_str());
      return 1;
    }
  }
  const HeadModelData& head = BuiltinHeadModel();
  CFaceRenderer renderer(head);
  RenderPose start = CentredStartPose(options.width, options.height, eyes);
  // Converts degrees to radians for the pose; the truth rows divide by it to report degrees again.
  const double degree = std::numbers::pi / 180.0;
  start.yaw = static_cast<float>(yaw * degree);
  start.pitch = static_cast<float>(pitch * degree);
  start.roll = static_cast<float>(roll * degree);
  // The output directory is not created here; when it cannot be written, the run stops with status
  // 1 before any frame is rendered.
  std::ofstream truthFile(outDir + "/truth.csv");
  if (!truthFile) {
    std::fprintf(stderr, "facemodel-render: cannot write to %s\n", outDir.c_str());
    return 1;
  }
  // Eight pose columns, then three per feature point (x, y and a 0/1 visibility flag), so 21
  // points add 63 columns.
  truthFile << "frame,yaw,pitch,roll,scale,centre_x,centre_y,pixels_per_unit";
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) truthFile << ",f" << k << "_x,f" << k << "_y,f" << k << "_visible";
  truthFile << "\n";
  CAlignedAllocator allocator;
  CImageBuffer picture(&allocator);
  for (int32_t f = 0; f < frames; ++f) {
    RenderPose pose = moving ? MotionPose(motion, f, frames, start) : start;
    RenderTruth truth;
    // The seed steps before each render in a moving run, so frame 0 already uses seed+1; a static
    // run reuses one seed for every frame.
    options.seed += moving ? 1 : 0;
    renderer.Render(texture, pose, light, options, picture, &truth);
    char name[64];
    std::snprintf(name, sizeof(name), "/frame_%04d", f);
    std::ofstream raw(outDir + name + ".gray", std::ios::binary);
    // Rows go out in buffer order, exactly width bytes each with no header, so the file size is
    // width times height.
    for (int32_t y = 0; y < picture.height; ++y) raw.write(reinterpret_cast<const char*>(picture.Row(y)), picture.width);
    WritePgm(outDir + name + ".pgm", picture);
    // Angles are divided by degree to report them in degrees; scale, centre and pixels per unit
    // are written as the pose holds them.
    truthFile << f << "," << pose.yaw / degree << "," << pose.pitch / degree << "," << pose.roll / degree << ","
              << pose.scale << "," << pose.centreX << "," << pose.centreY << "," << pose.pixelsPerUnit;
    for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
      truthFile << "," << truth.features[k][0] << "," << truth.features[k][1] << "," << (truth.featureVisible[k] ? 1 : 0);
    }
    truthFile << "\n";
  }
  return 0;
}
