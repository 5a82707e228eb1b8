/*
 * Tests loading assembled script images into a machine. It covers the length-prefixed string
 * reader, the exact byte layout of a minimal image, the variable, behaviour, entry and name-list
 * records built from a richer source, loading that appends and a Reset that empties, and refusal
 * of malformed, truncated or randomly damaged images with a specific fault. The minimal image has
 * a header with the magic at 0, a 32-bit version at 4 and a 16-bit variable count at 10, then
 * variable records, behaviour and entry counts and records, a 32-bit code size with its code, a
 * name-list flag and a final 0xFF. A refused load leaves the machine as it was.
 */
#include <cstring>
#include <functional>

#include "avatar/script/script_test_support.h"

namespace {

// Six variables with blend bounds, initial values, categories, kinds and targets, one behaviour
// with 4 locals, two named entries, and a name list whose second name contains a space.
const char* const kRichScript = R"(
.version 2
.var globaltime
.var AvatarStopped init 0
.var in_VAD_ON category input blend 0 1 mode 1 kind 1 target ""
.var mouth blend -1 2 mode 0 category head kind 1 target "PHON_A_I"
.var pinned blend 0 1 init 0.25
.var wobble ramped init 0.5
.behaviour talk talk_code locals 4
.entry init init_code locals 2
.entry on_Stop stop_code
.names alpha "b c"
talk_code: ref mouth
  load in_VAD_ON
  set
  stop
init_code: ref AvatarStopped
  push 0
  set
  stop
stop_code: ref AvatarStopped
  push 1
  set
  stop
)";

TEST(ScriptLoader, ReadScriptStringStaysInside) {
  // A one-byte length comes before each string: 0 gives an empty string, and 3 gives abc.
  const uint8_t bytes[] = {0, 3, 'a', 'b', 'c', 5, 'x'};
  uint32_t cursor = 0;
  std::string s = "old";
  ASSERT_TRUE(ReadScriptString(bytes, sizeof bytes, cursor, s));
  EXPECT_EQ(s, "");
  EXPECT_EQ(cursor, 1u);
  ASSERT_TRUE(ReadScriptString(bytes, sizeof bytes, cursor, s));
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(cursor, 5u);
  // A length of 5 with one byte left is refused, and the cursor stays put.
  EXPECT_FALSE(ReadScriptString(bytes, sizeof bytes, cursor, s));  // length 5, one byte left
  EXPECT_EQ(cursor, 5u);
  cursor = sizeof bytes;
  // A cursor already at the end is refused.
  EXPECT_FALSE(ReadScriptString(bytes, sizeof bytes, cursor, s));
}

TEST(ScriptLoader, AssemblesTheMinimalStopScriptByteForByte) {
  const std::vector<uint8_t> bytes = Assemble(R"(
.var globaltime
.var AvatarStopped
.entry on_Stop code
code: ref AvatarStopped
push 1.0
set
stop
)");
  // Offsets: the entry's name length sits at 47, its start 63 at 55 (an absolute offset, the first
  // code byte), its locals at 57 and the code size 10 at 59. The code is ref 1, push 1.0f stored
  // low byte first as 00 00 80 3F, set and stop. The name-list flag is at 73, and 0xFF closes the
  // image at 74, 75 bytes in all.
  const uint8_t expected[] = {
      'Z', 'E', 'L', 'K', 2, 0, 0, 0, 0, 0, 2, 0,                              // header
      0, 10, 'g', 'l', 'o', 'b', 'a', 'l', 't', 'i', 'm', 'e',                 // globaltime
      0, 13, 'A', 'v', 'a', 't', 'a', 'r', 'S', 't', 'o', 'p', 'p', 'e', 'd',  // AvatarStopped
      0, 0, 0, 0,                                                              // no behaviours
      0, 0, 1, 0, 7, 'o', 'n', '_', 'S', 't', 'o', 'p', 63, 0, 0, 0,           // on_Stop at 63
      10, 0, 0, 0, 0x42, 1, 0, 0x40, 0, 0, 0x80, 0x3f, 0x28, 0xe6,             // code
      1, 0xff};
  ASSERT_EQ(bytes, std::vector<uint8_t>(std::begin(expected), std::end(expected)));
  MachinePtr machine = NewMachine();
  ASSERT_TRUE(LoadBytes(*machine, bytes));
  // The entry name matches despite its case. A run at time 40 sets globaltime to 40 / 1000 = 0.04.
  EXPECT_TRUE(machine->Run("ON_STOP", 40));
  EXPECT_EQ(ValueOf(*machine, "AvatarStopped"), 1.0f);
  EXPECT_FLOAT_EQ(ValueOf(*machine, "globaltime"), 0.04f);
}

