// Each row is a small "init" entry in assembly and the variables it must
// leave behind (or the fault that ends it).
#include <cmath>
#include <limits>

#include "avatar/script/script_test_support.h"

namespace {

// A NaN expectation makes Check test with isnan, since NaN never compares equal.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string Script(const std::string& code) {
  // Declares globaltime, r0 to r2, a blended out bounded to -100..100, and one behaviour whose
  // code only stops. The init entry has 8 locals, the row's code is placed at start, and a stop is
  // appended so each row ends normally unless it faults.
  return ".var globaltime\n.var r0\n.var r1\n.var r2\n.var out blend -100 100\n"
         ".behaviour b0 bcode\n.entry init start locals 8\n"
         "bcode: stop\n"
         "start:\n" +
         code + "\nstop\n";
}

// r0 = 1 when the boolean code leaves true on the stack, else stays 0.
std::string IfTrue(const std::string& condition) {
  // jf pops the condition and jumps past the store when it is false; otherwise r0 is set to 1.
  return condition + "\njf done\nref r0\npush 1\nset\ndone:";
}

// fault defaults to None, meaning the run must finish and Run must return true.
struct Row {
  const char* name;
  std::string code;
  std::vector<std::pair<const char*, float>> expected;
  ScriptFault fault = ScriptFault::None;
};

void Check(const Row& row) {
  SCOPED_TRACE(row.name);
  // Each row gets a fresh machine, so variables, locals and generator state never carry over
  // between rows.
  MachinePtr machine = LoadedMachine(Script(row.code));
  const bool done = machine->Run("init", 0);
  EXPECT_EQ(done, row.fault == ScriptFault::None);
  EXPECT_EQ(machine->LastFault(), row.fault);
  for (const auto& [name, value] : row.expected) {
    const float got = ValueOf(*machine, name);
    if (std::isnan(value))
      EXPECT_TRUE(std::isnan(got)) << name;
    else
      EXPECT_FLOAT_EQ(got, value) << name;
  }
}

std::string Store(const char* variable, const std::string& code) {
  // The reference goes under the computed value, and set pops both.
  return std::string("ref ") + variable + "\n" + code + "\nset";
}

