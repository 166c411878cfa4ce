// Cell table: laying it out, filling a cell on its first color, and the
// record scans.
#include "palette/cells/cell_table.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>
#endif

#include <cstring>

#include "frame/scratch.h"
#include "palette/search/nearest.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

constexpr int32_t CELL_SIDE = 1 << CELL_TABLE_SIDE_BITS;
constexpr uint32_t CELL_LOW_MASK = 0xFF & ~static_cast<uint32_t>(CELL_SIDE - 1);
constexpr int32_t RECORD_SLOTS = 2 * CELL_RECORD_CAPACITY;  // at most half full
constexpr int32_t RECORD_SLOT_BITS = 15;
static_assert(RECORD_SLOTS == 1 << RECORD_SLOT_BITS, "slots are a power of two");
// Cells that pay for the candidate lists of the larger cells: one vector step
// of the full scan covers 16 entries.
constexpr int32_t PARENTS_FROM_LENGTH = 17;

constexpr std::size_t ENTRY_BYTES = CELL_TABLE_CELLS * sizeof(uint16_t);
constexpr std::size_t BLOCK_BYTES = std::size_t{CELL_BLOCKS} * CELL_BLOCK_BYTES;
constexpr std::size_t OWN_BYTES = CELL_OWN_CAPACITY * sizeof(uint16_t);
constexpr std::size_t RECORD_BYTES = CELL_RECORD_CAPACITY * sizeof(CellRecord);
constexpr std::size_t INDEX_BYTES = CELL_RECORD_CAPACITY * CELL_RECORD_LANES;
constexpr std::size_t KEY_BYTES = RECORD_SLOTS * sizeof(uint64_t);
constexpr std::size_t SLOT_BYTES = RECORD_SLOTS * sizeof(uint16_t);
// Blocks and records first: both stay 64-byte aligned in a 64-byte aligned block.
constexpr std::size_t TABLE_BYTES =
    BLOCK_BYTES + RECORD_BYTES + ENTRY_BYTES + KEY_BYTES + OWN_BYTES + SLOT_BYTES + INDEX_BYTES;

#if defined(MQX_HAVE_SSE2)
// A 16-bit distance that saturated: its true value is not known. Only the
// vector forms keep 16-bit distances.
constexpr int32_t DISTANCE_SATURATED = 0xFFFF;
#endif

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

inline void Channels(uint32_t rgb, int32_t* r, int32_t* g, int32_t* b) {
  *r = static_cast<int32_t>(rgb >> 16 & 0xFF);
  *g = static_cast<int32_t>(rgb >> 8 & 0xFF);
  *b = static_cast<int32_t>(rgb & 0xFF);
}

// The record of a candidate list, shared by every cell with the same list;
// CELL_NO_RECORD when the records are all taken.
uint32_t RecordFor(CellTable& table, const uint8_t* list, int32_t count) {
  if (count > CELL_RECORD_LANES) return CELL_NO_RECORD;
  uint64_t key = 0;
  for (int32_t k = 0; k < CELL_RECORD_LANES; ++k) {
    key |= uint64_t{list[k < count ? k : count - 1]} << (8 * k);
  }
  // A list of two or more distinct indexes never packs to 0, the empty slot.
  uint32_t at = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - RECORD_SLOT_BITS));
  for (;;) {
    if (table.recordKeys[at] == key) return table.recordSlots[at];
    if (table.recordKeys[at] == 0) break;
    at = (at + 1) & (RECORD_SLOTS - 1);
  }
  if (table.recordsUsed == CELL_RECORD_CAPACITY) return CELL_NO_RECORD;
  const int32_t id = table.recordsUsed++;
  CellRecord& record = table.records[id];
  const PalettePlanes& p = *table.planes;
  for (int32_t k = 0; k < CELL_RECORD_LANES; ++k) {
    const bool used = k < count;
    const int32_t i = list[used ? k : 0];
    record.red[k] = static_cast<int16_t>(p.red[i]);
    record.green[k] = static_cast<int16_t>(p.green[i]);
    record.blue[k] = static_cast<int16_t>(p.blue[i]);
    record.unused[k] = used ? 0 : 0xFFFF;
    table.recordIndex[id * CELL_RECORD_LANES + k] = static_cast<uint8_t>(i);
  }
  table.recordKeys[at] = key;
  table.recordSlots[at] = static_cast<uint16_t>(id);
  return static_cast<uint32_t>(id);
}

