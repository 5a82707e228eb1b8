// Exception of the cv namespace: raised for an index outside its table.
#pragma once

#include <cstdint>

namespace cv {

class Error {
public:
  explicit Error(int32_t code) : m_code(code) {}
  Error(const Error&) = default;
  virtual ~Error() = default;
  int32_t Code() const { return m_code; }

private:
  int32_t m_code;
};

[[noreturn]] inline void RaiseError(int32_t code) { throw Error(code); }

}  // namespace cv