TEST(ScriptInterpreter, Arithmetic) {
  // The second operand pushed is the right-hand side: 5 3 sub gives 2. mod follows the sign of the
  // dividend, so -7 mod 3 gives -1. clamp tests the upper bound first: with low 3 and high 2, 2.5
  // is above 2 and gives 2, while 1 is not above 2 but is below 3 and gives 3.
  const Row rows[] = {
      {"neg", Store("r0", "push 2\nneg"), {{"r0", -2.0f}}},
      {"add", Store("r0", "push 5\npush 3\nadd"), {{"r0", 8.0f}}},
      {"sub", Store("r0", "push 5\npush 3\nsub"), {{"r0", 2.0f}}},
      {"mul", Store("r0", "push 5\npush 3\nmul"), {{"r0", 15.0f}}},
      {"div", Store("r0", "push 5\npush 2\ndiv"), {{"r0", 2.5f}}},
      {"div by zero", Store("r0", "push 1\npush 0\ndiv"), {{"r0", INFINITY}}},
      {"sqrt", Store("r0", "push 9\nsqrt"), {{"r0", 3.0f}}},
      {"sqrt of negative", Store("r0", "push -1\nsqrt"), {{"r0", kNaN}}},
      {"abs", Store("r0", "push -4\nabs"), {{"r0", 4.0f}}},
      {"sin", Store("r0", "push 0.5\nsin"), {{"r0", std::sin(0.5f)}}},
      {"cos", Store("r0", "push 0.5\ncos"), {{"r0", std::cos(0.5f)}}},
      {"tan", Store("r0", "push 0.5\ntan"), {{"r0", std::tan(0.5f)}}},
      {"asin", Store("r0", "push 0.5\nasin"), {{"r0", std::asin(0.5f)}}},
      {"acos", Store("r0", "push 0.5\nacos"), {{"r0", std::acos(0.5f)}}},
      {"atan", Store("r0", "push 1\natan"), {{"r0", std::atan(1.0f)}}},
      {"exp", Store("r0", "push 1\nexp"), {{"r0", 2.7182817f}}},
      {"ln", Store("r0", "push 2.7182817\nln"), {{"r0", 1.0f}}},
      {"sigmoid", Store("r0", "push 0\nsigmoid"), {{"r0", 0.0f}}},
      {"sigmoid slope", Store("r0", "push 0\ndsigmoid"), {{"r0", 0.5f}}},
      {"mod keeps the sign of y", Store("r0", "push -7\npush 3\nmod"), {{"r0", -1.0f}}},
      {"mod of fractions", Store("r0", "push 7.5\npush 2\nmod"), {{"r0", 1.5f}}},
      {"mod by zero", Store("r0", "push 7\npush 0\nmod"), {{"r0", kNaN}}},
      {"mod with a huge quotient", Store("r0", "push 3e20\npush 7\nmod"), {{"r0", std::fmod(3e20f, 7.0f)}}},
      {"clamp inside", Store("r0", "push 0.5\npush 0\npush 1\nclamp"), {{"r0", 0.5f}}},
      {"clamp above", Store("r0", "push 5\npush 0\npush 1\nclamp"), {{"r0", 1.0f}}},
      {"clamp below", Store("r0", "push -5\npush 0\npush 1\nclamp"), {{"r0", 0.0f}}},
      {"clamp low above high", Store("r0", "push 2.5\npush 3\npush 2\nclamp"), {{"r0", 2.0f}}},
      {"clamp low above high, small", Store("r0", "push 1\npush 3\npush 2\nclamp"), {{"r0", 3.0f}}},
      {"degrees", Store("r0", "push 1\ndeg"), {{"r0", 57.29578f}}},
      {"radians", Store("r0", "push 180\nrad"), {{"r0", 180.0f * 0.0174533f}}},
      {"noise at a lattice point", Store("r0", "push 3\nnoise"), {{"r0", 0.0f}}},
      {"fractal noise at a lattice point", Store("r0", "push 2\nfractal4"), {{"r0", 0.0f}}},
      {"fractal noise, 8 and 16 octaves", Store("r0", "push 5\nfractal8") + "\n" + Store("r1", "push 5\nfractal16"),
       {{"r0", 0.0f}, {"r1", 0.0f}}},
  };
  for (const Row& row : rows) Check(row);
}

TEST(ScriptInterpreter, BooleansAndComparisons) {
  // The first operand pushed is the left side: 2 1 gt is true. Any comparison with NaN is false.
  // pushb 7 counts as true, so not gives false. changed is true after any write to the variable,
  // even from a NaN value, and false when nothing was written.
  const Row rows[] = {
      {"gt", IfTrue("push 2\npush 1\ngt"), {{"r0", 1.0f}}},
      {"gt false", IfTrue("push 1\npush 2\ngt"), {{"r0", 0.0f}}},
      {"lt", IfTrue("push 1\npush 2\nlt"), {{"r0", 1.0f}}},
      {"ge equal", IfTrue("push 2\npush 2\nge"), {{"r0", 1.0f}}},
      {"le", IfTrue("push 3\npush 2\nle"), {{"r0", 0.0f}}},
      {"eq", IfTrue("push 2\npush 2\neq"), {{"r0", 1.0f}}},
      {"eq with NaN", IfTrue("push nan\npush nan\neq"), {{"r0", 0.0f}}},
      {"gt with NaN", IfTrue("push nan\npush 1\ngt"), {{"r0", 0.0f}}},
      {"not", IfTrue("pushb 0\nnot"), {{"r0", 1.0f}}},
      {"not true", IfTrue("pushb 7\nnot"), {{"r0", 0.0f}}},
      {"and", IfTrue("pushb 1\npushb 1\nand"), {{"r0", 1.0f}}},
      {"and false", IfTrue("pushb 1\npushb 0\nand"), {{"r0", 0.0f}}},
      {"or", IfTrue("pushb 0\npushb 1\nor"), {{"r0", 1.0f}}},
      {"or false", IfTrue("pushb 0\npushb 0\nor"), {{"r0", 0.0f}}},
      {"chance 1 is certain", IfTrue("push 1\nchance"), {{"r0", 1.0f}}},
      {"chance below 0 never happens", IfTrue("push -1\nchance"), {{"r0", 0.0f}}},
      {"changed after a write", "ref r1\npush 3\nset\n" + IfTrue("ref r1\nchanged"), {{"r0", 1.0f}}},
      {"unchanged", IfTrue("ref r1\nchanged"), {{"r0", 0.0f}}},
      {"changed from NaN", "ref r1\npush nan\nset\n" + IfTrue("ref r1\nchanged"), {{"r0", 1.0f}}},
      // A number's low byte is its truth: 0.5 has a zero low byte.
      {"jf tests the low byte", IfTrue("push 0.5"), {{"r0", 0.0f}}},
  };
  for (const Row& row : rows) Check(row);
}

