/*
 * Builds row-pointer tables and painter settings for 24-bit and 8-bit image buffers, and draws
 * through them. The canvas constructor fills the row table and the painter constructor places the
 * settings, both in the image's allocator or a shared one. A failure in either leaves its pointer
 * null, and the drawing calls then return early. Figures become path records handed to the
 * rasteriser through FillOn, while hairlines and text go to their own routines.
 */
#include "imaging/draw/canvas.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "imaging/cv_error.h"
#include "imaging/draw/figures.h"
#include "imaging/draw/font.h"
#include "imaging/draw/hairline.h"
#include "imaging/draw/path_raster.h"

namespace {

constexpr int32_t kIndexOutOfRange = 4098;
// Row tables hold pointers and settings hold doubles.
constexpr uint32_t kBlockAlignment = 8;
// Lines and rectangles need at most five points and the end record.
constexpr int32_t kSmallFigureRecords = 8;

// Serves every image that brings no allocator of its own.
CAlignedAllocator g_sharedAllocator;

// Overloads on the image and settings types let the shared painter template reach the colour or
// the grey rasteriser through one name.
int32_t FillOn(uint8_t** rows, CImageBuffer24* image, PainterSettings* settings, PathRecord* path) {
  return FillPath(rows, image, settings, path);
}
int32_t FillOn(uint8_t** rows, CImageBuffer* image, GrayPainterSettings* settings, PathRecord* path) {
  return FillPathGray(rows, image, settings, path);
}

}  // namespace

const CBezierNode& CBezierPath::Node(int32_t index) const {
  if (index < 0 || index >= Count()) cv::RaiseError(kIndexOutOfRange);
  return nodes[static_cast<size_t>(index)];
}

template <class TImage, class TSettings>
CAlignedAllocator* CCanvasT<TImage, TSettings>::Allocator() const {
  return m_image != nullptr && m_image->allocator != nullptr ? m_image->allocator : &g_sharedAllocator;
}

template <class TImage, class TSettings>
CCanvasT<TImage, TSettings>::CCanvasT(TImage* image) : m_image(image) {
  if (image == nullptr || image->pixels == nullptr || image->height <= 0 || image->width <= 0) return;
  const uint64_t bytes = static_cast<uint64_t>(image->height) * sizeof(uint8_t*);
  // Alloc takes a 32-bit size. A larger table, like a failed allocation, leaves m_rows null, so
  // Drawable() is false.
  if (bytes > UINT32_MAX) return;
  m_rows = static_cast<uint8_t**>(Allocator()->Alloc(static_cast<uint32_t>(bytes), kBlockAlignment));
  if (m_rows == nullptr) return;
  for (int32_t y = 0; y < image->height; ++y) m_rows[y] = image->Row(y);
}

template <class TImage, class TSettings>
CCanvasT<TImage, TSettings>::~CCanvasT() {
  // Freed before m_image is cleared, because Allocator() chooses the allocator from the image.
  if (m_rows != nullptr) Allocator()->Free(m_rows);
  m_rows = nullptr;
  m_image = nullptr;
}

// Instantiated here to match the extern template declarations in the header.
template class CCanvasT<CImageBuffer24, PainterSettings>;
template class CCanvasT<CImageBuffer, GrayPainterSettings>;

template <class TCanvas>
CPainterT<TCanvas>::CPainterT(typename TCanvas::Image* image) : TCanvas(image) {
  using Settings = typename TCanvas::Settings;
  // The settings live in an allocator block and are built by placement new. If Alloc fails,
  // m_settings stays null, setters do nothing and drawing returns early.
  void* block = this->Allocator()->Alloc(sizeof(Settings), kBlockAlignment);
  if (block != nullptr) this->m_settings = new (block) Settings();
}

template <class TCanvas>
CPainterT<TCanvas>::~CPainterT() {
  using Settings = typename TCanvas::Settings;
  if (this->m_settings != nullptr) {
    // The explicit destructor call matches the placement new. This runs before the canvas
    // destructor, so Allocator() still sees the image.
    this->m_settings->~Settings();
    this->Allocator()->Free(this->m_settings);
    this->m_settings = nullptr;
  }
}

template <class TCanvas>
int32_t CPainterT<TCanvas>::DrawLine(double x1, double y1, double x2, double y2) {
  if (!this->Drawable() || this->m_settings == nullptr) return 0;
  PathRecord records[kSmallFigureRecords] = {};
  const int32_t count = BuildLinePath(records, x1, y1, x2, y2);
  FinishFigurePath(records, count, kPathKindLine, kPathModeOutline);
  return FillOn(this->m_rows, this->m_image, this->m_settings, records);
}

template <class TCanvas>
int32_t CPainterT<TCanvas>::DrawRectangle(double x1, double y1, double x2, double y2) {
  if (!this->Drawable() || this->m_settings == nullptr) return 0;
  PathRecord records[kSmallFigureRecords] = {};
  // Corners in order (x1,y1), (x2,y1), (x2,y2), (x1,y2).
  BuildRectanglePath(records, x1, y1, x2, y1, x2, y2, x1, y2);
  // Only the 24-bit painter fills rectangles.
  constexpr bool kFills = std::is_same_v<TCanvas, CCanvas>;
  FinishFigurePath(records, 5, kPathKindRectangle, kFills && this->m_filled ? kPathModeFilled : kPathModeOutline);
  return FillOn(this->m_rows, this->m_image, this->m_settings, records);
}

