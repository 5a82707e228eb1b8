// The tracker stage a context gets: the tracker thread over the library's
// camera frame converter and frame-level face tracker.
#pragma once

#include <memory>

#include "common/engine_ports.h"
#include "common/face_tracker_core.h"

// The converter of camera frames into tracking-size luma, behind the thread's
// converter interface.
std::unique_ptr<CCameraFrameConverterPort> CreateGrayFrameConverterStage(uint32_t kind, uint32_t inputWidth,
                                                                         uint32_t inputHeight,
                                                                         uint32_t trackingWidth,
                                                                         uint32_t trackingHeight);
// The frame-level face tracker (one object, full scale) behind the thread's
// tracker interface; null when memory is short.
std::unique_ptr<CFaceTrackerCorePort> CreateFaceFeatureTrackerStage();

// A tracker thread over the two above.
std::unique_ptr<CFaceTrackerPort> CreateFaceTrackerStage();
