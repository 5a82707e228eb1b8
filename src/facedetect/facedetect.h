// The face detector's front door: callers include this header only.
//
// DetectFaces finds upright faces (eyes at larger row indices than the
// mouth: pictures stored bottom row first) in an 8-bit gray picture and
// reports them as FaceCandidate records. It needs trained tables: the
// built-in ones (BuiltInDetectorModel, null while none are built in, see
// DetectorAvailable) or a DetectorModel the caller supplies.
//
// Trainers reach the same code the search runs: the window preparation
// (FitLightingPlane, PrepareWindow, ExtractSubWindow), the network layouts
// and evaluators (MakeFaceNetLayout, EvaluateNet, EvaluateNetSse,
// EvaluateFaceNet), the cascade's features and window statistics
// (BuildHaarFeatures, HaarFeatureValue, WindowVariance, WindowNorm,
// CCascadeClassifier::StagesPassed) and the search's steps (SearchPretest,
// RotateSearchImage, BuildSearchIntegral, SearchSizes).
#pragma once

#include "facedetect/cascade_classifier.h"
#include "facedetect/detector_model.h"
#include "facedetect/detector_networks.h"
#include "facedetect/face_search.h"
#include "facedetect/window_preparation.h"
