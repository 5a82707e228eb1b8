/*
 * Implements curve sampling for script queries and checked formatting of one script value.
 * SampleKeyframeCurve interpolates linearly between the keys around the requested time. It uses
 * the time quantised to the frame period only to decide what lies before the first key or past the
 * last. FormatScriptValue validates the script's format through FormatChecked and, if that fails,
 * falls back to the literal format plus a %f rendering. Both paths go through AppendLimited, which
 * caps the output length.
 */
#include "avatar/script/script_host.h"

#include <cstdio>
#include <cstring>

// An exact key wins first, then a quantised time before the first key takes the first value.
// Between keys ka < time < kb the value is linear: keys {0: 1, 100: 3} at time 50 give 1 + 2 · 50
// / 100 = 2. Otherwise the last key's value holds while that key lies before q + period (q alone
// with no period), else the result is 0.
float SampleKeyframeCurve(const KeyframeCurve& curve, int32_t time, int32_t period) {
  // 64-bit so that q + period cannot overflow near the ends of the range.
  const int64_t q = period > 0 ? static_cast<int64_t>(time / period) * period : time;
  const auto& keys = curve.keys;
  auto exact = keys.find(time);
  if (exact != keys.end()) return exact->second;
  if (keys.empty()) return 0.0f;
  if (q < keys.begin()->first) return keys.begin()->second;
  auto previous = keys.begin();
  for (auto next = std::next(previous); next != keys.end(); previous = next, ++next) {
    const int32_t ka = previous->first, kb = next->first;
    if (ka < time && time < kb) {
      const float va = previous->second, vb = next->second;
      return (vb - va) * static_cast<float>(static_cast<int64_t>(time) - ka) /
                 static_cast<float>(static_cast<int64_t>(kb) - ka) +
             va;
    }
  }
  const auto& last = *keys.rbegin();
  const int64_t span = period > 0 ? period : 0;
  return last.first < q + span ? last.second : 0.0f;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads at most two digits; false when a third follows.
bool ReadSmallNumber(const char*& p, std::string& conversion) {
  int digits = 0;
  while (IsDigit(*p)) {
    if (++digits > 2) return false;
    conversion += *p++;
  }
  return true;
}

// The explicit test for 0 is needed because strchr finds the terminator when asked for '\0', which
// would accept a format that ends right after its flags.
bool IsFloatConversion(char c) { return c != 0 && std::strchr("fFeEgGaA", c) != nullptr; }

// Caps out at kScriptFormatLimit bytes: with 1020 bytes held, a 10-byte text adds only 4.
void AppendLimited(std::string& out, const char* text, size_t length) {
  if (out.size() >= kScriptFormatLimit) return;
  out.append(text, std::min(length, kScriptFormatLimit - out.size()));
}

// Literal text and at most one conversion, rebuilt from its parts.
bool FormatChecked(const char* format, double value, std::string& out) {
  bool converted = false;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      const char* start = p;
      while (*p && *p != '%') ++p;
      AppendLimited(out, start, static_cast<size_t>(p - start));
      continue;
    }
    ++p;
    if (*p == '%') {
      AppendLimited(out, "%", 1);
      ++p;
      continue;
    }
    if (converted) return false;
    std::string conversion = "%";
    while (*p && std::strchr("-+ #0", *p)) {
      if (conversion.size() > 6) return false;
      conversion += *p++;
    }
    if (!ReadSmallNumber(p, conversion)) return false;
    if (*p == '.') {
      conversion += *p++;
      if (!ReadSmallNumber(p, conversion)) return false;
    }
    if (*p == 'l' || *p == 'L') ++p;  // length of a double: the value is one anyway
    if (!IsFloatConversion(*p)) return false;
    conversion += *p++;
    char buffer[512];  // width and precision below 100 keep %f of a double well inside
    int n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
    if (n < 0) return false;
    AppendLimited(out, buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
    converted = true;
  }
  return true;
}

}  // namespace

// A rejected format such as "%d" with value 1.5 yields "%d 1.500000" and returns false; a null
// format is treated as empty.
bool FormatScriptValue(const char* format, float value, std::string& out) {
  out.clear();
  if (!format) format = "";
  if (FormatChecked(format, value, out)) return true;
  out.clear();
  AppendLimited(out, format, std::strlen(format));
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, " %f", static_cast<double>(value));
  if (n > 0) AppendLimited(out, buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
  return false;
}
