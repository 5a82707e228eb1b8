// Face tracking's front door: what the rest of the engine may use.
//
// - CFaceFeatureTracker, made by CreateFaceFeatureTracker, with its
//   TrackerParams, TrackerImage, TrackerStatus and TrackerFlags, and the
//   tracking object it hands out (CTrackingObject::GetResult): the
//   frame-level tracker that the real-time tracker thread drives.
// - TrackingResult: the record a tracking object publishes per frame.
// - GaborSigma: the kernels' width, one of the library's load-time globals.
//
// Everything else in this folder serves these; only the folder's own tests
// reach it directly.
#pragma once

#include "facetrack/face_feature_tracker.h"
#include "facetrack/gabor_kernels.h"
#include "facetrack/tracking_result.h"
