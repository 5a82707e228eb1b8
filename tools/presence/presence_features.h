// A face/no-face score of the patch a track sits on (see README.md): the
// tracked square, stood upright by the tracked eye line and scaled to a
// fixed small grid, read by a linear model trained by presence-train.
// Unlike the fit error, which compares the face with the start frame's
// stamp, the score asks what faces look like in general, across the turns,
// nods and tilts the tracker holds; yaw and pitch are not undone, the model
// learns their looks. A tool for now: track-eval dumps the features and
// reads the score; the tracker does not use it (README.md says why).
#pragma once

#include <cstdint>

#include "facetrack/detector_adapters.h"  // FaceSquare
#include "imaging/imaging.h"

// Cells a side of the patch, and the patch's side against the square's: a
// little beyond the square, so the face's outline and what lies beside it
// count.
constexpr uint32_t kPresenceCells = 16;
constexpr double kPresenceExtent = 1.25;
constexpr uint32_t kPresenceGradientCells = kPresenceCells / 2;
// Normalised grey levels, then the absolute horizontal and vertical
// differences pooled over 2 x 2 cells.
constexpr uint32_t kPresenceFeatures =
    kPresenceCells * kPresenceCells + 2 * kPresenceGradientCells * kPresenceGradientCells;
// Less of the patch than this inside the picture tells nothing.
constexpr double kPresenceLeastInside = 0.75;
// A patch flatter than this (grey levels' standard deviation) shows no face.
constexpr double kPresenceFlat = 2.0;

// The model trained here: score = bias + weights . features; generated
// (presence_weights.cpp).
extern const float kPresenceWeights[kPresenceFeatures];
extern const float kPresenceBias;

enum class PresencePatch : uint8_t { kPatch, kOutside, kFlat };

// The features of the square (centre and side in the picture's pixels),
// turned by angle (radians, the eye line's direction in the picture).
// kOutside (out untouched) with less than kPresenceLeastInside of the
// patch in the picture or a square of no size; kFlat (out zero) for a flat
// patch; kPatch otherwise.
PresencePatch PresenceFeatures(const CImageBuffer& picture, const FaceSquare& square, double angle,
                               float out[kPresenceFeatures]);
// The linear score of features with the given model.
double PresenceLinear(const float features[kPresenceFeatures], const float* weights, float bias);
// The trained model's score of the square: positive reads as a face;
// kPresenceUnknown when the patch is mostly outside the picture,
// kPresenceFlatScore for a flat patch.
constexpr double kPresenceUnknown = 1e9;
constexpr double kPresenceFlatScore = -1e9;
double PresenceScore(const CImageBuffer& picture, const FaceSquare& square, double angle);
