// The sub-pixel phase tables of jet extraction, written as a C++ source.
#pragma once

namespace bunchgraph {

// [orientation][i]: cos and sin of each orientation's wave number (pi / 3
// along the orientation) times i/16 pixel along x and along y.
void PhaseTableValues(double cosX[4][16], double sinX[4][16], double cosY[4][16], double sinY[4][16]);

// Writes the tables as the library's generated source; false on a write
// error. command goes into the header comment.
bool WritePhaseTables(const char* path, const char* command);

}  // namespace bunchgraph
