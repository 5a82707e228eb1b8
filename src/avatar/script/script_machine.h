// The behaviour-script machine: loads a compiled "ZELK" script, runs its
// named entries, and advances ramps and behaviours once per frame, folding
// the behaviours' outputs into blended variables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avatar/script/script_builtins.h"
#include "avatar/script/script_host.h"

class CMemoryBlock;

struct ScriptVariable {
  std::string name;
  float value = 0.0f;
  float previousValue = 0.0f;
  bool blended = false;
  bool ramped = false;
  bool hasInitialValue = false;
  // Blended variables keep their bounds here; ramped ones their ramp's start
  // value and target: one storage, two uses.
  float lowerBound = 0.0f;
  float upperBound = 0.0f;
  float contributionSum = 0.0f;
  // Blended: the frame's weight sum. Ramped: the ramp's start time (s).
  float weightSum = 0.0f;
  float rampDuration = 0.0f;
  float retriggerTime = 0.0f;
  bool touched = false;
  std::string category;
  uint32_t combineMode = 0;
  uint32_t bindKind = 1;
  std::string target;
};

struct ScriptEntry {
  std::string name;
  uint32_t start = 0;
  uint32_t localCount = 0;
};

struct ScriptBehaviour {
  static constexpr uint32_t kStopped = 0, kFadingIn = 1, kOn = 2, kFadingOut = 3;
  uint32_t startTime = 0;  // ms
  uint32_t state = kStopped;
  float weight = 1.0f;
  float fadeInDuration = 0.0f;  // s
  uint32_t fadeInCurve = 0;     // 0 linear, 1 smooth
  float fadeOutStart = 0.0f;    // s of the behaviour's elapsed time
  float fadeOutEnd = 0.0f;
  uint32_t fadeOutCurve = 0;
};

struct ScriptContribution {
  uint32_t variable = 0;
  float value = 0.0f;
  int32_t behaviour = -1;
};

// Why the last load was refused or the last run ended early.
enum class ScriptFault : int32_t {
  None = 0,
  // Loading.
  TooShort = 1,        // under 8 bytes
  BadMagic = 2,
  BadVersion = 3,
  Truncated = 4,       // a record, string, table or code block runs past the end
  BadEntryStart = 5,   // an entry starts outside the script
  BadLocalCount = 6,   // an entry wants more locals than a run has
  BadTrailer = 7,      // the last byte is not 0xFF
  OutOfMemory = 8,
  // Running.
  NoSuchEntry = 20,
  BadOpcode = 21,      // undefined or failing opcode
  StackUnderflow = 22,
  StackOverflow = 23,
  BadVariable = 24,
  BadLocal = 25,
  BadBehaviour = 26,
  BadJump = 27,        // jump or interpolation target outside the code
  CodeOverrun = 28,    // an opcode or operand past the end of the code
  NotInBehaviour = 29, // own-behaviour instruction in a named entry
  StepLimit = 30,      // more than kMaxStepsPerRun instructions
  Reentered = 31,      // a host call tried to run the script from inside a run
};

// One run's registers and storage.
struct ScriptRunState {
  static constexpr int32_t kCells = 256;
  uint32_t pc = 0;
  bool done = false;
  uint32_t stack[kCells] = {};
  uint32_t locals[kCells] = {};
  int32_t top = -1;
  float keyA = 0.0f;
  uint32_t phase = 0;
  uint32_t endTarget = 0;
  float lowerKey = 0.0f;
  float upperKey = 0.0f;
  float lowerValue = 0.0f;
  float upperValue = 0.0f;
  bool relativeKeys = true;
  bool baseSet = false;
  int32_t behaviour = -1;
  int64_t time = 0;
  uint32_t steps = 0;  // instructions executed in this run
};

void ResetRunState(ScriptRunState& run);

// Reads a length-prefixed string at the cursor of a buffer of size bytes;
// false (cursor unchanged) when it runs past the end.
bool ReadScriptString(const uint8_t* bytes, uint32_t size, uint32_t& cursor, std::string& out);

