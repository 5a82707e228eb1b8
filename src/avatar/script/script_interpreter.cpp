// The byte-code interpreter: one instruction per Execute, on the run's own
// cell stack. Every operand read, stack access, index and jump target is
// checked; a bad one fails the step with a fault instead of touching
// memory outside the script or the run state.
#include <cmath>
#include <cstring>

#include "avatar/script/script_machine.h"

namespace {

// Cells hold raw 32-bit patterns; memcpy moves a float's bits in and out without reinterpreting
// pointers.
uint32_t CellOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

float FloatOf(uint32_t cell) {
  float v;
  std::memcpy(&v, &cell, 4);
  return v;
}

// Booleans live in a cell's low byte. The whole cell is written, so a
// boolean read back as a number is the same on every run.
uint32_t CellOfBool(bool b) { return b ? 1u : 0u; }
// Only the low byte counts, so a number's cell does not work as a boolean: 1.0f has bits
// 0x3F800000, whose low byte is 0, and reads as false.
bool BoolOf(uint32_t cell) { return (cell & 0xFFu) != 0; }

// A reference cell stores the index in its low 16 bits and the kind above them, so local 5 is
// 0x00010005.
constexpr uint32_t kKindVariable = 0, kKindLocal = 1, kKindNone = 2;

// y - q x with q = y / x truncated to a 32-bit integer. Where q does not
// fit (x = 0, NaN, or a huge quotient) the exact remainder stands in.
float ScriptModulo(float y, float x) {
  const float q = y / x;
  if (!(std::fabs(q) < 2147483520.0f)) return std::fmod(y, x);
  return y - static_cast<float>(static_cast<int32_t>(q)) * x;
}

}  // namespace

// Clears only the interpreter registers; the stack and locals keep their contents, and top = -1
// marks the stack empty.
void ResetRunState(ScriptRunState& run) {
  run.pc = 0;
  run.done = false;
  run.top = -1;
  run.keyA = 0.0f;
  run.phase = 0;
  run.endTarget = 0;
  run.lowerKey = run.upperKey = run.lowerValue = run.upperValue = 0.0f;
  run.relativeKeys = true;
  run.baseSet = false;
  run.behaviour = -1;
  run.time = 0;
  run.steps = 0;
}

// One instruction's worth of access to the machine and the run.
class CScriptStep {
public:
  CScriptStep(CScriptMachine& m, ScriptRunState& r) : machine(m), run(r), code(m.m_code) {}

  ScriptFault Execute();

private:
  // Operands.
  bool ReadU8(uint8_t& v) {
    if (run.pc >= code.size()) return false;
    v = code[run.pc++];
    return true;
  }
  bool ReadU16(uint16_t& v) {
    // Testing pc >= size before size - pc keeps the unsigned subtraction from wrapping. Operands
    // are little-endian, so bytes 0x34 0x12 read as 0x1234.
    if (run.pc >= code.size() || code.size() - run.pc < 2) return false;
    v = static_cast<uint16_t>(code[run.pc] | (code[run.pc + 1] << 8));
    run.pc += 2;
    return true;
  }
  bool ReadS16(int16_t& v) {
    uint16_t u;
    if (!ReadU16(u)) return false;
    v = static_cast<int16_t>(u);
    return true;
  }
  bool ReadF32(float& v) {
    if (run.pc >= code.size() || code.size() - run.pc < 4) return false;
    uint32_t bits = 0;
    // Walking from byte 3 down leaves byte 0 in the lowest bits, so floats are little-endian too.
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | code[run.pc + i];
    run.pc += 4;
    v = FloatOf(bits);
    return true;
  }
  bool ReadString(std::string& v) {
    return ReadScriptString(code.data(), static_cast<uint32_t>(code.size()), run.pc, v);
  }
  // base + offset as a code position; false when it lies outside the code.
  bool Target(int64_t base, int16_t offset, uint32_t& target) const {
    // Jump passes the operand's own position as base, and Interpolate passes the position after
    // it. Base 10 with offset -3 gives 7.
    const int64_t t = base + offset;
    if (t < 0 || t >= static_cast<int64_t>(code.size())) return false;
    target = static_cast<uint32_t>(t);
    return true;
  }

