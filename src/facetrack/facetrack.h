// Face tracking: the one header to include from outside this folder.
#pragma once

#include "facetrack/bunch_graph.h"
#include "facetrack/face_model.h"
#include "facetrack/feature_extraction.h"
#include "facetrack/head_model_data.h"
#include "facetrack/linear_algebra.h"
#include "facetrack/lk_point_tracker.h"
#include "facetrack/pose_fitting.h"
#include "facetrack/tracking_result.h"
#include "facetrack/visibility_mask.h"