TEST(ScriptInterpreter, PushAssignAndControl) {
  // In place: r0 = 2 + 3 = 5, r1 = 10 - 4 = 6, r2 = 3 * 5 / 2 = 7.5. Local 255 reads as 0 even
  // though the entry declares 8 locals, and 256 faults. A write to the blended out is held back
  // until the run ends, so the load reads 0 while out ends at 4. A jump offset is counted from two
  // bytes before the next instruction: @2 reaches it and @0 lands on the jump's own operand bytes.
  // The loop leaves r0 at 10. b0 is never started by init, so bactive is false.
  const Row rows[] = {
      {"set, add, subtract, multiply, divide a variable",
       "ref r0\npush 2\nset\nref r0\npush 3\naddto\nref r1\npush 10\nset\nref r1\npush 4\nsubfrom\n"
       "ref r2\npush 3\nset\nref r2\npush 5\nmulby\nref r2\npush 2\ndivby",
       {{"r0", 5.0f}, {"r1", 6.0f}, {"r2", 7.5f}}},
      {"locals", "lref 3\npush 4\nset\nlref 3\npush 2\nmulby\n" + Store("r0", "lload 3"), {{"r0", 8.0f}}},
      {"locals start at zero", Store("r0", "lload 7") + "\n" + Store("r1", "lload 255"),
       {{"r0", 0.0f}, {"r1", 0.0f}}},
      {"load a variable", "ref r1\npush 6\nset\n" + Store("r0", "load r1\npush 1\nadd"), {{"r0", 7.0f}}},
      {"a non-reference kind writes nothing", "ref r0\npush 1\nop 0x40\n.u32 0x20005\npush 9\nset\nset",
       {{"r0", 1.0f}}},
      {"an assignment to a blended variable waits for the combine", Store("out", "push 4") + "\n" +
       Store("r0", "load out"), {{"r0", 0.0f}, {"out", 4.0f}}},
      {"jmp skips", "jmp over\n" + Store("r0", "push 1") + "\nover:", {{"r0", 0.0f}}},
      {"jmp with operand 2 continues", "jmp @2\n" + Store("r0", "push 1"), {{"r0", 1.0f}}},
      {"jmp with operand 0 runs its own operand bytes", "jmp @0\n" + Store("r0", "push 1"), {{"r0", 1.0f}}},
      {"loop", "lref 0\npush 0\nset\nagain:\nlref 0\npush 1\naddto\n" + Store("r0", "lload 0") +
       "\nlload 0\npush 10\nlt\njf out\njmp again\nout:", {{"r0", 10.0f}}},
      {"no-op opcodes", "nop\nop 0x14\nop 0x19\nop 0x1a\nop 0x1b\nop 0xe2\nop 0xe3\nop 0xe4\nop 0xe5\nop 0xf2\n"
       "op 0xf4\n" + Store("r0", "push 1"), {{"r0", 1.0f}}},
      {"bactive", IfTrue("bactive b0"), {{"r0", 0.0f}}},
  };
  for (const Row& row : rows) Check(row);
}

