// What a behaviour script can reach outside its machine: events, curve and
// value queries, text output; plus the keyframe curves that answer curve
// samples and the lock the machine shares with its owner.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

// Optional re-entrant lock shared by the avatar runtime and its script
// machine; both take it on entry to every table operation.
class CLockObject {
public:
  virtual ~CLockObject() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class CScriptEventSink {
public:
  virtual void OnEvent(const std::string& name, float a, float b, float c) = 0;
  virtual ~CScriptEventSink() = default;
};

class CScriptValueSource {
public:
  virtual float SampleCurve(const char* name, float timeSeconds) = 0;
  virtual float QueryValue() = 0;

protected:
  ~CScriptValueSource() = default;
};

class CScriptOutput {
public:
  virtual void PrintText(const std::string& text) = 0;
  virtual void SetNameList(const std::vector<std::string>& names) = 0;
  virtual void OnMarker(uint16_t a, uint16_t b, uint16_t c) = 0;
  virtual void PrintValue(float value) = 0;
  // The format comes from the script: implementations format through
  // FormatScriptValue, never by handing it to printf.
  virtual void PrintFormatted(const char* format, float value) = 0;
  virtual void EmitValue1(float value) = 0;
  virtual void EmitValue2(float value) = 0;
  virtual void EmitValue3(float value) = 0;

protected:
  ~CScriptOutput() = default;
};

// A named curve: value keys at whole milliseconds.
struct KeyframeCurve {
  std::string name;
  std::map<int32_t, float> keys;
};

// Samples a curve at a time quantised to the frame period (ms). A period of
// 0 or below does not quantise (q = time).
float SampleKeyframeCurve(const KeyframeCurve& curve, int32_t time, int32_t period);

// Formats one value with a format text taken from a script. The format may
// hold literal text, "%%" and at most one floating-point conversion
// (flags, width and precision of at most two digits each, one of f F e E g
// G a A); the conversion itself is rebuilt here, so script text never
// reaches printf as a format. A format that does not fit that shape is
// kept as literal text followed by a space and the value as "%f". The
// result is cut at kScriptFormatLimit bytes. Returns whether the format
// was accepted as written.
constexpr size_t kScriptFormatLimit = 1024;
bool FormatScriptValue(const char* format, float value, std::string& out);
