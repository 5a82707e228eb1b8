/*
 * Checks the text assembler for the script machine: each kind of mistake must be reported with its
 * line number and leave no output, jump operands must be encoded relative to their base, and
 * variable records and raw data directives must produce an exact byte image.
 */
#include <gtest/gtest.h>

#include "zelk_asm.h"

namespace {

TEST(ZelkAsm, ReportsTheLineOfAMistake) {
  // Each message begins with the 1-based line where the mistake lies, as the two-line cases show.
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {".entry init start\nstart: frobnicate", "line 2: unknown instruction 'frobnicate'"},
      {".entry init nowhere\nstop", "line 1: unknown label 'nowhere'"},
      {"a: stop\na: stop", "line 2: label 'a' defined twice"},
      {"load nothing", "line 1: unknown variable 'nothing'"},
      {"bstop nothing", "line 1: unknown behaviour 'nothing'"},
      {"push", "line 1: 'push' takes 1 operand(s)"},
      {"push abc", "line 1: expected a number, got 'abc'"},
      {"pushb 300", "line 1: '300' is not an integer in 0..255"},
      {".var x mode 2", "line 1: mode, kind, category and target need 'blend LOW HIGH'"},
      {".var x colour red", "line 1: unknown variable attribute 'colour'"},
      {"print \"open", "line 1: unterminated string"},
      {".frob", "line 1: unknown directive '.frob'"},
  };
  for (const Case& c : cases) {
    // out starts non-empty so the last check shows a failed assembly clears it.
    std::vector<uint8_t> out{1, 2};
    std::string error;
    EXPECT_FALSE(AssembleZelk(c.source, out, error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
    EXPECT_TRUE(out.empty());
  }
}

TEST(ZelkAsm, JumpOffsetsCountFromTheirBases) {
  std::vector<uint8_t> out;
  std::string error;
  // Version 1 without tables: code starts at byte 20.
  ASSERT_TRUE(AssembleZelk(".version 1\nback: jmp back\nkey back\njf fwd\nfwd: stop", out, error)) << error;
  // Skips the 20-byte header so code offsets count from the first instruction.
  const std::vector<uint8_t> code(out.begin() + 20, out.end());
  // jmp at 0: operand at 1, so back (0) is -1. key at 3: after its operand
  // is 6, so back is -6. jf at 6: operand at 7, fwd (9) is +2.
  const std::vector<uint8_t> expected = {0xe0, 0xff, 0xff, 0x64, 0xfa, 0xff, 0xe1, 0x02, 0x00, 0xe6, 0xff};
  EXPECT_EQ(code, expected);
}

TEST(ZelkAsm, VariableRecordsAndRawData) {
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(AssembleZelk(".version 1\n.var v blend 0 1 mode 3 category \"head\" kind 2 target x ramped init 1\n"
                           ".byte 7 0x08\n.u16 258\n.string \"ab\"",
                           out, error))
      << error;
  // The expected vector is the whole output, so any change to the header, variable record or data
  // layout must update it.
  const std::vector<uint8_t> expected = {
      'Z', 'E', 'L', 'K', 1, 0, 0, 0, 0, 0, 1, 0,
      0xe0, 1, 'v', 0, 0, 0, 0, 0, 0, 0x80, 0x3f, 3, 4, 'h', 'e', 'a', 'd', 2, 1, 'x', 0, 0, 0x80, 0x3f,
      0, 0, 0, 0, 0, 0, 0, 0,
      7, 8, 2, 1, 2, 'a', 'b', 0xff};
  EXPECT_EQ(out, expected);
}

}  // namespace