// The parent list of the cell of rgb: the candidates of the larger cell, or
// the whole palette as one list, laid out on first use.
const CandidateBlock* ParentList(CellTable& table, uint32_t rgb, int32_t* count) {
  if (table.useParents) {
    return CellCandidates(
        &table.parents,
        CellOf(static_cast<int32_t>(rgb >> 16 & 0xFF), static_cast<int32_t>(rgb >> 8 & 0xFF),
               static_cast<int32_t>(rgb & 0xFF)),
        count);
  }
  CandidateBlock& whole = table.wholePalette;
  if (!table.wholePaletteLaid) {
    const PalettePlanes& p = *table.planes;
    std::memset(&whole, 0, sizeof whole);
    for (int32_t i = 0; i < table.paletteLength; ++i) {
      whole.red[i] = p.red[i];
      whole.green[i] = p.green[i];
      whole.blue[i] = p.blue[i];
      whole.index[i] = static_cast<uint8_t>(i);
    }
    table.wholePaletteLaid = true;
  }
  *count = table.paletteLength;
  return &whole;
}

// The entry of the cell that holds rgb (see CellTable for why it is exact).
uint32_t BuildEntry(CellTable& table, uint32_t rgb) {
  int32_t count;
  const CandidateBlock* parent = ParentList(table, rgb, &count);
  uint8_t kept[PALETTE_CAPACITY];
  int32_t e;
  bool oneColor;
  const int32_t keptCount =
      KEEP_CELL_CANDIDATES_FORMS.Active()(parent, count, rgb, kept, &e, &oneColor);
  const int32_t r = static_cast<int32_t>(rgb >> 16 & 0xFF),
                g = static_cast<int32_t>(rgb >> 8 & 0xFF), b = static_cast<int32_t>(rgb & 0xFF);
  // A gray color lies in the cell only when the three channel cells agree.
  const bool grayCell = (r >> CELL_TABLE_SIDE_BITS) == (g >> CELL_TABLE_SIDE_BITS) &&
                        (g >> CELL_TABLE_SIDE_BITS) == (b >> CELL_TABLE_SIDE_BITS);
  if (oneColor && (keptCount == 1 || !grayCell)) {
    uint8_t* block = table.blocks + std::size_t{CELL_BLOCK_BYTES} * (e + 1);
    if (e != 255 && block[0] == 0) std::memset(block, e + 1, CELL_BLOCK_BYTES);
    return static_cast<uint32_t>(e) + 1;
  }
  const uint32_t record = RecordFor(table, kept, keptCount);
  if (table.ownUsed < CELL_OWN_CAPACITY) {
    table.ownRecord[table.ownUsed] = static_cast<uint16_t>(record);
    const uint32_t own = CELL_OWN_FIRST + table.ownUsed++;
    // All 64 colors at once: cheaper than one by one as they are met.
    if (record != CELL_NO_RECORD) {
      FILL_CELL_BLOCK_FORMS.Active()(table, record, rgb & 0xFCFCFCu,
                                     table.blocks + std::size_t{own} * CELL_BLOCK_BYTES);
    }
    return own;
  }
  return record == CELL_NO_RECORD ? CELL_EXACT : CELL_RECORD_FIRST + record;
}

int32_t ExactNearest(CellTable& table, uint32_t rgb) {
  int32_t r, g, b;
  Channels(rgb, &r, &g, &b);
  if (table.useParents) return FindNearestInCells(&table.parents, r, g, b);
  return FindNearestColor(*table.planes, r, g, b, table.paletteLength);
}

int32_t RecordNearest(CellTable& table, uint32_t record, uint32_t rgb) {
  return CELL_RECORD_FORMS.Active()(table, record, rgb);
}

}  // namespace