  // Stack.
  bool Pop(uint32_t& cell) {
    // top is the index of the highest filled cell, or -1 when the stack is empty.
    if (run.top < 0) return false;
    cell = run.stack[run.top--];
    return true;
  }
  bool PopF(float& v) {
    uint32_t cell;
    if (!Pop(cell)) return false;
    v = FloatOf(cell);
    return true;
  }
  // Pops a cell the caller has already found on the stack (its depth
  // checked once for all its operands).
  uint32_t Take() { return run.stack[run.top--]; }
  float TakeF() { return FloatOf(Take()); }
  bool Push(uint32_t cell) {
    // Refuses once top reaches kCells - 1, the last slot.
    if (run.top >= ScriptRunState::kCells - 1) return false;
    run.stack[++run.top] = cell;
    return true;
  }

  ScriptFault Unary(uint8_t opcode);
  ScriptFault Binary(uint8_t opcode);
  ScriptFault Clamp();
  ScriptFault PushOperand(uint8_t opcode);
  ScriptFault Assign(uint8_t opcode);
  ScriptFault Changed();
  ScriptFault Jump(uint8_t opcode);
  ScriptFault Interpolate(uint8_t opcode);
  ScriptFault Ramp(uint8_t opcode);
  ScriptFault Behaviour(uint8_t opcode);
  ScriptFault HostCall(uint8_t opcode);
  ScriptFault PopValueForHost(uint8_t opcode);

  // Returns null for an index past the table; callers turn that into BadVariable.
  ScriptVariable* Variable(uint32_t index) {
    return index < machine.m_variables.size() ? &machine.m_variables[index] : nullptr;
  }

  CScriptMachine& machine;
  ScriptRunState& run;
  const std::vector<uint8_t>& code;
};

// Reads the opcode and hands it to the group that reads its operands. The no-op opcodes consume
// only their own byte. 0xe6 ends the run by setting done, which RunEntry's loop checks.
ScriptFault CScriptStep::Execute() {
  uint8_t opcode;
  if (!ReadU8(opcode)) return ScriptFault::CodeOverrun;
  switch (opcode) {
    case 0x01: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0a: case 0x0b: case 0x0c:
    case 0x0d: case 0x0e: case 0x0f: case 0x11: case 0x12: case 0x13: case 0x15: case 0x16:
    case 0x17: case 0x1d: case 0x1e: case 0x20: case 0x23:
      return Unary(opcode);
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x18: case 0x21: case 0x22:
    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84:
      return Binary(opcode);
    // Pushes a random value in [0, 0.999] in steps of 0.001: a draw of 12345 gives 345 · 0.001 =
    // 0.345.
    case 0x10:
      return Push(CellOf(static_cast<float>(machine.m_noise.Draw() % 1000u) * 0.001f)) ? ScriptFault::None
                                                                                       : ScriptFault::StackOverflow;
    case 0x1c:
      return Clamp();
    case 0x24:
      return Changed();
    case 0x28: case 0x29: case 0x2a: case 0x2b: case 0x2c:
      return Assign(opcode);
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45:
      return PushOperand(opcode);
    case 0x60: case 0x61: case 0x64: case 0x65: case 0x66:
      return Interpolate(opcode);
    case 0x67: case 0x68:
      return Ramp(opcode);
    case 0x74: case 0x75: case 0x76: case 0x8c: case 0x8d: case 0x8e: case 0xfc: case 0xfd: case 0xfe:
    case 0xff:
      return HostCall(opcode);
    case 0xe0: case 0xe1:
      return Jump(opcode);
    case 0xe6:
      run.done = true;
      return ScriptFault::None;
    case 0xf0: case 0xf1: case 0xf3: case 0xf5: case 0xf6: case 0xf8: case 0xfa:
      return Behaviour(opcode);
    case 0x00: case 0x14: case 0x19: case 0x1a: case 0x1b: case 0xe2: case 0xe3: case 0xe4: case 0xe5:
    case 0xf2: case 0xf4:
      return ScriptFault::None;
    default:  // undefined, and 0x62 0x63 0xa0 0xc0 0xc1 0xf7 0xf9, which are defined to fail
      return ScriptFault::BadOpcode;
  }
}