template <class TCanvas>
void CPainterT<TCanvas>::DrawCircle(double cx, double cy, double radius) {
  if (!this->Drawable() || this->m_settings == nullptr) return;
  // A negative point count, or one at kMaxFigureRecords or above, draws nothing. The extra record
  // holds the end record, and the vector is never smaller than kCirclePathRecords.
  const int32_t points = ArcPointCount(radius, radius, 0, 360);
  if (points < 0 || points >= kMaxFigureRecords) return;
  std::vector<PathRecord> records(static_cast<size_t>(std::max(kCirclePathRecords, points + 1)));
  // The circle is given by its centre and the point one radius to its right.
  const int32_t count = BuildCirclePath(records.data(), static_cast<int32_t>(records.size()), cx, cy, cx + radius, cy);
  if (count == 0) return;
  FinishFigurePath(records.data(), count, kPathKindCircle, this->m_filled ? kPathModeFilled : kPathModeOutline);
  FillOn(this->m_rows, this->m_image, this->m_settings, records.data());
}

template <class TCanvas>
void CPainterT<TCanvas>::DrawBezierPath(const CBezierPath& path) {
  if (!this->Drawable() || this->m_settings == nullptr || path.Count() == 0) return;
  const int32_t points = BezierPathPointCount(path);
  if (points < 0 || points >= kMaxFigureRecords) return;
  // Sized as for the circle: one record beyond the points, and at least kBezierPathRecords.
  std::vector<PathRecord> records(static_cast<size_t>(std::max(kBezierPathRecords, points + 1)));
  const int32_t count = BuildBezierPath(path, records.data(), static_cast<int32_t>(records.size()));
  FinishFigurePath(records.data(), count, kPathKindBezier, this->m_filled ? kPathModeFilled : kPathModeOutline);
  FillOn(this->m_rows, this->m_image, this->m_settings, records.data());
}

template <class TCanvas>
void CPainterT<TCanvas>::DrawHairline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool drawLast) {
  DrawDashedHairline(x1, y1, x2, y2, 0, drawLast);
}

template <class TCanvas>
void CPainterT<TCanvas>::DrawDashedHairline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t period,
                                            bool drawLast) {
  if (!this->Drawable() || this->m_settings == nullptr) return;
  const auto& s = *this->m_settings;
  // Transparency t draws with alpha 255 - t; for example, 64 gives 191.
  const int32_t alpha = 255 - s.transparency;
  const int32_t w = this->m_image->width, h = this->m_image->height;
  if constexpr (std::is_same_v<TCanvas, CCanvas>) {
    // pen already holds blue, green, red, which matches the argument order of CColor24.
    const CColor24 pen(s.pen[0], s.pen[1], s.pen[2]);
    DrawDashedHairlineRgb(this->m_rows, w, h, x1, y1, x2, y2, alpha, period, pen, drawLast);
  } else {
    DrawDashedHairlineGray(this->m_rows, w, h, x1, y1, x2, y2, alpha, period, s.pen, drawLast);
  }
}

template <class TCanvas>
void CPainterT<TCanvas>::DrawText(int32_t x, int32_t y, int32_t font, bool transparent, const char* text) {
  if (!this->Drawable() || this->m_settings == nullptr || text == nullptr) return;
  const auto& s = *this->m_settings;
  // Each font is a block of 256 glyphs indexed by byte; for example, font 2 and 'A' (65) give
  // glyph 577. The cast keeps bytes above 127 from going negative.
  const int32_t base = 256 * ClampFont(font);
  int32_t pen = x;
  for (const char* c = text; *c != '\0'; ++c) {
    const int32_t glyph = base + static_cast<unsigned char>(*c);
    if constexpr (std::is_same_v<TCanvas, CCanvas>) {
      const CColor24 fill(s.fill[0], s.fill[1], s.fill[2]), ink(s.pen[0], s.pen[1], s.pen[2]);
      // pen is passed by address and carries the x position from one glyph call to the next.
      DrawGlyph(this->m_image, &fill, &ink, transparent, &pen, y, glyph);
    } else {
      DrawGlyphGray(this->m_image, &s.fill, &s.pen, transparent, &pen, y, glyph);
    }
  }
}

template <class TCanvas>
int32_t CPainterT<TCanvas>::GetTextWidth(int32_t font, const char* text) const {
  // Needs neither image nor settings, so it also answers on a painter without pixels.
  return BuiltinTextWidth(font, text);
}

template class CPainterT<CCanvas>;
template class CPainterT<CGrayCanvas>;

void CPainter::SetPixel(double x, double y) {
  if (!Drawable() || m_settings == nullptr) return;
  // Truncation toward zero; compared as doubles first so that huge or NaN
  // coordinates cannot overflow the conversion.
  const double tx = std::trunc(x), ty = std::trunc(y);
  if (!(tx >= 0 && tx < m_image->width && ty >= 0 && ty < m_image->height)) return;
  // Three bytes per pixel; the pen bytes are copied in their stored blue, green, red order.
  uint8_t* p = m_rows[static_cast<int32_t>(ty)] + 3 * static_cast<int32_t>(tx);
  p[0] = m_settings->pen[0];
  p[1] = m_settings->pen[1];
  p[2] = m_settings->pen[2];
}