TEST(ScriptInterpreter, Interpolation) {
  // Builds an interp or rinterp construct with input a and one key/value pair per point, all
  // closed by the end label.
  auto points = [](const char* a, bool relative, std::vector<std::pair<float, float>> keys) {
    std::string code = Store("r0", std::string("push ") + a + "\n" + (relative ? "rinterp" : "interp") + " end\n");
    std::string body;
    for (auto [k, v] : keys) body += "push " + std::to_string(k) + "\nkey end\npush " + std::to_string(v) + "\nval\n";
    // Insert the points before the end label that closes the construct.
    const std::string endMark = "\nset";
    code.insert(code.size() - endMark.size(), body + "end: interpend");
    return code;
  };
  const std::vector<std::pair<float, float>> two = {{0, 10}, {1, 20}};
  // 0.25 is smoothed as 3t^2 - 2t^3 = 0.1875 - 0.03125 = 0.15625 of the way from 10 to 20. Inputs
  // outside the keys give the end values. Relative keys add to the previous one, and no points
  // gives 0.
  const Row rows[] = {
      {"below the first key", points("-1", false, two), {{"r0", 10.0f}}},
      {"above the last key", points("2", false, two), {{"r0", 20.0f}}},
      {"at the first key", points("0", false, two), {{"r0", 10.0f}}},
      {"half way", points("0.5", false, two), {{"r0", 15.0f}}},
      {"smooth, not linear", points("0.25", false, two), {{"r0", 10.0f + 10.0f * 0.15625f}}},
      {"three keys", points("1.5", false, {{0, 10}, {1, 20}, {2, 30}}), {{"r0", 25.0f}}},
      {"relative keys 0 1 1 are 0 1 2", points("1.5", true, {{0, 10}, {1, 20}, {1, 30}}), {{"r0", 25.0f}}},
      {"no points", Store("r0", "push 1\ninterp e\ne: interpend"), {{"r0", 0.0f}}},
  };
  for (const Row& row : rows) Check(row);
}

TEST(ScriptInterpreter, FailingSteps) {
  // A host call pops its operand even when the stack is empty and faults with underflow, and set
  // needs two cells. An endless push overflows the stack, while an endless jump hits the step
  // limit. Indices for variables, locals, behaviours and ramps are checked, as are jump targets on
  // both sides of the code. Self-behaviour opcodes fault when the code runs as a named entry.
  const Row rows[] = {
      {"stack underflow", "add", {}, ScriptFault::StackUnderflow},
      {"pop of an empty stack by a host call", "printv", {}, ScriptFault::StackUnderflow},
      {"assignment with one cell", "push 1\nset", {}, ScriptFault::StackUnderflow},
      {"stack overflow", "again: push 1\njmp again", {}, ScriptFault::StackOverflow},
      {"endless loop", "again: jmp again", {}, ScriptFault::StepLimit},
      {"variable index", "load 99", {}, ScriptFault::BadVariable},
      {"reference index", "op 0x40\n.u32 77\npush 1\nset", {}, ScriptFault::BadVariable},
      {"changed index", "op 0x40\n.u32 77\nchanged", {}, ScriptFault::BadVariable},
      {"local index", "lload 256", {}, ScriptFault::BadLocal},
      {"behaviour index", "bstop 1", {}, ScriptFault::BadBehaviour},
      {"ramp index", "push 1\npush 1\nramp 9", {}, ScriptFault::BadVariable},
      {"jump before the script", "jmp @-2000", {}, ScriptFault::BadJump},
      {"jump past the script", "jmp @30000", {}, ScriptFault::BadJump},
      {"interpolation end past the script", "push 1\ninterp @30000", {}, ScriptFault::BadJump},
      {"own behaviour in a named entry", "selfstop", {}, ScriptFault::NotInBehaviour},
      {"own start in a named entry", "push 0\npush 0\nselfstart", {}, ScriptFault::NotInBehaviour},
      {"failing opcode 0x62", "op 0x62", {}, ScriptFault::BadOpcode},
      {"failing opcode 0xf9", "op 0xf9", {}, ScriptFault::BadOpcode},
      {"undefined opcode", "op 0x30", {}, ScriptFault::BadOpcode},
      // Effects before the failure stay.
      {"effects stay", Store("r0", "push 3") + "\nop 0xa0", {{"r0", 3.0f}}, ScriptFault::BadOpcode},
  };
  for (const Row& row : rows) Check(row);
  // Each of these opcodes faults even as the only instruction of the row.
  for (int opcode : {0x62, 0x63, 0xa0, 0xc0, 0xc1, 0xf7, 0xf9}) {
    Check({"failing opcode", "op " + std::to_string(opcode), {}, ScriptFault::BadOpcode});
  }
}