// Rewrites the top cell in place, so the stack depth does not change. sin, cos and tan take
// radians; 0x1d converts radians to degrees and 0x1e converts back.
ScriptFault CScriptStep::Unary(uint8_t opcode) {
  if (run.top < 0) return ScriptFault::StackUnderflow;
  uint32_t& cell = run.stack[run.top];
  const float x = FloatOf(cell);
  const CPerlinNoise& noise = machine.m_noise;
  float r = 0.0f;
  switch (opcode) {
    case 0x01: r = -x; break;
    case 0x06: r = std::sqrt(x); break;
    case 0x07: r = std::fabs(x); break;
    case 0x08: r = std::sin(x); break;
    case 0x09: r = std::cos(x); break;
    case 0x0a: r = std::tan(x); break;
    case 0x0b: r = std::asin(x); break;
    case 0x0c: r = std::acos(x); break;
    case 0x0d: r = std::atan(x); break;
    case 0x0e: r = ScriptExp(x); break;
    case 0x0f: r = std::log(x); break;
    case 0x11: r = noise.Noise3(x, 0.0f, 0.0f); break;
    case 0x12: r = BipolarSigmoid(x); break;
    case 0x13: r = BipolarSigmoidSlope(x); break;
    case 0x15: r = noise.FractalNoise1(x, 4, 2.0f, 2.0f); break;
    case 0x16: r = noise.FractalNoise1(x, 8, 2.0f, 2.0f); break;
    case 0x17: r = noise.FractalNoise1(x, 16, 2.0f, 2.0f); break;
    case 0x1d: r = x * 57.29578f; break;
    case 0x1e: r = x * 0.0174533f; break;
    case 0x20: cell = CellOfBool(!BoolOf(cell)); return ScriptFault::None;
    // This is true with probability about x for x in [0, 1], since Random01 spans [0, 1].
    case 0x23: cell = CellOfBool(machine.m_noise.Random01() <= x); return ScriptFault::None;
  }
  cell = CellOf(r);
  return ScriptFault::None;
}

// x is the top cell and y the one below it, so y is the operand pushed first: pushing 5 then 2 and
// running 0x03 leaves 3.
ScriptFault CScriptStep::Binary(uint8_t opcode) {
  if (run.top < 1) return ScriptFault::StackUnderflow;
  const uint32_t xc = Take();
  const uint32_t yc = Take();
  const float x = FloatOf(xc), y = FloatOf(yc);
  uint32_t r;
  switch (opcode) {
    case 0x02: r = CellOf(y + x); break;
    case 0x03: r = CellOf(y - x); break;
    case 0x04: r = CellOf(y * x); break;
    case 0x05: r = CellOf(y / x); break;
    case 0x18: r = CellOf(ScriptModulo(y, x)); break;
    case 0x21: r = CellOfBool(BoolOf(yc) && BoolOf(xc)); break;
    case 0x22: r = CellOfBool(BoolOf(yc) || BoolOf(xc)); break;
    case 0x80: r = CellOfBool(y > x); break;
    case 0x81: r = CellOfBool(y < x); break;
    case 0x82: r = CellOfBool(y >= x); break;
    case 0x83: r = CellOfBool(y <= x); break;
    default: r = CellOfBool(y == x); break;  // 0x84
  }
  Push(r);  // two cells were just freed
  return ScriptFault::None;
}

// The stack holds value, low and high, with high on top; 5 with bounds 0 and 3 gives 3. High is
// tested first, so when low > high a value above high still gives high.
ScriptFault CScriptStep::Clamp() {
  if (run.top < 2) return ScriptFault::StackUnderflow;
  const float high = TakeF();
  const float low = TakeF();
  const float z = TakeF();
  Push(CellOf(z > high ? high : (z < low ? low : z)));
  return ScriptFault::None;
}

// The top cell is a reference whose low 16 bits pick the variable; its kind bits are ignored. The
// cell is replaced by whether value differs from previousValue, which is also true when either is
// NaN.
ScriptFault CScriptStep::Changed() {
  if (run.top < 0) return ScriptFault::StackUnderflow;
  uint32_t& cell = run.stack[run.top];
  const ScriptVariable* v = Variable(cell & 0xFFFFu);
  if (!v) return ScriptFault::BadVariable;
  cell = CellOfBool(!(v->value == v->previousValue));
  return ScriptFault::None;
}

