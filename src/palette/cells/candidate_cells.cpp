// Candidate cells: listing the candidates of a cell, scanning a list, and the
// lazily built directory of cells.
#include "palette/cells/candidate_cells.h"

#include <cstring>

#include "palette/search/planes.h"
#include "palette/search/tie_break.h"

#if defined(MQX_HAVE_SSE2)
#include "palette/search/distances_u16.h"
#endif

namespace mqx {

namespace {

constexpr int32_t CELL_SIDE = 1 << CELL_SHIFT;
constexpr int32_t CELLS_PER_CHANNEL = 256 / CELL_SIDE;
// Enough for every cell to list the whole palette.
constexpr int32_t MAX_BLOCKS = CELL_COUNT * (PALETTE_CAPACITY / 16);
constexpr std::size_t DIRECTORY_BYTES = CELL_COUNT * sizeof(uint32_t);

// The lowest channel values of a cell, red, green, blue.
inline void CellLow(int32_t cell, int32_t low[3]) {
  low[0] = (cell / (CELLS_PER_CHANNEL * CELLS_PER_CHANNEL)) * CELL_SIDE;
  low[1] = (cell / CELLS_PER_CHANNEL % CELLS_PER_CHANNEL) * CELL_SIDE;
  low[2] = (cell % CELLS_PER_CHANNEL) * CELL_SIDE;
}

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

int32_t ListCellCandidatesScalar(const PalettePlanes& p, int32_t cell, int32_t paletteLength,
                                 uint8_t* out) {
  int32_t low[3];
  CellLow(cell, low);
  const uint8_t* planes[3] = {p.red, p.green, p.blue};
  int32_t nearestToCell[PALETTE_CAPACITY];
  int32_t bound = INT32_MAX;  // T: the smallest of the largest distances
  for (int32_t i = 0; i < paletteLength; ++i) {
    int32_t smallest = 0, largest = 0;
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t v = planes[c][i], lo = low[c], hi = low[c] + CELL_SIDE - 1;
      const int32_t outside = Max(Max(lo - v, v - hi), 0);
      const int32_t farthest = Max(v - lo, hi - v);
      smallest += outside * outside;
      largest += farthest * farthest;
    }
    nearestToCell[i] = smallest;
    if (largest < bound) bound = largest;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < paletteLength; ++i) {
    if (nearestToCell[i] <= bound) out[count++] = static_cast<uint8_t>(i);
  }
  return count;
}

#if defined(MQX_HAVE_SSE2)
// The same in saturating 16-bit lanes: below 65535 the bound and every
// distance it admits are exact; a saturated bound goes to the plain form.
int32_t ListCellCandidatesSse2(const PalettePlanes& p, int32_t cell, int32_t paletteLength,
                               uint8_t* out) {
  int32_t low[3];
  CellLow(cell, low);
  const __m128i zero = _mm_setzero_si128();
  __m128i lo[3], hi[3];
  for (int32_t c = 0; c < 3; ++c) {
    lo[c] = _mm_set1_epi16(static_cast<int16_t>(low[c]));
    hi[c] = _mm_set1_epi16(static_cast<int16_t>(low[c] + CELL_SIDE - 1));
  }
  const uint8_t* planes[3] = {p.red, p.green, p.blue};
  alignas(16) uint16_t nearestToCell[PALETTE_CAPACITY];
  __m128i bound = _mm_set1_epi16(-1);
  for (int32_t base = 0; base < paletteLength; base += 16) {
    __m128i smallest[2] = {zero, zero}, largest[2] = {zero, zero};
    for (int32_t c = 0; c < 3; ++c) {
      const __m128i v8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[c] + base));
      const __m128i v[2] = {_mm_unpacklo_epi8(v8, zero), _mm_unpackhi_epi8(v8, zero)};
      for (int32_t h = 0; h < 2; ++h) {
        const __m128i below = _mm_sub_epi16(lo[c], v[h]), above = _mm_sub_epi16(v[h], hi[c]);
        const __m128i outside = _mm_max_epi16(_mm_max_epi16(below, above), zero);
        const __m128i farthest =
            _mm_max_epi16(_mm_sub_epi16(v[h], lo[c]), _mm_sub_epi16(hi[c], v[h]));
        smallest[h] = _mm_adds_epu16(smallest[h], _mm_mullo_epi16(outside, outside));
        largest[h] = _mm_adds_epu16(largest[h], _mm_mullo_epi16(farthest, farthest));
      }
    }
    SaturateTailU16(base, paletteLength, &smallest[0], &smallest[1]);
    SaturateTailU16(base, paletteLength, &largest[0], &largest[1]);
    _mm_store_si128(reinterpret_cast<__m128i*>(nearestToCell + base), smallest[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(nearestToCell + base + 8), smallest[1]);
    bound = MinU16(bound, MinU16(largest[0], largest[1]));
  }
  const int32_t limit = HorizontalMinU16(bound);
  if (limit == DISTANCE_U16_SATURATED) return ListCellCandidatesScalar(p, cell, paletteLength, out);
  bound = _mm_set1_epi16(static_cast<int16_t>(limit));
  int32_t count = 0;
  for (int32_t base = 0; base < paletteLength; base += 16) {
    const __m128i* row = reinterpret_cast<const __m128i*>(nearestToCell + base);
    // smallest <= bound exactly when smallest - bound saturates to 0.
    const __m128i inLo = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_load_si128(row), bound), zero);
    const __m128i inHi = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_load_si128(row + 1), bound), zero);
    int32_t mask = _mm_movemask_epi8(_mm_packs_epi16(inLo, inHi));
    while (mask != 0) {
      out[count++] = static_cast<uint8_t>(base + __builtin_ctz(static_cast<unsigned>(mask)));
      mask &= mask - 1;
    }
  }
  return count;
}
#endif