TEST(ScriptInterpreter, StepBoundIsReported) {
  // An endless loop is cut off at exactly kMaxStepsPerRun steps.
  MachinePtr machine = LoadedMachine(Script("again: jmp again"));
  EXPECT_FALSE(machine->Run("init", 0));
  EXPECT_EQ(machine->LastRunSteps(), CScriptMachine::kMaxStepsPerRun);
}

TEST(ScriptInterpreter, CodeThatRunsOffTheEnd) {
  // Version 1 puts the code right before the final byte; a cut-off push
  // operand must not read past it.
  MachinePtr machine = LoadedMachine(".version 1\n.entry init start\nstart: .byte 0x40 0x00");
  EXPECT_FALSE(machine->Run("init", 0));
  // The cut-off push operand ends the run with CodeOverrun rather than a read past the image.
  EXPECT_EQ(machine->LastFault(), ScriptFault::CodeOverrun);
  // An entry without stop runs into the name-list flag and the final byte.
  machine = LoadedMachine(".entry init start\nstart: push 1");
  EXPECT_FALSE(machine->Run("init", 0));
}

TEST(ScriptInterpreter, OtherReferenceKindsStayOnTheStack) {
  // op 0x40 pushes its 32-bit operand as a raw cell; 0x30000 carries kind 3 in its upper half.
  MachinePtr machine = LoadedMachine(Script("push 1\nop 0x40\n.u32 0x30000\npush 9\nset"));
  int32_t index;
  ScriptEntry entry;
  ASSERT_TRUE(machine->FindEntry("init", index));
  ASSERT_TRUE(machine->GetEntryInfo(index, entry));
  ScriptRunState run;
  // The run state starts from an empty stack so the stack top can be inspected after RunEntry.
  ResetRunState(run);
  EXPECT_TRUE(machine->RunEntry(run, entry, 0));
  // top is the index of the topmost cell, so 2 means three cells.
  EXPECT_EQ(run.top, 2);  // 1, the kind-3 cell and 9 are all still there
}

TEST(ScriptInterpreter, HostCalls) {
  // curve pops its time, event pops three values and marker takes three immediate operands. printf
  // with a refused format falls back to the raw format, a space and the value, as
  // FormatScriptValue does.
  const std::string code =
      "push 0.5\ncurve \"blink\"\n" + Store("r0", "query") +
      "\n"
      "push 1\npush 2\npush 3\nevent \"wave\"\n"
      "push 4\nemit1\npush 5\nemit2\npush 6\nemit3\n"
      "push 7\nprintf \"v=%.1f\"\npush 8\nprintf \"%s%n\"\nprint \"hello\"\nmarker 1 2 65535\npush 9\nprintv";
  CRecordingHost host;
  MachinePtr machine = LoadedMachine(Script(code));
  host.Attach(*machine);
  ASSERT_TRUE(machine->Run("init", 0));
  const std::vector<std::string> expected = {
      "curve blink 0.5", "query",         "event wave 1 2 3", "emit1 4",     "emit2 5",
      "emit3 6",         "formatted v=7.0", "formatted %s%n 8.000000", "text hello", "marker 1 2 65535",
      "value 9"};
  EXPECT_EQ(host.calls, expected);
  // The query result, -1 from the recording host, lands in r0.
  EXPECT_EQ(ValueOf(*machine, "r0"), -1.0f);
}