int32_t KeepCellCandidatesScalar(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                                 uint8_t* kept, int32_t* nearest, bool* oneColor) {
  // Doubled coordinates of the center, so that it is a whole number.
  const int32_t cR = 2 * static_cast<int32_t>(rgb >> 16 & CELL_LOW_MASK) + CELL_SIDE - 1;
  const int32_t cG = 2 * static_cast<int32_t>(rgb >> 8 & CELL_LOW_MASK) + CELL_SIDE - 1;
  const int32_t cB = 2 * static_cast<int32_t>(rgb & CELL_LOW_MASK) + CELL_SIDE - 1;
  int32_t centerDistance[PALETTE_CAPACITY];
  int32_t first = 0;
  for (int32_t k = 0; k < count; ++k) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t lane = k & 15;
    centerDistance[k] = Square(cR - 2 * block.red[lane]) + Square(cG - 2 * block.green[lane]) +
                        Square(cB - 2 * block.blue[lane]);
    if (centerDistance[k] < centerDistance[first]) first = k;
  }
  // Keep j unless max over the cell of (d_e - d_j) < 0; in doubled
  // coordinates: D_j - D_e > 4 (side - 1) |j - e|_1.
  const CandidateBlock& eBlock = blocks[first >> 4];
  const int32_t eR = eBlock.red[first & 15], eG = eBlock.green[first & 15],
                eB = eBlock.blue[first & 15];
  *nearest = eBlock.index[first & 15];
  int32_t keptCount = 0;
  bool same = true;
  for (int32_t k = 0; k < count; ++k) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t lane = k & 15;
    const int32_t l1 =
        Abs(block.red[lane] - eR) + Abs(block.green[lane] - eG) + Abs(block.blue[lane] - eB);
    if (centerDistance[k] - centerDistance[first] > 4 * (CELL_SIDE - 1) * l1) continue;
    kept[keptCount++] = block.index[lane];
    same = same && l1 == 0;
  }
  *oneColor = same;
  return keptCount;
}

#if defined(MQX_HAVE_SSE2)
namespace {

// SSE2 has no 32-bit minimum.
inline __m128i Min32(__m128i a, __m128i b) {
  const __m128i aAbove = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(aAbove, b), _mm_andnot_si128(aAbove, a));
}

}  // namespace

// The same, eight entries a step: the distances in 32-bit lanes from
// 16-bit differences (pmaddwd), the first minimum, then the test of every
// lane against it.
int32_t KeepCellCandidatesSse2(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                               uint8_t* kept, int32_t* nearest, bool* oneColor) {
  alignas(16) int32_t dist[PALETTE_CAPACITY];
  const __m128i zero = _mm_setzero_si128();
  const __m128i cR = _mm_set1_epi16(
      static_cast<int16_t>(2 * static_cast<int32_t>(rgb >> 16 & CELL_LOW_MASK) + CELL_SIDE - 1));
  const __m128i cG = _mm_set1_epi16(
      static_cast<int16_t>(2 * static_cast<int32_t>(rgb >> 8 & CELL_LOW_MASK) + CELL_SIDE - 1));
  const __m128i cB = _mm_set1_epi16(
      static_cast<int16_t>(2 * static_cast<int32_t>(rgb & CELL_LOW_MASK) + CELL_SIDE - 1));
  const __m128i far = _mm_set1_epi32(INT32_MAX);
  __m128i low = far;
  for (int32_t k = 0; k < count; k += 8) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t h = k & 8;
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(block.red + h));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(block.green + h));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(block.blue + h));
    const __m128i dR = _mm_sub_epi16(cR, _mm_add_epi16(r, r));
    const __m128i dG = _mm_sub_epi16(cG, _mm_add_epi16(g, g));
    const __m128i dB = _mm_sub_epi16(cB, _mm_add_epi16(b, b));
    const __m128i rgLo = _mm_unpacklo_epi16(dR, dG), rgHi = _mm_unpackhi_epi16(dR, dG);
    const __m128i bLo = _mm_unpacklo_epi16(dB, zero), bHi = _mm_unpackhi_epi16(dB, zero);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(rgLo, rgLo), _mm_madd_epi16(bLo, bLo));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(rgHi, rgHi), _mm_madd_epi16(bHi, bHi));
    if (k + 8 > count) {
      // Lanes past the list take no part.
      const __m128i n = _mm_set1_epi32(count - k);
      const __m128i inLo = _mm_cmpgt_epi32(n, _mm_setr_epi32(0, 1, 2, 3));
      const __m128i inHi = _mm_cmpgt_epi32(n, _mm_setr_epi32(4, 5, 6, 7));
      lo = _mm_or_si128(_mm_and_si128(inLo, lo), _mm_andnot_si128(inLo, far));
      hi = _mm_or_si128(_mm_and_si128(inHi, hi), _mm_andnot_si128(inHi, far));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + k), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + k + 4), hi);
    low = Min32(low, Min32(lo, hi));
  }
  low = Min32(low, _mm_shuffle_epi32(low, 0x4E));
  low = Min32(low, _mm_shuffle_epi32(low, 0xB1));
  int32_t first = 0;
  for (int32_t k = 0;; k += 4) {
    const int32_t at = _mm_movemask_ps(_mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(dist + k)), low)));
    if (at != 0) {
      first = k + __builtin_ctz(static_cast<unsigned>(at));
      break;
    }
  }
  const CandidateBlock& eBlock = blocks[first >> 4];
  *nearest = eBlock.index[first & 15];
  const __m128i eR = _mm_set1_epi16(eBlock.red[first & 15]);
  const __m128i eG = _mm_set1_epi16(eBlock.green[first & 15]);
  const __m128i eB = _mm_set1_epi16(eBlock.blue[first & 15]);
  const __m128i margin = _mm_set1_epi16(4 * (CELL_SIDE - 1));
  int32_t keptCount = 0;
  int32_t differentColor = 0;
  for (int32_t k = 0; k < count; k += 8) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t h = k & 8;
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(block.red + h));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(block.green + h));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(block.blue + h));
    const __m128i aR = _mm_max_epi16(_mm_sub_epi16(r, eR), _mm_sub_epi16(eR, r));
    const __m128i aG = _mm_max_epi16(_mm_sub_epi16(g, eG), _mm_sub_epi16(eG, g));
    const __m128i aB = _mm_max_epi16(_mm_sub_epi16(b, eB), _mm_sub_epi16(eB, b));
    const __m128i l1 = _mm_add_epi16(_mm_add_epi16(aR, aG), aB);
    // 12 * 765 fits 16 bits.
    const __m128i bound = _mm_mullo_epi16(l1, margin);
    const __m128i gapLo =
        _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(dist + k)), low);
    const __m128i gapHi =
        _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(dist + k + 4)), low);
    const __m128i dropLo = _mm_cmpgt_epi32(gapLo, _mm_unpacklo_epi16(bound, zero));
    const __m128i dropHi = _mm_cmpgt_epi32(gapHi, _mm_unpackhi_epi16(bound, zero));
    int32_t keep = ~(_mm_movemask_ps(_mm_castsi128_ps(dropLo)) |
                     _mm_movemask_ps(_mm_castsi128_ps(dropHi)) << 4) &
                   0xFF;
    const int32_t nonzero =
        ~_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(l1, zero), zero)) & 0xFF;
    differentColor |= keep & nonzero;
    while (keep != 0) {
      kept[keptCount++] = block.index[h + __builtin_ctz(static_cast<unsigned>(keep))];
      keep &= keep - 1;
    }
  }
  *oneColor = differentColor == 0;
  return keptCount;
}
#endif

