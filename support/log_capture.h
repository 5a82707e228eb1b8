// Collects the logger's lines for a test and restores silence afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "voxavatar.h"

struct LogLine {
  int32_t level;
  std::string text;
  uint32_t length;
};

class LogCapture {
public:
  explicit LogCapture(int32_t minLevel = 0);
  ~LogCapture();
  std::vector<LogLine> Lines();
  // True when some line's message part (after the prefix) equals message.
  bool Has(const std::string& message);
  bool HasAt(int32_t level, const std::string& message);
  void Clear();

private:
  static void Callback(int32_t level, const char* text, uint32_t length, void* user);
  std::mutex m_mutex;
  std::vector<LogLine> m_lines;
};

// The message of a log line: what follows the "[..]:[..][..]" prefix.
std::string LogMessage(const std::string& line);
