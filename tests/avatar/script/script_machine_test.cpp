/*
 * Exercises the script machine end to end: each test assembles a small source with LoadedMachine,
 * drives it with Run on named entries and Update at given times, and reads back variables and
 * behaviour records. Behaviours are addressed by their index in declaration order, so
 * GetBehaviour(0, ...) is the first .behaviour line. Times passed to Run and Update are
 * milliseconds, while durations pushed by scripts and the globaltime variable are seconds, as the
 * fade and ramp expectations show. Later tests cover locking, refusal of nested runs, and whole
 * session scripts driven as the engine would drive them.
 */
#include <cmath>
#include <fstream>
#include <sstream>

#include "avatar/script/script_test_support.h"

namespace {

// A behaviour started by "init" with the fade-in the entry's locals give.
std::string FadeScript(float duration, int curve) {
  // The two pushes become bstart's operands, the fade-in duration in seconds and then the curve;
  // the tests use curve 0 as linear and 1 as smooth. fade_code stops at once, so the weight comes
  // only from the fade.
  return ".var globaltime\n.var out blend 0 10\n.behaviour fade fade_code\n.entry init init_code\n"
         "fade_code: stop\n"
         "init_code: push " +
         std::to_string(duration) + "\npush " + std::to_string(curve) + "\nbstart fade\nstop\n";
}

// Advances the machine to the given time and returns the first behaviour's weight; a failed update
// or a missing behaviour 0 also fails the test.
float WeightAt(CScriptMachine& machine, int32_t time) {
  EXPECT_TRUE(machine.Update(time));
  ScriptBehaviour b;
  EXPECT_TRUE(machine.GetBehaviour(0, b));
  return b.weight;
}

// Reads the first behaviour's state without advancing time, so it shows what the last Run or
// Update left.
uint32_t StateOf(CScriptMachine& machine) {
  ScriptBehaviour b;
  EXPECT_TRUE(machine.GetBehaviour(0, b));
  return b.state;
}

TEST(ScriptMachine, LookupsIgnoreCase) {
  MachinePtr machine = LoadedMachine(".var globaltime\n.var Mouth_Open\n.entry On_Play c\nc: stop");
  // index starts at 7 so the checks show FindVariable writing the found index on a hit and -1 on a
  // miss.
  int32_t index = 7;
  EXPECT_TRUE(machine->FindVariable("GLOBALTIME", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(machine->FindVariable("mouth_open", index));
  EXPECT_EQ(index, 1);
  // A prefix of a variable name does not match.
  EXPECT_FALSE(machine->FindVariable("mouth_ope", index));
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(machine->FindEntry("ON_PLAY", index));
  // SetValue by name and GetValue by index reach the same variable, index 1 being the second .var
  // line.
  EXPECT_TRUE(machine->SetValue("MOUTH_OPEN", 0.5f));
  float v = 0;
  EXPECT_TRUE(machine->GetValue(1, v));
  EXPECT_EQ(v, 0.5f);
  // Index 2 is one past the two variables and -1 is below them; both are refused, as is an unknown
  // name.
  EXPECT_FALSE(machine->SetValue(2, 1.0f));
  EXPECT_FALSE(machine->GetValue(-1, v));
  EXPECT_FALSE(machine->SetValue("nothing", 1.0f));
}

TEST(ScriptMachine, LinearFadeIn) {
  MachinePtr machine = LoadedMachine(FadeScript(0.5f, 0));
  ASSERT_TRUE(machine->Run("init", 1000));
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kFadingIn);
  EXPECT_EQ(WeightAt(*machine, 1000), 0.0f);
  // 250 of the 500 ms have passed, so the linear curve gives 0.5; the state stays fading in until
  // the full 500 ms.
  EXPECT_FLOAT_EQ(WeightAt(*machine, 1250), 0.5f);
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kFadingIn);
  EXPECT_FLOAT_EQ(WeightAt(*machine, 1500), 1.0f);
  // Reaching the end switches the state to on, and later updates keep weight 1.
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kOn);
  EXPECT_EQ(WeightAt(*machine, 1540), 1.0f);
}

TEST(ScriptMachine, SmoothFadeIn) {
  MachinePtr machine = LoadedMachine(FadeScript(0.5f, 1));
  ASSERT_TRUE(machine->Run("init", 0));
  // 100 of 500 ms gives t = 0.2, and 3t² − 2t³ = 0.12 − 0.016 = 0.104; at t = 0.5 this curve gives
  // 0.5 like the linear one.
  EXPECT_NEAR(WeightAt(*machine, 100), 0.104f, 1e-6f);
  EXPECT_NEAR(WeightAt(*machine, 250), 0.5f, 1e-6f);
}