#if defined(MQX_HAVE_AVX2)
// The same, a whole block of sixteen entries a step: the distances in two
// vectors of eight 32-bit lanes, put back in index order.
MQX_TARGET_AVX2 int32_t KeepCellCandidatesAvx2(const CandidateBlock* blocks, int32_t count,
                                               uint32_t rgb, uint8_t* kept, int32_t* nearest,
                                               bool* oneColor) {
  alignas(32) int32_t dist[PALETTE_CAPACITY];
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cR = _mm256_set1_epi16(
      static_cast<int16_t>(2 * static_cast<int32_t>(rgb >> 16 & CELL_LOW_MASK) + CELL_SIDE - 1));
  const __m256i cG = _mm256_set1_epi16(
      static_cast<int16_t>(2 * static_cast<int32_t>(rgb >> 8 & CELL_LOW_MASK) + CELL_SIDE - 1));
  const __m256i cB = _mm256_set1_epi16(
      static_cast<int16_t>(2 * static_cast<int32_t>(rgb & CELL_LOW_MASK) + CELL_SIDE - 1));
  const __m256i far = _mm256_set1_epi32(INT32_MAX);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i low = far;
  for (int32_t k = 0; k < count; k += 16) {
    const CandidateBlock& block = blocks[k >> 4];
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.red));
    const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.green));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.blue));
    const __m256i dR = _mm256_sub_epi16(cR, _mm256_add_epi16(r, r));
    const __m256i dG = _mm256_sub_epi16(cG, _mm256_add_epi16(g, g));
    const __m256i dB = _mm256_sub_epi16(cB, _mm256_add_epi16(b, b));
    // Per 128-bit lane: entries 0-3 | 8-11 in lo, 4-7 | 12-15 in hi.
    const __m256i rgLo = _mm256_unpacklo_epi16(dR, dG), rgHi = _mm256_unpackhi_epi16(dR, dG);
    const __m256i bLo = _mm256_unpacklo_epi16(dB, zero), bHi = _mm256_unpackhi_epi16(dB, zero);
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(rgLo, rgLo), _mm256_madd_epi16(bLo, bLo));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(rgHi, rgHi), _mm256_madd_epi16(bHi, bHi));
    __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);   // entries 0-7
    __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);  // entries 8-15
    if (k + 16 > count) {
      // Lanes past the list take no part.
      const __m256i n = _mm256_set1_epi32(count - k);
      const __m256i inFirst = _mm256_cmpgt_epi32(n, lanes);
      const __m256i inSecond = _mm256_cmpgt_epi32(n, _mm256_add_epi32(lanes, _mm256_set1_epi32(8)));
      first = _mm256_blendv_epi8(far, first, inFirst);
      second = _mm256_blendv_epi8(far, second, inSecond);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + k), first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + k + 8), second);
    low = _mm256_min_epi32(low, _mm256_min_epi32(first, second));
  }
  low = _mm256_min_epi32(low, _mm256_permute2x128_si256(low, low, 0x01));
  low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0x4E));
  low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0xB1));
  int32_t first = 0;
  for (int32_t k = 0;; k += 8) {
    const int32_t at = _mm256_movemask_ps(_mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(dist + k)), low)));
    if (at != 0) {
      first = k + __builtin_ctz(static_cast<unsigned>(at));
      break;
    }
  }
  const CandidateBlock& eBlock = blocks[first >> 4];
  *nearest = eBlock.index[first & 15];
  const __m256i eR = _mm256_set1_epi16(eBlock.red[first & 15]);
  const __m256i eG = _mm256_set1_epi16(eBlock.green[first & 15]);
  const __m256i eB = _mm256_set1_epi16(eBlock.blue[first & 15]);
  const __m256i margin = _mm256_set1_epi16(4 * (CELL_SIDE - 1));
  int32_t keptCount = 0;
  uint32_t differentColor = 0;
  for (int32_t k = 0; k < count; k += 16) {
    const CandidateBlock& block = blocks[k >> 4];
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.red));
    const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.green));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.blue));
    const __m256i l1 = _mm256_add_epi16(_mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(r, eR)),
                                                         _mm256_abs_epi16(_mm256_sub_epi16(g, eG))),
                                        _mm256_abs_epi16(_mm256_sub_epi16(b, eB)));
    // 12 * 765 fits 16 bits.
    const __m256i bound = _mm256_mullo_epi16(l1, margin);
    const __m256i boundFirst = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(bound));
    const __m256i boundSecond = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(bound, 1));
    const __m256i gapFirst =
        _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(dist + k)), low);
    const __m256i gapSecond =
        _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(dist + k + 8)), low);
    const uint32_t drop =
        static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(gapFirst, boundFirst)))) |
        static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(gapSecond, boundSecond))))
            << 8;
    uint32_t keep = ~drop & 0xFFFF;
    // One bit an entry: the low byte of each 16-bit lane's mask.
    const __m256i same = _mm256_cmpeq_epi16(l1, zero);
    const uint32_t sameBits = static_cast<uint32_t>(_mm256_movemask_epi8(
                                  _mm256_permute4x64_epi64(_mm256_packs_epi16(same, zero), 0x08))) &
                              0xFFFF;
    differentColor |= keep & ~sameBits;
    while (keep != 0) {
      kept[keptCount++] = block.index[__builtin_ctz(keep)];
      keep &= keep - 1;
    }
  }
  *oneColor = differentColor == 0;
  return keptCount;
}
#endif

