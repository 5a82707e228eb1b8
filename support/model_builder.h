// Builds avatar models in the binary model layout and procedural textures
// for tests and benchmarks. Coordinates follow the renderer: +y points down
// the picture, smaller z is nearer, and a front face has a positive
// (x1 - x0)(y2 - y0) - (y1 - y0)(x2 - x0).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testmodel {

struct Triangle {
  uint16_t index[3];
  float uv[6];  // u, v per corner
};

struct FrameEntry {
  uint16_t vertex;
  float x, y, z;
};

struct Mesh {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<Triangle> triangles;
  std::vector<std::vector<FrameEntry>> frames;

  uint16_t AddVertex(float x, float y, float z) {
    positions.insert(positions.end(), {x, y, z});
    return static_cast<uint16_t>(positions.size() / 3 - 1);
  }
  // Adds the triangle turned to face the viewer.
  void AddFacing(uint16_t a, uint16_t b, uint16_t c, const float* uvA, const float* uvB, const float* uvC) {
    const float* p = positions.data();
    const float cross = (p[3 * b] - p[3 * a]) * (p[3 * c + 1] - p[3 * a + 1]) -
                        (p[3 * b + 1] - p[3 * a + 1]) * (p[3 * c] - p[3 * a]);
    if (cross < 0) {
      std::swap(b, c);
      std::swap(uvB, uvC);
    }
    triangles.push_back(Triangle{{a, b, c}, {uvA[0], uvA[1], uvB[0], uvB[1], uvC[0], uvC[1]}});
  }
};

class ByteWriter {
public:
  void U16(uint16_t v) { Bytes(&v, 2); }
  void U32(uint32_t v) { Bytes(&v, 4); }
  void F32(float v) { Bytes(&v, 4); }
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  std::vector<uint8_t> out;
};

inline void WriteMesh(ByteWriter& w, const Mesh& mesh) {
  w.U32(static_cast<uint32_t>(mesh.positions.size() / 3));
  for (float f : mesh.positions) w.F32(f);
  w.U32(static_cast<uint32_t>(mesh.triangles.size()));
  for (const Triangle& t : mesh.triangles) {
    for (uint16_t i : t.index) w.U16(i);
    for (float f : t.uv) w.F32(f);
  }
}

inline void WriteFrames(ByteWriter& w, const Mesh& mesh) {
  for (const auto& frame : mesh.frames) {
    w.U32(static_cast<uint32_t>(frame.size()));
    for (const FrameEntry& e : frame) {
      w.U16(e.vertex);
      w.F32(e.x);
      w.F32(e.y);
      w.F32(e.z);
    }
  }
}

// bodyCountInHeader false writes 0 in the header and the count in front of
// the body frames.
inline std::vector<uint8_t> WriteModel(const Mesh& body, const Mesh& head, const char* bodyTexture = "body.png",
                                       const char* headTexture = "head.png", bool bodyCountInHeader = true) {
  ByteWriter w;
  w.Bytes("ZO3DMF\0\0", 8);
  w.U32(0x201202);
  w.U32(bodyCountInHeader ? static_cast<uint32_t>(body.frames.size()) : 0);
  w.U32(0);
  const char* names[4] = {bodyTexture, headTexture, "", ""};
  for (const char* name : names) {
    char field[64] = {};
    std::strncpy(field, name, 63);
    w.Bytes(field, 64);
  }
  WriteMesh(w, body);
  if (!bodyCountInHeader) w.U32(static_cast<uint32_t>(body.frames.size()));
  WriteFrames(w, body);
  WriteMesh(w, head);
  w.U32(static_cast<uint32_t>(head.frames.size()));
  WriteFrames(w, head);
  return w.out;
}

// ---- a generated avatar ----

struct AvatarShape {
  int headSegments = 32;
  int headRings = 8;
  int bodyColumns = 16;
  int bodyRows = 8;
  int headFrames = 16;
};

