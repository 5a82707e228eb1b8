// Reads the binary avatar model "model.faf" (a body and a head mesh with
// their blend-shape frames) into a scene. Every count and index is checked
// against the block; a model that breaks a limit is refused with 16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/imaging.h"

class CScene;
class CMesh;

class CAvatarModelReader {
public:
  static constexpr uint32_t kHeaderBytes = 276;
  // Indices are signed 16-bit in frames, so a mesh, split seams included,
  // stays below this.
  static constexpr uint32_t kMaxVertices = 32768;
  static constexpr uint32_t kMaxVariants = 255;

  int32_t ReadAll(const char* name, CScene* scene, CMemoryBlock* stream);
  int32_t ReadMesh(CMesh* mesh);
  // count 0: read the count from the stream.
  int32_t ReadMorphFrames(CMesh* mesh, uint32_t count);
  // Replaces index by the vertex carrying (u, v), splitting when needed.
  int32_t SplitVertex(int32_t* index, float u, float v);
  // Copies count bytes or fails with 16; out gets the bytes copied.
  int32_t Read(void* destination, uint32_t count, uint32_t* out);
  int32_t Seek(const char* section);
  int32_t SetPosition(uint32_t position);

  const char* TextureName(int k) const { return m_textureNames[k].c_str(); }

private:
  struct Variant {
    uint16_t vertex;
    float u, v;
  };
  struct SeamEntry {
    std::vector<Variant> variants;
  };

  int32_t ReadU32(uint32_t* value);
  int32_t SkipMesh();
  int32_t SkipFrames(uint32_t count);

  CMemoryBlock* m_stream = nullptr;
  uint32_t m_position = 0;
  std::vector<SeamEntry> m_seams;
  uint32_t m_nextFree = 0;
  uint32_t m_bodyFrameCount = 0;
  std::string m_textureNames[4];
};

// Per axis maximum and minimum of count points (x, y, z), starting from
// -1000 and 1000.
void ComputeBounds(const float* points, uint32_t count, float* maximum, float* minimum);
