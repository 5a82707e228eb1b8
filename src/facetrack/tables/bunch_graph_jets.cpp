// Placeholder until the jets are trained.
#include "facetrack/tables/bunch_graph_table.h"
// 54 nodes of 100 entries each give 5,400 entries, so this array holds 172,800 values, with entry
// e's starting at e * 32.
const int32_t kBunchGraphCoefficients[kBuiltinGraphEntries * 32] = {};
const int32_t kBunchGraphMagnitudes[kBuiltinGraphEntries * 16] = {};
// Four floats per entry, so entry e's inverse norms start at index e * 4.
const float kBunchGraphNormInv[kBuiltinGraphEntries * 4] = {};
const int16_t kBunchGraphDoubledCoefficients[kBuiltinGraphEntries * 32] = {};
const int16_t kBunchGraphDoubledMagnitudes[kBuiltinGraphEntries * 16] = {};