const FormTable<KeepCellCandidatesForm> KEEP_CELL_CANDIDATES_FORMS =
    MakeForms<KeepCellCandidatesForm>(KeepCellCandidatesScalar,
                                      MQX_SSE2_FORM(KeepCellCandidatesSse2),
                                      MQX_AVX2_FORM(KeepCellCandidatesAvx2));

void FillCellBlockScalar(CellTable& table, uint32_t record, uint32_t low, uint8_t* block) {
  for (uint32_t k = 0; k < static_cast<uint32_t>(CELL_BLOCK_BYTES); ++k) {
    const uint32_t rgb = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
    // Index 255 has no byte of its own (see CellTableMiss).
    block[k] = static_cast<uint8_t>(CellRecordNearestScalar(table, record, rgb) + 1);
  }
}

#if defined(MQX_HAVE_SSE2)
// The same, eight colors a vector: byte k = 8v + l of the block holds the
// color low + (v / 2, (2v + l / 4) mod 4, l mod 4). Per lane the smallest
// saturated distance so far, its record lane, and whether a later lane tied
// with it; a tie or a saturated minimum goes to the plain scan.
void FillCellBlockSse2(CellTable& table, uint32_t record, uint32_t low, uint8_t* block) {
  const CellRecord& r = table.records[record];
  const uint8_t* index = table.recordIndex + record * CELL_RECORD_LANES;
  int32_t count = 0;
  while (count < CELL_RECORD_LANES && r.unused[count] == 0) ++count;
  const int16_t lowR = static_cast<int16_t>(low >> 16),
                lowG = static_cast<int16_t>(low >> 8 & 0xFF),
                lowB = static_cast<int16_t>(low & 0xFF);
  const __m128i blue = _mm_add_epi16(_mm_set1_epi16(lowB), _mm_setr_epi16(0, 1, 2, 3, 0, 1, 2, 3));
  const __m128i ones = _mm_set1_epi16(-1), saturated = _mm_set1_epi16(-1);
  for (int32_t v = 0; v < 8; ++v) {
    const __m128i red = _mm_set1_epi16(static_cast<int16_t>(lowR + (v >> 1)));
    const int16_t g0 = static_cast<int16_t>(lowG + ((2 * v) & 3)),
                  g1 = static_cast<int16_t>(lowG + ((2 * v + 1) & 3));
    const __m128i green = _mm_setr_epi16(g0, g0, g0, g0, g1, g1, g1, g1);
    __m128i best = saturated, lane = _mm_setzero_si128(), tie = _mm_setzero_si128();
    for (int32_t k = 0; k < count; ++k) {
      const __m128i dR = _mm_sub_epi16(red, _mm_set1_epi16(r.red[k]));
      const __m128i dG = _mm_sub_epi16(green, _mm_set1_epi16(r.green[k]));
      const __m128i dB = _mm_sub_epi16(blue, _mm_set1_epi16(r.blue[k]));
      const __m128i d =
          _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(dR, dR), _mm_mullo_epi16(dG, dG)),
                         _mm_mullo_epi16(dB, dB));
      // d < best, unsigned: best - d does not saturate to 0. The first lane
      // always takes over (best starts saturated and ties stay unset).
      const __m128i below =
          k == 0
              ? ones
              : _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(best, d), _mm_setzero_si128()), ones);
      const __m128i equal = _mm_andnot_si128(below, _mm_cmpeq_epi16(d, best));
      best = _mm_or_si128(_mm_and_si128(below, d), _mm_andnot_si128(below, best));
      lane = _mm_or_si128(_mm_and_si128(below, _mm_set1_epi16(static_cast<int16_t>(k))),
                          _mm_andnot_si128(below, lane));
      tie = _mm_or_si128(_mm_andnot_si128(below, tie), equal);
    }
    alignas(16) uint16_t lanes[8], flags[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lane);
    _mm_store_si128(reinterpret_cast<__m128i*>(flags),
                    _mm_or_si128(tie, _mm_cmpeq_epi16(best, saturated)));
    for (int32_t l = 0; l < 8; ++l) {
      const uint32_t k = static_cast<uint32_t>(8 * v + l);
      int32_t nearest = index[lanes[l]];
      if (flags[l] != 0) {
        const uint32_t rgb = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
        nearest = CellRecordNearestScalar(table, record, rgb);
      }
      block[k] = static_cast<uint8_t>(nearest + 1);
    }
  }
}
#endif

