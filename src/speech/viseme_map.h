// Phoneme-to-viseme weight table and the engine-wide default map.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

// Number of phonemes the recognizer tells apart; every map has one row each.
constexpr uint32_t kPhonemeCount = 39;

// Viseme ids the avatar binds to script inputs.
enum VisemeId : uint32_t {
  kVisemeA = 1,
  kVisemeO = 2,
  kVisemeE = 3,
  kVisemeU = 4,
  kVisemeF = 5,
  kVisemeM = 6,
  kVisemeS = 7,
  kVisemeVoiceActivity = 16,
};

class CVisemeMap {
public:
  CVisemeMap() = default;
  ~CVisemeMap();
  CVisemeMap(const CVisemeMap&) = delete;
  CVisemeMap& operator=(const CVisemeMap&) = delete;

  // Fresh row table and weight block; the weights are left as they come.
  // On failure the map has 0 rows and 0 columns.
  bool Allocate(uint32_t rows, uint32_t columns);
  void Clear();
  // n columns with the given ids; pRows holds 39 rows of n weights. An id
  // given twice keeps both columns but maps to its first one. False when the
  // weights could not be stored (the map then counts as empty).
  bool Assign(uint32_t n, const uint32_t* pIds, const float* const* pRows);
  // n columns of zero weight, to be labelled with AddViseme.
  bool Resize(uint32_t n);
  // Labels the next column with id and writes its 39 weights. False when no
  // column is left or the arguments are missing.
  bool AddViseme(uint32_t id, const float* pWeights);
  // Row of one phoneme, or null outside the table.
  const float* GetRow(uint32_t phoneme) const;

  uint32_t Rows() const { return m_rows; }
  uint32_t Columns() const { return m_columns; }
  // Viseme id of a column (0 outside the table).
  uint32_t VisemeIdOf(uint32_t column) const;
  // Column of a viseme id, or -1 when the map has no such column.
  int32_t ColumnOf(uint32_t id) const;
  const std::vector<uint32_t>& VisemeIds() const { return m_visemeIds; }
  // Usable only with ids and a weight block behind them: a map whose weights
  // failed to allocate is treated as empty.
  bool IsEmpty() const { return m_visemeIds.empty() || m_rows == 0 || m_columns == 0; }

private:
  void ReleaseStorage();

  uint32_t m_rows = 0;
  uint32_t m_columns = 0;
  std::vector<float*> m_rowTable;
  std::vector<float> m_weights;
  std::map<uint32_t, uint32_t> m_columnIndex;
  std::vector<uint32_t> m_visemeIds;
};

// Fills a map with the built-in table: 7 visemes, ids 1, 3, 5, 6, 2, 7, 4 in
// column order. False when the weights could not be stored.
bool BuildDefaultVisemeMap(CVisemeMap& map);

// The engine's one default map: empty until filled, read-only afterwards.
CVisemeMap& GetDefaultVisemeMap();
// Fills the default map once; safe to call from several threads at a time
// (library start-up and parallel context creation). True when it is filled.
bool EnsureDefaultVisemeMap();

// Text emoticons and the expression each one selects.
struct EmoticonEntry {
  char szText[64];
  uint32_t expression;
  uint32_t enabled;
};
const EmoticonEntry* GetEmoticonTable(uint32_t* pCount);
