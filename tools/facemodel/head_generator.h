// Builds the built-in head model and its visibility mask: a front shell
// over a regular grid in the model's x-y plane, bent through the 21 feature
// points, with smooth deformation modes and a frontal texture map.
// Everything is computed from constants here; the result is deterministic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facetrack/head_model_data.h"

struct GeneratedHead {
  HeadModelData model;
  // 256 x 256 visibility mask, row 0 first (texture rows follow model y).
  std::vector<uint8_t> mask;
  // Grid parameters the search settled on, for the statistics.
  int32_t gridColumns = 0;
  int32_t gridRows = 0;
  double regionExponent = 0.0;
};

// The feature points with their modes exactly as the head table must hold them.
const std::array<HeadFeature, kFeaturePointCount>& HeadFeaturePoints();

// Texture coordinate (1/64 pixel of the 512 grid) of a model point, and back.
void ModelToTexture(double x, double y, double& u, double& v);
void TextureToModel(double u, double v, double& x, double& y);

// False with a reason when no grid meets the mesh constraints.
bool GenerateHead(GeneratedHead& out, std::string& error);

// Checks a head table against the constraints the tracker relies on and
// writes statistics lines; false with the first failure in error.
bool CheckHead(const HeadModelData& model, const std::vector<uint8_t>& mask, std::vector<std::string>& statistics,
               std::string& error);
