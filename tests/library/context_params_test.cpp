// The context exports as a host sees them: defaults, refusals and the
// shared frame of the context functions.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "voxavatar.h"

namespace {

// Every entry starts with this result so a check fails if the library never wrote the entry's
// result.
constexpr int32_t kUnwritten = 777;

// Copies the float's bit pattern with memcpy, which avoids type-punning through a pointer, and
// widens it to the entry's uintptr_t value. For example, 15.0f becomes the expected default of
// keys 14 and 36.
uintptr_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Formats the address as uppercase hex, zero-padded to at least 8 digits, to match the bracketed
// context prefix in the log lines checked below.
std::string PointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof(text), "%08" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
  return text;
}

// Each test gets a fresh context from SetUp. Get and Set wrap one entry in a one-item list; the
// call itself must answer 0 even when the entry is refused, because a refusal is reported only in
// the entry's result.
class ContextParams : public ::testing::Test {
protected:
  // Sets a value the setter accepts; its apply result is not our concern.
  void Accept(uint32_t key, uintptr_t value) {
    // Only the setter's own refusals fail here; any other result, such as what applying the value
    // answered, passes.
    const int32_t r = Set(key, value);
    EXPECT_NE(r, KO_ERR_INVALID_VALUE) << "key " << key;
    EXPECT_NE(r, KO_ERR_MISSING) << "key " << key;
  }
  void SetUp() override { ASSERT_EQ(koCreateCtx(&ctx), 0); }
  void TearDown() override { koDestroyCtx(ctx); }

  // For keys whose value is a pointer to a nested list (8 and 24), the caller passes that list as
  // the value, and the read fills its sub-entries.
  koParameter Get(uint32_t key, uintptr_t value = 0) {
    koParameter entry{key, value, kUnwritten};
    koParameters list{1, &entry};
    EXPECT_EQ(koGetParameters(ctx, &list), 0);
    return entry;
  }
  // The entry's result: the setter's refusal, or what applying it answered
  // (which depends on the stages plugged into the library).
  int32_t Set(uint32_t key, uintptr_t value) {
    koParameter entry{key, value, kUnwritten};
    koParameters list{1, &entry};
    EXPECT_EQ(koSetParameters(ctx, &list), 0);
    return entry.result;
  }

  koHandle ctx = nullptr;
};

// One expected read: the key, the value it should hold, and the entry's result.
struct DefaultCase {
  uint32_t key;
  uintptr_t value;
  int32_t result;
};

TEST_F(ContextParams, EveryKeyReadsItsDefault) {
  const uintptr_t k15 = FloatBits(15.0f);
  // Keys 8, 24 and 39 are missing from the table because their values are pointers; they are
  // checked after the loop. Every key refused as not supported expects the 0x55 the host wrote.
  const DefaultCase cases[] = {
      {0, 0x55, KO_ERR_NOT_SUPPORTED}, {1, 0x55, KO_ERR_NOT_SUPPORTED}, {2, 0x55, KO_ERR_NOT_SUPPORTED},
      {3, 0x55, KO_ERR_NOT_SUPPORTED}, {4, 0x55, KO_ERR_NOT_SUPPORTED}, {5, 0, 0},
      {6, 1, 0},                       {7, 8000, 0},                    {9, 0x55, KO_ERR_NOT_SUPPORTED},
      {10, 3, 0},                      {11, 1, 0},                      {12, 176, 0},
      {13, 144, 0},                    {14, k15, 0},                    {15, 1, 0},
      {16, 0, 0},                      {17, 128000, 0},                 {18, 1, 0},
      {19, 8000, 0},                   {20, 0, 0},                      {21, 0, 0},
      {22, 0, 0},                      {23, 0, 0},                      {25, 3, 0},
      {26, 1, 0},                      {27, 176, 0},                    {28, 144, 0},
      {29, 128000, 0},                 {30, 125, 0},                    {31, 0, 0},
      {32, 1, 0},                      {33, 0, 0},                      {34, 0, 0},
      {35, 0, 0},                      {36, k15, 0},                    {37, 1, 0},
      {38, 0, 0},                      {40, 0, 0},                      {41, 0, 0},
      {42, 0, 0},                      {43, 0, 0},                      {44, 0, 0},
      {45, 0, 0},                      {46, 0x55, KO_ERR_NOT_SUPPORTED}, {47, 0x55, KO_ERR_NOT_SUPPORTED},
      {48, 0x55, KO_ERR_NOT_SUPPORTED}, {49, 0x55, KO_ERR_NOT_SUPPORTED}, {50, 0x55, KO_ERR_NOT_SUPPORTED},
      {51, 0x55, KO_ERR_NOT_SUPPORTED}, {52, 0, 0},                    {53, 1, 0},
  };
  for (const DefaultCase& c : cases) {
    // Refused reads leave the value as the host wrote it (0x55 here).
    const koParameter entry = Get(c.key, 0x55);
    EXPECT_EQ(entry.result, c.result) << "key " << c.key;
    EXPECT_EQ(entry.value, c.value) << "key " << c.key;
  }
  // Key 39 reads as a pointer to a string that is empty by default, never as a null pointer.
  const koParameter name = Get(39);
  EXPECT_EQ(name.result, 0);
  ASSERT_NE(name.value, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(name.value), "");

  // A read of key 8 fills the nested list: sub-key 0 reads 16 and sub-key 2 reads 1.
  koParameter input[2] = {{0, 0, kUnwritten}, {2, 0, kUnwritten}};
  koParameters inputList{2, input};
  EXPECT_EQ(Get(8, reinterpret_cast<uintptr_t>(&inputList)).result, 0);
  EXPECT_EQ(input[0].value, 16u);
  EXPECT_EQ(input[1].value, 1u);
  // Sub-entry 5 starts at 7 and must read 0, which shows the read overwrites the host's value
  // rather than leaving it.
  koParameter output[3] = {{0, 0, kUnwritten}, {1, 0, kUnwritten}, {5, 7, kUnwritten}};
  koParameters outputList{3, output};
  EXPECT_EQ(Get(24, reinterpret_cast<uintptr_t>(&outputList)).result, 0);
  EXPECT_EQ(output[0].value, 16u);
  EXPECT_EQ(output[1].value, 1u);
  EXPECT_EQ(output[2].value, 0u);
}

