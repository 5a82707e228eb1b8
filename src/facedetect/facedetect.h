// The face detector's front door: what the rest of the engine may use.
//
// DetectFaces finds upright faces (eyes at larger row indices than the
// mouth: pictures stored bottom row first) in an 8-bit gray picture and
// reports them as FaceCandidate records. It needs trained tables: the
// built-in ones (BuiltInDetectorModel, trained on real faces, see
// DetectorAvailable) or a DetectorModel the caller supplies, which other
// folders only pass along.
//
// The model's layout, the search's steps, the window preparation, the
// networks and the cascade stay behind it; the door does not include them,
// so only the folder's own files, its tests and the training tools name
// them, each including their headers.
#pragma once

#include "facedetect/detect_faces.h"
