/*
 * Copies and clears the part of a TrackingResult that the store keeps, field by field, so each
 * group's pPoints and count in the destination are never touched.
 */
#include "facetrack/tracking_result.h"

#include <algorithm>
#include <iterator>

void StoreTrackingResult(TrackingResult& destination, const TrackingResult& source) {
  destination.x = source.x;
  destination.y = source.y;
  destination.width = source.width;
  destination.height = source.height;
  destination.rotationY = source.rotationY;
  destination.rotationZ = source.rotationZ;
  destination.rotationX = source.rotationX;
  std::copy(std::begin(source.fap), std::end(source.fap), std::begin(destination.fap));
  for (uint32_t g = 0; g < TPG_COUNT; ++g) destination.groups[g].state = source.groups[g].state;
  destination.tracking = source.tracking;
}

void ClearTrackingResult(TrackingResult& result) {
  TrackingResult empty;
  // A fresh record's group states start as TPS_NOT_AVAILABLE, so they are set to 0 here before
  // being stored.
  for (uint32_t g = 0; g < TPG_COUNT; ++g) empty.groups[g].state = 0;
  StoreTrackingResult(result, empty);
}