TEST(ScriptMachine, UpdateBeforeTheStartEndsAFadeIn) {
  MachinePtr machine = LoadedMachine(FadeScript(0.5f, 0));
  ASSERT_TRUE(machine->Run("init", 1000));
  // As a 32-bit unsigned value, 900 − 1000 wraps to 4,294,967,196 ms, far beyond 500 ms, so the
  // fade completes rather than staying at 0.
  WeightAt(*machine, 900);  // unsigned elapsed: huge
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kOn);
}

TEST(ScriptMachine, CombineModes) {
  // Each case writes 3 and then 5 to out and names the result expected for a mode and bounds.
  struct Case {
    int mode;
    float low, high, expected;
  } cases[] = {{0, 0, 10, 8}, {1, 0, 10, 8}, {2, 0, 10, 3}, {3, 0, 10, 5}, {0, 0, 6, 6}, {1, 9, 10, 9}, {7, 0, 10, 0}};
  // With bounds 0..10, modes 0 and 1 both give 8, mode 2 keeps 3, mode 3 keeps 5 and mode 7 gives
  // 0; bounds 0..6 bring 8 down to 6 and bounds 9..10 raise it to 9.
  for (const Case& c : cases) {
    // std::to_string of a float prints six decimals, such as 0.000000, which the assembler takes
    // as a number.
    const std::string source = ".var out blend " + std::to_string(c.low) + " " + std::to_string(c.high) + " mode " +
                               std::to_string(c.mode) +
                               "\n.entry init code\ncode: ref out\npush 3\nset\nref out\npush 5\nset\nstop";
    MachinePtr machine = LoadedMachine(source);
    ASSERT_TRUE(machine->Run("init", 0));
    EXPECT_EQ(ValueOf(*machine, "out"), c.expected) << "mode " << c.mode << " bounds " << c.low << " " << c.high;
    // After Run the pending writes have all been combined into the variables, leaving the
    // contribution list empty.
    EXPECT_TRUE(machine->Contributions().empty());
  }
}

// b writes 1 to out each time it runs; untouched is bounded 2..3 but nothing in the script writes
// it.
TEST(ScriptMachine, BehaviourWeightScalesItsContributions) {
  // A linear 1 s fade-in at 250 ms has weight 0.25.
  MachinePtr machine = LoadedMachine(
      ".var globaltime\n.var out blend 0 10\n.var untouched blend 2 3\n.behaviour b code\n.entry init start\n"
      "code: ref out\npush 1\nset\nstop\n"
      "start: push 1\npush 0\nbstart b\nstop");
  ASSERT_TRUE(machine->Run("init", 0));
  ASSERT_TRUE(machine->SetValue("untouched", 7.0f));
  machine->Update(250);
  // The behaviour's write of 1 is scaled by its weight 0.25 before it lands in out.
  EXPECT_FLOAT_EQ(ValueOf(*machine, "out"), 0.25f);
  // No contribution: neither combined nor clamped.
  EXPECT_EQ(ValueOf(*machine, "untouched"), 7.0f);
  // globaltime reports the update time in seconds: 250 ms reads as 0.25.
  EXPECT_FLOAT_EQ(ValueOf(*machine, "globaltime"), 0.25f);
}

TEST(ScriptMachine, FadeOutFromItsOwnRunAndRestarts) {
  // The behaviour fades itself out once "stopping" is set, over 0.2 s of
  // its own elapsed time.
  MachinePtr machine = LoadedMachine(
      ".var globaltime\n.var stopping\n.var out blend 0 10\n.behaviour b code\n.entry init start\n"
      ".entry again restart\n"
      "code: load stopping\npush 0\ngt\njf on\npush 0.2\npush 0\nbfade b\non: ref out\npush 2\nset\nstop\n"
      "start: push 0\npush 0\nbstart b\nstop\n"
      "restart: push 0\npush 0\nbstart b\nstop");
  // start uses a zero fade-in, so b is on at once and writes 2 at full weight.
  ASSERT_TRUE(machine->Run("init", 0));
  machine->Update(100);
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kOn);
  EXPECT_EQ(ValueOf(*machine, "out"), 2.0f);
  machine->SetValue("stopping", 1.0f);
  // With stopping non-zero, the gt test is true, jf does not jump, and b's run at 200 ms calls
  // bfade with 0.2 s and curve 0 before its write.
  machine->Update(200);
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kFadingOut);
  // Starting a fading-out behaviour leaves it fading out.
  ASSERT_TRUE(machine->Run("again", 250));
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kFadingOut);
  machine->Update(300);  // half way through the fade-out
  // The fade-out began at 0.2 s of b's time and ends at 0.4 s, so at 300 ms the weight is 0.5 and
  // out is 2 × 0.5 = 1.
  EXPECT_NEAR(ValueOf(*machine, "out"), 1.0f, 1e-5f);
  machine->Update(420);
  // 420 ms is past the 0.4 s end, so b stops.
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kStopped);
  machine->Update(460);
  ScriptBehaviour b;
  ASSERT_TRUE(machine->GetBehaviour(0, b));
  // A stopped behaviour keeps weight 0 on later updates rather than resuming.
  EXPECT_EQ(b.weight, 0.0f);
}