#if defined(MQX_HAVE_AVX2)
// The same, sixteen colors a vector: vector v holds the colors of red low + v,
// byte 16v + l the color low + (v, l / 4, l mod 4). The winning lanes become
// index bytes by one byte shuffle of the record's indexes; a tie or a
// saturated minimum goes to the plain scan.
MQX_TARGET_AVX2 void FillCellBlockAvx2(CellTable& table, uint32_t record, uint32_t low,
                                       uint8_t* block) {
  const CellRecord& r = table.records[record];
  const uint8_t* index = table.recordIndex + record * CELL_RECORD_LANES;
  int32_t count = 0;
  while (count < CELL_RECORD_LANES && r.unused[count] == 0) ++count;
  const int16_t lowR = static_cast<int16_t>(low >> 16),
                lowG = static_cast<int16_t>(low >> 8 & 0xFF),
                lowB = static_cast<int16_t>(low & 0xFF);
  const __m256i green = _mm256_add_epi16(
      _mm256_set1_epi16(lowG), _mm256_setr_epi16(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
  const __m256i blue = _mm256_add_epi16(
      _mm256_set1_epi16(lowB), _mm256_setr_epi16(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3));
  const __m256i ones = _mm256_set1_epi16(-1), zero = _mm256_setzero_si256();
  const __m128i indexes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(index));
  for (int32_t v = 0; v < 4; ++v) {
    const __m256i red = _mm256_set1_epi16(static_cast<int16_t>(lowR + v));
    __m256i best = ones, lane = zero, tie = zero;
    for (int32_t k = 0; k < count; ++k) {
      const __m256i dR = _mm256_sub_epi16(red, _mm256_set1_epi16(r.red[k]));
      const __m256i dG = _mm256_sub_epi16(green, _mm256_set1_epi16(r.green[k]));
      const __m256i dB = _mm256_sub_epi16(blue, _mm256_set1_epi16(r.blue[k]));
      const __m256i d = _mm256_adds_epu16(
          _mm256_adds_epu16(_mm256_mullo_epi16(dR, dR), _mm256_mullo_epi16(dG, dG)),
          _mm256_mullo_epi16(dB, dB));
      // d < best, unsigned; the first lane always takes over.
      const __m256i below =
          k == 0 ? ones
                 : _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_subs_epu16(best, d), zero), ones);
      const __m256i equal = _mm256_andnot_si256(below, _mm256_cmpeq_epi16(d, best));
      best = _mm256_blendv_epi8(best, d, below);
      lane = _mm256_blendv_epi8(lane, _mm256_set1_epi16(static_cast<int16_t>(k)), below);
      tie = _mm256_or_si256(_mm256_andnot_si256(below, tie), equal);
    }
    // Lanes 0..15 as bytes in order, then their entries + 1.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lane, lane), 0x08);
    const __m128i bytes =
        _mm_add_epi8(_mm_shuffle_epi8(indexes, _mm256_castsi256_si128(packed)), _mm_set1_epi8(1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * v), bytes);
    const __m256i flags = _mm256_or_si256(tie, _mm256_cmpeq_epi16(best, ones));
    uint32_t marked = static_cast<uint32_t>(_mm256_movemask_epi8(flags));
    while (marked != 0) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(marked)) >> 1;
      marked &= ~(3u << (2 * l));
      const uint32_t k = 16 * static_cast<uint32_t>(v) + l;
      const uint32_t rgb = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
      block[k] = static_cast<uint8_t>(CellRecordNearestScalar(table, record, rgb) + 1);
    }
  }
}
#endif

