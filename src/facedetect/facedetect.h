// The face detector's front door: what the rest of the engine may use.
//
// DetectFaces finds upright faces (eyes at larger row indices than the
// mouth: pictures stored bottom row first) in an 8-bit gray picture and
// reports them as FaceCandidate records. It needs trained tables: the
// built-in ones (BuiltInDetectorModel, trained on real faces, see
// DetectorAvailable) or a DetectorModel the caller supplies.
//
// The search's steps, the window preparation, the networks and the cascade
// stay behind it; the folder's tests and the training tools include their
// own headers.
#pragma once

#include "facedetect/detector_model.h"
#include "facedetect/face_search.h"