// 0x40 pushes a float literal and 0x41 a boolean byte. 0x42 and 0x43 push references to a variable
// or local, 0x44 a variable's value and 0x45 a local's raw cell. Indexes are checked before the
// cell is built, so a bad one pushes nothing.
ScriptFault CScriptStep::PushOperand(uint8_t opcode) {
  uint32_t cell = 0;
  if (opcode == 0x40) {
    float v;
    if (!ReadF32(v)) return ScriptFault::CodeOverrun;
    cell = CellOf(v);
  } else if (opcode == 0x41) {
    uint8_t b;
    if (!ReadU8(b)) return ScriptFault::CodeOverrun;
    cell = CellOfBool(b != 0);
  } else {
    uint16_t index;
    if (!ReadU16(index)) return ScriptFault::CodeOverrun;
    const bool variable = opcode == 0x42 || opcode == 0x44;
    if (variable && !Variable(index)) return ScriptFault::BadVariable;
    if (!variable && index >= ScriptRunState::kCells) return ScriptFault::BadLocal;
    switch (opcode) {
      case 0x42: cell = index | (kKindVariable << 16); break;
      case 0x43: cell = index | (kKindLocal << 16); break;
      case 0x44: cell = CellOf(Variable(index)->value); break;
      default: cell = run.locals[index]; break;  // 0x45
    }
  }
  return Push(cell) ? ScriptFault::None : ScriptFault::StackOverflow;
}

// The stack holds a reference under the value. All checks run before the two cells are popped, so
// a fault leaves the stack as it was. 0x28 stores x, and 0x29 to 0x2c combine x with the current
// value. Kind 2 pops both cells and stores nothing.
ScriptFault CScriptStep::Assign(uint8_t opcode) {
  if (run.top < 1) return ScriptFault::StackUnderflow;
  const float x = FloatOf(run.stack[run.top]);
  const uint32_t reference = run.stack[run.top - 1];
  const uint32_t kind = reference >> 16, index = reference & 0xFFFFu;
  if (kind > kKindNone) return ScriptFault::None;  // not a reference: left on the stack
  ScriptVariable* v = nullptr;
  float target = 0.0f;
  if (kind == kKindVariable) {
    v = Variable(index);
    if (!v) return ScriptFault::BadVariable;
    target = v->value;
  } else if (kind == kKindLocal) {
    if (index >= ScriptRunState::kCells) return ScriptFault::BadLocal;
    target = FloatOf(run.locals[index]);
  }
  run.top -= 2;
  float value = x;
  switch (opcode) {
    case 0x29: value = target + x; break;
    case 0x2a: value = target - x; break;
    case 0x2b: value = target * x; break;
    case 0x2c: value = target / x; break;
  }
  if (kind == kKindLocal) {
    run.locals[index] = CellOf(value);
  } else if (kind == kKindVariable && !v->blended) {
    v->value = value;
  } else if (kind == kKindVariable) {
    machine.m_contributions.push_back(ScriptContribution{index, value, run.behaviour});
  }
  return ScriptFault::None;
}

// The offset counts from the operand's first byte, not from the byte after it: with the opcode at
// 20, offset -21 lands on 0. 0xe1 pops a condition and jumps only when it is false.
ScriptFault CScriptStep::Jump(uint8_t opcode) {
  const uint32_t operandAt = run.pc;
  int16_t offset;
  if (!ReadS16(offset)) return ScriptFault::CodeOverrun;
  if (opcode == 0xe1) {
    uint32_t x;
    if (!Pop(x)) return ScriptFault::StackUnderflow;
    if (BoolOf(x)) return ScriptFault::None;
  }
  return Target(operandAt, offset, run.pc) ? ScriptFault::None : ScriptFault::BadJump;
}

