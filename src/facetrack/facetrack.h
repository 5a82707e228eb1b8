// Face tracking's front door: what the rest of the engine may use.
//
// - CFaceFeatureTracker, made by CreateFaceFeatureTracker, with its
//   TrackerParams, TrackerImage, TrackerStatus and TrackerFlags, and the
//   tracking objects it hands out, read through GetTrackingResult: the
//   frame-level tracker that the real-time tracker thread drives.
// - TrackingResult: the record a tracking object publishes per frame.
// - GaborSigma: the kernels' width, one of the library's load-time globals.
//
// Everything else in this folder serves these; the door does not include
// it, so only the folder's own files and tests can name it.
#pragma once

#include "facetrack/face_feature_tracker.h"
#include "facetrack/facetrack_status.h"
#include "facetrack/gabor_sigma.h"
#include "facetrack/tracking_result.h"
