/*
 * Checks the phoneme-to-viseme weight table: its default shape and contents, building it by
 * assignment or column by column, clearing, thread-safe filling of the shared default, and the
 * emoticon table. Rows are phonemes and columns are viseme ids, and ColumnOf maps an id to its
 * column or -1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "speech/viseme_map.h"
#include "support/test_labels.h"

TEST(VisemeMap, DefaultTableShapeAndIdOrder) {
  CVisemeMap map;
  ASSERT_TRUE(BuildDefaultVisemeMap(map));
  EXPECT_EQ(map.Rows(), 39u);
  EXPECT_EQ(map.Columns(), 7u);
  // Columns follow this id order, not ascending ids, so id 2 sits in column 4.
  EXPECT_EQ(map.VisemeIds(), (std::vector<uint32_t>{1, 3, 5, 6, 2, 7, 4}));
  EXPECT_EQ(map.ColumnOf(2), 4);
  EXPECT_EQ(map.ColumnOf(16), -1);

  // A few rows across the table, in column order A, E, F, M, O, S, U.
  struct Row { uint32_t phoneme; float w[7]; };
  const Row rows[] = {
      {1, {0, 0, 0, 1.0f, 0, 0, 0}},          // p
      {9, {0, 0, 0, 0, 0, 0.5f, 0.3f}},       // jh
      {15, {0, 0.1f, 0.8f, 0, 0, 0, 0}},      // f
      {22, {0, 1.0f, 0, 0, 0, 0, 0.2f}},      // y
      {35, {0.8f, 0, 0, 0, 0.3f, 0, 0}},      // ay
      {38, {0, 0, 0, 0, 1.0f, 0, 0}},         // ow
  };
  for (const Row& r : rows)
    for (uint32_t c = 0; c < 7; ++c) EXPECT_EQ(map.GetRow(r.phoneme)[c], r.w[c]) << r.phoneme << " " << c;
  // A phoneme past the last row gets nullptr rather than a row.
  EXPECT_EQ(map.GetRow(39), nullptr);
}

TEST(VisemeMap, DefaultWeightsAreTenthsAndOnlySilenceIsEmpty) {
  CVisemeMap map;
  ASSERT_TRUE(BuildDefaultVisemeMap(map));
  for (uint32_t r = 0; r < 39; ++r) {
    float sum = 0;
    for (uint32_t c = 0; c < 7; ++c) {
      const float w = map.GetRow(r)[c];
      EXPECT_GE(w, 0.0f);
      EXPECT_LE(w, 1.0f);
      // Every weight is a whole number of tenths, within 1e-5.
      EXPECT_NEAR(w * 10.0f, std::round(w * 10.0f), 1e-5f);
      sum += w;
    }
    // Row 0 is the only row with no weight at all.
    if (r == 0) EXPECT_EQ(sum, 0.0f);
    else EXPECT_GT(sum, 0.0f) << r;
  }
}

TEST(VisemeMap, RepeatedIdKeepsBothColumnsAndMapsToFirst) {
  const uint32_t ids[3] = {4, 9, 4};
  std::vector<float> block(39 * 3);
  const float* rows[39];
  for (uint32_t r = 0; r < 39; ++r) {
    // Each cell holds row * 10 + column, so row 12 column 2 reads 122.
    for (uint32_t c = 0; c < 3; ++c) block[r * 3 + c] = static_cast<float>(r * 10 + c);
    rows[r] = &block[r * 3];
  }
  CVisemeMap map;
  ASSERT_TRUE(map.Assign(3, ids, rows));
  EXPECT_EQ(map.VisemeIds(), (std::vector<uint32_t>{4, 9, 4}));
  // A repeated id maps to its first column, though both columns keep their weights.
  EXPECT_EQ(map.ColumnOf(4), 0);
  EXPECT_EQ(map.Columns(), 3u);
  EXPECT_EQ(map.GetRow(12)[2], 122.0f);
  // Reassigning drops everything of the old map.
  ASSERT_TRUE(map.Assign(1, ids + 1, rows));
  EXPECT_EQ(map.ColumnOf(4), -1);
  EXPECT_EQ(map.Columns(), 1u);
}

TEST(VisemeMap, ResizeThenAddVisemeBuildsColumnsInOrder) {
  CVisemeMap map;
  ASSERT_TRUE(map.Resize(2));
  // Resize gives zeroed columns, but the map stays empty until every column has an id.
  EXPECT_TRUE(map.IsEmpty());  // columns without ids are not a usable map
  EXPECT_EQ(map.GetRow(5)[1], 0.0f);
  std::vector<float> w(39, 0.25f);
  EXPECT_TRUE(map.AddViseme(16, w.data()));
  EXPECT_TRUE(map.AddViseme(3, w.data()));
  // AddViseme fills the next free column and fails once both are used.
  EXPECT_FALSE(map.AddViseme(5, w.data()));  // no column left
  EXPECT_FALSE(map.IsEmpty());
  EXPECT_EQ(map.ColumnOf(3), 1);
  EXPECT_EQ(map.GetRow(38)[1], 0.25f);
}

TEST(VisemeMap, ClearAndAllocateLeaveConsistentState) {
  CVisemeMap map;
  ASSERT_TRUE(BuildDefaultVisemeMap(map));
  map.Clear();
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(map.Rows(), 0u);
  EXPECT_EQ(map.GetRow(0), nullptr);
  ASSERT_TRUE(map.Allocate(4, 2));
  EXPECT_EQ(map.Rows(), 4u);
  // Rows are laid out contiguously, two floats apart, so row 3 starts 3 * 2 = 6 floats after row
  // 0.
  EXPECT_EQ(map.GetRow(3) - map.GetRow(0), 6);
}

VOX_TEST_LABEL(VisemeMap.DefaultMapFillsOnceUnderParallelCallers, threads);
TEST(VisemeMap, DefaultMapFillsOnceUnderParallelCallers) {
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  // Eight threads race on the first fill; each must see success.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&ok, i] { ok[i] = EnsureDefaultVisemeMap() ? 1 : 0; });
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 1);
  const CVisemeMap& map = GetDefaultVisemeMap();
  EXPECT_EQ(map.Columns(), 7u);
  EXPECT_EQ(map.VisemeIds().size(), 7u);
  // Calling again after the fill must not append ids, so the count stays 7.
  EXPECT_TRUE(EnsureDefaultVisemeMap());
  EXPECT_EQ(map.VisemeIds().size(), 7u);
}

TEST(VisemeMap, EmoticonTable) {
  uint32_t count = 0;
  const EmoticonEntry* table = GetEmoticonTable(&count);
  ASSERT_EQ(count, 19u);
  // Sized 11 so expressions up to 10 index it directly.
  int perExpression[11] = {};
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_GE(table[i].expression, 8u);
    ASSERT_LE(table[i].expression, 10u);
    EXPECT_EQ(table[i].enabled, 1u);
    ++perExpression[table[i].expression];
  }
  // Counts 8 + 7 + 4 make up all 19 entries.
  EXPECT_EQ(perExpression[8], 8);
  EXPECT_EQ(perExpression[9], 7);
  EXPECT_EQ(perExpression[10], 4);
  EXPECT_STREQ(table[11].szText, ":-D");
}