struct RefusalCase {
  uint32_t key;
  uintptr_t value;
  int32_t result;
};

// Each refused set must leave the value exactly as it read before the set. Keys 0 to 3 and 39
// refuse a null value. Keys 12, 13, 27 and 28 answer missing for a zero size but invalid for one
// that is too large.
TEST_F(ContextParams, RefusedValuesGetTheirCodesAndChangeNothing) {
  const uintptr_t nan = FloatBits(std::numeric_limits<float>::quiet_NaN());
  const RefusalCase cases[] = {
      {4, 1, KO_ERR_NOT_SUPPORTED},   {9, 1, KO_ERR_NOT_SUPPORTED},   {46, 1, KO_ERR_NOT_SUPPORTED},
      {50, 1, KO_ERR_NOT_SUPPORTED},  {51, 1, KO_ERR_NOT_SUPPORTED},  {54, 1, KO_ERR_NOT_SUPPORTED},
      {0xFFFFFFFFu, 1, KO_ERR_NOT_SUPPORTED},
      {5, 1, KO_ERR_INVALID_VALUE},   {5, 10, KO_ERR_INVALID_VALUE},  {5, 0xFFFFFFFFu, KO_ERR_INVALID_VALUE},
      {10, 7, KO_ERR_INVALID_VALUE},  {11, 3, KO_ERR_INVALID_VALUE},  {12, 0, KO_ERR_MISSING},
      {13, 0, KO_ERR_MISSING},        {12, 8193, KO_ERR_INVALID_VALUE}, {13, 100000, KO_ERR_INVALID_VALUE},
      {14, FloatBits(0.5f), KO_ERR_INVALID_VALUE}, {14, FloatBits(126.0f), KO_ERR_INVALID_VALUE},
      {14, nan, KO_ERR_INVALID_VALUE}, {15, 0, KO_ERR_INVALID_VALUE}, {16, 1, KO_ERR_INVALID_VALUE},
      {16, 9, KO_ERR_INVALID_VALUE},  {25, 7, KO_ERR_INVALID_VALUE},  {25, 0xFFFFFFFFu, KO_ERR_INVALID_VALUE},
      {26, 3, KO_ERR_INVALID_VALUE},  {27, 0, KO_ERR_MISSING},        {28, 0, KO_ERR_MISSING},
      {27, 8193, KO_ERR_INVALID_VALUE}, {28, 8193, KO_ERR_INVALID_VALUE}, {30, 0, KO_ERR_INVALID_VALUE},
      {31, 0, KO_ERR_INVALID_VALUE},  {36, FloatBits(0.99f), KO_ERR_INVALID_VALUE}, {36, nan, KO_ERR_INVALID_VALUE},
      {37, 4, KO_ERR_INVALID_VALUE},  {38, 4, KO_ERR_INVALID_VALUE},  {40, 3, KO_ERR_INVALID_VALUE},
      {52, 2, KO_ERR_INVALID_VALUE},  {0, 0, KO_ERR_INVALID_VALUE},   {1, 0, KO_ERR_INVALID_VALUE},
      {2, 0, KO_ERR_INVALID_VALUE},   {3, 0, KO_ERR_INVALID_VALUE},   {39, 0, KO_ERR_INVALID_VALUE},
  };
  for (const RefusalCase& c : cases) {
    // Reading with 0x55 keeps the before and after values comparable for keys whose reads are
    // refused, since both stay 0x55.
    const koParameter before = Get(c.key, 0x55);
    EXPECT_EQ(Set(c.key, c.value), c.result) << "key " << c.key << " value " << c.value;
    const koParameter after = Get(c.key, 0x55);
    EXPECT_EQ(after.value, before.value) << "key " << c.key;
  }
}

