/*
 * Fills the per-frame recorder: values go to the input or the other list, zeros are dropped unless
 * recordZeros is set, and text is appended up to kMaxTextLog bytes in total. FormatScriptValue
 * hands a script's format text to snprintf only after checking that it holds exactly one
 * floating-point conversion.
 */
#include "avatar/frame_recorder.h"

#include <cstdio>
#include <cstring>

void CFrameRecorder::Clear() {
  time = 0;
  inputValues.clear();
  otherValues.clear();
  entryNames.clear();
  textLog.clear();
}

void CFrameRecorder::AddValue(const std::string& name, float value, bool input) {
  if (value == 0.0f && !recordZeros) return;
  (input ? inputValues : otherValues).emplace_back(name, value);
}

void CFrameRecorder::AddEntryName(const char* name) { entryNames.emplace_back(name); }

void CFrameRecorder::AppendText(const std::string& text) {
  // Appends only what still fits: with 3 bytes of room left, appending 10 keeps the first 3.
  if (textLog.size() >= kMaxTextLog) return;
  textLog.append(text, 0, kMaxTextLog - textLog.size());
}

namespace {

// Skips up to three digits; false when a fourth follows.
bool SkipDigits(const char*& p) {
  for (int n = 0; n < 3 && *p >= '0' && *p <= '9'; ++n) ++p;
  return !(*p >= '0' && *p <= '9');
}

// True when the text holds exactly one conversion of a double and
// otherwise only "%%".
bool OneFloatConversion(const char* format) {
  // Length modifiers, '*', a lone trailing '%' and any other conversion letter all fail, so
  // snprintf reads no more than the one double. "%5.2f%%" passes.
  int conversions = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    if (!SkipDigits(p)) return false;
    if (*p == '.') {
      ++p;
      if (!SkipDigits(p)) return false;
    }
    if (*p == '\0' || std::strchr("fFeEgGaA", *p) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}

}  // namespace

std::string FormatScriptValue(const char* format, float value) {
  if (format == nullptr) return std::string();
  if (!OneFloatConversion(format)) return std::string(format);
  const double v = value;
  // The first pass only measures. The buffer gets one extra byte for snprintf's terminator, which
  // is trimmed afterwards.
  const int length = std::snprintf(nullptr, 0, format, v);
  if (length <= 0) return std::string();
  std::string out(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, v);
  out.resize(static_cast<size_t>(length));
  return out;
}
