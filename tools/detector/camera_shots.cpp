#include "camera_shots.h"

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face_render.h"
#include "imaging/gray_frame_converter.h"

namespace detector_tools {

namespace {

constexpr int32_t kTrackW = 176, kTrackH = 144;

// Bilinear resize of a whole picture (pixel centres kept).
Gray Resized(const Gray& src, int32_t w, int32_t h) {
  Gray out;
  out.width = w;
  out.height = h;
  out.px.resize(static_cast<size_t>(w) * h);
  const double kx = static_cast<double>(src.width) / w, ky = static_cast<double>(src.height) / h;
  for (int32_t y = 0; y < h; ++y) {
    const double fy = std::clamp((y + 0.5) * ky - 0.5, 0.0, src.height - 1.0);
    const int32_t y0 = std::min(static_cast<int32_t>(fy), src.height - 1), y1 = std::min(y0 + 1, src.height - 1);
    const double ty = fy - y0;
    for (int32_t x = 0; x < w; ++x) {
      const double fx = std::clamp((x + 0.5) * kx - 0.5, 0.0, src.width - 1.0);
      const int32_t x0 = std::min(static_cast<int32_t>(fx), src.width - 1), x1 = std::min(x0 + 1, src.width - 1);
      const double tx = fx - x0;
      const double v = (1 - ty) * ((1 - tx) * src.At(x0, y0) + tx * src.At(x1, y0)) +
                       ty * ((1 - tx) * src.At(x0, y1) + tx * src.At(x1, y1));
      out.px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(v));
    }
  }
  return out;
}

// A w x h crop of a background picture, zoomed in by up to 1.8 and
// mirrored at random (enlarged first when the picture is smaller).
Gray BackgroundCrop(Random& rng, const Gray& b, int32_t w, int32_t h) {
  const double cover = std::max(static_cast<double>(w) / b.width, static_cast<double>(h) / b.height);
  const double zoom = std::max(cover, 1.0) * rng.Uniform(1.0, 1.8);
  const int32_t cw = std::min(b.width, static_cast<int32_t>(std::ceil(w / zoom * (cover > 1 ? cover : 1.0))));
  const int32_t ch = std::min(b.height, static_cast<int32_t>(std::ceil(h / zoom * (cover > 1 ? cover : 1.0))));
  const int32_t x = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(b.width - cw + 1)));
  const int32_t y = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(b.height - ch + 1)));
  const bool mirror = rng.Next() & 1;
  Gray part;
  part.width = cw;
  part.height = ch;
  part.px.resize(static_cast<size_t>(cw) * ch);
  for (int32_t r = 0; r < ch; ++r)
    for (int32_t c = 0; c < cw; ++c)
      part.px[static_cast<size_t>(r) * cw + c] = b.At(mirror ? x + cw - 1 - c : x + c, y + r);
  return Resized(part, w, h);
}