// Finds the keys around keyA in a list of key and value instructions and blends their values.
// Phase 0 is idle, and phase 1 awaits a key below keyA or that key's value. Phase 2 holds a lower
// value, phase 3 holds both neighbours, and phase 4 means the first key was already at or above
// keyA. Reaching phase 3 or 4 jumps to the end target saved by 0x60 or 0x61, where 0x66 produces
// the result.
ScriptFault CScriptStep::Interpolate(uint8_t opcode) {
  int16_t offset = 0;
  if (opcode == 0x60 || opcode == 0x61 || opcode == 0x64) {
    if (!ReadS16(offset)) return ScriptFault::CodeOverrun;
  }
  switch (opcode) {
    case 0x60:
    case 0x61: {
      uint32_t end;
      if (!Target(run.pc, offset, end)) return ScriptFault::BadJump;
      float a;
      if (!PopF(a)) return ScriptFault::StackUnderflow;
      run.endTarget = end;
      run.keyA = a;
      run.phase = 1;
      run.relativeKeys = opcode == 0x61;
      if (opcode == 0x61) {
        run.baseSet = false;
        run.lowerKey = 0.0f;
      }
      return ScriptFault::None;
    }
    case 0x64: {
      float k;
      if (!PopF(k)) return ScriptFault::StackUnderflow;
      // With relative keys, each key after the first is added to lowerKey, which holds the latest
      // key found below keyA.
      if (run.relativeKeys) {
        if (run.baseSet) {
          k += run.lowerKey;
        } else {
          run.lowerKey = k;
          run.baseSet = true;
        }
      }
      // Once both neighbours are known, a key instruction only jumps by its offset.
      if (run.phase == 3) {
        return Target(run.pc, offset, run.pc) ? ScriptFault::None : ScriptFault::BadJump;
      } else if (run.phase == 1) {
        if (k < run.keyA) {
          run.lowerKey = k;
        } else {
          run.lowerKey = run.upperKey = k;
          run.phase = 4;
        }
      } else if (run.phase == 2) {
        // A NaN key is taken as a lower key, so it never becomes the upper neighbour.
        if (k < run.keyA || std::isnan(k)) {
          run.lowerKey = k;
          run.phase = 1;
        } else {
          run.upperKey = k;
        }
      }
      return ScriptFault::None;
    }
    case 0x65: {
      float v;
      if (!PopF(v)) return ScriptFault::StackUnderflow;
      if (run.phase == 4) {
        run.lowerValue = run.upperValue = v;
        run.pc = run.endTarget;
      } else if (run.phase == 1) {
        run.lowerValue = v;
        run.phase = 2;
      } else if (run.phase == 2) {
        run.upperValue = v;
        run.phase = 3;
        run.pc = run.endTarget;
      }
      return ScriptFault::None;
    }
    default: {  // 0x66
      float r = 0.0f;  // no point seen: nothing to blend
      if (run.phase == 4) {
        r = run.upperValue;
      } else if (run.phase == 2) {
        r = run.lowerValue;
      } else if (run.phase == 3) {
        // The weights always sum to 1: t = 0.25 gives u = 0.75, a lower weight of 0.84375 and an
        // upper weight of 0.15625, while t = 0.5 gives the mean.
        const float t = (run.keyA - run.lowerKey) / (run.upperKey - run.lowerKey), u = 1.0f - t;
        r = run.lowerValue * (u * u * u + 3.0f * u * u * t) + run.upperValue * (t * t * t + 3.0f * t * t * u);
      }
      run.phase = 0;
      return Push(CellOf(r)) ? ScriptFault::None : ScriptFault::StackOverflow;
    }
  }
}

// Variable 0 supplies the current time. Because v is non-null the table has at least one entry, so
// reading m_variables[0] stays in range.
ScriptFault CScriptStep::Ramp(uint8_t opcode) {
  uint16_t index;
  if (!ReadU16(index)) return ScriptFault::CodeOverrun;
  ScriptVariable* v = Variable(index);
  if (!v) return ScriptFault::BadVariable;
  const float now = machine.m_variables[0].value;
  // 0x67 pops duration, which sits on top, then target, and starts a ramp from the current value.
  // lowerBound gets the start value, upperBound the target and weightSum the start time.
  if (opcode == 0x67) {
    if (run.top < 1) return ScriptFault::StackUnderflow;
    const float duration = TakeF();
    const float target = TakeF();
    v->lowerBound = v->value;
    v->upperBound = target;
    v->weightSum = now;
    v->rampDuration = duration;
    return ScriptFault::None;
  }
  // 0x68 pops probability, retrigger and duration even when it then does nothing, so the stack
  // stays balanced while now is before retriggerTime. On a hit the target is a fresh Random01
  // value, and retrigger is stored as given.
  if (run.top < 2) return ScriptFault::StackUnderflow;
  const float probability = TakeF();
  const float retrigger = TakeF();
  const float duration = TakeF();
  if (now < v->retriggerTime) return ScriptFault::None;
  CPerlinNoise& noise = machine.m_noise;
  if (noise.Random01() < probability) {
    v->lowerBound = v->value;
    v->upperBound = noise.Random01();
    v->weightSum = now;
    v->rampDuration = duration;
    v->retriggerTime = retrigger;
  }
  return ScriptFault::None;
}