// Keys 26, 27 and 28 (like 11, 12 and 13) are linked: a size index sets both sides. Index 2 reads
// 128x96 and index 0 reads 352x288. A width that matches no index, 200 or 8192, moves the index to
// 3.
TEST_F(ContextParams, SizeIndexAndSidesStayConsistent) {
  Accept(26, 2);
  EXPECT_EQ(Get(27).value, 128u);
  EXPECT_EQ(Get(28).value, 96u);
  EXPECT_EQ(Get(26).value, 2u);
  Accept(27, 200);
  EXPECT_EQ(Get(26).value, 3u);
  Accept(11, 0);
  EXPECT_EQ(Get(12).value, 352u);
  EXPECT_EQ(Get(13).value, 288u);
  Accept(12, 8192);
  EXPECT_EQ(Get(11).value, 3u);
}

// Key 14 accepts 1.0 through 125.0, since 0.5 and 126.0 are refused above. Key 53 stores 7 as 1,
// while key 33 keeps any 32-bit value.
TEST_F(ContextParams, AcceptedValuesReadBack) {
  Accept(14, FloatBits(125.0f));
  EXPECT_EQ(Get(14).value, FloatBits(125.0f));
  Accept(14, FloatBits(1.0f));
  EXPECT_EQ(Get(14).value, FloatBits(1.0f));
  Accept(53, 7);
  EXPECT_EQ(Get(53).value, 1u);
  Accept(33, 0xABCDEF01u);
  EXPECT_EQ(Get(33).value, 0xABCDEF01u);
  // Only the low 32 bits of a numeric key count; reads come back zero-extended.
  Accept(29, (uintptr_t{1} << 40) | 42u);
  EXPECT_EQ(Get(29).value, 42u);
  // A pointer key keeps the full address, unlike the truncated numeric key above.
  int user = 0;
  Accept(44, reinterpret_cast<uintptr_t>(&user));
  EXPECT_EQ(Get(44).value, reinterpret_cast<uintptr_t>(&user));
}

// Refusal texts are checked at level 1, each prefixed with the context address. An all-ones key
// prints as -1 because the key is shown as a signed number.
TEST_F(ContextParams, UnsupportedKeysLogTheirTexts) {
  LogCapture capture(0);
  const std::string self = PointerText(ctx);
  EXPECT_EQ(Set(51, 0), KO_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(capture.HasAt(1, "[" + self + "] set parameter key [51] is not supported\n"));
  EXPECT_EQ(Get(51).result, KO_ERR_NOT_SUPPORTED);
  // The read side's text starts with byte 0xEF where the set side has 's'.
  EXPECT_TRUE(capture.HasAt(1, "[" + self + "] \xEF" "et parameter key [51] is not supported\n"));
  EXPECT_EQ(Get(0xFFFFFFFFu).result, KO_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(capture.HasAt(1, "[" + self + "] \xEF" "et parameter key [-1] is not supported\n"));
  // Key 2 can be set but not read, so the read gets its own level-1 text.
  EXPECT_EQ(Get(2).result, KO_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(capture.HasAt(1, "invalid request for write only parameter\n"));
  // The second entry (key 47) is refused, and its text names its index in the list, 01. The list
  // call still answers 0.
  koParameter entries[2] = {{5, 0, kUnwritten}, {47, 0, kUnwritten}};
  koParameters list{2, entries};
  EXPECT_EQ(koSetParameters(ctx, &list), 0);
  EXPECT_TRUE(capture.HasAt(1, "param[01] non real-time only feature\n"));
}

// Accepted values are logged at level 0 as they are stored. Key 53 = 7 logs 00000001, and key 26 =
// 0 logs the derived size 352x288.
TEST_F(ContextParams, SetValuesAreLoggedAsStored) {
  LogCapture capture(0);
  Accept(26, 0);
  EXPECT_TRUE(capture.HasAt(0, "[352x288]\n"));
  Accept(36, FloatBits(25.0f));
  EXPECT_TRUE(capture.HasAt(0, "[25.000000]\n"));
  Accept(53, 7);
  EXPECT_TRUE(capture.HasAt(0, "[00000001]\n"));
  // Key 0 takes a pointer to three bytes, which are logged with the first byte lowest: 0x10, 0x20,
  // 0x30 become 00302010.
  const uint8_t color[3] = {0x10, 0x20, 0x30};
  Accept(0, reinterpret_cast<uintptr_t>(color));
  EXPECT_TRUE(capture.HasAt(0, "[00302010]\n"));
}

}  // namespace
