/*
 * Runs loaded scripts and advances them per frame. Update moves ramped variables toward their
 * targets, steps each behaviour's fade state to get its weight, runs each behaviour that is not
 * stopped through RunGuarded, then CombineContributions folds the values queued in m_contributions
 * into blended variables, weighted by the producing behaviour. Run does the same for one named
 * entry outside any behaviour.
 */
#include "avatar/script/script_machine.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Script names compare without regard to ASCII letter case; other bytes
// compare as they are, whatever the locale.
bool SameScriptName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Linear search returning the first match, so a duplicate name hides later ones; -1 when none
// matches.
template <typename Table>
int32_t FindByName(const Table& table, const std::string& name) {
  for (size_t i = 0; i < table.size(); ++i)
    if (SameScriptName(table[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

// Weight of a fade at position x (0 to 1) for a fade curve.
void ApplyFadeCurve(ScriptBehaviour& b, float x, uint32_t curve) {
  // Curve 1 is smoothstep, (3 - 2x) times x squared: x 0.25 gives 0.15625, x 0.5 gives 0.5. Any
  // other curve leaves the weight as it was.
  if (curve == 0)
    b.weight = x;
  else if (curve == 1)
    b.weight = (3.0f - 2.0f * x) * x * x;
}

}  // namespace

CScriptMachine::CScriptMachine(CLockObject* lock) : m_lock(lock), m_run(new ScriptRunState) {}

CScriptMachine::~CScriptMachine() = default;

std::unique_ptr<CScriptMachine> CreateScriptMachine(CLockObject* lock) {
  try {
    return std::make_unique<CScriptMachine>(lock);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CScriptMachine::SetRandomSeed(uint32_t seed) { m_noise.SetState(seed); }
void CScriptMachine::SetOutput(CScriptOutput* output) { m_output = output; }
void CScriptMachine::SetValueSource(CScriptValueSource* source) { m_valueSource = source; }
void CScriptMachine::SetEventSink(CScriptEventSink* sink) { m_eventSink = sink; }

bool CScriptMachine::GetValue(int32_t index, float& value) {
  CAutoLock<CLockObject> guard(m_lock);
  if (index < 0 || index >= GetVariableCount()) return false;
  value = m_variables[index].value;
  return true;
}

bool CScriptMachine::GetValue(const std::string& name, float& value) {
  CAutoLock<CLockObject> guard(m_lock);
  int32_t index;
  return FindVariable(name, index) && GetValue(index, value);
}

bool CScriptMachine::SetValue(int32_t index, float value) {
  CAutoLock<CLockObject> guard(m_lock);
  if (index < 0 || index >= GetVariableCount()) return false;
  m_variables[index].value = value;
  return true;
}

bool CScriptMachine::SetValue(const std::string& name, float value) {
  CAutoLock<CLockObject> guard(m_lock);
  int32_t index;
  return FindVariable(name, index) && SetValue(index, value);
}

int32_t CScriptMachine::GetVariableCount() {
  CAutoLock<CLockObject> guard(m_lock);
  return static_cast<int32_t>(m_variables.size());
}

bool CScriptMachine::GetVariableName(int32_t index, std::string& name) {
  CAutoLock<CLockObject> guard(m_lock);
  if (index < 0 || index >= GetVariableCount()) return false;
  name = m_variables[index].name;
  return true;
}

int32_t CScriptMachine::FindVariableLocked(const std::string& name) const { return FindByName(m_variables, name); }

bool CScriptMachine::FindVariable(const std::string& name, int32_t& index) {
  CAutoLock<CLockObject> guard(m_lock);
  index = FindVariableLocked(name);
  return index >= 0;
}

bool CScriptMachine::GetVariableInfo(int32_t index, ScriptVariable& record) {
  CAutoLock<CLockObject> guard(m_lock);
  if (index < 0 || index >= GetVariableCount()) return false;
  record = m_variables[index];
  return true;
}

uint32_t CScriptMachine::ReservedCount() {
  CAutoLock<CLockObject> guard(m_lock);
  return 0;
}

bool CScriptMachine::ReservedInfo(uint32_t, uint32_t) {
  CAutoLock<CLockObject> guard(m_lock);
  return false;
}

// Only named entries are searched; behaviour entries are reached by index in Update.
bool CScriptMachine::FindEntry(const std::string& name, int32_t& index) {
  CAutoLock<CLockObject> guard(m_lock);
  index = FindByName(m_namedEntries, name);
  return index >= 0;
}

bool CScriptMachine::GetBehaviour(int32_t index, ScriptBehaviour& record) const {
  if (index < 0 || index >= GetBehaviourCount()) return false;
  record = m_behaviours[index];
  return true;
}

bool CScriptMachine::GetEntryInfo(int32_t index, ScriptEntry& record) const {
  if (index < 0 || static_cast<size_t>(index) >= m_namedEntries.size()) return false;
  record = m_namedEntries[index];
  return true;
}

// One entry run on the machine's run state. A host call that tries to run
// the script again from inside a run is refused: there is one run state.
bool CScriptMachine::RunGuarded(const ScriptEntry& entry, int32_t behaviour, float localZero, int32_t time) {
  // Checked before any state is touched, so an outer run's registers survive the refused call.
  if (m_running) return Fail(ScriptFault::Reentered);
  m_running = true;
  ScriptRunState& run = *m_run;
  ResetRunState(run);
  run.behaviour = behaviour;
  // locals holds raw 32-bit cells, so the float's bits are stored, not an integer conversion.
  std::memcpy(&run.locals[0], &localZero, 4);
  const bool done = RunEntry(run, entry, time);
  m_running = false;
  return done;
}

bool CScriptMachine::Run(const std::string& name, int32_t time) {
  int32_t index;
  if (!FindEntry(name, index)) return Fail(ScriptFault::NoSuchEntry);
  if (m_running) return Fail(ScriptFault::Reentered);
  m_fault = ScriptFault::None;
  // A copy (without the name, which the run does not need): a host call
  // inside the run must not be able to pull the entry out from under it.
  const ScriptEntry entry{std::string(), m_namedEntries[index].start, m_namedEntries[index].localCount};
  // Named runs have no elapsed time; local 0 reads as 0.
  const bool done = RunGuarded(entry, -1, 0.0f, time);
  // The lock is taken only after the run, so the entry itself executes without m_lock held here.
  CAutoLock<CLockObject> guard(m_lock);
  CombineContributions();
  return done;
}

bool CScriptMachine::Update(int32_t time) {
  // Unlike Run, Update holds m_lock for the whole frame, behaviour runs included.
  CAutoLock<CLockObject> guard(m_lock);
  if (m_running) return Fail(ScriptFault::Reentered);
  m_contributions.clear();
  m_fault = ScriptFault::None;
  const float seconds = static_cast<float>(time) * 0.001f;

  for (ScriptVariable& v : m_variables) {
    if (!v.ramped) continue;
    // Worked case: start 2 s, duration 4 s, from 0 to 10; at time 3000 ms, 6 > 3 so value = (3 -
    // 2) / 4 * 10 = 2.5; from 6000 ms on it holds 10.
    const float startTime = v.weightSum, startValue = v.lowerBound, target = v.upperBound;
    if (startTime + v.rampDuration > seconds)
      v.value = (seconds - startTime) / v.rampDuration * (target - startValue) + startValue;
    else
      v.value = target;
  }

  for (size_t i = 0; i < m_behaviours.size() && i < m_behaviourEntries.size(); ++i) {
    ScriptBehaviour& b = m_behaviours[i];
    // Unsigned subtraction: time 5000 and startTime 3000 give 2.0 s.
    const float elapsed = static_cast<float>(static_cast<uint32_t>(time) - b.startTime) * 0.001f;
    switch (b.state) {
      case ScriptBehaviour::kStopped:
        b.weight = 0.0f;
        break;
      case ScriptBehaviour::kFadingIn:
        ApplyFadeCurve(b, elapsed / b.fadeInDuration, b.fadeInCurve);
        // The frame that reaches the duration still uses the curve; kOn's weight of 1 applies from
        // the next frame.
        if (elapsed >= b.fadeInDuration) b.state = ScriptBehaviour::kOn;
        break;
      case ScriptBehaviour::kOn:
        b.weight = 1.0f;
        break;
      case ScriptBehaviour::kFadingOut:
        // x runs from 1 down to 0 across the fade-out window: start 1 s, end 3 s, elapsed 2 s
        // gives x 0.5.
        ApplyFadeCurve(b, 1.0f - (elapsed - b.fadeOutStart) / (b.fadeOutEnd - b.fadeOutStart), b.fadeOutCurve);
        // A behaviour that stops here hits the continue below, so its entry does not run this
        // frame.
        if (elapsed >= b.fadeOutEnd) b.state = ScriptBehaviour::kStopped;
        break;
      default:
        break;
    }
    if (b.state == ScriptBehaviour::kStopped) continue;
    // Failures of behaviour runs do not stop the frame; LastFault keeps
    // the last one.
    const ScriptEntry entry{std::string(), m_behaviourEntries[i].start, m_behaviourEntries[i].localCount};
    // Elapsed seconds reach the entry as local 0, and the index goes into run.behaviour.
    RunGuarded(entry, static_cast<int32_t>(i), elapsed, time);
  }

  CombineContributions();
  // Taken after blending, so next frame previousValue holds this frame's final value.
  for (ScriptVariable& v : m_variables) v.previousValue = v.value;
  return true;
}

// Called from Update while it already holds m_lock, so the lock is taken again on the same thread.
void CScriptMachine::CombineContributions() {
  CAutoLock<CLockObject> guard(m_lock);
  for (ScriptVariable& v : m_variables) {
    if (!v.blended) continue;
    v.contributionSum = 0.0f;
    v.weightSum = 0.0f;
  }
  for (const ScriptContribution& c : m_contributions) {
    if (c.variable >= m_variables.size()) continue;
    ScriptVariable& v = m_variables[c.variable];
    v.touched = true;
    float w = 1.0f;
    // Contributions from outside a behaviour (-1) count at full weight; a behaviour index past the
    // table counts as zero.
    if (c.behaviour >= 0) w = static_cast<size_t>(c.behaviour) < m_behaviours.size() ? m_behaviours[c.behaviour].weight : 0.0f;
    const float weighted = c.value * w;
    switch (v.combineMode) {
      // Mode 0 adds weighted values: 2.0 at weight 0.5 and 4.0 at weight 1 give 5.0.
      case 0:
        v.contributionSum += weighted;
        v.weightSum += w;
        break;
      case 1:
        v.contributionSum += weighted;
        v.weightSum = 1.0f;
        break;
      // Modes 2 and 3 keep the minimum or maximum weighted value; a weightSum of 0 marks the first
      // contribution, which is taken as it is.
      case 2:
      case 3:
        if (v.weightSum == 0.0f) {
          v.contributionSum = weighted;
          v.weightSum = 1.0f;
        } else if (v.combineMode == 2) {
          v.contributionSum = std::min(v.contributionSum, weighted);
        } else {
          v.contributionSum = std::max(v.contributionSum, weighted);
        }
        break;
      default:
        break;
    }
  }
  // Blended variables that got no contribution this frame keep their value.
  for (ScriptVariable& v : m_variables) {
    if (!v.blended || !v.touched) continue;
    v.touched = false;
    // From the mode 0 case above, 5.0 with an upper bound of 3 ends as 3. Modes above 3 keep the
    // old value but are still clamped.
    if (v.combineMode <= 3) v.value = v.contributionSum;
    if (v.value > v.upperBound)
      v.value = v.upperBound;
    else if (v.value < v.lowerBound)
      v.value = v.lowerBound;
  }
  // Emptied so the next Run or Update starts with no queued contributions.
  m_contributions.clear();
}
