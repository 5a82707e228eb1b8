// Viseme events handed from speech analysis to the avatar, one list per
// output frame.
#pragma once

#include <cstdint>
#include <vector>

struct VisemeEvent {
  uint32_t reserved;  // always 0
  uint32_t visemeId;
  float weight;
  uint32_t active;    // 1 set in this period (or the dominant viseme), 0 released or fading
};
static_assert(sizeof(VisemeEvent) == 16, "four words");

// At most one event per viseme id, in the order they were added.
using VisemeList = std::vector<VisemeEvent>;