TEST(ScriptMachine, BehaviourInstructions) {
  MachinePtr machine = LoadedMachine(
      ".var globaltime\n.var r0\n.behaviour b code\n.entry fadeout fo\n.entry kill k\n.entry start s\n"
      "code: selfstop\nstop\n"
      "fo: push 0.5\npush 1\nbfade b\nstop\n"
      "k: push 0\npush 0\nbfade b\nstop\n"
      "s: push 0\npush 0\nbstart b\nstop");
  // A non-zero fade-out on a stopped behaviour puts it into fading out.
  ASSERT_TRUE(machine->Run("fadeout", 0));
  ScriptBehaviour b;
  ASSERT_TRUE(machine->GetBehaviour(0, b));
  // bfade pops curve 1 and duration 0.5 and records the window as start 0 and end 0.5 of the
  // behaviour's time.
  EXPECT_EQ(b.state, ScriptBehaviour::kFadingOut);
  EXPECT_EQ(b.fadeOutStart, 0.0f);  // a named run's local 0 is 0
  EXPECT_EQ(b.fadeOutEnd, 0.5f);
  EXPECT_EQ(b.fadeOutCurve, 1u);
  // A zero-duration bfade stops the behaviour at once instead of fading it.
  ASSERT_TRUE(machine->Run("kill", 0));
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kStopped);
  ASSERT_TRUE(machine->Run("start", 40));
  ASSERT_TRUE(machine->GetBehaviour(0, b));
  EXPECT_EQ(b.state, ScriptBehaviour::kOn);
  // startTime keeps the millisecond time of the Run that started the behaviour.
  EXPECT_EQ(b.startTime, 40u);
  machine->Update(80);  // the behaviour stops itself in its own run
  EXPECT_EQ(StateOf(*machine), ScriptBehaviour::kStopped);
}

TEST(ScriptMachine, Ramps) {
  MachinePtr machine = LoadedMachine(
      ".var globaltime\n.var level ramped init 0\n.entry go g\n"
      "g: push 1\npush 2\nramp level\nstop");
  ASSERT_TRUE(machine->Run("go", 1000));  // from 0 to 1 over 2 s, starting at 1 s
  machine->Update(2000);
  // 1 s into the 2 s ramp from 0 to 1 gives 0.5.
  EXPECT_FLOAT_EQ(ValueOf(*machine, "level"), 0.5f);
  // A direct write lasts until the next update.
  machine->SetValue("level", 9.0f);
  EXPECT_EQ(ValueOf(*machine, "level"), 9.0f);
  machine->Update(2500);
  // The next update recomputes the value from the ramp, 1.5 of 2 s giving 0.75, and the written 9
  // is gone.
  EXPECT_FLOAT_EQ(ValueOf(*machine, "level"), 0.75f);
  machine->Update(3000);
  EXPECT_EQ(ValueOf(*machine, "level"), 1.0f);
  machine->Update(5000);
  // Past its end at 3 s the ramp holds its target.
  EXPECT_EQ(ValueOf(*machine, "level"), 1.0f);
}

