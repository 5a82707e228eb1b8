/*
 * Tests the two viseme smoothers on hand-built event lists, checking the formatted weights after
 * each frame. The dominant filter keeps one current and one fading previous viseme, with rise and
 * fall steps set by the frame rate or a config. The slew filter limits each event's change against
 * a previous list, after a warm-up counted in events.
 */
#include <gtest/gtest.h>

#include "speech/speech_test_support.h"

#include <string>

#include "speech/viseme_filter.h"

namespace {

std::string Show(const VisemeList& list) { return ShowVisemes(list, 2); }

// Process gets an empty previous list and changes its second argument in place, so the copy
// returned is the filtered frame; any history comes from the filter's own state.
VisemeList Step(CVisemeFilter& f, VisemeList current) {
  f.Process(VisemeList{}, current);
  return current;
}

}  // namespace

TEST(DominantFilter, RisesInThreeFramesAndFallsInFour) {
  CVisemeDominantFilter f;
  // At the default rate of 30 the rise step is 0.4, so a target of 1.0 takes 0.4, 0.8, then 1.0
  // (capped).
  EXPECT_EQ(Show(Step(f, {{0, 1, 1.0f, 1}})), "1:0.40:1");
  EXPECT_EQ(Show(Step(f, {{0, 1, 1.0f, 1}})), "1:0.80:1");
  EXPECT_EQ(Show(Step(f, {{0, 1, 1.0f, 1}})), "1:1.00:1");
  // With no events the viseme turns inactive and falls 0.3 a frame: 1.0, 0.7, 0.4, 0.1, then
  // clamped to 0.
  EXPECT_EQ(Show(Step(f, {})), "1:0.70:0");
  EXPECT_EQ(Show(Step(f, {})), "1:0.40:0");
  EXPECT_EQ(Show(Step(f, {})), "1:0.10:0");
  EXPECT_EQ(Show(Step(f, {})), "1:0.00:0");
}

TEST(DominantFilter, NewVisemeDisplacesAndReturningOneResumes) {
  CVisemeDominantFilter f;
  for (int i = 0; i < 3; ++i) Step(f, {{0, 1, 1.0f, 1}});
  // Viseme 1 drops to the previous slot and fades from 1.0, while viseme 2 starts from 0 as the
  // active one.
  EXPECT_EQ(Show(Step(f, {{0, 2, 1.0f, 1}})), "1:0.70:0 2:0.40:1");
  EXPECT_EQ(Show(Step(f, {{0, 2, 1.0f, 1}})), "1:0.40:0 2:0.80:1");
  // Back to viseme 1, still fading as the previous one: it rises from 0.4.
  EXPECT_EQ(Show(Step(f, {{0, 1, 1.0f, 1}})), "2:0.50:0 1:0.80:1");
  // A third viseme drops the previous one to 0 and fades the current one.
  EXPECT_EQ(Show(Step(f, {{0, 3, 0.2f, 1}})), "2:0.00:0 1:0.50:0 3:0.20:1");
  // Silence: previous to 0 (a current one exists), current starts to fade.
  EXPECT_EQ(Show(Step(f, {})), "1:0.00:0 3:0.00:0");
  // A previous viseme already at 0 is no longer listed.
  EXPECT_EQ(Show(Step(f, {})), "3:0.00:0");
}

TEST(DominantFilter, StrongestEventRules) {
  // Active before weight; the later event wins ties.
  EXPECT_EQ(CVisemeDominantFilter::FindStrongest({}), -1);
  // Returns an index into the list, not a viseme id; -1 for an empty list.
  EXPECT_EQ(CVisemeDominantFilter::FindStrongest({{0, 1, 0.9f, 0}, {0, 2, 0.1f, 1}}), 1);
  // Equal weights of 0.5 at indices 0 and 1 give 1.
  EXPECT_EQ(CVisemeDominantFilter::FindStrongest({{0, 1, 0.5f, 1}, {0, 2, 0.5f, 1}, {0, 3, 0.2f, 1}}), 1);
  EXPECT_EQ(CVisemeDominantFilter::FindStrongest({{0, 1, 0.7f, 1}, {0, 2, 0.5f, 1}, {0, 3, 0.7f, 1}}), 2);
  EXPECT_EQ(CVisemeDominantFilter::FindStrongest({{0, 1, 0.9f, 1}, {0, 2, 0.5f, 1}, {0, 3, 0.7f, 1}}), 0);
}

TEST(DominantFilter, ReleaseEventsAloneMakeTheLastOneCurrent) {
  CVisemeDominantFilter f;
  for (int i = 0; i < 3; ++i) Step(f, {{0, 1, 1.0f, 1}});
  // The current viseme's own release: it steps down from 1.0 and stays active.
  EXPECT_EQ(Show(Step(f, {{0, 5, 0.0f, 0}, {0, 1, 0.0f, 0}})), "1:0.70:1");
  // A viseme that was neither: starts at 0, the old one fades.
  EXPECT_EQ(Show(Step(f, {{0, 6, 0.0f, 0}})), "1:0.40:0 6:0.00:1");
}

