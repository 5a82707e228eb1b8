/*
 * Parses a compiled script blob into the machine's tables, checking in order an 8-byte header with
 * the "ZELK" tag and version 1 or 2, variable records read from offset 10, two entry tables, a
 * final 0xFF byte and, for version 2, a sized code block with an optional name list. CScriptReader
 * carries one cursor through every step so each field is bounds-checked, and ReadScriptString does
 * the same for length-prefixed strings.
 */
#include <cstring>
#include <new>

#include "avatar/script/script_machine.h"
#include "imaging/imaging.h"

namespace {

// Bounded little-endian reads over the script bytes; every read fails
// instead of running past the end.
class CScriptReader {
public:
  CScriptReader(const uint8_t* data, uint32_t size, uint32_t cursor) : m_data(data), m_size(size), m_cursor(cursor) {}

  // The cursor may start past a short blob's end.
  bool Has(uint32_t n) const { return m_cursor <= m_size && n <= m_size - m_cursor; }
  bool Skip(uint32_t n) {
    if (!Has(n)) return false;
    m_cursor += n;
    return true;
  }
  bool U8(uint8_t& v) {
    if (!Has(1)) return false;
    v = m_data[m_cursor++];
    return true;
  }
  bool U16(uint16_t& v) {
    if (!Has(2)) return false;
    v = static_cast<uint16_t>(m_data[m_cursor] | (m_data[m_cursor + 1] << 8));
    m_cursor += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Has(4)) return false;
    v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | m_data[m_cursor + i];
    m_cursor += 4;
    return true;
  }
  bool F32(float& v) {
    uint32_t bits;
    if (!U32(bits)) return false;
    // The four bytes' bit pattern is reinterpreted as a float, not converted from the integer
    // value.
    std::memcpy(&v, &bits, 4);
    return true;
  }
  bool String(std::string& v) { return ReadScriptString(m_data, m_size, m_cursor, v); }
  uint32_t Cursor() const { return m_cursor; }

private:
  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_cursor;
};

constexpr uint8_t kFlagBlended = 0x80, kFlagRamped = 0x40, kFlagInitial = 0x20;

// Fields follow the flags in a fixed order: name, then bounds, combine mode, category, bind kind
// and target only when blended, then one float only when an initial value is flagged; a
// ramped-only record (flags 0x40) is just the flag byte and the name.
ScriptFault ReadVariable(CScriptReader& in, ScriptVariable& v) {
  uint8_t flags;
  if (!in.U8(flags) || !in.String(v.name)) return ScriptFault::Truncated;
  v.blended = flags & kFlagBlended;
  v.ramped = flags & kFlagRamped;
  v.hasInitialValue = flags & kFlagInitial;
  if (v.blended) {
    uint8_t mode, kind;
    if (!in.F32(v.lowerBound) || !in.F32(v.upperBound) || !in.U8(mode) || !in.String(v.category) ||
        !in.U8(kind) || !in.String(v.target))
      return ScriptFault::Truncated;
    v.combineMode = mode;
    v.bindKind = kind;
  }
  if (v.hasInitialValue) {
    float initial;
    if (!in.F32(initial)) return ScriptFault::Truncated;
    // For a ramped variable Update takes its start value and target from these bounds, so both
    // begin at the initial value.
    v.value = v.lowerBound = v.upperBound = initial;
  }
  return ScriptFault::None;
}

// Each table opens with two ignored bytes and a 16-bit count, then per entry a name, a start
// offset and a local count. Start is checked against the whole blob's size because m_code keeps
// the whole blob; the first bad entry ends the read.
ScriptFault ReadEntryTable(CScriptReader& in, uint32_t blobSize, std::vector<ScriptEntry>& table) {
  uint16_t count;
  if (!in.Skip(2) || !in.U16(count)) return ScriptFault::Truncated;
  for (uint32_t i = 0; i < count; ++i) {
    ScriptEntry e;
    uint16_t start, locals;
    if (!in.String(e.name) || !in.U16(start) || !in.U16(locals)) return ScriptFault::Truncated;
    if (start >= blobSize) return ScriptFault::BadEntryStart;
    // Up to kCells (256) locals pass; 257 is refused.
    if (locals > ScriptRunState::kCells) return ScriptFault::BadLocalCount;
    e.start = start;
    e.localCount = locals;
    table.push_back(std::move(e));
  }
  return ScriptFault::None;
}

}  // namespace

