// Face tracking: the one header to include from outside this folder.
#pragma once

#include "facetrack/bunch_graph.h"
#include "facetrack/feature_extraction.h"
#include "facetrack/tracking_result.h"