// now is the run's time in milliseconds, as set by RunEntry.
ScriptFault CScriptStep::Behaviour(uint8_t opcode) {
  auto& behaviours = machine.m_behaviours;
  const uint32_t now = static_cast<uint32_t>(run.time);
  // 0xf5 and 0xf6 discard two cells and 0xf8 none. These pops come before the behaviour check, so
  // the cells are gone even on NotInBehaviour. These opcodes act on the behaviour the run belongs
  // to: 0xf5 turns it on from now, and 0xf6 and 0xf8 stop it.
  if (opcode == 0xf5 || opcode == 0xf6 || opcode == 0xf8) {
    if (opcode != 0xf8) {
      if (run.top < 1) return ScriptFault::StackUnderflow;
      run.top -= 2;
    }
    if (run.behaviour < 0 || static_cast<size_t>(run.behaviour) >= behaviours.size())
      return ScriptFault::NotInBehaviour;
    ScriptBehaviour& own = behaviours[run.behaviour];
    if (opcode == 0xf5) {
      own.state = ScriptBehaviour::kOn;
      own.startTime = now;
    } else {
      own.state = ScriptBehaviour::kStopped;
    }
    return ScriptFault::None;
  }
  uint16_t index;
  if (!ReadU16(index)) return ScriptFault::CodeOverrun;
  if (index >= behaviours.size()) return ScriptFault::BadBehaviour;
  ScriptBehaviour& b = behaviours[index];
  switch (opcode) {
    // Starts only a stopped behaviour, with the curve flag on top of duration. Duration 0 turns it
    // on at once; otherwise it fades in from now.
    case 0xf0: {
      if (run.top < 1) return ScriptFault::StackUnderflow;
      const float curve = TakeF();
      const float duration = TakeF();
      if (b.state != ScriptBehaviour::kStopped) return ScriptFault::None;
      b.state = duration == 0.0f ? ScriptBehaviour::kOn : ScriptBehaviour::kFadingIn;
      b.startTime = now;
      b.fadeInCurve = curve != 0.0f;
      b.fadeInDuration = duration;
      return ScriptFault::None;
    }
    case 0xf1: {
      if (run.top < 1) return ScriptFault::StackUnderflow;
      const float curve = TakeF();
      const float duration = TakeF();
      // Duration 0 stops at once. Otherwise the fade-out is measured from local 0, not run.time,
      // so local 0 at 2 with duration 0.5 fades from 2 to 2.5. A behaviour already fading out
      // keeps its first schedule.
      if (duration == 0.0f) {
        b.state = ScriptBehaviour::kStopped;
      } else if (b.state != ScriptBehaviour::kFadingOut) {
        const float elapsed = FloatOf(run.locals[0]);
        b.fadeOutStart = elapsed;
        b.fadeOutEnd = duration + elapsed;
        b.fadeOutCurve = curve != 0.0f;
        b.state = ScriptBehaviour::kFadingOut;
      }
      return ScriptFault::None;
    }
    case 0xf3:
      b.state = ScriptBehaviour::kStopped;
      return ScriptFault::None;
    default:  // 0xfa
      // Any state but stopped counts as running.
      return Push(CellOfBool(b.state != ScriptBehaviour::kStopped)) ? ScriptFault::None : ScriptFault::StackOverflow;
  }
}

