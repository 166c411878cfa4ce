// Cell table: FindNearestColor for most colors from memory that stays in
// cache. RGB space is cut into 4 x 4 x 4 cells (64^3 of them, 512 KiB of
// 16-bit entries); each entry names a block of 64 bytes, the palette index of
// every color of the cell. A cell is filled the first time one of its colors
// is met, from the list of its 8 x 8 x 8 cell (cells/cell_lists.h):
//   - a cell whose list has one entry i, or whose 64 colors all come out as
//     i, shares the ready-made block of i;
//   - any other cell gets a block of its own, all 64 colors worked out at
//     once from the list in vector lanes.
// A lookup is two dependent loads, and a branch on the first that is taken
// only for a cell met for the first time (or, once the blocks are all
// handed out, for a cell that got none).
#ifndef MQX_PALETTE_CELLS_CELL_TABLE_H
#define MQX_PALETTE_CELLS_CELL_TABLE_H

#include <cstddef>
#include <cstdint>

#include "frame/forms.h"
#include "palette/cells/cell_lists.h"
#include "palette/search/planes.h"

namespace mqx {

constexpr int32_t CELL_TABLE_SIDE_BITS = 2;  // cells of 4 values per channel
constexpr int32_t CELL_TABLE_SIDE = 1 << CELL_TABLE_SIDE_BITS;
constexpr int32_t CELL_TABLE_CELLS = 1 << (3 * (8 - CELL_TABLE_SIDE_BITS));
constexpr int32_t CELL_BLOCK_BYTES = 64;  // one per color of a cell

// Cell entries, each a block number (the block at entry * 64 bytes):
//   0                  no block: not filled yet, or met when no block was
//                      left (each color is then worked out at every lookup)
//   1 .. 256           every color has index entry - 1 (the shared blocks)
//   CELL_OWN_FIRST ..  a cell with a block of its own
constexpr uint32_t CELL_UNBUILT = 0;
constexpr uint32_t CELL_UNIFORM_255 = 256;
constexpr uint32_t CELL_OWN_FIRST = 257;
constexpr uint32_t CELL_OWN_CAPACITY = 0x10000 - CELL_OWN_FIRST;

struct CellTable {
  const PalettePlanes* planes;
  int32_t paletteLength;
  uint16_t* entries;  // CELL_TABLE_CELLS
  uint8_t* blocks;    // (CELL_OWN_FIRST + ownCapacity) * 64 bytes
  uint32_t ownUsed;
  uint32_t ownCapacity;
  CellLists lists;
  void* block;
};

// A call passing at most this many positions meets at most that many cells.
constexpr int64_t CELL_TABLE_ANY_CALL = int64_t{1} << 40;

// A cell table for a palette of paletteLength entries and a call that passes
// at most `positions` positions (it takes memory for no more cells than
// that); the planes are read from the first lookup on. Returns false when the
// heap refuses.
bool ObtainCellTable(CellTable* table, const PalettePlanes* planes, int32_t paletteLength,
                     int64_t positions = CELL_TABLE_ANY_CALL);
void ReleaseCellTable(CellTable* table);

// The cell of a color: red, green, blue bits 7..2 side by side; and the
// color's byte in the cell's block: bits 1..0, gathered by one product (the
// three pairs, 8 bits apart, land 2 bits apart at bits 12..17 and the other
// partial products fall below or above them). Bits 24..31 of rgb are ignored.
inline uint32_t CellTableKey(uint32_t rgb) {
  return (rgb >> 6 & 0x3F000u) | (rgb >> 4 & 0xFC0u) | (rgb >> 2 & 0x3Fu);
}
inline uint32_t CellTableByte(uint32_t rgb) { return ((rgb & 0x030303u) * 0x1041u) >> 12 & 0x3Fu; }

// Whether a cell entry names a block that holds its colors' indexes.
inline bool CellEntryHasBlock(uint32_t entry) { return entry != CELL_UNBUILT; }

// d_i - d_e for the colors of the 4 x 4 x 4 cell whose first color is low,
// from the list of the 8 x 8 x 8 cell that holds it.
inline RelativeDistance RelativeDistanceAt(const CellList& list, int32_t k, uint32_t low) {
  const RelativeDistance& d = list.relative[k];
  const int32_t dR = RedOf(low) - RedOf(list.low), dG = GreenOf(low) - GreenOf(list.low),
                dB = BlueOf(low) - BlueOf(list.low);
  return {d.base - d.wR * dR - d.wG * dG - d.wB * dB, d.wR, d.wG, d.wB};
}

// Fills the block of a cell from the list of its 8 x 8 x 8 cell (count 2 or
// more): byte k gets the index of the color low + (k / 16, k / 4 mod 4, k mod
// 4), low being the cell's first color. Every form writes FindNearestColor's
// indexes.
using FillCellBlockForm = void (*)(const PalettePlanes& planes, const CellList& list, uint32_t low,
                                   uint8_t* block);
void FillCellBlockScalar(const PalettePlanes& planes, const CellList& list, uint32_t low,
                         uint8_t* block);
#if defined(MQX_HAVE_SSE2)
void FillCellBlockSse2(const PalettePlanes& planes, const CellList& list, uint32_t low,
                       uint8_t* block);
#endif
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 void FillCellBlockAvx2(const PalettePlanes& planes, const CellList& list,
                                       uint32_t low, uint8_t* block);
#endif
extern const FormTable<FillCellBlockForm> FILL_CELL_BLOCK_FORMS;

// Answers a color whose cell entry has no block, filling the cell when it
// is met for the first time.
int32_t CellTableMiss(CellTable& table, uint32_t rgb);

// Starts loading the byte of rgb, for a color likely to be looked up soon;
// only a hint, it changes nothing (and a prefetch never faults, whatever the
// entry names).
inline void CellTablePrefetch(const CellTable& table, uint32_t rgb) {
  const uint32_t entry = table.entries[CellTableKey(rgb)];
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(table.blocks) +
                                                   uintptr_t{entry} * CELL_BLOCK_BYTES +
                                                   CellTableByte(rgb)));
}

// The palette index nearest to rgb (0x00RRGGBB; the top byte may hold
// anything), exactly FindNearestColor's.
inline int32_t CellTableNearest(CellTable& table, uint32_t rgb) {
  const uint32_t entry = table.entries[CellTableKey(rgb)];
  if (!CellEntryHasBlock(entry)) return CellTableMiss(table, rgb & 0xFFFFFFu);
  return table.blocks[static_cast<std::size_t>(entry) * CELL_BLOCK_BYTES + CellTableByte(rgb)];
}

}  // namespace mqx

#endif
