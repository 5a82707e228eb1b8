// Writes a short YUV4MPEG2 test stream with the example host's writer:
//   y4m_sample OUT.y4m WIDTH HEIGHT FRAMES FPS
// Each frame is a moving luma ramp over constant chroma.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/frame_writers.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: y4m_sample OUT.y4m WIDTH HEIGHT FRAMES FPS\n");
    return 1;
  }
  const long width = std::strtol(argv[2], nullptr, 10);
  const long height = std::strtol(argv[3], nullptr, 10);
  const long frames = std::strtol(argv[4], nullptr, 10);
  const double fps = std::strtod(argv[5], nullptr);
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || frames < 0 || frames > 10000) {
    std::fprintf(stderr, "y4m_sample: bad size or frame count\n");
    return 1;
  }
  CY4mWriter writer;
  if (!writer.Open(argv[1], static_cast<uint32_t>(width), static_cast<uint32_t>(height), RationalFrameRate(fps))) {
    std::fprintf(stderr, "y4m_sample: cannot create %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> frame(I420FrameBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(height)), 128);
  for (long f = 0; f < frames; ++f) {
    for (long y = 0; y < height; ++y)
      for (long x = 0; x < width; ++x) frame[y * width + x] = static_cast<uint8_t>(16 + (x + y + 4 * f) % 220);
    if (!writer.WriteFrame(frame.data(), frame.size(), false)) return 1;
  }
  return writer.Close() ? 0 : 1;
}