TEST(ScriptMachine, RandomRampsWaitForTheirRetriggerTime) {
  MachinePtr machine = LoadedMachine(
      ".var globaltime\n.var level ramped init 0\n.entry go g\n"
      "g: push 0.5\npush 3\npush 1\nrandramp level\nstop");  // duration 0.5, retrigger at 3 s, certain
  // The reference starts in its default state like the machine's generator; the expectations
  // assume the machine's first draw decides the probability and its second picks the target.
  CPerlinNoise reference;
  reference.Random01();  // the probability draw
  const float target = reference.Random01();
  ASSERT_TRUE(machine->Run("go", 1000));
  ScriptVariable v;
  ASSERT_TRUE(machine->GetVariableInfo(1, v));
  // The drawn target is stored in the variable's upperBound, beside the retrigger time and ramp
  // duration the script pushed.
  EXPECT_EQ(v.upperBound, target);
  EXPECT_EQ(v.retriggerTime, 3.0f);
  EXPECT_EQ(v.rampDuration, 0.5f);
  const uint32_t before = machine->Noise().State();
  ASSERT_TRUE(machine->Run("go", 2000));  // before the retrigger time: no draw
  // An unchanged noise state shows the second randramp drew nothing.
  EXPECT_EQ(machine->Noise().State(), before);
  machine->Update(1500);
  // The ramp began at 1000 ms and lasts 0.5 s, so at 1500 ms it has reached the target.
  EXPECT_FLOAT_EQ(ValueOf(*machine, "level"), target);
}

TEST(ScriptMachine, SeedAndReleaseKeepTheirPromises) {
  MachinePtr machine = LoadedMachine(".var globaltime\n.var r\n.entry go g\ng: ref r\nrand\nset\nstop");
  machine->SetRandomSeed(1);
  CPerlinNoise reference;
  reference.SetState(1);
  ASSERT_TRUE(machine->Run("go", 0));
  // With both generators seeded with 1, rand yields the first draw modulo 1000 scaled by 0.001, a
  // value from 0 to 0.999 in steps of 0.001.
  EXPECT_FLOAT_EQ(ValueOf(*machine, "r"), static_cast<float>(reference.Draw() % 1000u) * 0.001f);
  // Reset keeps the generator running on.
  machine->Reset();
  // The state equals the reference's after one draw, so Reset did not reseed.
  EXPECT_EQ(machine->Noise().State(), reference.State());
}

// Counts lock use: depth is the current nesting, most the deepest nesting seen, and taken the
// number of Lock calls.
class CCountingLock : public CLockObject {
public:
  int depth = 0, most = 0, taken = 0;
  void Lock() override {
    ++taken;
    // depth is raised before the comparison, so a first Lock records most as 1.
    most = std::max(most, ++depth);
  }
  void Unlock() override { --depth; }
};

TEST(ScriptMachine, LockIsTakenAndReleasedInPairs) {
  CCountingLock lock;
  MachinePtr machine = NewMachine(&lock);
  ASSERT_TRUE(LoadBytes(*machine, Assemble(".var globaltime\n.var x\n.entry e c\nc: stop")));
  machine->Run("e", 0);
  machine->Update(40);
  float v;
  machine->GetValue("x", v);
  ASSERT_TRUE(LoadBytes(*machine, Assemble(".entry e c\nc: stop")));
  CMemoryBlockRef bad;
  // A default CMemoryBlockRef holds no script, so Load fails; the lock must still be released on
  // that path.
  EXPECT_FALSE(machine->Load(bad));
  // depth back at 0 shows every Lock had a matching Unlock.
  EXPECT_EQ(lock.depth, 0);
  // Six locked calls are made above, Load three times plus Run, Update and GetValue, so more than
  // five Lock calls are expected.
  EXPECT_GT(lock.taken, 5);
  EXPECT_GE(lock.most, 2);  // re-entered: by-name lookups inside locked operations
}

// A host that tries to run the script from inside a run.
class CReentrantHost : public CRecordingHost {
public:
  // Set before the run; the host calls back into this machine.
  CScriptMachine* machine = nullptr;
  // Both start true, so false shows the nested calls were made and refused.
  bool nestedRun = true, nestedUpdate = true;
  void PrintText(const std::string& text) override {
    // Run and Update are called while the outer Run is still executing its print.
    nestedRun = machine->Run("inner", 0);
    nestedUpdate = machine->Update(0);
    CRecordingHost::PrintText(text);
  }
};

TEST(ScriptMachine, RunsDoNotNest) {
  MachinePtr machine = LoadedMachine(".var globaltime\n.entry outer o\n.entry inner i\no: print \"x\"\nstop\ni: stop");
  CReentrantHost host;
  host.machine = machine.get();
  host.Attach(*machine);
  // The outer run still succeeds although the host tried to re-enter it.
  EXPECT_TRUE(machine->Run("outer", 0));
  EXPECT_FALSE(host.nestedRun);
  EXPECT_FALSE(host.nestedUpdate);
}