TEST(DominantFilter, ConfigureAndRate) {
  CVisemeDominantFilter f;
  f.SetRate(25);
  // Both steps scale by 30 / rate: 0.4 * 30 / 25 = 0.48 and 0.3 * 30 / 25 = 0.36.
  EXPECT_FLOAT_EQ(f.RiseStep(), 0.48f);
  EXPECT_FLOAT_EQ(f.FallStep(), 0.36f);
  f.SetRate(30);
  EXPECT_FLOAT_EQ(f.RiseStep(), 0.4f);
  EXPECT_FLOAT_EQ(f.FallStep(), 0.3f);
  f.SetRate(0);  // ignored
  EXPECT_EQ(f.Rate(), 30);

  VisemeFilterConfig c = MakeDominantFilterConfig(0.2f, 0.1f, 0.05f);
  c.words[0] = 16;
  f.Configure(&c);
  f.Configure(nullptr);
  // Neither the config whose first word is 16 nor nullptr changes the steps.
  EXPECT_FLOAT_EQ(f.RiseStep(), 0.4f);
  c.words[0] = 20;
  f.Configure(&c);
  EXPECT_FLOAT_EQ(f.RiseStep(), 0.2f);
  EXPECT_FLOAT_EQ(f.FallStep(), 0.1f);
  EXPECT_FLOAT_EQ(f.DeadZone(), 0.05f);
  c = MakeDominantFilterConfig(0.7f, 0.0f, -1.0f);
  f.Configure(&c);
  EXPECT_FLOAT_EQ(f.RiseStep(), 0.7f);
  // A fall step of 0 gives way to the rate's 0.3, and a negative dead zone is stored as 0.
  EXPECT_FLOAT_EQ(f.FallStep(), 0.3f);
  EXPECT_EQ(f.DeadZone(), 0.0f);
  c = MakeDominantFilterConfig(-2.0f, 0.5f, 0.0f);
  f.Configure(&c);
  // A negative rise step likewise takes the rate's 0.4.
  EXPECT_FLOAT_EQ(f.RiseStep(), 0.4f);
}

TEST(DominantFilter, DeadZoneHoldsSmallChanges) {
  CVisemeDominantFilter f;
  const VisemeFilterConfig c = MakeDominantFilterConfig(0.4f, 0.3f, 0.15f);
  f.Configure(&c);
  EXPECT_EQ(Show(Step(f, {{0, 1, 0.3f, 1}})), "1:0.30:1");
  // The target 0.4 differs from 0.3 by 0.1, inside the 0.15 zone, so the weight holds; at 0.5 the
  // change of 0.2 goes through.
  EXPECT_EQ(Show(Step(f, {{0, 1, 0.4f, 1}})), "1:0.30:1");
  EXPECT_EQ(Show(Step(f, {{0, 1, 0.5f, 1}})), "1:0.50:1");
  f.ResetState();
  EXPECT_EQ(Show(Step(f, {{0, 2, 0.1f, 1}})), "2:0.00:1");  // from 0, within the zone
}

TEST(SlewFilter, DeadZoneAndStepLimit) {
  CVisemeSlewFilter f;
  VisemeList previous = {{0, 1, 0.5f, 1}, {0, 2, 0.0f, 0}};
  VisemeList current = {{0, 1, 0.55f, 1}, {0, 2, 0.9f, 1}, {0, 3, 0.2f, 1}, {0, 4, 0.05f, 1}};
  f.Process(previous, current);
  // Viseme 1 moves only 0.05 and holds at 0.5; viseme 2 climbs 0.9 but is limited to a 0.3 step;
  // viseme 4 at 0.05 stays at 0.
  EXPECT_EQ(Show(current), "1:0.50:1 2:0.30:1 3:0.20:1 4:0.00:1");
  current = {{0, 1, 0.0f, 0}};
  f.Process(previous, current);
  // Falling from 0.5 is limited the same way: 0.5 - 0.3 = 0.2.
  EXPECT_EQ(Show(current), "1:0.20:0");
}

TEST(SlewFilter, WarmUpCountsEvents) {
  CVisemeSlewFilter f;
  VisemeFilterConfig c = MakeSlewFilterConfig(3, 0, 0.1f, 0.3f);
  f.Configure(&c);
  VisemeList current = {{0, 1, 1.0f, 1}, {0, 2, 1.0f, 1}};
  f.Process({}, current);
  EXPECT_EQ(Show(current), "1:1.00:1 2:1.00:1");
  current = {{0, 1, 1.0f, 1}, {0, 2, 1.0f, 1}};
  // The event count carries across calls: two events here after two before make the third and
  // fourth, so only viseme 2 is limited, from 0 to 0.3.
  f.Process({}, current);  // third event still warms up, fourth is limited
  EXPECT_EQ(Show(current), "1:1.00:1 2:0.30:1");
  // The second argument of 1 makes the filter limit events even while warming up.
  c = MakeSlewFilterConfig(10, 1, 0.1f, 0.3f);  // filter during warm-up
  f.Configure(&c);
  current = {{0, 1, 1.0f, 1}};
  f.Process({}, current);
  EXPECT_EQ(Show(current), "1:0.30:1");
}
