#include "support/frame_writers.h"

#include <cmath>
#include <numeric>
#include <vector>

uint64_t I420FrameBytes(uint32_t width, uint32_t height) {
  const uint64_t cw = (static_cast<uint64_t>(width) + 1) / 2;
  const uint64_t ch = (static_cast<uint64_t>(height) + 1) / 2;
  return static_cast<uint64_t>(width) * height + 2 * cw * ch;
}

uint64_t Bgr24FrameBytes(uint32_t width, uint32_t height) {
  return ((static_cast<uint64_t>(width) * 3 + 3) / 4) * 4 * height;
}

FrameRate RationalFrameRate(double fps) {
  if (!(fps > 0.0) || !std::isfinite(fps) || fps > 1e6) return {0, 1};
  uint64_t num = static_cast<uint64_t>(std::llround(fps * 1000.0));
  uint64_t den = 1000;
  if (num == 0) return {0, 1};
  const uint64_t g = std::gcd(num, den);
  return {static_cast<uint32_t>(num / g), static_cast<uint32_t>(den / g)};
}

bool CY4mWriter::Open(const std::string& path, uint32_t width, uint32_t height, FrameRate rate) {
  Close();
  if (width == 0 || height == 0 || rate.num == 0 || rate.den == 0) return false;
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr) return false;
  m_width = width;
  m_height = height;
  m_frames = 0;
  m_failed = std::fprintf(m_file, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", width, height, rate.num,
                          rate.den) < 0;
  return !m_failed;
}

bool CY4mWriter::WriteFrame(const uint8_t* frame, uint64_t bytes, bool flip) {
  if (m_file == nullptr || frame == nullptr || bytes != I420FrameBytes(m_width, m_height)) return false;
  if (std::fputs("FRAME\n", m_file) < 0) m_failed = true;
  const uint32_t cw = (m_width + 1) / 2;
  const uint32_t ch = (m_height + 1) / 2;
  const struct {
    uint32_t w, h;
  } planes[3] = {{m_width, m_height}, {cw, ch}, {cw, ch}};
  const uint8_t* plane = frame;
  for (const auto& p : planes) {
    if (!flip) {
      const size_t n = static_cast<size_t>(p.w) * p.h;
      if (std::fwrite(plane, 1, n, m_file) != n) m_failed = true;
    } else {
      for (uint32_t r = p.h; r-- > 0;)
        if (std::fwrite(plane + static_cast<size_t>(r) * p.w, 1, p.w, m_file) != p.w) m_failed = true;
    }
    plane += static_cast<size_t>(p.w) * p.h;
  }
  if (!m_failed) ++m_frames;
  return !m_failed;
}

bool CY4mWriter::Close() {
  if (m_file == nullptr) return !m_failed;
  if (std::fclose(m_file) != 0) m_failed = true;
  m_file = nullptr;
  return !m_failed;
}

bool WritePpm(const std::string& path, const uint8_t* frame, uint64_t bytes, uint32_t width, uint32_t height,
              bool flip) {
  if (frame == nullptr || width == 0 || height == 0 || bytes != Bgr24FrameBytes(width, height)) return false;
  const size_t stride = static_cast<size_t>(Bgr24FrameBytes(width, 1));
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = frame + static_cast<size_t>(flip ? height - 1 - y : y) * stride;
    uint8_t* dst = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fprintf(f, "P6\n%u %u\n255\n", width, height) > 0;
  ok = ok && std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}