// The engine's view: inputs set from outside, entries run by name, and a
// blended head output that follows an input through a behaviour.
TEST(ScriptMachine, SessionLifecycle) {
  // talk copies in_VAD_ON into mouth on each run and fades itself out over 0.2 s once stopping is
  // set; watch sets AvatarStopped and stops itself once talk is no longer active.
  MachinePtr machine = LoadedMachine(R"(
.var globaltime
.var AvatarStopped
.var stopping
.var in_VAD_ON category input blend 0 1 mode 1
.var mouth blend 0 1 mode 0 category head kind 1 target "PHON_A_I"
.behaviour talk talk_code
.behaviour watch watch_code
.entry init init_code
.entry on_Play play_code
.entry on_Stop stop_code

talk_code:                ; mouth follows the voice; fade out when stopping
  load stopping
  push 0
  gt
  jf follow
  push 0.2
  push 0
  bfade talk
follow:
  ref mouth
  load in_VAD_ON
  set
  stop

watch_code:               ; report the stop once talking has ended
  bactive talk
  jf finished
  stop
finished:
  ref AvatarStopped
  push 1
  set
  selfstop
  stop

init_code:
  ref AvatarStopped
  push 0
  set
  stop

play_code:
  push 0
  push 0
  bstart talk
  stop

stop_code:
  ref stopping
  push 1
  set
  push 0
  push 0
  bstart watch
  stop
)");
  ASSERT_TRUE(machine->Run("init", 0));
  EXPECT_EQ(ValueOf(*machine, "AvatarStopped"), 0.0f);
  ASSERT_TRUE(machine->Run("on_Play", 0));
  machine->SetValue("in_VAD_ON", 0.8f);
  // talk has a zero fade-in, so mouth follows the input at full weight.
  machine->Update(40);
  EXPECT_FLOAT_EQ(ValueOf(*machine, "mouth"), 0.8f);
  machine->SetValue("in_VAD_ON", 0.3f);
  machine->Update(80);
  EXPECT_FLOAT_EQ(ValueOf(*machine, "mouth"), 0.3f);
  // on_Stop sets stopping and starts watch; nothing fades until talk's next run.
  ASSERT_TRUE(machine->Run("on_Stop", 100));
  machine->Update(120);  // talk starts fading: 0.12 s to 0.32 s of its time
  // At the fade's start the weight is still 1, and watch sees talk active, so AvatarStopped stays
  // 0.
  EXPECT_FLOAT_EQ(ValueOf(*machine, "mouth"), 0.3f);
  EXPECT_EQ(ValueOf(*machine, "AvatarStopped"), 0.0f);
  machine->Update(220);
  // 0.22 s is half way from 0.12 to 0.32, weight 0.5, so mouth is 0.3 × 0.5; talk calls bfade
  // again on every run, and this value shows those calls did not move the fade's start.
  EXPECT_NEAR(ValueOf(*machine, "mouth"), 0.15f, 1e-5f);
  machine->Update(360);
  // At 0.36 s talk is past 0.32 and stopped, so watch takes the finished branch, sets
  // AvatarStopped and stops itself.
  EXPECT_EQ(ValueOf(*machine, "AvatarStopped"), 1.0f);
  ScriptBehaviour b;
  // Behaviour 1 is watch, the second declared.
  ASSERT_TRUE(machine->GetBehaviour(1, b));
  EXPECT_EQ(b.state, ScriptBehaviour::kStopped);
}

// The assembler's documented example is a working avatar script.
TEST(ScriptMachine, DocumentedExampleRuns) {
  // VOX_SOURCE_DIR joins the path as adjacent string literals, so the file is read from the source
  // tree at run time.
  std::ifstream file(VOX_SOURCE_DIR "/tools/zelk-asm/example.zasm");
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  MachinePtr machine = LoadedMachine(text.str());
  ASSERT_TRUE(machine->Run("init", 0));
  ASSERT_TRUE(machine->Run("on_Play", 0));
  machine->SetValue("in_VAD_ON", 0.6f);
  machine->Update(40);
  EXPECT_FLOAT_EQ(ValueOf(*machine, "mouth"), 0.6f);
  ASSERT_TRUE(machine->Run("on_Stop", 80));
  // This script is expected to report AvatarStopped within the on_Stop run itself, with no update
  // in between.
  EXPECT_EQ(ValueOf(*machine, "AvatarStopped"), 1.0f);
}

}  // namespace
