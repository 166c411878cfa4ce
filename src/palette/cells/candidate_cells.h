// Candidate cells: FindNearestColor for calls that search many colors. RGB
// space is cut into 16 x 16 x 16 cells; the first search in a cell lists the
// palette entries that can be nearest to some color of the cell, and every
// search in it scans that short list instead of the whole palette.
#ifndef MQX_PALETTE_CELLS_CANDIDATE_CELLS_H
#define MQX_PALETTE_CELLS_CANDIDATE_CELLS_H

#include <cstddef>
#include <cstdint>

#include "frame/forms.h"

#include "palette/search/candidate_block.h"
#include "palette/search/nearest.h"

namespace mqx {

constexpr int32_t CANDIDATE_CELL_SHIFT = 4;  // cells of 16 values per channel
constexpr int32_t CANDIDATE_CELL_SIDE = 1 << CANDIDATE_CELL_SHIFT;
constexpr int32_t CANDIDATE_CELLS_PER_CHANNEL = 256 / CANDIDATE_CELL_SIDE;
constexpr int32_t CANDIDATE_CELL_COUNT = 1 << (3 * (8 - CANDIDATE_CELL_SHIFT));

// Writes the candidate indexes of a cell, ascending, to out; returns their count.
using ListCandidatesForm = int32_t (*)(const PalettePlanes& planes, int32_t cell,
                                       int32_t paletteLength, uint8_t* out);
// Scans count candidates in blocks with the nearest search's rules and
// returns FindNearestColor's index, for a color of the cell they were listed for.
using SearchCandidatesForm = int32_t (*)(const PalettePlanes& planes, const CandidateBlock* blocks,
                                         int32_t count, int32_t red, int32_t green, int32_t blue,
                                         int32_t paletteLength);

// A directory entry: 0 while its cell is not built, else CELL_BUILT plus the
// first block << CELL_ENTRY_COUNT_BITS or'ed with the candidate count (1 to 256).
constexpr uint32_t CELL_BUILT = 1;
constexpr int32_t CELL_ENTRY_COUNT_BITS = 9;
constexpr uint32_t CELL_ENTRY_COUNT_MASK = (1u << CELL_ENTRY_COUNT_BITS) - 1;

inline uint32_t PackCellEntry(int32_t firstBlock, int32_t count) {
  return CELL_BUILT + (static_cast<uint32_t>(firstBlock) << CELL_ENTRY_COUNT_BITS |
                       static_cast<uint32_t>(count));
}
inline int32_t CellEntryFirstBlock(uint32_t entry) {
  return static_cast<int32_t>((entry - CELL_BUILT) >> CELL_ENTRY_COUNT_BITS);
}
inline int32_t CellEntryCount(uint32_t entry) {
  return static_cast<int32_t>((entry - CELL_BUILT) & CELL_ENTRY_COUNT_MASK);
}

// Why the list is exact: let e* be nearest to a color q of cell C at distance
// d*. For every entry e', d* <= d(q, e') <= maxd(e', C), the largest distance
// from e' to the cell, so d* <= T = min over e' of maxd(e', C). Every entry at
// distance d* from q has mind(e, C) <= d* <= T, mind being the smallest
// distance to the cell. The list {e : mind(e, C) <= T} therefore holds every
// entry at the minimum for every color of the cell, and the scan over it, in
// index order, sees exactly what the full scan decides on.
struct CandidateCells {
  const PalettePlanes* planes;
  uint32_t* directory;     // per cell, a packed entry
  CandidateBlock* blocks;  // room for every cell listing the whole palette
  int32_t blocksUsed;
  int32_t paletteLength;
  ListCandidatesForm list;  // the forms of the level in use
  SearchCandidatesForm search;
};

// Bytes of scratch that CandidateCellsPlace needs (alignment included), and
// the part of them at their start that must be zero (the directory).
std::size_t CandidateCellsBytes();
std::size_t CandidateCellsZeroBytes();
// Lays the cells out in `memory` (CandidateCellsBytes() bytes, 32-byte
// aligned, the first CandidateCellsZeroBytes() of them zero) for a palette of
// paletteLength entries; the planes are read from the first search on, so
// they may be loaded after this.
void CandidateCellsPlace(void* memory, const PalettePlanes* planes, int32_t paletteLength,
                         CandidateCells* cells);

// The candidates of a cell, listed on first use: *count of them in the blocks returned.
const CandidateBlock* CellCandidates(CandidateCells* cells, int32_t cell, int32_t* count);

// FindNearestColor(red, green, blue, paletteLength), through the cell of the color.
int32_t FindNearestInCells(CandidateCells* cells, int32_t red, int32_t green, int32_t blue);

// The cell of a color.
inline int32_t CandidateCellOf(int32_t red, int32_t green, int32_t blue) {
  return (red >> CANDIDATE_CELL_SHIFT) << (2 * (8 - CANDIDATE_CELL_SHIFT)) |
         (green >> CANDIDATE_CELL_SHIFT) << (8 - CANDIDATE_CELL_SHIFT) |
         (blue >> CANDIDATE_CELL_SHIFT);
}

// The lowest channel values of a cell, red, green, blue.
inline void CandidateCellLow(int32_t cell, int32_t low[3]) {
  low[0] =
      (cell / (CANDIDATE_CELLS_PER_CHANNEL * CANDIDATE_CELLS_PER_CHANNEL)) * CANDIDATE_CELL_SIDE;
  low[1] = (cell / CANDIDATE_CELLS_PER_CHANNEL % CANDIDATE_CELLS_PER_CHANNEL) * CANDIDATE_CELL_SIDE;
  low[2] = (cell % CANDIDATE_CELLS_PER_CHANNEL) * CANDIDATE_CELL_SIDE;
}

// The two steps of a search in their forms: the plain ones are the
// references of the vector ones.
int32_t ListCellCandidatesScalar(const PalettePlanes& planes, int32_t cell, int32_t paletteLength,
                                 uint8_t* out);
int32_t SearchCandidatesScalar(const PalettePlanes& planes, const CandidateBlock* blocks,
                               int32_t count, int32_t red, int32_t green, int32_t blue,
                               int32_t paletteLength);
#if defined(MQX_HAVE_SSE2)
int32_t ListCellCandidatesSse2(const PalettePlanes& planes, int32_t cell, int32_t paletteLength,
                               uint8_t* out);
int32_t SearchCandidatesSse2(const PalettePlanes& planes, const CandidateBlock* blocks,
                             int32_t count, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength);
#endif
#if defined(MQX_HAVE_AVX2)
int32_t SearchCandidatesAvx2(const PalettePlanes& planes, const CandidateBlock* blocks,
                             int32_t count, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength);
#endif

// The forms of each SimdLevel.
extern const FormTable<ListCandidatesForm> LIST_CANDIDATES_FORMS;
extern const FormTable<SearchCandidatesForm> SEARCH_CANDIDATES_FORMS;

}  // namespace mqx

#endif