const FormTable<FillCellBlockForm> FILL_CELL_BLOCK_FORMS = MakeForms<FillCellBlockForm>(
    FillCellBlockScalar, MQX_SSE2_FORM(FillCellBlockSse2), MQX_AVX2_FORM(FillCellBlockAvx2));

bool ObtainCellTable(CellTable* table, const PalettePlanes* planes, int32_t paletteLength) {
  table->planes = planes;
  table->paletteLength = paletteLength;
  table->useParents = paletteLength >= PARENTS_FROM_LENGTH;
  const std::size_t parentBytes = table->useParents ? CandidateCellsBytes() : 0;
  uint8_t* at = static_cast<uint8_t*>(ScratchAllocateZeroedHuge(TABLE_BYTES + parentBytes));
  table->block = at;
  if (at == nullptr) return false;
  table->blocks = at;
  at += BLOCK_BYTES;
  table->records = reinterpret_cast<CellRecord*>(at);
  at += RECORD_BYTES;
  table->entries = reinterpret_cast<uint16_t*>(at);
  at += ENTRY_BYTES;
  table->recordKeys = reinterpret_cast<uint64_t*>(at);
  at += KEY_BYTES;
  table->ownRecord = reinterpret_cast<uint16_t*>(at);
  at += OWN_BYTES;
  table->recordSlots = reinterpret_cast<uint16_t*>(at);
  at += SLOT_BYTES;
  table->recordIndex = at;
  at += INDEX_BYTES;
  table->ownUsed = 0;
  table->recordsUsed = 0;
  table->wholePaletteLaid = false;
  if (table->useParents) CandidateCellsPlace(at, planes, paletteLength, &table->parents);
  return true;
}

void ReleaseCellTable(CellTable* table) {
  ScratchRelease(table->block);
  table->block = nullptr;
}

int32_t CellTableMiss(CellTable& table, uint32_t rgb) {
  const uint32_t key = CellTableKey(rgb);
  uint32_t entry = table.entries[key];
  if (entry == CELL_UNBUILT) {
    entry = BuildEntry(table, rgb);
    table.entries[key] = static_cast<uint16_t>(entry);
  }
  if (entry <= CELL_UNIFORM_255) return static_cast<int32_t>(entry) - 1;
  if (entry < CELL_RECORD_FIRST) {
    const uint32_t record = table.ownRecord[entry - CELL_OWN_FIRST];
    const int32_t index =
        record == CELL_NO_RECORD ? ExactNearest(table, rgb) : RecordNearest(table, record, rgb);
    // Index 255 has no byte of its own: it is answered here every time.
    if (index != 255) {
      table.blocks[std::size_t{entry} * CELL_BLOCK_BYTES + CellTableByte(rgb)] =
          static_cast<uint8_t>(index + 1);
    }
    return index;
  }
  if (entry < CELL_EXACT) return RecordNearest(table, entry - CELL_RECORD_FIRST, rgb);
  return ExactNearest(table, rgb);
}