// Separable Gaussian blur of a float picture.
void Blur(std::vector<double>& v, int32_t w, int32_t h, double sigma) {
  const int32_t r = std::max(1, static_cast<int32_t>(std::ceil(3 * sigma)));
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  for (int32_t i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (double& x : k) x /= sum;
  std::vector<double> t(v.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double s = 0;
      for (int32_t i = -r; i <= r; ++i) s += k[i + r] * v[static_cast<size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
      t[static_cast<size_t>(y) * w + x] = s;
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double s = 0;
      for (int32_t i = -r; i <= r; ++i) s += k[i + r] * t[static_cast<size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
      v[static_cast<size_t>(y) * w + x] = s;
    }
}

// JPEG at the given quality and back (the block compression of a webcam's
// or a video call's stream).
void Compress(Gray* g, int quality) {
  try {
    Magick::Image image;
    image.read(static_cast<size_t>(g->width), static_cast<size_t>(g->height), "I", Magick::CharPixel, g->px.data());
    image.magick("JPEG");
    image.quality(static_cast<size_t>(quality));
    Magick::Blob blob;
    image.write(&blob);
    Magick::Image back(blob);
    back.write(0, 0, static_cast<size_t>(g->width), static_cast<size_t>(g->height), "I", Magick::CharPixel,
               g->px.data());
  } catch (const std::exception&) {
    // Left uncompressed.
  }
}

struct CameraSetup {
  int32_t w = 0, h = 0;           // camera frame
  int32_t wx = 0, wy = 0, ww = 0, wh = 0;  // window handed over (bottom-row-first rows)
  double scale = 0;               // window to tracking pixels
};

CameraSetup DrawCamera(Random& rng) {
  CameraSetup c;
  const uint32_t kind = rng.Below(5);
  c.w = kind < 2 ? 640 : kind < 4 ? 320 : 176;
  c.h = kind < 2 ? 480 : kind < 4 ? 240 : 144;
  c.ww = c.w;
  c.wh = c.h;
  if (rng.Next() & 1) {
    // The example host's arm's-length window: 11:9, 3/4 of the width.
    const double ww = std::min({176.0 * 0.094 * c.w / 22.0, static_cast<double>(c.w), c.h * 176.0 / 144.0});
    c.ww = static_cast<int32_t>(ww / 2) * 2;
    c.wh = std::min(static_cast<int32_t>(c.ww * 144.0 / 176.0 / 2) * 2, c.h / 2 * 2);
  }
  c.wx = (c.w - c.ww) / 4 * 2;
  c.wy = (c.h - c.wh) / 4 * 2;
  const bool wide = static_cast<int64_t>(c.ww) * kTrackH >= static_cast<int64_t>(c.wh) * kTrackW;
  c.scale = wide ? static_cast<double>(kTrackW) / c.ww : static_cast<double>(kTrackH) / c.wh;
  return c;
}

// The window of the camera frame through the library's converter: the
// 176 x 144 picture and where a window pixel lands in it.
Gray Fit(const Gray& frame, const CameraSetup& c, double* offX, double* offY) {
  std::vector<uint8_t> i420(CameraFrameBytes(CAMERA_FRAME_I420, c.ww, c.wh), 128);
  for (int32_t y = 0; y < c.wh; ++y)
    std::memcpy(&i420[static_cast<size_t>(y) * c.ww], &frame.px[static_cast<size_t>(c.wy + y) * c.w + c.wx], c.ww);
  CGrayFrameConverter converter(CAMERA_FRAME_I420, c.ww, c.wh, kTrackW, kTrackH);
  uint32_t count = static_cast<uint32_t>(i420.size());
  const uint8_t* p = converter.Convert(i420.data(), &count);
  Gray out;
  out.width = kTrackW;
  out.height = kTrackH;
  out.px.assign(static_cast<size_t>(kTrackW) * kTrackH, 0);
  if (p != nullptr)
    for (int32_t y = 0; y < kTrackH; ++y)
      std::memcpy(&out.px[static_cast<size_t>(y) * kTrackW], p + static_cast<size_t>(y) * converter.Stride(), kTrackW);
  const int32_t offset = (converter.Margin() + 1) / 2;
  // The converter samples destination pixel i at source i / scale - 0.5:
  // source x lands at (x + 0.5) x scale.
  *offX = (converter.Wide() ? 0 : offset) + 0.5 * c.scale;
  *offY = (converter.Wide() ? offset : 0) + 0.5 * c.scale;
  return out;
}

}  // namespace

std::vector<Gray> LoadBackgrounds(const std::vector<std::string>& pictures) {
  std::vector<Gray> out;
  for (const std::string& p : pictures) {
    Gray g;
    if (LoadGray(p, &g)) out.push_back(std::move(g));
  }
  return out;
}

void LayOverBackground(Random& rng, Gray* frame, const Gray& b, int32_t bx, int32_t by, double cx, double cy,
                       double side) {
  const int32_t W = frame->width, H = frame->height;
  // Oval about the face (eyes above the centre: rows grow upward), its
  // edge blurred over a few percent of the side.
  const double ax = rng.Uniform(0.55, 0.7) * side, ay = rng.Uniform(0.8, 0.95) * side;
  const double oy = cy + rng.Uniform(0.0, 0.15) * side;
  const double soft = std::max(1.0, rng.Uniform(0.04, 0.1) * side);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const double dx = (x - cx) / ax, dy = (y - oy) / ay;
      const double r = std::sqrt(dx * dx + dy * dy);
      // Signed distance to the oval's edge in pixels, roughly.
      const double dist = (1.0 - r) * std::min(ax, ay);
      const double m = std::clamp(0.5 + dist / (2.0 * soft), 0.0, 1.0);
      uint8_t& p = frame->px[static_cast<size_t>(y) * W + x];
      p = static_cast<uint8_t>(std::lround(m * p + (1.0 - m) * b.At(bx + x, by + y)));
    }
}

uint32_t ApplyWebcamFaults(Random& rng, Gray* frame, double cx, double cy, double side, uint32_t forced) {
  const int32_t w = frame->width, h = frame->height;
  std::vector<double> v(frame->px.begin(), frame->px.end());
  uint32_t faults = 0;
  for (double& x : v) x /= 255.0;
  if (rng.Uniform(0.0, 1.0) < 0.35 || (forced & kFaultSideLight) != 0) {
    // Light from one side: a ramp across the face, the far side darker.
    const double a = rng.Uniform(0.35, 0.75);
    const double theta = rng.Uniform(-0.5, 0.5) + ((rng.Next() & 1) ? M_PI : 0.0);
    const double c = std::cos(theta), s = std::sin(theta);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        v[static_cast<size_t>(y) * w + x] *= 1.0 + a * std::clamp(((x - cx) * c + (y - cy) * s) / (0.7 * side), -1.0, 1.0);
    faults |= kFaultSideLight;
  }
  const double r = rng.Uniform(0.0, 1.0);
  double gain = rng.Uniform(0.7, 1.3);
  if (r < 0.25 || (forced & kFaultDark) != 0) {
    gain = rng.Uniform(0.25, 0.5);
    faults |= kFaultDark;
  } else if (r < 0.4) {
    gain = rng.Uniform(1.5, 2.2);
    // A camera against the light exposes for the bright background.
    if ((forced & kFaultBacklit) != 0) gain = 0.7 + (gain - 1.5) * (0.6 / 0.7);
    else faults |= kFaultBright;
  }
  const double gamma = rng.Uniform(0.75, 1.35);
  for (double& x : v) x = std::pow(std::clamp(x * gain, 0.0, 1.0), gamma);
  if (rng.Uniform(0.0, 1.0) < 0.6) {
    Blur(v, w, h, w <= 320 ? rng.Uniform(0.5, 1.6) : rng.Uniform(0.6, 2.2));
    faults |= kFaultBlur;
  }
  const double sigma = rng.Uniform(1.0, 4.0) * (gain < 0.6 ? 1.6 : 1.0);
  for (size_t i = 0; i < v.size(); ++i) {
    // Normal noise from two uniforms (Box-Muller).
    const double u1 = std::max(1e-12, rng.Uniform(0.0, 1.0)), u2 = rng.Uniform(0.0, 1.0);
    const double n = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    frame->px[i] = static_cast<uint8_t>(std::clamp(std::lround(v[i] * 255.0 + sigma * n), 0L, 255L));
  }
  Compress(frame, 30 + static_cast<int>(rng.Below(56)));
  return faults;
}

namespace {

// Face-local frame: u along the eye line, v up (rows grow upward), both in
// face sides from the eye midpoint.
struct FaceAxes {
  double mx, my, side, c, s;
  void Local(double x, double y, double* u, double* v) const {
    const double dx = (x - mx) / side, dy = (y - my) / side;
    *u = dx * c + dy * s;
    *v = -dx * s + dy * c;
  }
  void Bounds(double reach, int32_t w, int32_t h, int32_t* x0, int32_t* x1, int32_t* y0, int32_t* y1) const {
    *x0 = std::clamp(static_cast<int32_t>(mx - reach * side), 0, w);
    *x1 = std::clamp(static_cast<int32_t>(mx + reach * side) + 1, 0, w);
    *y0 = std::clamp(static_cast<int32_t>(my - reach * side), 0, h);
    *y1 = std::clamp(static_cast<int32_t>(my + reach * side) + 1, 0, h);
  }
};

// Paints `level` over the frame with the coverage `cover(u, v)` (0..1,
// face-local) times `opacity`, within `reach` sides of the eyes.
template <typename Cover>
void Paint(Gray* g, const FaceAxes& f, double reach, double level, double opacity, Cover cover) {
  int32_t x0, x1, y0, y1;
  f.Bounds(reach, g->width, g->height, &x0, &x1, &y0, &y1);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      double u, v;
      f.Local(x, y, &u, &v);
      const double m = opacity * cover(u, v);
      if (m <= 0) continue;
      uint8_t& p = g->px[static_cast<size_t>(y) * g->width + x];
      p = static_cast<uint8_t>(std::clamp(std::lround((1 - m) * p + m * level), 0L, 255L));
    }
}

// Coverage of a stroke of width `t` (sides) about a curve at signed
// distance d (sides), one pixel of edge (`px` sides a pixel).
double Stroke(double d, double t, double px) { return std::clamp((0.5 * t - std::fabs(d)) / px + 0.5, 0.0, 1.0); }

// Spectacles: two rounded lenses about the eyes, a frame of some thickness
// and darkness, a bridge and the temples towards the ears; the lenses
// slightly tinted.
void DrawGlasses(Random& rng, Gray* g, const FaceAxes& f) {
  const double px = 1.0 / f.side;
  const double a = rng.Uniform(0.12, 0.2), b = rng.Uniform(0.07, 0.15), p = rng.Uniform(2.2, 5.0);
  const double lift = rng.Uniform(-0.01, 0.04);
  const double t = std::max(rng.Uniform(0.012, 0.05), 0.6 * px);
  const double level = rng.Uniform(5.0, 75.0), opacity = rng.Uniform(0.75, 1.0);
  const double tint = rng.Uniform(0.45, 1.0);
  const double half = 0.3;
  auto lens = [&](double u, double v) {
    // Distance to the superellipse about the nearer eye, roughly in sides.
    const double du = std::fabs(std::fabs(u) - half) / a, dv = std::fabs(v - lift) / b;
    const double r = std::pow(std::pow(du, p) + std::pow(dv, p), 1.0 / p);
    return (r - 1.0) * std::min(a, b);
  };
  // Tint inside the lenses (multiplicative: darker glass).
  int32_t x0, x1, y0, y1;
  f.Bounds(0.6, g->width, g->height, &x0, &x1, &y0, &y1);
  for (int32_t y = y0; y < y1 && tint < 1.0; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      double u, v;
      f.Local(x, y, &u, &v);
      const double inside = std::clamp(-lens(u, v) / px + 0.5, 0.0, 1.0);
      uint8_t& q = g->px[static_cast<size_t>(y) * g->width + x];
      q = static_cast<uint8_t>(std::lround(q * (1.0 - inside * (1.0 - tint))));
    }
  const double top = lift + b * rng.Uniform(0.3, 0.8);
  const double inner = half - a, outer = half + a;
  Paint(g, f, 0.7, level, opacity, [&](double u, double v) {
    double m = Stroke(lens(u, v), t, px);
    if (std::fabs(u) < inner + t) m = std::max(m, Stroke(v - top, t, px));                          // bridge
    if (std::fabs(u) > outer - t && std::fabs(u) < 0.55) m = std::max(m, Stroke(v - top, t, px));  // temples
    return m;
  });
}

// A headset: the band over the head, ear cups at the sides (one or both)
// and sometimes a microphone boom towards the mouth.
void DrawHeadset(Random& rng, Gray* g, const FaceAxes& f) {
  const double px = 1.0 / f.side;
  const double level = rng.Uniform(10.0, 70.0);
  const double radius = rng.Uniform(0.62, 0.75), centre = rng.Uniform(-0.1, 0.0);
  const double band = std::max(rng.Uniform(0.035, 0.08), 0.8 * px);
  const double cupU = rng.Uniform(0.5, 0.62), cupV = rng.Uniform(-0.22, -0.02);
  const double cupA = rng.Uniform(0.07, 0.13), cupB = rng.Uniform(0.13, 0.22);
  const uint32_t cups = rng.Below(6) == 0 ? (rng.Next() & 1 ? 1u : 2u) : 3u;  // bit 0 left, bit 1 right
  const bool boom = rng.Uniform(0.0, 1.0) < 0.5;
  const double boomSide = (rng.Next() & 1) ? 1.0 : -1.0;
  const double boomU = rng.Uniform(0.08, 0.25), boomV = rng.Uniform(-0.65, -0.45);
  const double boomT = std::max(rng.Uniform(0.015, 0.035), 0.6 * px);
  Paint(g, f, 1.0, level, 1.0, [&](double u, double v) {
    double m = 0;
    if (v > cupV) m = Stroke(std::hypot(u, v - centre) - radius, band, px);
    for (int k = 0; k < 2; ++k) {
      if ((cups & (1u << k)) == 0) continue;
      const double su = k == 0 ? -cupU : cupU;
      const double r = std::hypot((u - su) / cupA, (v - cupV) / cupB);
      m = std::max(m, std::clamp((1.0 - r) * std::min(cupA, cupB) / px + 0.5, 0.0, 1.0));
    }
    if (boom) {
      // Segment from the cup to near the mouth.
      const double ax = boomSide * cupU, ay = cupV, bx = boomSide * boomU, by = boomV;
      const double dx = bx - ax, dy = by - ay;
      const double h = std::clamp(((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      m = std::max(m, Stroke(std::hypot(u - ax - h * dx, v - ay - h * dy), boomT, px));
    }
    return m;
  });
}

// A face looking slightly down: below the eyes the face is foreshortened,
// the forehead shows more (rows remapped about the eye line).
void LookDown(Random& rng, Gray* g, const FaceAxes& f) {
  const double below = rng.Uniform(0.78, 0.95), above = rng.Uniform(0.85, 1.0);
  const Gray src = *g;
  int32_t x0, x1, y0, y1;
  f.Bounds(1.2, g->width, g->height, &x0, &x1, &y0, &y1);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      double u, v;
      f.Local(x, y, &u, &v);
      // Fades out beyond the face so the warp leaves no seam.
      const double fade = std::clamp((1.2 - std::max(std::fabs(u), std::fabs(v))) / 0.4, 0.0, 1.0);
      const double k = v < 0 ? 1.0 / below : above;
      const double sv = v + fade * (v * k - v);
      const double sx = f.mx + f.side * (u * f.c - sv * f.s), sy = f.my + f.side * (u * f.s + sv * f.c);
      const double cx = std::clamp(sx, 0.0, g->width - 1.0), cy = std::clamp(sy, 0.0, g->height - 1.0);
      const int32_t ix = std::min(static_cast<int32_t>(cx), g->width - 2), iy = std::min(static_cast<int32_t>(cy), g->height - 2);
      const double tx = cx - ix, ty = cy - iy;
      const double val = (1 - ty) * ((1 - tx) * src.At(ix, iy) + tx * src.At(ix + 1, iy)) +
                         ty * ((1 - tx) * src.At(ix, iy + 1) + tx * src.At(ix + 1, iy + 1));
      g->px[static_cast<size_t>(y) * g->width + x] = static_cast<uint8_t>(std::lround(val));
    }
}

// Backlight: the face under-exposed with its contrast compressed, the
// background bright (a window behind).
void Backlight(Random& rng, Gray* face, Gray* background, const FaceAxes& f) {
  const double gain = rng.Uniform(0.45, 0.8), keep = rng.Uniform(0.5, 0.85);
  int32_t x0, x1, y0, y1;
  f.Bounds(0.5, face->width, face->height, &x0, &x1, &y0, &y1);
  double sum = 0;
  size_t n = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x, ++n) sum += face->At(x, y);
  const double mean = n > 0 ? sum / n : 128.0;
  for (uint8_t& p : face->px) p = static_cast<uint8_t>(std::clamp(std::lround(gain * (mean + keep * (p - mean))), 0L, 255L));
  const double open = rng.Uniform(0.15, 0.5);
  for (uint8_t& p : background->px) p = static_cast<uint8_t>(std::lround(255.0 - open * (255.0 - p)));
}

}  // namespace

CameraShot MakeCameraShot(Random& rng, const Gray& face, const FaceSource& source,
                          const std::vector<Gray>& backgrounds, const CameraShotSettings& settings) {
  const CameraSetup c = DrawCamera(rng);
  // The face's eye distance in the tracking picture, then in the camera's.
  const double t = rng.Uniform(0.0, 1.0) < settings.smallShare
                       ? rng.Uniform(settings.leastEye, settings.smallEye)
                       : std::exp(rng.Uniform(std::log(settings.smallEye), std::log(settings.mostEye)));
  const double side = t / 0.6 / c.scale;
  Jitter j = RandomJitter(rng, settings.maxRoll, 0.0, 0.0);
  j.contrast = rng.Uniform(0.8, 1.2);
  j.brightness = rng.Uniform(-15, 15);
  // The face square inside the window (rows bottom first).
  const double cx = c.wx + rng.Uniform(0.55 * side, std::max(0.55 * side, c.ww - 0.55 * side));
  const double cy = c.wy + rng.Uniform(0.6 * side, std::max(0.6 * side, c.wh - 0.75 * side));
  Gray frame = WarpFace(face, source, c.w, c.h, cx, cy, side, j);
  const double a = j.angleDeg * M_PI / 180.0, half = 0.3 * side;
  const double mx = cx, my = cy + 0.25 * side;
  const FaceAxes local{mx, my, side, std::cos(a), std::sin(a)};
  uint32_t worn = 0;
  if (settings.worn) {
    // Each of the four at its own odds; at least one.
    while (worn == 0)
      for (uint32_t k = 0; k < 4; ++k)
        if (rng.Uniform(0.0, 1.0) < (k == 0 ? 0.6 : 0.45)) worn |= kWornGlasses << k;
    if ((worn & kWornLookDown) != 0) LookDown(rng, &frame, local);
  }
  if (!backgrounds.empty()) {
    Gray b = BackgroundCrop(rng, backgrounds[rng.Below(static_cast<uint32_t>(backgrounds.size()))], c.w, c.h);
    if ((worn & kWornBacklight) != 0) Backlight(rng, &frame, &b, local);
    LayOverBackground(rng, &frame, b, 0, 0, cx, cy, side);
  }
  if ((worn & kWornGlasses) != 0) DrawGlasses(rng, &frame, local);
  if ((worn & kWornHeadset) != 0) DrawHeadset(rng, &frame, local);
  CameraShot shot;
  shot.worn = worn;
  if (settings.faults)
    shot.faults = ApplyWebcamFaults(rng, &frame, cx, cy + 0.25 * side, side,
                                    settings.forcedFaults | ((worn & kWornBacklight) != 0 ? uint32_t{kFaultBacklit} : 0u));
  double ox = 0, oy = 0;
  shot.picture = Fit(frame, c, &ox, &oy);
  auto toTrack = [&](double x, double y, double* tx, double* ty) {
    *tx = (x - c.wx) * c.scale + ox;
    *ty = (y - c.wy) * c.scale + oy;
  };
  toTrack(mx - std::cos(a) * half, my - std::sin(a) * half, &shot.eyes.e1x, &shot.eyes.e1y);
  toTrack(mx + std::cos(a) * half, my + std::sin(a) * half, &shot.eyes.e2x, &shot.eyes.e2y);
  shot.side = t / 0.6;
  return shot;
}

Gray MakeFaceFreeShot(Random& rng, const std::vector<Gray>& backgrounds, bool faults) {
  const CameraSetup c = DrawCamera(rng);
  Gray frame = BackgroundCrop(rng, backgrounds[rng.Below(static_cast<uint32_t>(backgrounds.size()))], c.w, c.h);
  if (faults)
    ApplyWebcamFaults(rng, &frame, rng.Uniform(0.0, c.w), rng.Uniform(0.0, c.h), rng.Uniform(60.0, 250.0) * c.w / 640);
  double ox = 0, oy = 0;
  return Fit(frame, c, &ox, &oy);
}

struct CHeadShots::State {
  std::vector<FaceTexture> textures;
  CFaceRenderer renderer{BuiltinHeadModel()};
};

CHeadShots::CHeadShots(const std::vector<FaceSource>& faces) : m_state(new State) {
  for (const FaceSource& f : faces) {
    FaceTexture t;
    std::string error;
    const std::string tem = f.path.substr(0, f.path.find_last_of('.')) + ".tem";
    if (MakePhotoTexture(f.path, tem, t, error)) m_state->textures.push_back(std::move(t));
  }
}

CHeadShots::~CHeadShots() { delete m_state; }

size_t CHeadShots::Count() const { return m_state->textures.size(); }

CameraShot CHeadShots::Make(Random& rng, size_t index, const std::vector<Gray>& backgrounds,
                            const CameraShotSettings& settings) const {
  const CameraSetup c = DrawCamera(rng);
  const double t = rng.Uniform(0.0, 1.0) < settings.smallShare
                       ? rng.Uniform(settings.leastEye, settings.smallEye)
                       : std::exp(rng.Uniform(std::log(settings.smallEye), std::log(settings.mostEye)));
  const double eye = t / c.scale, side = eye / 0.6;
  RenderPose pose;
  pose.yaw = static_cast<float>(rng.Uniform(-30.0, 30.0) * M_PI / 180.0);
  pose.pitch = static_cast<float>(rng.Uniform(-20.0, 20.0) * M_PI / 180.0);
  pose.roll = static_cast<float>(rng.Uniform(-settings.maxRoll, settings.maxRoll) * M_PI / 180.0);
  pose.pixelsPerUnit = PixelsPerUnitForEyes(eye);
  pose.centreX = static_cast<float>(c.wx + rng.Uniform(0.6 * side, std::max(0.6 * side, c.ww - 0.6 * side)));
  pose.centreY = static_cast<float>(c.wy + rng.Uniform(0.7 * side, std::max(0.7 * side, c.wh - 0.7 * side)));
  RenderLight light;
  light.ambient = static_cast<float>(rng.Uniform(0.3, 0.8));
  light.diffuse = static_cast<float>(rng.Uniform(0.2, 0.7));
  light.direction = {static_cast<float>(rng.Uniform(-1.0, 1.0)), static_cast<float>(rng.Uniform(-0.3, 0.8)), -1.0f};
  RenderOptions options;
  options.width = c.w;
  options.height = c.h;
  options.supersample = 2;
  options.backgroundContrast = 0.0f;
  // Rendered over black and over white: where the two differ is background,
  // so the head can be laid over a real picture with its own edge.
  CAlignedAllocator allocator;
  CImageBuffer dark(&allocator), light255(&allocator);
  RenderTruth truth;
  options.backgroundLevel = 0;
  m_state->renderer.Render(m_state->textures[index % m_state->textures.size()], pose, light, options, dark, &truth);
  options.backgroundLevel = 255;
  m_state->renderer.Render(m_state->textures[index % m_state->textures.size()], pose, light, options, light255);
  Gray frame;
  frame.width = c.w;
  frame.height = c.h;
  frame.px.resize(static_cast<size_t>(c.w) * c.h);
  const Gray b = backgrounds.empty() ? frame : BackgroundCrop(rng, backgrounds[rng.Below(static_cast<uint32_t>(backgrounds.size()))], c.w, c.h);
  const double gain = rng.Uniform(0.8, 1.2);
  for (int32_t y = 0; y < c.h; ++y)
    for (int32_t x = 0; x < c.w; ++x) {
      const double a = dark.Row(y)[x], w = light255.Row(y)[x];
      const double uncovered = std::clamp((w - a) / 255.0, 0.0, 1.0);
      const double v = gain * a + uncovered * (backgrounds.empty() ? 110.0 : b.At(x, y));
      frame.px[static_cast<size_t>(y) * c.w + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  CameraShot shot;
  const double mx = 0.5 * (truth.eyes[0] + truth.eyes[2]), my = 0.5 * (truth.eyes[1] + truth.eyes[3]);
  if (settings.faults) shot.faults = ApplyWebcamFaults(rng, &frame, mx, my - 0.25 * side, side, settings.forcedFaults);
  double ox = 0, oy = 0;
  shot.picture = Fit(frame, c, &ox, &oy);
  shot.eyes = {(truth.eyes[0] - c.wx) * c.scale + ox, (truth.eyes[1] - c.wy) * c.scale + oy,
               (truth.eyes[2] - c.wx) * c.scale + ox, (truth.eyes[3] - c.wy) * c.scale + oy};
  shot.side = std::hypot(shot.eyes.e2x - shot.eyes.e1x, shot.eyes.e2y - shot.eyes.e1y) / 0.6;
  return shot;
}

}  // namespace detector_tools
