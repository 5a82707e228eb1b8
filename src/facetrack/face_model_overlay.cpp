// The model drawn over a picture, for a person to see what the tracker fits.
#include "facetrack/face_model.h"
#include "imaging/imaging.h"

namespace {

constexpr float kFeatureRadius = 2.0f;
// The feature point that gets no circle.
constexpr uint32_t kUndrawnFeature = 6;

}  // namespace

bool CFaceModel::DrawOverlay(CPainter& painter, const float transform[6], bool features, bool vertices) const {
  if (transform == nullptr) return true;
  if (vertices) {
    painter.SetTransparency(150);
    painter.SetColor(0, 160, 0);
    painter.SetLineWidth(1.0);
    // Pixels outside the picture (points behind the camera among them) are
    // skipped by the painter.
    for (const Vec3& p : ProjectedVertices()) {
      float x = p.x, y = p.y;
      TransformPoint(&x, &y, transform);
      painter.SetPixel(x, y);
    }
  }
  if (features) {
    painter.SetTransparency(0);
    painter.SetColor(255, 0, 0);
    painter.SetLineWidth(1.0);
    FeatureProjection list[kFeaturePointCount];
    for (uint32_t k = 0; k < kFeaturePointCount; ++k) list[k].feature = k;
    ProjectFeaturePoints(list, kFeaturePointCount);
    const CImageBuffer24* image = painter.GetImage();
    for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
      if (k == kUndrawnFeature || image == nullptr) continue;
      float x = list[k].x, y = list[k].y;
      TransformPoint(&x, &y, transform);
      // Circles wholly off the picture are not handed to the rasteriser.
      const float reach = kFeatureRadius + 1.0f;
      if (!(x > -reach && x < image->width + reach && y > -reach && y < image->height + reach)) continue;
      painter.DrawCircle(x, y, kFeatureRadius);
    }
  }
  return true;
}
