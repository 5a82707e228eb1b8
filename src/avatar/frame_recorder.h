// What an installed frame recorder collects per frame: the script's blended
// variables, the entries run and the text the script prints. The runtime
// clears it at the first access after each recorded frame.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CFrameRecorder {
public:
  // Text beyond this per frame is dropped (scripts can print in loops).
  static constexpr size_t kMaxTextLog = size_t{1} << 20;

  void Clear();
  // To the input values when input, else to the other values; 0.0 only
  // with recordZeros set.
  void AddValue(const std::string& name, float value, bool input);
  void AddEntryName(const char* name);
  void AppendText(const std::string& text);

  uint32_t time = 0;  // ms
  std::vector<std::pair<std::string, float>> inputValues;
  std::vector<std::pair<std::string, float>> otherValues;
  std::vector<std::string> entryNames;
  uint8_t recordZeros = 0;
  std::string textLog;
};

// A value formatted for the text log by a script's format text: one
// floating-point conversion (flags, width and precision of at most three
// digits each) and any number of "%%"; any other format text is logged as
// it stands, without the value.
std::string FormatScriptValue(const char* format, float value);