// Pops even when no output is set, so the stack stays balanced either way.
ScriptFault CScriptStep::PopValueForHost(uint8_t opcode) {
  float x;
  if (!PopF(x)) return ScriptFault::StackUnderflow;
  CScriptOutput* out = machine.m_output;
  if (!out) return ScriptFault::None;
  switch (opcode) {
    case 0x8c: out->EmitValue1(x); break;
    case 0x8d: out->EmitValue2(x); break;
    case 0x8e: out->EmitValue3(x); break;
    default: out->PrintValue(x); break;  // 0xff
  }
  return ScriptFault::None;
}

ScriptFault CScriptStep::HostCall(uint8_t opcode) {
  std::string text;
  switch (opcode) {
    // The top cell holds the time, and it is replaced by the named curve's sample, or by 0 when no
    // value source is set.
    case 0x74: {
      if (!ReadString(text)) return ScriptFault::CodeOverrun;
      if (run.top < 0) return ScriptFault::StackUnderflow;
      uint32_t& cell = run.stack[run.top];
      CScriptValueSource* source = machine.m_valueSource;
      cell = CellOf(source ? source->SampleCurve(text.c_str(), FloatOf(cell)) : 0.0f);
      return ScriptFault::None;
    }
    case 0x75: {
      CScriptValueSource* source = machine.m_valueSource;
      return Push(CellOf(source ? source->QueryValue() : 0.0f)) ? ScriptFault::None : ScriptFault::StackOverflow;
    }
    case 0x76: {
      if (!ReadString(text)) return ScriptFault::CodeOverrun;
      if (run.top < 2) return ScriptFault::StackUnderflow;
      const float x = TakeF();
      const float y = TakeF();
      const float z = TakeF();
      // Arguments go out in push order, since z was pushed first.
      if (machine.m_eventSink) machine.m_eventSink->OnEvent(text, z, y, x);
      return ScriptFault::None;
    }
    case 0xfc: {
      if (!ReadString(text)) return ScriptFault::CodeOverrun;
      float x;
      if (!PopF(x)) return ScriptFault::StackUnderflow;
      if (machine.m_output) machine.m_output->PrintFormatted(text.c_str(), x);
      return ScriptFault::None;
    }
    case 0xfd:
      if (!ReadString(text)) return ScriptFault::CodeOverrun;
      if (machine.m_output) machine.m_output->PrintText(text);
      return ScriptFault::None;
    case 0xfe: {
      uint16_t a, b, c;
      if (!ReadU16(a) || !ReadU16(b) || !ReadU16(c)) return ScriptFault::CodeOverrun;
      if (machine.m_output) machine.m_output->OnMarker(a, b, c);
      return ScriptFault::None;
    }
    default:
      return PopValueForHost(opcode);
  }
}

bool CScriptMachine::Execute(ScriptRunState& run) {
  // A caller's own run state may come in out of range.
  if (run.top < -1) return Fail(ScriptFault::StackUnderflow);
  if (run.top >= ScriptRunState::kCells) return Fail(ScriptFault::StackOverflow);
  // The step helpers rely on -1 <= top < kCells, which the two checks above establish. A fault is
  // passed to Fail, and Fail's result is returned.
  ScriptFault fault = CScriptStep(*this, run).Execute();
  return fault == ScriptFault::None || Fail(fault);
}

// Runs one entry from its start until an end instruction sets done, a step faults, or
// kMaxStepsPerRun steps have run, which bounds loops made by backward jumps. globaltime is set in
// seconds, so time 1500 gives 1.5. Returns true only when the end instruction was reached.
bool CScriptMachine::RunEntry(ScriptRunState& run, const ScriptEntry& entry, int32_t time) {
  run.pc = entry.start;
  run.done = false;
  run.time = time;
  run.steps = 0;
  SetValue(std::string("globaltime"), static_cast<float>(time) * 0.001f);
  // Every local but 0 starts at zero, also those past the entry's count, so
  // a stray read never sees an earlier run's data.
  std::memset(&run.locals[1], 0, sizeof run.locals - sizeof run.locals[0]);
  bool ok = true;
  while (ok && !run.done) {
    if (run.steps >= kMaxStepsPerRun) {
      ok = Fail(ScriptFault::StepLimit);
      break;
    }
    ++run.steps;
    ok = Execute(run);
  }
  // The step count is recorded also after a fault or the step limit.
  m_lastSteps = run.steps;
  return run.done;
}
