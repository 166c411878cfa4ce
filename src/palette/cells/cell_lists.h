// Cell lists: the palette entries that can be nearest somewhere in an 8 x 8 x
// 8 color cell, listed the first time one of its colors is met. They are
// what the cell table fills its 4 x 4 x 4 blocks from: short lists, each
// shared by the eight blocks of its cell. A long palette is first cut down
// the same way for the 16 x 16 x 16 cell around.
#ifndef MQX_PALETTE_CELLS_CELL_LISTS_H
#define MQX_PALETTE_CELLS_CELL_LISTS_H

#include <cstddef>
#include <cstdint>

#include "frame/forms.h"
#include "frame/pixel.h"
#include "palette/search/candidate_block.h"
#include "palette/search/planes.h"

namespace mqx {

constexpr int32_t CELL_LIST_SIDE_BITS = 3;  // cells of 8 values per channel
constexpr int32_t CELL_LIST_SIDE = 1 << CELL_LIST_SIDE_BITS;
constexpr int32_t CELL_LIST_CELLS = 1 << (3 * (8 - CELL_LIST_SIDE_BITS));
constexpr int32_t PARENT_LIST_SIDE_BITS = 4;  // their parents: 16 values per channel
constexpr int32_t PARENT_LIST_CELLS = 1 << (3 * (8 - PARENT_LIST_SIDE_BITS));

// The cell of a color: red, green, blue bits 7..3 side by side.
inline uint32_t CellListKey(uint32_t rgb) {
  return (rgb >> 9 & 0x7C00u) | (rgb >> 6 & 0x3E0u) | (rgb >> 3 & 0x1Fu);
}
// And its parent: bits 7..4.
inline uint32_t ParentListKey(uint32_t rgb) {
  return (rgb >> 12 & 0xF00u) | (rgb >> 8 & 0xF0u) | (rgb >> 4 & 0xFu);
}

// d_i(c) - d_e(c), the squared distance of a color c from entry i less that
// from entry e, for the colors c = low + (dR, dG, dB) of a cell: base - wR dR
// - wG dG - wB dB, linear in c.
struct RelativeDistance {
  int32_t base;  // at low
  int32_t wR, wG, wB;
};

// Why a list is exact: e is the entry of a starting list nearest to the
// cell's center. An entry j with max over the cell of (d_e - d_j) < 0 is
// strictly farther than e from every color of the cell: never at the
// minimum. d_e - d_j is linear in the color, and its maximum over the box is
// its value at the center plus (side - 1) |j - e|_1 (half the side times
// twice each channel difference). The list keeps every other entry, so a
// scan over it, in index order, sees every entry at the minimum and decides
// as the full scan does. The starting list is the palette, or the list of
// the 16 x 16 x 16 cell around, made from the palette by the same rule.
//
// So every entry left out is strictly farther, over the whole cell, than e
// or than the parent's e (which, when it is left out itself, is strictly
// farther than e): the partner search relies on that (cells/mix_blocks.h).
//
// The same bound keeps the distances of a list's entries close together:
// for every kept j and every color c of the cell, d_j(c) - d_e(c) lies in
// [-7 * 765, 14 * 765], which the block fills hold in 16-bit lanes; each
// list keeps them as RelativeDistance from its cell's first color.
struct CellLists {
  const PalettePlanes* planes;
  int32_t paletteLength;
  uint32_t* directory;  // per cell: 0 until listed, else 1 + the list's offset in pool
  // Lists one after the other, 16-byte aligned: count, e and the parent's e
  // as int32, 4 bytes of padding, the count RelativeDistance, then the count
  // indexes ascending, padded to 16 bytes.
  uint8_t* pool;
  uint32_t poolUsed;
  uint32_t poolCapacity;
  // The parents' lists, for palettes longer than one vector step of the
  // keep test: per parent cell 0 until listed, else 1 + its first block <<
  // 9 | its count; their e; their blocks.
  bool useParents;
  uint32_t* parentDirectory;
  uint8_t* parentNearest;
  CandidateBlock* parentBlocks;
  uint32_t parentBlocksUsed;
  uint32_t parentBlocksCapacity;
  CandidateBlock* wholePalette;  // PALETTE_CAPACITY / 16 blocks
  bool wholePaletteLaid;
};

// A list as read from the pool; count 0 when the pool had no room left for
// it (more cells met than the call said, or lists far longer than usual):
// then only the full search answers, see CellListNearest.
struct CellList {
  const uint8_t* index;              // ascending
  const RelativeDistance* relative;  // of index[k] from e, at low
  int32_t count;                     // 1 .. 256, or 0
  int32_t nearest;                   // e: the entry nearest to the cell's center
  int32_t parentNearest;             // the parent's e (e itself without a parent)
  int32_t paletteLength;
  uint32_t low;  // the cell's first color
};

// Bytes of scratch that CellListsPlace needs for a call meeting at most
// `cells` cells (alignment included), and the part of it at its start that
// must be zero. The pool holds lists of 16 entries on average.
std::size_t CellListsBytes(int32_t paletteLength, int64_t cells);
std::size_t CellListsZeroBytes(int32_t paletteLength);
// Lays the lists out in memory (CellListsBytes bytes, the first
// CellListsZeroBytes of them zero, 32-byte aligned); the planes are read
// from the first list on, so they may be loaded after this.
void CellListsPlace(void* memory, const PalettePlanes* planes, int32_t paletteLength, int64_t cells,
                    CellLists* lists);

// The list of the cell holding rgb, made on first use.
CellList CellListOf(CellLists& lists, uint32_t rgb);

// The entries kept for the cell of side 2^sideBits (3 or 4) that holds rgb,
// from a list that holds every entry that can be nearest in it (count
// entries in blocks, ascending by index), written to kept in the same order;
// *nearest is e. Returns their count. Every form keeps the same entries.
using KeepCellCandidatesForm = int32_t (*)(const CandidateBlock* blocks, int32_t count,
                                           uint32_t rgb, int32_t sideBits, uint8_t* kept,
                                           int32_t* nearest);
int32_t KeepCellCandidatesScalar(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                                 int32_t sideBits, uint8_t* kept, int32_t* nearest);
#if defined(MQX_HAVE_SSE2)
int32_t KeepCellCandidatesSse2(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                               int32_t sideBits, uint8_t* kept, int32_t* nearest);
#endif
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 int32_t KeepCellCandidatesAvx2(const CandidateBlock* blocks, int32_t count,
                                               uint32_t rgb, int32_t sideBits, uint8_t* kept,
                                               int32_t* nearest);
#endif
extern const FormTable<KeepCellCandidatesForm> KEEP_CELL_CANDIDATES_FORMS;

// Twice the center of the span of a channel in a cell of side 2^sideBits,
// and the keep test's factor of |j - e|_1 in doubled coordinates, 4 (side -
// 1): at most 60 * 765 < 2^16, which the vector forms hold in unsigned
// 16-bit lanes.
inline int32_t DoubledCenter(int32_t channel, int32_t sideBits) {
  return 2 * (channel & ~((1 << sideBits) - 1)) + (1 << sideBits) - 1;
}
inline int32_t KeepMargin(int32_t sideBits) { return 4 * ((1 << sideBits) - 1); }

// FindNearestColor's index for rgb by a scan of its cell's list, in index
// order (by the full search for a list of count 0).
int32_t CellListNearest(const PalettePlanes& planes, const CellList& list, uint32_t rgb);

}  // namespace mqx

#endif