class CScriptMachine {
public:
  // Byte code that loops forever is cut off after this many instructions
  // per run; the run then fails with ScriptFault::StepLimit.
  static constexpr uint32_t kMaxStepsPerRun = 100000;

  explicit CScriptMachine(CLockObject* lock);
  CScriptMachine(const CScriptMachine&) = delete;
  CScriptMachine& operator=(const CScriptMachine&) = delete;

  virtual bool Reset();
  virtual bool Load(const CMemoryBlock& blob);
  virtual int32_t GetVersion();
  virtual void SetRandomSeed(uint32_t seed);
  virtual bool GetValue(int32_t index, float& value);
  virtual bool GetValue(const std::string& name, float& value);
  virtual bool SetValue(int32_t index, float value);
  virtual bool SetValue(const std::string& name, float value);
  virtual int32_t GetVariableCount();
  virtual bool GetVariableName(int32_t index, std::string& name);
  virtual bool FindVariable(const std::string& name, int32_t& index);
  virtual bool GetVariableInfo(int32_t index, ScriptVariable& record);
  virtual uint32_t ReservedCount();
  virtual bool ReservedInfo(uint32_t a, uint32_t b);
  virtual bool FindEntry(const std::string& name, int32_t& index);
  virtual bool Run(const std::string& name, int32_t time);
  virtual bool Update(int32_t time);
  virtual void SetOutput(CScriptOutput* output);
  virtual void SetValueSource(CScriptValueSource* source);
  virtual void SetEventSink(CScriptEventSink* sink);
  // The destructor frees all tables and calls no host.
  virtual ~CScriptMachine();

  // The interpreter (one entry run; one instruction).
  bool RunEntry(ScriptRunState& run, const ScriptEntry& entry, int32_t time);
  bool Execute(ScriptRunState& run);
  void CombineContributions();

  // Why the last Load was refused or the last run failed (None after a
  // success). Runs inside Update report here as well.
  ScriptFault LastFault() const { return m_fault; }
  uint32_t LastRunSteps() const { return m_lastSteps; }

  // Read access for the runtime and tests.
  int32_t GetBehaviourCount() const { return static_cast<int32_t>(m_behaviours.size()); }
  bool GetBehaviour(int32_t index, ScriptBehaviour& record) const;
  // A named entry found with FindEntry.
  bool GetEntryInfo(int32_t index, ScriptEntry& record) const;
  const std::vector<std::string>& GetNameList() const { return m_nameList; }
  const std::vector<ScriptContribution>& Contributions() const { return m_contributions; }
  CPerlinNoise& Noise() { return m_noise; }

private:
  bool LoadLocked(const CMemoryBlock& blob);
  bool Fail(ScriptFault fault);
  int32_t FindVariableLocked(const std::string& name) const;
  bool RunGuarded(const ScriptEntry& entry, int32_t behaviour, float localZero, int32_t time);
  friend class CScriptStep;

  CLockObject* m_lock;
  CScriptOutput* m_output = nullptr;
  CScriptValueSource* m_valueSource = nullptr;
  CScriptEventSink* m_eventSink = nullptr;
  std::vector<std::string> m_nameList;
  int32_t m_version = 0;
  std::vector<ScriptEntry> m_behaviourEntries;
  std::vector<ScriptEntry> m_namedEntries;
  std::vector<ScriptBehaviour> m_behaviours;
  std::vector<ScriptContribution> m_contributions;
  std::vector<uint8_t> m_code;
  std::vector<ScriptVariable> m_variables;
  CPerlinNoise m_noise;

  // The run in progress lives with the machine, not on the C++ stack.
  std::unique_ptr<ScriptRunState> m_run;
  bool m_running = false;
  ScriptFault m_fault = ScriptFault::None;
  uint32_t m_lastSteps = 0;
};

// A new empty machine (noise from seed 1), or null when memory runs out.
// Its owner holds it; nothing else deletes it.
std::unique_ptr<CScriptMachine> CreateScriptMachine(CLockObject* lock);
