// Header-only body of LogCapture, so every test folder can use it without a
// library of its own. Included by exactly one .cpp per test executable, the
// folder's log_capture.cpp (a support source, not a test file, so builds of
// only some of the folder's tests keep it).
#pragma once

#include "support/log_capture.h"

#ifdef VOX_LOG_CAPTURE_VIA_EXPORT
#define VOX_SET_LOGGER(cb, user, level) koSetLoggerFunction(cb, user, level)
#else
#include "platform/logger.h"
#define VOX_SET_LOGGER(cb, user, level) CLogger::Instance().SetFunction(cb, user, level)
#endif

LogCapture::LogCapture(int32_t minLevel) { VOX_SET_LOGGER(&LogCapture::Callback, this, minLevel); }
LogCapture::~LogCapture() { VOX_SET_LOGGER(nullptr, nullptr, 3); }

void LogCapture::Callback(int32_t level, const char* text, uint32_t length, void* user) {
  auto* self = static_cast<LogCapture*>(user);
  std::lock_guard<std::mutex> guard(self->m_mutex);
  self->m_lines.push_back({level, std::string(text, length), length});
}

std::vector<LogLine> LogCapture::Lines() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_lines;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_lines.clear();
}

std::string LogMessage(const std::string& line) {
  // Prefix: three bracket groups, the first followed by a colon.
  size_t pos = 0;
  for (int group = 0; group < 3; ++group) {
    pos = line.find(']', pos);
    if (pos == std::string::npos) return line;
    ++pos;
    if (group == 0 && pos < line.size() && line[pos] == ':') ++pos;
  }
  return line.substr(pos);
}

bool LogCapture::Has(const std::string& message) {
  for (const auto& l : Lines())
    if (LogMessage(l.text) == message) return true;
  return false;
}

bool LogCapture::HasAt(int32_t level, const std::string& message) {
  for (const auto& l : Lines())
    if (l.level == level && LogMessage(l.text) == message) return true;
  return false;
}
