// Pyramidal Lucas-Kanade tracking of a few points between two 8-bit gray
// working images. Patches are compared with their means removed; a point is
// lost when its match is ill-conditioned, when a poor match also fails to
// correlate, or when it leaves the picture on the left or at the top.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facetrack/facetrack_status.h"
#include "imaging/imaging.h"

enum LkPointState : uint32_t { LK_TRACKED = 0, LK_LOST = 1 };

struct LkPoint {
  uint32_t state = LK_TRACKED;
  float x = 0.0f;
  float y = 0.0f;
};

// Region of interest in level-0 pixels, bounds inclusive.
struct LkRegion {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// Levels beyond this are refused: each halves the picture.
constexpr int32_t kMaxLkLevels = 16;

class CLkPointTracker {
public:
  CLkPointTracker() = default;
  CLkPointTracker(const CLkPointTracker&) = delete;
  CLkPointTracker& operator=(const CLkPointTracker&) = delete;
  ~CLkPointTracker();

  // Ok; Refused when levels is below 1 (or above the bound, or a size is
  // not positive, or memory is short), with nothing left allocated.
  LkInitStatus Init(int32_t width, int32_t height, int32_t levels, CAlignedAllocator* allocator);
  // Copies the region of both images into level 0 and reduces it into the
  // upper levels. 0.
  int32_t BuildPyramids(const CImageBuffer* previous, const CImageBuffer* current, const int32_t region[4]);
  // Moves each point that is not lost from the previous to the current
  // image, starting from its guess; lost points get state 1. 0.
  int32_t TrackPoints(int32_t iterations, LkPoint* points, const LkPoint* guesses, int32_t count);

  int32_t Levels() const { return m_levels; }
  const CImageBuffer* PreviousLevel(int32_t k) const { return m_previous[k].get(); }
  const CImageBuffer* CurrentLevel(int32_t k) const { return m_current[k].get(); }
  int32_t WindowSize() const { return m_window; }

private:
  struct PatchRect {
    int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  };
  void FreeAll();
  void Reduce(const CImageBuffer& source, CImageBuffer& destination, LkRegion region);
  PatchRect ExtractPatchSubpix(const CImageBuffer& level, float* patch, int32_t pw, int32_t ph, const LkRegion& region,
                               float cx, float cy) const;
  void TrackOne(int32_t iterations, LkPoint& point, const LkPoint& guess);

  int32_t m_levels = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  std::vector<std::unique_ptr<CImageBuffer>> m_previous;
  std::vector<std::unique_ptr<CImageBuffer>> m_current;
  int32_t m_half = 0;
  int32_t m_window = 0;
  int32_t m_extended = 0;
  std::vector<float> m_previousPatch;
  std::vector<float> m_currentPatch;
  // The previous patch without its border, mean removed.
  std::vector<float> m_inner;
  std::vector<float> m_dx;
  std::vector<float> m_dy;
  LkRegion m_region;
  std::vector<uint32_t> m_workRow;
};

// A new tracker with no levels, or null when memory is short.
std::unique_ptr<CLkPointTracker> CreateLkPointTracker();