TEST(ScriptLoader, BuildsTheRecords) {
  CRecordingHost host;
  MachinePtr machine = NewMachine();
  host.Attach(*machine);
  // Before any load the version reads 0.
  EXPECT_EQ(machine->GetVersion(), 0);
  ASSERT_TRUE(LoadBytes(*machine, Assemble(kRichScript)));
  EXPECT_EQ(machine->GetVersion(), 2);
  // Indices follow declaration order: 0 globaltime, 1 AvatarStopped, 2 in_VAD_ON, 3 mouth, 4
  // pinned, 5 wobble.
  ASSERT_EQ(machine->GetVariableCount(), 6);
  ScriptVariable v;
  ASSERT_TRUE(machine->GetVariableInfo(2, v));
  EXPECT_EQ(v.name, "in_VAD_ON");
  EXPECT_TRUE(v.blended);
  EXPECT_EQ(v.category, "input");
  EXPECT_EQ(v.combineMode, 1u);
  ASSERT_TRUE(machine->GetVariableInfo(3, v));
  EXPECT_EQ(v.lowerBound, -1.0f);
  EXPECT_EQ(v.upperBound, 2.0f);
  EXPECT_EQ(v.category, "head");
  EXPECT_EQ(v.target, "PHON_A_I");
  EXPECT_EQ(v.bindKind, 1u);
  EXPECT_FALSE(v.hasInitialValue);
  // Initial value after the blend group: both bounds pinned to it.
  ASSERT_TRUE(machine->GetVariableInfo(4, v));
  EXPECT_EQ(v.value, 0.25f);
  EXPECT_EQ(v.lowerBound, 0.25f);
  EXPECT_EQ(v.upperBound, 0.25f);
  ASSERT_TRUE(machine->GetVariableInfo(5, v));
  EXPECT_TRUE(v.ramped);
  EXPECT_FALSE(v.blended);
  EXPECT_EQ(v.bindKind, 1u);
  EXPECT_EQ(v.value, 0.5f);
  EXPECT_FALSE(machine->GetVariableInfo(6, v));
  EXPECT_FALSE(machine->GetVariableInfo(-1, v));
  std::string name;
  EXPECT_TRUE(machine->GetVariableName(1, name));
  EXPECT_EQ(name, "AvatarStopped");
  // A loaded behaviour starts in state 0 with weight 1.
  EXPECT_EQ(machine->GetBehaviourCount(), 1);
  ScriptBehaviour b;
  ASSERT_TRUE(machine->GetBehaviour(0, b));
  EXPECT_EQ(b.state, 0u);
  EXPECT_EQ(b.weight, 1.0f);
  int32_t index;
  // on_Stop is entry 1 after init, found despite its case; a failed lookup sets the index to -1.
  EXPECT_TRUE(machine->FindEntry("on_stop", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(machine->FindEntry("talk", index));  // behaviours are not named entries
  EXPECT_EQ(index, -1);
  // The attached host is told the name list once, in order.
  EXPECT_EQ(host.nameListCalls, 1);
  EXPECT_EQ(host.lastNames, (std::vector<std::string>{"alpha", "b c"}));
  EXPECT_EQ(machine->ReservedCount(), 0u);
  EXPECT_FALSE(machine->ReservedInfo(0, 0));
}

TEST(ScriptLoader, NameListAndVersions) {
  // Version 1 has no name list and no host call. Version 2 always announces one, even when it is
  // empty.
  struct Case {
    const char* source;
    int calls;
    size_t names;
  } cases[] = {
      {".version 1\n.entry init c\nc: stop", 0, 0},
      {".version 2\n.entry init c\nc: stop", 1, 0},  // flag 1: an empty list, still announced
      {".version 2\n.names\n.entry init c\nc: stop", 1, 0},
      {".version 2\n.names one two three\n.entry init c\nc: stop", 1, 3},
  };
  for (const Case& c : cases) {
    CRecordingHost host;
    MachinePtr machine = NewMachine();
    host.Attach(*machine);
    ASSERT_TRUE(LoadBytes(*machine, Assemble(c.source))) << c.source;
    EXPECT_EQ(host.nameListCalls, c.calls) << c.source;
    EXPECT_EQ(host.lastNames.size(), c.names) << c.source;
    EXPECT_EQ(machine->GetNameList().size(), c.names);
    EXPECT_TRUE(machine->Run("init", 0)) << c.source;
  }
}

TEST(ScriptLoader, LoadAppendsAndResetEmpties) {
  const std::vector<uint8_t> bytes = Assemble(kRichScript);
  MachinePtr machine = NewMachine();
  ASSERT_TRUE(LoadBytes(*machine, bytes));
  // A second load appends: 6 + 6 variables and 1 + 1 behaviours.
  ASSERT_TRUE(LoadBytes(*machine, bytes));
  EXPECT_EQ(machine->GetVariableCount(), 12);
  EXPECT_EQ(machine->GetBehaviourCount(), 2);
  // Reset drops every record and entry but keeps the version, so init then fails with NoSuchEntry.
  EXPECT_TRUE(machine->Reset());
  EXPECT_EQ(machine->GetVariableCount(), 0);
  EXPECT_EQ(machine->GetBehaviourCount(), 0);
  EXPECT_EQ(machine->GetVersion(), 2);  // kept
  EXPECT_FALSE(machine->Run("init", 0));
  EXPECT_EQ(machine->LastFault(), ScriptFault::NoSuchEntry);
  EXPECT_TRUE(machine->Update(0));
  // No behaviours: an update runs nothing.
  ASSERT_TRUE(LoadBytes(*machine, Assemble(".entry init c\nc: stop")));
  EXPECT_EQ(machine->GetBehaviourCount(), 0);
  EXPECT_TRUE(machine->Update(40));
}

using Mutation = std::function<void(std::vector<uint8_t>&)>;

// Writes v low byte first over two bytes.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(ScriptLoader, MalformedScriptsAreRefusedWithTheirFault) {
  // The minimal stop script: entry record at 47..58, start at 55, locals at
  // 57, code size at 59, name-list flag at 73.
  std::vector<uint8_t> good = Assemble(".var globaltime\n.var AvatarStopped\n.entry on_Stop code\n"
                                             "code: ref AvatarStopped\npush 1.0\nset\nstop");
  ASSERT_EQ(good.size(), 75u);
  struct Case {
    const char* name;
    Mutation mutate;
    ScriptFault fault;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }, ScriptFault::TooShort},
      {"seven bytes", [](auto& b) { b.resize(7); }, ScriptFault::TooShort},
      {"header only", [](auto& b) { b.resize(8); }, ScriptFault::Truncated},
      {"eleven bytes", [](auto& b) { b.resize(11); }, ScriptFault::Truncated},
      {"magic", [](auto& b) { b[0] = 'X'; }, ScriptFault::BadMagic},
      {"version 0", [](auto& b) { b[4] = 0; }, ScriptFault::BadVersion},
      {"version 3", [](auto& b) { b[4] = 3; }, ScriptFault::BadVersion},
      {"negative version", [](auto& b) { b[7] = 0x80; }, ScriptFault::BadVersion},
      {"last byte", [](auto& b) { b.back() = 0; }, ScriptFault::BadTrailer},
      {"variable count past the end", [](auto& b) { PutU16(b, 10, 900); }, ScriptFault::Truncated},
      {"name past the end", [](auto& b) { b[13] = 250; }, ScriptFault::Truncated},
      {"entry count reads the code as entries", [](auto& b) { PutU16(b, 45, 40); }, ScriptFault::BadEntryStart},
      {"entry name past the end", [](auto& b) { b[47] = 200; }, ScriptFault::Truncated},
      {"behaviour count reads other data", [](auto& b) { PutU16(b, 41, 3); }, ScriptFault::BadEntryStart},
      {"entry start past the end", [](auto& b) { PutU16(b, 55, 75); }, ScriptFault::BadEntryStart},
      {"too many locals", [](auto& b) { PutU16(b, 57, 257); }, ScriptFault::BadLocalCount},
      {"code size past the end", [](auto& b) { b[59] = 200; }, ScriptFault::Truncated},
      {"huge code size", [](auto& b) { b[62] = 0xff; }, ScriptFault::Truncated},
      {"name list past the end", [](auto& b) { b[73] = 0; b.insert(b.end() - 1, 9); }, ScriptFault::Truncated},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.mutate(bytes);
    MachinePtr machine = NewMachine();
    EXPECT_FALSE(LoadBytes(*machine, bytes)) << c.name;
    EXPECT_EQ(machine->LastFault(), c.fault) << c.name;
    // A refused script adds nothing.
    EXPECT_EQ(machine->GetVariableCount(), 0) << c.name;
    EXPECT_FALSE(machine->Run("on_Stop", 0)) << c.name;
  }
  MachinePtr machine = NewMachine();
  PutU16(good, 57, 256);
  // 256 locals loads, one fewer than the refused 257.
  EXPECT_TRUE(LoadBytes(*machine, good));  // 256 locals is the most a run has
  CMemoryBlockRef nothing;
  // A default memory block is refused as TooShort.
  EXPECT_FALSE(machine->Load(nothing));
  EXPECT_EQ(machine->LastFault(), ScriptFault::TooShort);
}

