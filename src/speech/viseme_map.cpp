/*
 * Holds a phoneme-by-viseme weight table as one contiguous block with a pointer per row, plus the
 * column ids and an id-to-column index. A map is filled either at once with Assign, or by Resize
 * followed by AddViseme per column. Both start with Clear, so earlier contents are dropped. The
 * engine-wide default map is built once from a built-in seven-column table, guarded by a lock and
 * an atomic flag.
 */
#include "speech/viseme_map.h"

#include <atomic>
#include <new>

#include "platform/platform.h"

CVisemeMap::~CVisemeMap() { Clear(); }

void CVisemeMap::ReleaseStorage() {
  // Swapping with empty vectors frees their capacity as well as their contents.
  std::vector<float*>().swap(m_rowTable);
  std::vector<float>().swap(m_weights);
  m_rows = 0;
  m_columns = 0;
}

bool CVisemeMap::Allocate(uint32_t rows, uint32_t columns) {
  ReleaseStorage();
  try {
    // Each bad_alloc becomes a false return, and the sizes are set only once the row table exists.
    m_rowTable.assign(rows, nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_rows = rows;
  m_columns = columns;
  try {
    m_weights.resize(static_cast<size_t>(rows) * columns);
  } catch (const std::bad_alloc&) {
    ReleaseStorage();
    return false;
  }
  // The row pointers point into m_weights, so that vector must not be resized while they are used.
  for (uint32_t r = 0; r < rows; ++r) m_rowTable[r] = m_weights.data() + static_cast<size_t>(r) * columns;
  return true;
}

void CVisemeMap::Clear() {
  ReleaseStorage();
  m_columnIndex.clear();
  std::vector<uint32_t>().swap(m_visemeIds);
}

bool CVisemeMap::Assign(uint32_t n, const uint32_t* pIds, const float* const* pRows) {
  Clear();
  // With n of 0 nothing is checked, and the map ends with 39 rows and no columns, which counts as
  // empty.
  if (n > 0 && (pIds == nullptr || pRows == nullptr)) return false;
  for (uint32_t r = 0; r < kPhonemeCount && n > 0; ++r)
    if (pRows[r] == nullptr) return false;
  try {
    m_visemeIds.reserve(n);
    for (uint32_t c = 0; c < n; ++c) {
      // With ids [1, 1] there are two columns, ColumnOf(1) gives 0, and VisemeIdOf(1) still gives
      // 1.
      m_columnIndex.emplace(pIds[c], c);  // a repeated id keeps its first column
      m_visemeIds.push_back(pIds[c]);
    }
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  // If the weights cannot be stored, the ids remain, but 0 rows make IsEmpty true.
  if (!Allocate(kPhonemeCount, n)) return false;
  for (uint32_t r = 0; r < kPhonemeCount; ++r)
    for (uint32_t c = 0; c < n; ++c) m_rowTable[r][c] = pRows[r][c];
  return true;
}

bool CVisemeMap::Resize(uint32_t n) {
  Clear();
  try {
    m_visemeIds.reserve(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!Allocate(kPhonemeCount, n)) return false;
  for (float& w : m_weights) w = 0.0f;
  return true;
}

bool CVisemeMap::AddViseme(uint32_t id, const float* pWeights) {
  // Clear in Resize leaves the ids empty, so AddViseme labels columns 0, 1, ... in call order
  // until m_columns is reached.
  const uint32_t c = static_cast<uint32_t>(m_visemeIds.size());
  if (pWeights == nullptr || c >= m_columns || m_rows < kPhonemeCount) return false;
  try {
    m_visemeIds.push_back(id);
    m_columnIndex.emplace(id, c);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t r = 0; r < kPhonemeCount; ++r) m_rowTable[r][c] = pWeights[r];
  return true;
}

const float* CVisemeMap::GetRow(uint32_t phoneme) const {
  return phoneme < m_rows ? m_rowTable[phoneme] : nullptr;
}

uint32_t CVisemeMap::VisemeIdOf(uint32_t column) const {
  return column < m_visemeIds.size() ? m_visemeIds[column] : 0;
}

int32_t CVisemeMap::ColumnOf(uint32_t id) const {
  auto it = m_columnIndex.find(id);
  return it == m_columnIndex.end() ? -1 : static_cast<int32_t>(it->second);
}

namespace {

// In the A, E, F, M, O, S, U column order this gives ids 1, 3, 5, 6, 2, 7, 4.
constexpr uint32_t kDefaultIds[7] = {kVisemeA, kVisemeE, kVisemeF, kVisemeM, kVisemeO, kVisemeS, kVisemeU};

// Columns: A, E, F, M, O, S, U.
constexpr float kDefaultWeights[kPhonemeCount][7] = {
    {0, 0, 0, 0, 0, 0, 0},          // sil
    {0, 0, 0, 1.0f, 0, 0, 0},       // p
    {0.5f, 0, 0, 0, 0, 0, 0},       // k
    {0.3f, 0.3f, 0, 0, 0, 0, 0},    // t
    {0, 0, 0, 1.0f, 0, 0, 0},       // b
    {0.4f, 0.3f, 0, 0, 0, 0, 0},    // g
    {0.4f, 0.3f, 0, 0, 0, 0, 0},    // d
    {0.3f, 0.3f, 0, 0, 0, 0, 0},    // dx
    {0.1f, 0, 0, 0, 0, 0.6f, 0},    // ch
    {0, 0, 0, 0, 0, 0.5f, 0.3f},    // jh
    {0, 0, 0, 0, 0, 0.7f, 0},       // s
    {0.1f, 0, 0, 0, 0, 0.6f, 0},    // z
    {0, 0, 0, 0, 0, 0.8f, 0},       // sh
    {0.3f, 0.2f, 0, 0, 0, 0, 0},    // th
    {0.4f, 0.2f, 0, 0, 0, 0, 0},    // dh
    {0, 0.1f, 0.8f, 0, 0, 0, 0},    // f
    {0, 0.1f, 0.8f, 0, 0, 0, 0},    // v
    {0, 0, 0, 1.0f, 0, 0, 0},       // m
    {0, 0.5f, 0, 0, 0, 0, 0.5f},    // n
    {0.4f, 0, 0, 0, 0, 0, 0},       // ng
    {0.6f, 0, 0, 0, 0, 0, 0},       // l
    {0, 0.3f, 0, 0, 0, 0, 0.6f},    // w
    {0, 1.0f, 0, 0, 0, 0, 0.2f},    // y
    {0.3f, 0, 0, 0, 0, 0, 0},       // r
    {0.4f, 0, 0, 0, 0, 0, 0},       // hh
    {0, 0, 0, 0, 0, 0, 0.8f},       // uw
    {0, 0, 0, 0, 0, 0, 0.9f},       // uh
    {0, 0.9f, 0, 0, 0, 0, 0},       // ih
    {0, 1.0f, 0, 0, 0, 0, 0},       // iy
    {0.5f, 0.4f, 0, 0, 0, 0, 0},    // eh
    {0.7f, 0.3f, 0, 0, 0, 0, 0},    // ae
    {1.0f, 0, 0, 0, 0, 0, 0},       // ah
    {1.0f, 0, 0, 0, 0, 0, 0},       // aa
    {0.4f, 0, 0, 0, 0, 0, 0.4f},    // er
    {0, 0.9f, 0, 0, 0, 0, 0},       // ey
    {0.8f, 0, 0, 0, 0.3f, 0, 0},    // ay
    {0.9f, 0, 0, 0, 0.2f, 0, 0},    // aw
    {0, 0, 0, 0, 1.0f, 0, 0},       // oy
    {0, 0, 0, 0, 1.0f, 0, 0},       // ow
};

// Guards the one-time fill; readers that saw the flag set need no lock
// because the map never changes afterwards.
CLock g_defaultMapLock;
std::atomic<bool> g_defaultMapFilled{false};

constexpr EmoticonEntry kEmoticons[] = {
    {":-)", 8, 1},  {":)", 8, 1},   {":-))", 8, 1}, {":))", 8, 1}, {";-)", 8, 1},
    {";)", 8, 1},   {";-))", 8, 1}, {";))", 8, 1},  {":-0", 9, 1}, {":-O", 9, 1},
    {":-o", 9, 1},  {":-D", 9, 1},  {":O", 9, 1},   {":o", 9, 1},  {":D", 9, 1},
    {":-(", 10, 1}, {":-((", 10, 1}, {":(", 10, 1}, {":((", 10, 1},
};

}  // namespace

bool BuildDefaultVisemeMap(CVisemeMap& map) {
  const float* rows[kPhonemeCount];
  for (uint32_t r = 0; r < kPhonemeCount; ++r) rows[r] = kDefaultWeights[r];
  return map.Assign(7, kDefaultIds, rows);
}

CVisemeMap& GetDefaultVisemeMap() {
  // The function-local static is built on first call, which C++ makes thread-safe, and is cleared
  // by its destructor at exit.
  static CVisemeMap map;
  return map;
}

bool EnsureDefaultVisemeMap() {
  // The acquire load pairs with the release store below, so a thread that sees true also sees the
  // finished map.
  if (g_defaultMapFilled.load(std::memory_order_acquire)) return true;
  CAutoLock<CLock> hold(g_defaultMapLock);
  // This is checked again because another thread may have filled the map while this one waited. A
  // relaxed load is enough here since the lock orders it.
  if (!g_defaultMapFilled.load(std::memory_order_relaxed)) {
    CVisemeMap& map = GetDefaultVisemeMap();
    // A map already filled through GetDefaultVisemeMap is kept as it is. If building fails, the
    // flag stays false and a later call tries again.
    if (map.IsEmpty()) BuildDefaultVisemeMap(map);
    if (!map.IsEmpty()) g_defaultMapFilled.store(true, std::memory_order_release);
  }
  return g_defaultMapFilled.load(std::memory_order_relaxed);
}

const EmoticonEntry* GetEmoticonTable(uint32_t* pCount) {
  // The count, 19, is taken from the array size, and pCount may be null.
  if (pCount != nullptr) *pCount = static_cast<uint32_t>(sizeof(kEmoticons) / sizeof(kEmoticons[0]));
  return kEmoticons;
}
