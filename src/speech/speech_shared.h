// What the engine outside this folder needs of the analysis beyond the
// lip-sync analyzer: the block length it feeds, the tables built once at
// load time, and whether phoneme mode can be offered. The tables' classes
// stay incomplete here; only this folder reads them.
#pragma once

#include <cstdint>

constexpr uint32_t kBlockSamples = 64;  // 8 ms at 8000 Hz

class FeatureTransformTables;
const FeatureTransformTables& GetFeatureTransformTables();

class FilterBank;
const FilterBank& GetFilterBank();

// Whether the built-in model is there and passes IsValidAcousticModel:
// phoneme mode is offered only then.
bool HasUsableBuiltInAcousticModel();