// Worked case: size 10, cursor 7, length byte 2 reads bytes 8 and 9 and leaves the cursor at 10,
// while a length of 3 fails. Checking cursor < size first keeps size - cursor - 1 from wrapping.
bool ReadScriptString(const uint8_t* bytes, uint32_t size, uint32_t& cursor, std::string& out) {
  if (!bytes || cursor >= size) return false;
  const uint32_t length = bytes[cursor];
  if (length > size - cursor - 1) return false;
  out.assign(reinterpret_cast<const char*>(bytes) + cursor + 1, length);
  cursor += 1 + length;
  return true;
}

bool CScriptMachine::Reset() {
  CAutoLock<CLockObject> guard(m_lock);
  m_behaviours.clear();
  m_code.clear();
  m_variables.clear();
  m_behaviourEntries.clear();
  m_namedEntries.clear();
  m_contributions.clear();
  return true;
}

int32_t CScriptMachine::GetVersion() { return m_version; }

bool CScriptMachine::Load(const CMemoryBlock& blob) {
  CAutoLock<CLockObject> guard(m_lock);
  try {
    return LoadLocked(blob);
  } catch (const std::bad_alloc&) {
    return Fail(ScriptFault::OutOfMemory);
  }
}

// Everything is read into local tables first and appended only when the
// whole script checks out, so a refused script leaves the machine as it was.
bool CScriptMachine::LoadLocked(const CMemoryBlock& blob) {
  m_nameList.clear();
  const uint8_t* data = blob.ConstData();
  // A null data pointer counts as an empty blob and fails the length check.
  const uint32_t size = data ? blob.Size() : 0;
  if (size < 8) return Fail(ScriptFault::TooShort);
  if (std::memcmp(data, "ZELK", 4) != 0) return Fail(ScriptFault::BadMagic);
  int32_t version;
  // The version is copied in host byte order, unlike the reader's explicit little-endian fields.
  std::memcpy(&version, data + 4, 4);
  if (version < 1 || version > 2) return Fail(ScriptFault::BadVersion);
  m_version = version;

  CScriptReader in(data, size, 10);
  uint16_t variableCount;
  if (!in.U16(variableCount)) return Fail(ScriptFault::Truncated);
  std::vector<ScriptVariable> variables(variableCount);
  for (ScriptVariable& v : variables) {
    ScriptFault fault = ReadVariable(in, v);
    if (fault != ScriptFault::None) return Fail(fault);
  }
  std::vector<ScriptEntry> behaviourEntries, namedEntries;
  ScriptFault fault = ReadEntryTable(in, size, behaviourEntries);
  if (fault == ScriptFault::None) fault = ReadEntryTable(in, size, namedEntries);
  if (fault != ScriptFault::None) return Fail(fault);
  // Checked only after the tables, so a truncated table is reported before a bad trailer.
  if (data[size - 1] != 0xFF) return Fail(ScriptFault::BadTrailer);

  std::vector<std::string> names;
  if (version == 2) {
    uint32_t codeSize;
    uint8_t listFlag;
    // The code block is only skipped here; entries reach it through offsets into the whole blob.
    if (!in.U32(codeSize) || !in.Skip(codeSize) || !in.U8(listFlag)) return Fail(ScriptFault::Truncated);
    if (listFlag == 0) {
      uint8_t count;
      if (!in.U8(count)) return Fail(ScriptFault::Truncated);
      names.resize(count);
      for (std::string& name : names)
        if (!in.String(name)) return Fail(ScriptFault::Truncated);
    }
  }

  // Appended, not replaced: a second Load without Reset adds to the tables already present.
  m_variables.insert(m_variables.end(), variables.begin(), variables.end());
  m_behaviourEntries.insert(m_behaviourEntries.end(), behaviourEntries.begin(), behaviourEntries.end());
  m_namedEntries.insert(m_namedEntries.end(), namedEntries.begin(), namedEntries.end());
  m_code.assign(data, data + size);
  m_nameList = std::move(names);
  // One fresh stopped behaviour per behaviour entry, earlier loads' entries included, so every
  // behaviour restarts.
  m_behaviours.assign(m_behaviourEntries.size(), ScriptBehaviour{});
  m_fault = ScriptFault::None;
  if (version == 2 && m_output) m_output->SetNameList(m_nameList);
  return true;
}

// Returns false so callers can write return Fail(x) and record the reason in one step.
bool CScriptMachine::Fail(ScriptFault fault) {
  m_fault = fault;
  return false;
}