TEST(ScriptInterpreter, HostCallsWithoutHostsStillTakeTheirOperands) {
  // With nothing attached, 0x76 still pops three cells: the 7 below them
  // is what the assignment then finds.
  const std::string code = "ref r0\npush 7\npush 1\npush 2\npush 3\nevent \"wave\"\nset\n" +
                           Store("r1", "push 2\ncurve \"c\"") + "\n" + Store("r2", "query") +
                           "\npush 1\nprintv\npush 1\nprintf \"%f\"\nprint \"x\"\nmarker 1 2 3\npush 1\nemit1";
  MachinePtr machine = LoadedMachine(Script(code));
  ASSERT_TRUE(machine->Run("init", 0)) << static_cast<int>(machine->LastFault());
  // With nothing attached, curve and query both leave 0.
  EXPECT_EQ(ValueOf(*machine, "r0"), 7.0f);
  EXPECT_EQ(ValueOf(*machine, "r1"), 0.0f);
  EXPECT_EQ(ValueOf(*machine, "r2"), 0.0f);
}

TEST(ScriptInterpreter, RandomInstructionsDrawFromTheMachine) {
  CPerlinNoise reference;
  // rand keeps a draw modulo 1000 scaled by 0.001, a value from 0 to 0.999. The machine's
  // generator starts from the same seed as a fresh CPerlinNoise, so its first two draws match
  // these.
  const float first = static_cast<float>(reference.Draw() % 1000u) * 0.001f;
  const float second = reference.Random01();
  char exact[32];
  // Nine significant digits reproduce any float exactly, so the pushed value equals the second
  // draw.
  std::snprintf(exact, sizeof exact, "%.9g", static_cast<double>(second));
  // The same draw compared with itself: the chance is taken.
  MachinePtr machine = LoadedMachine(Script(Store("r1", "rand") + "\n" + IfTrue(std::string("push ") + exact + "\nchance")));
  ASSERT_TRUE(machine->Run("init", 0));
  EXPECT_FLOAT_EQ(ValueOf(*machine, "r1"), first);
  EXPECT_EQ(ValueOf(*machine, "r0"), 1.0f);
}

}  // namespace

namespace {

// Random byte code: every run ends with a result, inside the step bound.
TEST(ScriptInterpreter, RandomCodeEndsCleanly) {
  // A fixed seed keeps the 1500 rounds of 48 random bytes the same on every run.
  uint32_t state = 99;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  CRecordingHost host;
  for (int round = 0; round < 1500; ++round) {
    std::string code = ".byte";
    for (int i = 0; i < 48; ++i) code += " " + std::to_string(next() % 256);
    const std::string source = ".var globaltime\n.var a blend 0 1\n.var b ramped\n.behaviour one start\n"
                               ".entry init start locals 4\nstart: " + code;
    MachinePtr machine = LoadedMachine(source);
    host.Attach(*machine);
    // The result of Run is ignored: only the step bound and the updates that follow are checked.
    machine->Run("init", 0);
    EXPECT_LE(machine->LastRunSteps(), CScriptMachine::kMaxStepsPerRun);
    // Updates at 40 and 80 must succeed even after init faulted or stopped early.
    EXPECT_TRUE(machine->Update(40));
    EXPECT_TRUE(machine->Update(80));
  }
}

}  // namespace
