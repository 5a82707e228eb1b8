// Drawing surfaces over the image buffers and the painters that draw on
// them: single pixels, figures through the anti-aliased path rasteriser,
// one-pixel anti-aliased hairlines and text in the built-in bitmap font.
// CCanvas/CPainter work on 24-bit blue, green, red buffers, CGrayCanvas/
// CGrayPainter on 8-bit ones. Colours are given as red, green, blue and
// stored in pixel byte order; transparency t draws with alpha 255 - t.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_buffer.h"

// The painter's drawing state. The transform is never applied to points;
// the rasteriser scales the line width by the square root of its area scale.
struct PainterSettings {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
  double tx = 0.0, ty = 0.0;
  uint8_t fill[3] = {0, 0, 0};  // blue, green, red
  uint8_t pen[3] = {0, 0, 0};   // blue, green, red
  double lineWidth = 1.0;
  uint32_t antiAlias = 1;
  int32_t fillRule = 2;  // 2 nonzero winding, any other value even-odd
  uint8_t transparency = 0;
};

struct GrayPainterSettings {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
  double tx = 0.0, ty = 0.0;
  uint8_t fill = 0;
  uint8_t pen = 0;
  double lineWidth = 1.0;
  uint32_t antiAlias = 1;
  int32_t fillRule = 2;
  uint8_t transparency = 0;
};

// Three bytes blue, green, red.
class CColor24 {
public:
  CColor24() = default;
  CColor24(uint8_t blue, uint8_t green, uint8_t red) : b(blue), g(green), r(red) {}
  // Per byte (this x wThis + other x wOther) / divisor, truncating; a
  // divisor of 0 leaves this colour.
  CColor24 Mix(const CColor24& other, int32_t wThis, int32_t wOther, int32_t divisor) const;

  uint8_t b = 0, g = 0, r = 0;
};

// A node of a Bezier path: its anchor, the control point of the segment that
// ends at it and the control point of the segment that starts at it.
struct CBezierNode {
  double x = 0, y = 0;        // anchor
  double inX = 0, inY = 0;    // incoming control point
  double outX = 0, outY = 0;  // outgoing control point
};

class CBezierPath {
public:
  std::vector<CBezierNode> nodes;
  uint8_t closed = 0;

  int32_t Count() const { return static_cast<int32_t>(nodes.size()); }
  // Throws cv::Error 4098 for an index outside the list.
  const CBezierNode& Node(int32_t index) const;
};

// Surface over an image buffer: a table of row pointers (rows[y] = pixels +
// y x row bytes) and the fill flag. The image is borrowed and must keep its
// pixels while the canvas lives. An image without pixels gives no row table,
// and every drawing call on it does nothing.
template <class TImage, class TSettings>
class CCanvasT {
public:
  using Image = TImage;
  using Settings = TSettings;

  explicit CCanvasT(TImage* image);
  virtual ~CCanvasT();
  CCanvasT(const CCanvasT&) = delete;
  CCanvasT& operator=(const CCanvasT&) = delete;

  void SetFilled(uint8_t filled) { m_filled = filled; }

  TImage* GetImage() const { return m_image; }
  uint8_t** Rows() const { return m_rows; }
  TSettings* GetSettings() const { return m_settings; }
  uint8_t Filled() const { return m_filled; }
  // Whether there is anything to draw on.
  bool Drawable() const { return m_image != nullptr && m_rows != nullptr; }

protected:
  // The image's own allocator, or a shared one for images without.
  CAlignedAllocator* Allocator() const;

  TImage* m_image = nullptr;
  uint8_t** m_rows = nullptr;
  TSettings* m_settings = nullptr;
  uint8_t m_filled = 0;
};

extern template class CCanvasT<CImageBuffer24, PainterSettings>;
extern template class CCanvasT<CImageBuffer, GrayPainterSettings>;

class CCanvas : public CCanvasT<CImageBuffer24, PainterSettings> {
public:
  using CCanvasT::CCanvasT;
};

class CGrayCanvas : public CCanvasT<CImageBuffer, GrayPainterSettings> {
public:
  using CCanvasT::CCanvasT;
};

// The drawing operations both painters share.
template <class TCanvas>
class CPainterT : public TCanvas {
public:
  explicit CPainterT(typename TCanvas::Image* image);
  ~CPainterT() override;

  void SetTransparency(uint8_t t) { Set([t](auto& s) { s.transparency = t; }); }
  void SetLineWidth(double w) { Set([w](auto& s) { s.lineWidth = w; }); }
  void SetAntiAlias(bool on) { Set([on](auto& s) { s.antiAlias = on ? 1 : 0; }); }

  // Figures through the path rasteriser: FillPath's result (0 refused or
  // out of memory, 1 done), or 0 without an image.
  int32_t DrawLine(double x1, double y1, double x2, double y2);
  int32_t DrawRectangle(double x1, double y1, double x2, double y2);
  void DrawCircle(double cx, double cy, double radius);
  void DrawBezierPath(const CBezierPath& path);

  // One-pixel anti-aliased lines between integer end points.
  void DrawHairline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool drawLast);
  void DrawDashedHairline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t period, bool drawLast);

  // Text in the built-in font (0 to 4), its baseline on row y: upright in a
  // bottom-up image. With transparent false each glyph's rectangle is
  // painted in the fill colour first.
  void DrawText(int32_t x, int32_t y, int32_t font, bool transparent, const char* text);
  // Sum of the text's advances in that font.
  int32_t GetTextWidth(int32_t font, const char* text) const;

protected:
  template <class F>
  void Set(F change) {
    if (this->m_settings != nullptr) change(*this->m_settings);
  }
};

extern template class CPainterT<CCanvas>;
extern template class CPainterT<CGrayCanvas>;

class CPainter : public CPainterT<CCanvas> {
public:
  using CPainterT::CPainterT;

  void SetColor(uint8_t r, uint8_t g, uint8_t b) {
    Set([=](PainterSettings& s) {
      s.pen[0] = b;
      s.pen[1] = g;
      s.pen[2] = r;
    });
  }
  void SetFillColor(uint8_t r, uint8_t g, uint8_t b) {
    Set([=](PainterSettings& s) {
      s.fill[0] = b;
      s.fill[1] = g;
      s.fill[2] = r;
    });
  }
  // The pen colour at the truncated position when it lies in the image; no
  // blending, no transparency.
  void SetPixel(double x, double y);
};

class CGrayPainter : public CPainterT<CGrayCanvas> {
public:
  using CPainterT::CPainterT;

  void SetColor(uint8_t gray) { Set([=](GrayPainterSettings& s) { s.pen = gray; }); }
  void SetFillColor(uint8_t gray) { Set([=](GrayPainterSettings& s) { s.fill = gray; }); }
};
