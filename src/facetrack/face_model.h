// The deformable 3D head a tracking object fits to the camera pictures of
// one face: construction from the head table (edges, neighbours, nearest
// vertices, geodesic feature weights), pose and projection, deformation by
// feature targets and modes, the reduction to visible vertices, per-vertex
// sampling and stamping, and the start fit to 2D correspondences.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "facetrack/facetrack_status.h"
#include "facetrack/head_model_data.h"
#include "facetrack/linear_algebra.h"
#include "facetrack/visibility_mask.h"
#include "imaging/imaging.h"

class CPainter;

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
};

inline Vec3 ScaledVec3(const Vec3& v, float factor) { return {v.x * factor, v.y * factor, v.z * factor}; }

struct MeshTriangle {
  uint32_t vertex[3] = {};
  uint32_t texcoord[3] = {};
  uint32_t edge[3] = {};
  uint8_t visible = 1;
};

constexpr uint32_t kMaxNeighbourEntries = 64;

// Vertices that share a triangle with this one, once per shared triangle.
struct VertexNeighbours {
  uint32_t count = 0;
  uint32_t neighbour[kMaxNeighbourEntries] = {};
};

// Three nearest points, nearest first, with weights summing to 1.
struct NeighbourWeights {
  uint32_t index[3] = {};
  float weight[3] = {};
};

// A vertex position rounded to integers (z64 = 64 z) and its halved
// texture coordinate.
struct VertexRecord {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z64 = 0;
  int32_t u = 0;
  int32_t v = 0;
};

struct FeatureProjection {
  uint32_t feature = 0;
  float x = 0.0f;
  float y = 0.0f;
};

struct TexturePoint {
  int32_t u = 0;
  int32_t v = 0;
};

constexpr float kDefaultCameraDistance = 400.0f;
// Projected position of a point at or behind the camera plane: far outside
// every picture, and skipped by the bounding boxes.
constexpr float kBehindCamera = -1.0e9f;

// Distances along the mesh from source to every vertex (Dijkstra; ties go
// to the lowest index); unreached vertices keep 1e8. Always true.
bool GeodesicDistances(uint32_t count, const Vec3* positions, uint32_t source, uint32_t* visited,
                       float* distances, const VertexNeighbours* neighbours);

// The three smallest of count (>= 3) distances, ties to the lower index,
// weighted by 1 / (distance + 1) normalised to sum 1.
NeighbourWeights NearestThreeWeights(const float* distances, uint32_t count);

// Float to int32 toward zero, saturating; NaN gives INT32_MIN.
int32_t TruncToInt32(double value);
// Half away from zero, saturating.
int32_t RoundToInt32(double value);

class CFaceModel {
public:
  // Null when the model cannot be built: no allocator, a size that is not
  // positive or too large, a table the reader refuses, or memory short.
  friend std::unique_ptr<CFaceModel> CreateFaceModelFrom(const HeadModelData& table, int32_t width, int32_t height,
                                                         CAlignedAllocator* allocator);

  CFaceModel(const CFaceModel&) = delete;
  CFaceModel& operator=(const CFaceModel&) = delete;
  ~CFaceModel();

  // Pose and projection.
  bool SetPose(const float pose[6]);
  bool GetPose(float pose[6]) const;
  bool ProjectFeatureVertices(FeatureProjection* list, uint32_t count) const;
  bool Project();
  uint8_t StampVertices(const uint8_t* fill, int32_t box[4]);
  bool GetBoundingBox(int32_t box[4]) const;
  bool PoseFromCorrespondences(const FeatureProjection* list, uint32_t count);
  bool SetCameraDistance(float d);
  bool SetOption(uint32_t option);
  bool SampleVertices(const CImageBuffer* picture);
  // Lends the stamp image to view (borrowed pixels).
  StampImageStatus GetStampImage(CImageBuffer* view) const;
  bool SetMask(const CImageBuffer* mask);
  // Draws the model through the 2 x 3 transform (x' = t0 x + t1 y + t2,
  // y' = t3 x + t4 y + t5): a green pixel per projected vertex, a red circle
  // of radius 2 around each deformed feature point but point 6. Always true.
  bool DrawOverlay(CPainter& painter, const float transform[6], bool features, bool vertices) const;
  bool ProjectReferencePoints(FeatureProjection* list, uint32_t count) const;
  bool ProjectFeaturePoints(FeatureProjection* list, uint32_t count) const;
  bool GetCounts(uint32_t out[5]) const;
  bool GetReferencePoint(uint32_t k, float* x, float* y, float* z) const;
  bool GetFeaturePoint(uint32_t k, float* x, float* y, float* z) const;
  bool ProjectPoint(float x, float y, float z, float* u, float* v) const;
  bool ResetFeatureTargets();
  bool SetFeatureTarget(uint32_t k, float x, float y, float z);
  bool Deform();
  bool SetDeformation(uint32_t unused, float c0, float c1, float c23);
  void ReduceToVisibleVertices();

