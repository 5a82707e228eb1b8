// Helpers for the behaviour-script tests: assemble text, load it into a
// fresh machine, and a host that records every call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "avatar/script/script_machine.h"
#include "imaging/memory_block.h"
#include "zelk_asm.h"

using MachinePtr = std::unique_ptr<CScriptMachine>;

// Returns the assembled bytes; on an assembler error the test is marked failed with the message
// and the source, and the vector is returned anyway.
inline std::vector<uint8_t> Assemble(const std::string& source) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(AssembleZelk(source, bytes, error)) << error << "\n" << source;
  return bytes;
}

inline bool LoadBytes(CScriptMachine& machine, const std::vector<uint8_t>& bytes) {
  // The vector's size is narrowed to uint32_t for the block.
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return machine.Load(block);
}

// The lock defaults to null; the locking test passes its own counting lock.
inline MachinePtr NewMachine(CLockObject* lock = nullptr) { return CreateScriptMachine(lock); }

// A machine holding the assembled source; fails the test when it does not load.
inline MachinePtr LoadedMachine(const std::string& source) {
  MachinePtr machine = NewMachine();
  // A failed load reports the machine's LastFault code, but the machine is still returned, so
  // later checks in the test fail too.
  EXPECT_TRUE(LoadBytes(*machine, Assemble(source))) << static_cast<int>(machine->LastFault());
  return machine;
}

inline float ValueOf(CScriptMachine& machine, const std::string& name) {
  // v starts at -12345 so a failed lookup that leaves v alone returns a value no test expects.
  float v = -12345.0f;
  EXPECT_TRUE(machine.GetValue(name, v)) << name;
  return v;
}

// Records every host call as a line of text.
class CRecordingHost : public CScriptEventSink, public CScriptValueSource, public CScriptOutput {
public:
  // Each logged call is one line of text; SetNameList is not logged here but counted and kept in
  // lastNames.
  std::vector<std::string> calls;
  std::vector<std::string> lastNames;
  int nameListCalls = 0;

  void OnEvent(const std::string& name, float a, float b, float c) override {
    calls.push_back("event " + name + " " + Num(a) + " " + Num(b) + " " + Num(c));
  }
  float SampleCurve(const char* name, float t) override {
    calls.push_back(std::string("curve ") + name + " " + Num(t));
    // Returning 2t gives the script a result that differs from its input and can be checked.
    return t * 2.0f;
  }
  float QueryValue() override {
    calls.push_back("query");
    return -1.0f;
  }
  void PrintText(const std::string& text) override { calls.push_back("text " + text); }
  void SetNameList(const std::vector<std::string>& names) override {
    ++nameListCalls;
    lastNames = names;
  }
  void OnMarker(uint16_t a, uint16_t b, uint16_t c) override {
    calls.push_back("marker " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
  }
  void PrintValue(float v) override { calls.push_back("value " + Num(v)); }
  void PrintFormatted(const char* format, float v) override {
    std::string text;
    FormatScriptValue(format, v, text);
    calls.push_back("formatted " + text);
  }
  void EmitValue1(float v) override { calls.push_back("emit1 " + Num(v)); }
  void EmitValue2(float v) override { calls.push_back("emit2 " + Num(v)); }
  void EmitValue3(float v) override { calls.push_back("emit3 " + Num(v)); }

  // Registers this one object as event sink, value source and output; call it before the run whose
  // calls should be recorded.
  void Attach(CScriptMachine& machine) {
    machine.SetEventSink(this);
    machine.SetValueSource(this);
    machine.SetOutput(this);
  }

private:
  // Formats with %g, so 0.5 reads as 0.5 and 1 as 1, without trailing zeros.
  static std::string Num(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
    return buffer;
  }
};