// Every cut of a working script is refused, and for the reason where it is
// cut: the header, the variable records, the entry records (each pointing
// into code the cut has lost) or the code and name list (no 0xFF trailer
// last). A refused script leaves a loaded machine as it was.
TEST(ScriptLoader, EveryPrefixIsRefusedOrSafe) {
  const std::vector<uint8_t> good = Assemble(kRichScript);
  // Cuts up to each end (exclusive) give the fault; the ends follow the
  // script's layout.
  struct Span {
    size_t end;
    ScriptFault fault;
  };
  ASSERT_EQ(good.size(), 221u);
  // Cuts of 0 to 7 bytes give TooShort, 8 to 150 Truncated, 151 to 198 BadEntryStart and 199 to
  // 220 BadTrailer.
  const Span spans[] = {
      {8, ScriptFault::TooShort},
      {151, ScriptFault::Truncated},      // inside the header, the variables or the first entry record
      {199, ScriptFault::BadEntryStart},  // an entry whole, its code past the cut
      {221, ScriptFault::BadTrailer},     // past the last entry's start: no 0xFF last
  };
  MachinePtr loaded = LoadedMachine(kRichScript);
  const int32_t variables = loaded->GetVariableCount();
  for (size_t n = 0; n < good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    size_t k = 0;
    while (n >= spans[k].end) ++k;
    MachinePtr machine = NewMachine();
    EXPECT_FALSE(LoadBytes(*machine, cut)) << n;
    EXPECT_EQ(machine->LastFault(), spans[k].fault) << n;
    EXPECT_EQ(machine->GetVariableCount(), 0) << n;
    // The same cut offered to an already loaded machine is refused too and adds no variables.
    EXPECT_FALSE(LoadBytes(*loaded, cut)) << n;
    EXPECT_EQ(loaded->GetVariableCount(), variables) << n;
  }
  // The machine still runs the script it held.
  EXPECT_TRUE(loaded->Run("on_Stop", 0));
  EXPECT_EQ(ValueOf(*loaded, "AvatarStopped"), 1.0f);
}

// Random byte damage on a working script: every load either fails or gives
// a machine whose runs and updates end with a result.
TEST(ScriptLoader, DamagedScriptsNeverCrashOrHang) {
  const std::vector<uint8_t> good = Assemble(kRichScript);
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    const int flips = 1 + static_cast<int>(next() % 4);
    // Up to four random bytes are overwritten, never the final 0xFF, since the index is taken
    // modulo size - 1.
    for (int f = 0; f < flips; ++f) bytes[next() % (bytes.size() - 1)] = static_cast<uint8_t>(next());
    MachinePtr machine = NewMachine();
    if (!LoadBytes(*machine, bytes)) continue;
    ++loaded;
    machine->Run("init", 0);
    machine->Run("on_Stop", 10);
    // A loaded image must let every update return true, whatever the runs before it did.
    for (int t = 0; t < 3; ++t) EXPECT_TRUE(machine->Update(20 * t));
  }
  // More than 100 of the 3000 damaged images must load, so the run and update paths are really
  // exercised.
  EXPECT_GT(loaded, 100);
}

}  // namespace
