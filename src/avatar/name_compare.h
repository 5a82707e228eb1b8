// Names of nodes, textures, targets and channels compare without regard to
// ASCII letter case.
#pragma once

#include <cstddef>
#include <string>

inline bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (y == '\0') return false;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return b[i] == '\0';
}

// Names live in fixed fields of this many bytes, NUL included.
constexpr size_t kNameField = 256;

// True when name fits a field of the given size with its NUL.
inline bool NameFits(const char* name, size_t field) {
  for (size_t i = 0; i < field; ++i)
    if (name[i] == '\0') return true;
  return false;
}
