// Small builders for parameter lists in tests.
#pragma once

#include <cstring>
#include <vector>

#include "voxavatar.h"

// Results start at a value no rule writes, so a test sees every write.
constexpr int32_t kUnwritten = 777;

inline koParameter Entry(uint32_t key, uintptr_t value = 0) { return koParameter{key, value, kUnwritten}; }

inline uintptr_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

template <class T>
inline uintptr_t Ptr(T* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

// A list over a vector the caller keeps alive.
inline koParameters List(std::vector<koParameter>& entries) {
  return koParameters{static_cast<uint32_t>(entries.size()), entries.data()};
}
