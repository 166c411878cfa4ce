// Candidate cells: listing the candidates of a cell, scanning a list, and the
// lazily built directory of cells.
#include "palette/cells/candidate_cells.h"

#include <cstring>

#include "palette/search/planes.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

// Enough for every cell to list the whole palette.
constexpr int32_t MAX_BLOCKS = CANDIDATE_CELL_COUNT * (PALETTE_CAPACITY / 16);
constexpr std::size_t DIRECTORY_BYTES = CANDIDATE_CELL_COUNT * sizeof(uint32_t);

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

// Two passes: the first finds each entry's smallest distance to the cell and the bound T, the
// second keeps the entries within T. T is final only after the whole palette has been seen, so the
// smallest distances wait in nearestToCell. With at least one entry the list is never empty, since
// the entry that sets T has a smallest distance no larger than T.
int32_t ListCellCandidatesScalar(const PalettePlanes& p, int32_t cell, int32_t paletteLength,
                                 uint8_t* out) {
  int32_t low[3];
  CandidateCellLow(cell, low);
  const uint8_t* planes[3] = {p.red, p.green, p.blue};
  int32_t nearestToCell[PALETTE_CAPACITY];
  int32_t bound = INT32_MAX;  // T: the smallest of the largest distances
  for (int32_t i = 0; i < paletteLength; ++i) {
    int32_t smallest = 0, largest = 0;
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t v = planes[c][i], lo = low[c], hi = low[c] + CANDIDATE_CELL_SIDE - 1;
      // For a channel range of 16 to 31, v = 10 gives outside 6 and farthest 21; v = 20 gives 0
      // and 11; v = 40 gives 9 and 24.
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
    // Equality must stay: an entry exactly at the bound can tie for nearest, and dropping it could
    // change which index wins.
    if (nearestToCell[i] <= bound) out[count++] = static_cast<uint8_t>(i);
  }
  return count;
}

int32_t SearchCandidatesScalar(const PalettePlanes& planes, const CandidateBlock* blocks,
                               int32_t count, int32_t red, int32_t green, int32_t blue,
                               int32_t /*paletteLength*/) {
  TieWalk scan = NearestWalk(planes, SEARCH_START_BEST, red, green, blue, 0);
  for (int32_t k = 0; k < count; ++k) {
    // Candidate 21 is lane 5 of block 1. The loop ends at count, so the zeroed lanes of a last
    // partial block are never taken for black entries.
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t lane = k & 15;
    const int32_t d =
        SquaredDistance(red, green, blue, block.red[lane], block.green[lane], block.blue[lane]);
    if (scan.Step(block.index[lane], d)) break;
  }
  return scan.result;
}

std::size_t CandidateCellsZeroBytes() { return DIRECTORY_BYTES; }

std::size_t CandidateCellsBytes() {
  // The extra alignof bytes cover the rounding up of the first block's address in
  // CandidateCellsPlace.
  return DIRECTORY_BYTES + alignof(CandidateBlock) +
         static_cast<std::size_t>(MAX_BLOCKS) * sizeof(CandidateBlock);
}

void CandidateCellsPlace(void* memory, const PalettePlanes* planes, int32_t paletteLength,
                         CandidateCells* cells) {
  cells->planes = planes;
  cells->directory = static_cast<uint32_t*>(memory);
  const uintptr_t after = reinterpret_cast<uintptr_t>(memory) + DIRECTORY_BYTES;
  const uintptr_t align = alignof(CandidateBlock);
  // Rounds up to the next multiple of align, a power of two: with 32, an address ending in 0x10
  // moves to 0x20, and one ending in 0x20 stays.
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
  // The planes must be loaded by now and stay unchanged afterwards: the blocks copy the colors,
  // and a built cell is not listed again.
  const int32_t count = cells->list(*cells->planes, cell, cells->paletteLength, list);
  // Blocks are handed out in sequence without a bounds check, because a cell is built once and
  // MAX_BLOCKS has room for every cell at full length. Nothing here is synchronized, so one
  // CandidateCells serves one thread at a time.
  const int32_t first = cells->blocksUsed;
  CandidateBlock* blocks = cells->blocks + first;
  const PalettePlanes& p = *cells->planes;
  // The vector scans load whole blocks: the lanes past the list are zero.
  std::memset(blocks + (count >> 4), 0, (count & 15) != 0 ? sizeof(CandidateBlock) : 0);
  for (int32_t k = 0; k < count; ++k) {
    CandidateBlock& block = blocks[k >> 4];
    const int32_t lane = k & 15, i = list[k];
    block.red[lane] = p.red[i];
    block.green[lane] = p.green[i];
    block.blue[lane] = p.blue[i];
    block.index[lane] = static_cast<uint8_t>(i);
  }
  // Rounds up to whole blocks, so the next cell starts on a fresh one: 20 candidates take 2.
  cells->blocksUsed += (count + 15) >> 4;
  // First block 3 with 20 candidates packs to 1 + (3 << 9 | 20) = 1557.
  const uint32_t entry = PackCellEntry(first, count);
  cells->directory[cell] = entry;
  return entry;
}

}  // namespace

const CandidateBlock* CellCandidates(CandidateCells* cells, int32_t cell, int32_t* count) {
  uint32_t entry = cells->directory[cell];
  // Zero can only mean unbuilt, as CELL_BUILT keeps every packed entry above it.
  if (entry == 0) entry = BuildCell(cells, cell);
  *count = CellEntryCount(entry);
  return cells->blocks + CellEntryFirstBlock(entry);
}

int32_t FindNearestInCells(CandidateCells* cells, int32_t red, int32_t green, int32_t blue) {
  int32_t count;
  // Channels must lie in 0 to 255, or the cell falls outside the directory. Color (200, 100, 50)
  // is in cell 12 << 8 | 6 << 4 | 3 = 3171.
  const CandidateBlock* blocks = CellCandidates(cells, CandidateCellOf(red, green, blue), &count);
  return cells->search(*cells->planes, blocks, count, red, green, blue, cells->paletteLength);
}

const FormTable<ListCandidatesForm> LIST_CANDIDATES_FORMS = MakeForms<ListCandidatesForm>(
    ListCellCandidatesScalar, MQX_SSE2_FORM(ListCellCandidatesSse2), nullptr);

const FormTable<SearchCandidatesForm> SEARCH_CANDIDATES_FORMS =
    MakeForms<SearchCandidatesForm>(SearchCandidatesScalar, MQX_SSE2_FORM(SearchCandidatesSse2),
                                    MQX_AVX2_FORM(SearchCandidatesAvx2));

}  // namespace mqx