#if defined(MQX_HAVE_SSE2)
namespace {

// Settles a tie among the record lanes in `lanes` (bit 2k: lane k at the
// minimum distance best), or hands a saturated minimum to the exact search.
int32_t RecordTie(CellTable& table, uint32_t record, uint32_t rgb, int32_t lanes, int32_t best) {
  if (best == DISTANCE_SATURATED) return ExactNearest(table, rgb);
  int32_t r, g, b;
  Channels(rgb, &r, &g, &b);
  TieWalk walk = NearestWalk(*table.planes, best, r, g, b);
  walk.OfferLanes<2>(static_cast<uint32_t>(lanes), 0,
                     table.recordIndex + record * CELL_RECORD_LANES);
  return walk.result;
}

}  // namespace
#endif

int32_t CellRecordNearestScalar(CellTable& table, uint32_t record, uint32_t rgb) {
  const PalettePlanes& p = *table.planes;
  int32_t r, g, b;
  Channels(rgb, &r, &g, &b);
  const CellRecord& lanes = table.records[record];
  const uint8_t* index = table.recordIndex + record * CELL_RECORD_LANES;
  TieWalk scan = NearestWalk(p, SEARCH_START_BEST, r, g, b, 0);
  for (int32_t k = 0; k < CELL_RECORD_LANES && lanes.unused[k] == 0; ++k) {
    const int32_t i = index[k];
    const int32_t d = Square(r - p.red[i]) + Square(g - p.green[i]) + Square(b - p.blue[i]);
    if (scan.Step(i, d)) break;
  }
  return scan.result;
}

#if defined(MQX_HAVE_SSE2)
// Eight squared distances in saturating 16-bit lanes; the nearest lane when
// it alone holds the minimum, else the exact tie walk.
int32_t CellRecordNearestSse2(CellTable& table, uint32_t record, uint32_t rgb) {
  const CellRecord& r = table.records[record];
  const __m128i q = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(rgb)),
                                      _mm_setzero_si128());  // b g r 0, 16-bit
  const __m128i qb = _mm_shuffle_epi32(_mm_shufflelo_epi16(q, 0x00), 0);
  const __m128i qg = _mm_shuffle_epi32(_mm_shufflelo_epi16(q, 0x55), 0);
  const __m128i qr = _mm_shuffle_epi32(_mm_shufflelo_epi16(q, 0xAA), 0);
  const __m128i dR = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(r.red)), qr);
  const __m128i dG = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(r.green)), qg);
  const __m128i dB = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(r.blue)), qb);
  __m128i d = _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(dR, dR), _mm_mullo_epi16(dG, dG)),
                             _mm_mullo_epi16(dB, dB));
  d = _mm_or_si128(d, _mm_load_si128(reinterpret_cast<const __m128i*>(r.unused)));
  // The minimum in every lane (unsigned: a - sat(a - b)).
  __m128i m = _mm_subs_epu16(d, _mm_subs_epu16(d, _mm_shuffle_epi32(d, 0x4E)));
  m = _mm_subs_epu16(m, _mm_subs_epu16(m, _mm_shuffle_epi32(m, 0xB1)));
  m = _mm_subs_epu16(m, _mm_subs_epu16(m, _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, 0xB1), 0xB1)));
  const int32_t lanes = _mm_movemask_epi8(_mm_cmpeq_epi16(d, m));
  const int32_t best = _mm_cvtsi128_si32(m) & 0xFFFF;
  const int32_t low = __builtin_ctz(static_cast<unsigned>(lanes));
  // One lane (two mask bits) at a minimum within 16-bit reach: its entry.
  if ((lanes >> low) == 3 && best != DISTANCE_SATURATED) {
    return table.recordIndex[record * CELL_RECORD_LANES + (low >> 1)];
  }
  return RecordTie(table, record, rgb, lanes, best);
}
#endif

const FormTable<CellRecordForm> CELL_RECORD_FORMS = MakeForms<CellRecordForm>(
    CellRecordNearestScalar, MQX_SSE2_FORM(CellRecordNearestSse2), nullptr);

}  // namespace mqx
