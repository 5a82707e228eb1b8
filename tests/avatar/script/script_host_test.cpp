/*
 * Tests two free helpers of the script host: sampling a named keyframe curve at a time quantised
 * to a period, and formatting one float through a caller's printf-style format. The formatter
 * accepts a format with no conversion or with a single float conversion. Any other format is
 * refused with false, and the output is then the raw format, a space and the value in %f. Output
 * is capped at kScriptFormatLimit, and a null format gives an empty string.
 */
#include <gtest/gtest.h>

#include <climits>

#include "avatar/script/script_host.h"

namespace {

TEST(KeyframeCurve, SamplesQuantisedToThePeriod) {
  // Keys hold value 1 at time 10 and value 3 at time 50.
  KeyframeCurve curve{"blink", {{10, 1.0f}, {50, 3.0f}}};
  struct Case {
    int32_t time, period;
    float expected;
  } cases[] = {
      {10, 40, 1.0f}, {30, 40, 1.0f}, {45, 40, 2.75f}, {50, 40, 3.0f}, {70, 40, 3.0f}, {30, 10, 2.0f},
      // No period: no quantising, plain interpolation.
      {30, 0, 2.0f},
      {INT_MAX, 40, 3.0f},
  };
  // Without a period, time 30 lies halfway between the keys and gives 2. INT_MAX with a period
  // still gives the last value.
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(SampleKeyframeCurve(curve, c.time, c.period), c.expected) << c.time << " " << c.period;
  // A curve without keys samples as 0.
  EXPECT_EQ(SampleKeyframeCurve(KeyframeCurve{}, 5, 40), 0.0f);
  KeyframeCurve single{"one", {{100, 7.0f}}};
  // A single key gives its value at times before and after it.
  EXPECT_EQ(SampleKeyframeCurve(single, 20, 40), 7.0f);
  EXPECT_EQ(SampleKeyframeCurve(single, 500, 40), 7.0f);
  // Negative times quantise toward zero, so one can fall outside every
  // key interval yet before the last key: nothing there.
  KeyframeCurve early{"early", {{-100, 1.0f}, {-30, 2.0f}}};
  EXPECT_EQ(SampleKeyframeCurve(early, -110, 40), 0.0f);
}

TEST(FormatScriptValue, OnlyOneFloatConversionIsFormatted) {
  struct Case {
    const char* format;
    bool accepted;
    const char* expected;
  } cases[] = {
      {"%.2f", true, "1.50"},
      {"v=%f%%", true, "v=1.500000%"},
      {"%+8.3e!", true, "+1.500e+00!"},
      {"plain", true, "plain"},
      {"%lf", true, "1.500000"},
      {"%s", false, "%s 1.500000"},
      {"%n", false, "%n 1.500000"},
      {"%d", false, "%d 1.500000"},
      {"%f %f", false, "%f %f 1.500000"},
      {"%999f", false, "%999f 1.500000"},
      {"%*f", false, "%*f 1.500000"},
      {"100%", false, "100% 1.500000"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(FormatScriptValue(c.format, 1.5f, out), c.accepted) << c.format;
    EXPECT_EQ(out, c.expected) << c.format;
  }
  std::string out;
  // A 5000-character format is cut to the cap.
  FormatScriptValue(std::string(5000, 'x').c_str(), 1.0f, out);
  EXPECT_EQ(out.size(), kScriptFormatLimit);
  // A null format replaces any earlier output with an empty string.
  FormatScriptValue(nullptr, 2.0f, out);
  EXPECT_EQ(out, "");
  // Width 99 is accepted although 999 is not. 3e38 in %f has 39 integer digits, so with the point
  // and 99 decimals the output is 139 characters, well past the width.
  FormatScriptValue("%99.99f", 3e38f, out);
  EXPECT_GT(out.size(), 100u);
}

}  // namespace