  // The least-squares 2D similarity of the start fit: aspect and similarity
  // are row-major 4 x 4. False when n < 3 or the system cannot be solved.
  bool FitSimilarity2D(const float* modelX, const float* modelY, const float* x, const float* y, uint32_t n,
                       float aspect[16], float similarity[16]) const;

  // Read access for tests, tools and the tracker.
  uint32_t VertexCount() const { return static_cast<uint32_t>(m_base.size()); }
  const std::vector<Vec3>& BaseVertices() const { return m_base; }
  const std::vector<Vec3>& AdaptedVertices() const { return m_adapted; }
  const std::vector<Vec3>& CurrentVertices() const { return m_current; }
  const std::vector<Vec3>& ProjectedVertices() const { return m_projected; }
  const std::vector<uint8_t>& VertexValues() const { return m_values; }
  const std::vector<uint8_t>& EyeModeFlags() const { return m_eyeMode; }
  const std::vector<std::array<uint32_t, 2>>& Edges() const { return m_edges; }
  const std::vector<MeshTriangle>& Triangles() const { return m_triangles; }
  const std::vector<VertexNeighbours>& Neighbours() const { return m_neighbours; }
  const std::vector<NeighbourWeights>& FeatureWeights() const { return m_featureWeights; }
  const std::vector<NeighbourWeights>& CorrespondenceWeights() const { return m_correspondenceWeights; }
  const std::vector<TexturePoint>& TextureCoordinates() const { return m_texcoords; }
  const std::vector<TexturePoint>& HalfTextureCoordinates() const { return m_halfTexcoords; }
  const std::array<uint32_t, kFeaturePointCount>& NearestVertices() const { return m_nearest; }
  const float* PoseMatrix() const { return m_poseMatrix; }
  const float* ImageMapping() const { return m_imageMapping; }
  float CameraDistance() const { return m_cameraDistance; }
  const CImageBuffer& StampImage() const { return m_stampImage; }
  const CImageBuffer& TextureImage() const { return m_textureImage; }
  float ModeCoefficient(uint32_t mode) const { return m_modeCoefficients[mode]; }
  const Vec3& FeatureTarget(uint32_t k) const { return m_targets[k]; }

private:
  CFaceModel(int32_t width, int32_t height, CAlignedAllocator* allocator);
  bool Build(const HeadModelData& table);
  void RebuildMatrix();
  // Rows 0 to 2 of B (M p, then the perspective division); kBehindCamera in
  // every row when the point is at or behind the camera plane.
  Vec3 ProjectModelPoint(const Vec3& p) const;
  Vec3 FeaturePoint(uint32_t k) const;

  CAlignedAllocator* m_pAllocator = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
  float m_pose[6] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  CImageBuffer m_stampImage;
  CImageBuffer m_textureImage;
  float m_cameraDistance = kDefaultCameraDistance;
  uint32_t m_option = 0;
  uint8_t m_stampCounter = 0;
  float m_poseMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m_imageMapping[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m_baseTranslation[2] = {0.0f, 0.0f};
  std::vector<Vec3> m_base;
  std::vector<Vec3> m_adapted;
  std::vector<Vec3> m_current;
  std::vector<Vec3> m_projected;
  std::array<std::vector<Vec3>, kModeCount> m_modes;
  std::vector<uint8_t> m_eyeMode;
  std::unique_ptr<CImageRows> m_pStampRows;
  std::unique_ptr<CImageRows> m_pTextureRows;
  std::vector<TexturePoint> m_texcoords;
  std::vector<TexturePoint> m_halfTexcoords;
  std::vector<MeshTriangle> m_triangles;
  std::vector<std::array<uint32_t, 2>> m_edges;
  std::vector<VertexRecord> m_records;
  std::vector<uint8_t> m_values;
  // Scratch of StampVertices: per pixel of the stamped box, the vertex
  // that stamps it.
  static constexpr uint32_t kNoStampOwner = 0xFFFFFFFFu;
  std::vector<uint32_t> m_stampOwners;
  std::vector<VertexNeighbours> m_neighbours;
  std::vector<NeighbourWeights> m_correspondenceWeights;
  std::vector<NeighbourWeights> m_featureWeights;
  std::array<Vec3, kFeaturePointCount> m_featureBase{};
  std::array<Vec3, kFeaturePointCount> m_reference{};
  std::array<Vec3, kFeaturePointCount> m_targets{};
  std::array<Vec3, kFeaturePointCount> m_displacements{};
  std::array<std::array<Vec3, kFeaturePointCount>, kModeCount> m_featureModes{};
  std::array<NeighbourWeights, kFeaturePointCount> m_featureCorrespondenceWeights{};
  std::array<uint32_t, kFeaturePointCount> m_nearest{};
  float m_modeCoefficients[kModeCount] = {};
};

std::unique_ptr<CFaceModel> CreateFaceModel(int32_t width, int32_t height, CAlignedAllocator* allocator);
// The same from another head table (tests and tools).
std::unique_ptr<CFaceModel> CreateFaceModelFrom(const HeadModelData& table, int32_t width, int32_t height,
                                                CAlignedAllocator* allocator);
