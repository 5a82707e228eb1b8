// Golden files: tests compare with them, and rewrite them instead while
// VOX_REGENERATE_GOLDEN=1.
#pragma once

#include <cstdlib>

inline bool RegeneratingGoldenFiles() {
  const char* value = std::getenv("VOX_REGENERATE_GOLDEN");
  return value != nullptr && value[0] == '1';
}