// Head: an ellipse around (0, 16) nearer than the body; body: shoulders from
// y = 22 down past the bottom of the picture. The runtime places the model
// 20 units up, so y = 20 lands at the picture's centre.
inline Mesh MakeHead(const AvatarShape& shape) {
  Mesh mesh;
  const float cx = 0, cy = 16, rx = 5.5f, ry = 7.0f;
  auto uvOf = [&](float x, float y, float* uv) {
    uv[0] = (x - (cx - rx)) / (2 * rx);
    uv[1] = (y - (cy - ry)) / (2 * ry);
  };
  // Bulged forward (smaller z) at the middle.
  const uint16_t centre = mesh.AddVertex(cx, cy, -2.0f);
  for (int r = 1; r <= shape.headRings; ++r)
    for (int s = 0; s < shape.headSegments; ++s) {
      const float a = 6.2831853f * s / shape.headSegments, f = static_cast<float>(r) / shape.headRings;
      mesh.AddVertex(cx + rx * f * std::cos(a), cy + ry * f * std::sin(a), -2.0f + 1.5f * f * f);
    }
  auto vertex = [&](int r, int s) {
    return static_cast<uint16_t>(r == 0 ? centre : 1 + (r - 1) * shape.headSegments + (s % shape.headSegments));
  };
  auto add = [&](uint16_t a, uint16_t b, uint16_t c) {
    float uv[3][2];
    const uint16_t ids[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) uvOf(mesh.positions[3 * ids[k]], mesh.positions[3 * ids[k] + 1], uv[k]);
    mesh.AddFacing(a, b, c, uv[0], uv[1], uv[2]);
  };
  for (int s = 0; s < shape.headSegments; ++s) add(centre, vertex(1, s), vertex(1, s + 1));
  for (int r = 1; r < shape.headRings; ++r)
    for (int s = 0; s < shape.headSegments; ++s) {
      add(vertex(r, s), vertex(r + 1, s), vertex(r + 1, s + 1));
      add(vertex(r, s), vertex(r + 1, s + 1), vertex(r, s + 1));
    }
  // Blend shapes: frame f moves the vertices near a feature point.
  for (int f = 0; f < shape.headFrames; ++f) {
    std::vector<FrameEntry> frame;
    const bool mouth = f >= 3 && f <= 8;
    const float fx = mouth ? 0.0f : (f % 2 == 0 ? -2.2f : 2.2f);
    const float fy = mouth ? 19.5f : (f < 3 ? 14.0f : 13.0f);
    const float radius = mouth ? 2.8f : 1.8f;
    for (uint16_t v = 0; v < mesh.positions.size() / 3; ++v) {
      const float x = mesh.positions[3 * v], y = mesh.positions[3 * v + 1], z = mesh.positions[3 * v + 2];
      const float d = std::hypot(x - fx, y - fy);
      if (d >= radius) continue;
      const float w = 1.0f - d / radius;
      float dx = 0, dy = 0;
      if (mouth)
        dy = (y > fy ? 1.6f : -0.4f) * w * (1.0f + 0.1f * (f - 3)), dx = (f == 5 ? 0.8f * (x - fx) * w : 0.0f);
      else
        dy = (f < 3 ? 0.8f : -0.8f) * w;
      frame.push_back(FrameEntry{v, x + dx, y + dy, z});
    }
    mesh.frames.push_back(frame);
  }
  return mesh;
}

inline Mesh MakeBody(const AvatarShape& shape) {
  Mesh mesh;
  const float top = 22.0f, bottom = 34.0f;
  std::vector<uint16_t> grid;
  for (int r = 0; r <= shape.bodyRows; ++r)
    for (int c = 0; c <= shape.bodyColumns; ++c) {
      const float fy = static_cast<float>(r) / shape.bodyRows, fx = static_cast<float>(c) / shape.bodyColumns;
      const float halfWidth = 3.0f + 9.0f * std::sqrt(fy);  // neck widening to shoulders
      grid.push_back(mesh.AddVertex((fx * 2 - 1) * halfWidth, top + (bottom - top) * fy, 0.0f));
    }
  auto at = [&](int r, int c) { return grid[r * (shape.bodyColumns + 1) + c]; };
  auto uvOf = [&](int r, int c, float* uv) {
    uv[0] = static_cast<float>(c) / shape.bodyColumns;
    uv[1] = static_cast<float>(r) / shape.bodyRows;
  };
  for (int r = 0; r < shape.bodyRows; ++r)
    for (int c = 0; c < shape.bodyColumns; ++c) {
      float a[2], b[2], d[2], e[2];
      uvOf(r, c, a), uvOf(r + 1, c, b), uvOf(r + 1, c + 1, d), uvOf(r, c + 1, e);
      mesh.AddFacing(at(r, c), at(r + 1, c), at(r + 1, c + 1), a, b, d);
      mesh.AddFacing(at(r, c), at(r + 1, c + 1), at(r, c + 1), a, d, e);
    }
  // Breath: the shoulders rise a little.
  std::vector<FrameEntry> breath;
  for (uint16_t v = 0; v < mesh.positions.size() / 3; ++v)
    breath.push_back(FrameEntry{v, mesh.positions[3 * v], mesh.positions[3 * v + 1] - 0.5f, mesh.positions[3 * v + 2]});
  mesh.frames.push_back(breath);
  return mesh;
}

// ---- procedural textures, 32-bit blue, green, red, fourth byte 0 ----

inline void Put(std::vector<uint8_t>& p, int w, int x, int y, uint32_t rgb) {
  uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
  q[0] = rgb & 255, q[1] = (rgb >> 8) & 255, q[2] = (rgb >> 16) & 255, q[3] = 0;
}

// A face: skin with a darker rim, two eyes near the top, a mouth below.
inline std::vector<uint8_t> MakeHeadTexture(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
      const float rim = std::hypot(u - 0.5f, v - 0.5f);
      uint32_t rgb = rim > 0.45f ? 0x8a5a3c : 0xe8b894;
      if (std::hypot(u - 0.3f, v - 0.36f) < 0.07f || std::hypot(u - 0.7f, v - 0.36f) < 0.07f) rgb = 0x203050;
      if (std::fabs(u - 0.5f) < 0.2f && std::fabs(v - 0.75f) < 0.04f) rgb = 0xb02030;
      if (v < 0.18f) rgb = 0x4a3020;  // hair
      Put(p, w, x, y, rgb);
    }
  return p;
}

// A striped shirt.
inline std::vector<uint8_t> MakeBodyTexture(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Put(p, w, x, y, ((x / 4) % 2) ? 0x2f6fb0 : 0x3d86c8);
  return p;
}

}  // namespace testmodel
