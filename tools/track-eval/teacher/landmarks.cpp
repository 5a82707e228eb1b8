// track-eval-landmarks: the peer teacher's first step. Finds the face in each
// frame of a 4:2:0 Y4M clip with dlib's frontal face detector and places
// dlib's 68 landmarks on it (the shape predictor that Debian's libdlib-data
// ships). teacher-pose.py turns the landmarks into head angles.
//
//   track-eval-landmarks [--upsample N] [--model FILE.dat] CLIP.y4m > LANDMARKS.csv
//
// Output lines: frame,x0,y0,...,x67,y67 in clip pixels, top row first; a frame
// in which no face is found has no line (the teacher's failures, counted on
// standard error). With several faces the largest is kept.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include "support/frame_writers.h"

int main(int argc, char** argv) {
  std::string model = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
  int upsample = 1;
  const char* clip = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--upsample") == 0 && i + 1 < argc) {
      upsample = std::atoi(argv[++i]);
      if (upsample < 0 || upsample > 3) upsample = 1;
    } else if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) {
      model = argv[++i];
    } else if (argv[i][0] != '-' && clip == nullptr) {
      clip = argv[i];
    } else {
      clip = nullptr;
      break;
    }
  }
  if (clip == nullptr) {
    std::fprintf(stderr, "usage: track-eval-landmarks [--upsample 0..3] [--model FILE.dat] CLIP.y4m\n");
    return 2;
  }
  CY4mReader reader;
  std::string error;
  if (!reader.Open(clip, &error)) {
    std::fprintf(stderr, "%s: %s\n", clip, error.c_str());
    return 1;
  }
  dlib::shape_predictor predictor;
  try {
    dlib::deserialize(model) >> predictor;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", model.c_str(), e.what());
    return 1;
  }
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  const long w = reader.Header().width, h = reader.Header().height;
  std::vector<uint8_t> frame;
  int frames = 0, failures = 0;
  for (; reader.ReadFrame(&frame); ++frames) {
    dlib::array2d<unsigned char> image(h, w);
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x) image[y][x] = frame[static_cast<size_t>(y * w + x)];
    double factor = 1.0;
    for (int u = 0; u < upsample; ++u) {
      dlib::pyramid_up(image);
      factor *= 2.0;
    }
    const std::vector<dlib::rectangle> faces = detector(image);
    if (faces.empty()) {
      ++failures;
      continue;
    }
    size_t best = 0;
    for (size_t k = 1; k < faces.size(); ++k)
      if (faces[k].area() > faces[best].area()) best = k;
    const dlib::full_object_detection shape = predictor(image, faces[best]);
    std::printf("%d", frames);
    for (unsigned long k = 0; k < shape.num_parts(); ++k)
      std::printf(",%.2f,%.2f", shape.part(k).x() / factor, shape.part(k).y() / factor);
    std::printf("\n");
  }
  std::fprintf(stderr, "# frames %d, no face found in %d\n", frames, failures);
  return 0;
}