int32_t SearchCandidatesScalar(const PalettePlanes& planes, const CandidateBlock* blocks,
                               int32_t count, int32_t red, int32_t green, int32_t blue,
                               int32_t /*paletteLength*/) {
  TieWalk scan = NearestWalk(planes, SEARCH_START_BEST, red, green, blue, 0);
  for (int32_t k = 0; k < count; ++k) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t lane = k & 15;
    const int32_t d = Square(red - block.red[lane]) + Square(green - block.green[lane]) +
                      Square(blue - block.blue[lane]);
    if (scan.Step(block.index[lane], d)) break;
  }
  return scan.result;
}

#if defined(MQX_HAVE_SSE2)
int32_t SearchCandidatesSse2(const PalettePlanes& planes, const CandidateBlock* blocks,
                             int32_t count, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength) {
  alignas(16) uint16_t dist[PALETTE_CAPACITY];
  const __m128i qr = _mm_set1_epi16(static_cast<int16_t>(red));
  const __m128i qg = _mm_set1_epi16(static_cast<int16_t>(green));
  const __m128i qb = _mm_set1_epi16(static_cast<int16_t>(blue));
  __m128i low = _mm_set1_epi16(-1);
  for (int32_t k = 0; k < count; k += 16) {
    const CandidateBlock& block = blocks[k >> 4];
    __m128i d[2];
    for (int32_t h = 0; h < 2; ++h) {
      const __m128i dR =
          _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(block.red + 8 * h)), qr);
      const __m128i dG =
          _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(block.green + 8 * h)), qg);
      const __m128i dB =
          _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(block.blue + 8 * h)), qb);
      d[h] = _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(dR, dR), _mm_mullo_epi16(dG, dG)),
                            _mm_mullo_epi16(dB, dB));
    }
    SaturateTailU16(k, count, &d[0], &d[1]);
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + k), d[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + k + 8), d[1]);
    low = MinU16(low, MinU16(d[0], d[1]));
  }
  const int32_t best = HorizontalMinU16(low);
  // Nothing within reach of 16 bits: the exact scan of the whole palette.
  if (best == DISTANCE_U16_SATURATED) {
    return FindNearestColorWideSse2(planes, red, green, blue, paletteLength);
  }
  return WalkTiesU16(dist, count, NearestWalk(planes, best, red, green, blue), blocks);
}
#endif

std::size_t CandidateCellsBytes() {
  return DIRECTORY_BYTES + alignof(CandidateBlock) +
         static_cast<std::size_t>(MAX_BLOCKS) * sizeof(CandidateBlock);
}

void CandidateCellsPlace(void* memory, const PalettePlanes* planes, int32_t paletteLength,
                         CandidateCells* cells) {
  cells->planes = planes;
  cells->directory = static_cast<uint32_t*>(memory);
  const uintptr_t after = reinterpret_cast<uintptr_t>(memory) + DIRECTORY_BYTES;
  const uintptr_t align = alignof(CandidateBlock);
  cells->blocks = reinterpret_cast<CandidateBlock*>((after + align - 1) & ~(align - 1));
  cells->blocksUsed = 0;
  cells->paletteLength = paletteLength;
  cells->list = LIST_CANDIDATES_FORMS.Active();
  cells->search = SEARCH_CANDIDATES_FORMS.Active();
}

namespace {

// Lists the cell's candidates into fresh blocks; returns its directory entry.
uint32_t BuildCell(CandidateCells* cells, int32_t cell) {
  uint8_t list[PALETTE_CAPACITY];
  const int32_t count = cells->list(*cells->planes, cell, cells->paletteLength, list);
  const int32_t first = cells->blocksUsed;
  CandidateBlock* blocks = cells->blocks + first;
  const PalettePlanes& p = *cells->planes;
  for (int32_t k = 0; k < count; ++k) {
    CandidateBlock& block = blocks[k >> 4];
    const int32_t lane = k & 15, i = list[k];
    block.red[lane] = p.red[i];
    block.green[lane] = p.green[i];
    block.blue[lane] = p.blue[i];
    block.index[lane] = static_cast<uint8_t>(i);
  }
  cells->blocksUsed += (count + 15) >> 4;
  const uint32_t entry = PackCellEntry(first, count);
  cells->directory[cell] = entry;
  return entry;
}

}  // namespace

const CandidateBlock* CellCandidates(CandidateCells* cells, int32_t cell, int32_t* count) {
  uint32_t entry = cells->directory[cell];
  if (entry == 0) entry = BuildCell(cells, cell);
  *count = CellEntryCount(entry);
  return cells->blocks + CellEntryFirstBlock(entry);
}

int32_t FindNearestInCells(CandidateCells* cells, int32_t red, int32_t green, int32_t blue) {
  int32_t count;
  const CandidateBlock* blocks = CellCandidates(cells, CellOf(red, green, blue), &count);
  return cells->search(*cells->planes, blocks, count, red, green, blue, cells->paletteLength);
}

const FormTable<ListCandidatesForm> LIST_CANDIDATES_FORMS = MakeForms<ListCandidatesForm>(
    ListCellCandidatesScalar, MQX_SSE2_FORM(ListCellCandidatesSse2), nullptr);

const FormTable<SearchCandidatesForm> SEARCH_CANDIDATES_FORMS =
    MakeForms<SearchCandidatesForm>(SearchCandidatesScalar, MQX_SSE2_FORM(SearchCandidatesSse2),
                                    MQX_AVX2_FORM(SearchCandidatesAvx2));

}  // namespace mqx
