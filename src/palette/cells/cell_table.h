// Cell table: FindNearestColor for most colors from memory that stays in
// cache. RGB space is cut into 4 x 4 x 4 cells (64^3 of them, 512 KiB of
// 16-bit entries); each entry names a block of 64 bytes, one per color of the
// cell, holding index + 1 once known and 0 before. A cell is filled the first
// time one of its colors is met:
//   - a cell whose colors all have the same nearest entry i shares the
//     ready-made block of i;
//   - any other cell gets a block of its own, filled color by color from a
//     record of the few entries that can be nearest in the cell (one vector
//     step), or from the exact search when there are more of them.
// A lookup is two dependent loads and no branch that depends on the cell.
#ifndef MQX_PALETTE_CELLS_CELL_TABLE_H
#define MQX_PALETTE_CELLS_CELL_TABLE_H

#include <cstddef>
#include <cstdint>

#include "frame/forms.h"
#include "palette/cells/candidate_cells.h"
#include "palette/search/planes.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>
#endif

namespace mqx {

constexpr int32_t CELL_TABLE_SIDE_BITS = 2;  // cells of 4 values per channel
constexpr int32_t CELL_TABLE_SIDE = 1 << CELL_TABLE_SIDE_BITS;
// The bits of a channel that its cell keeps.
constexpr uint32_t CELL_TABLE_LOW_MASK = 0xFF & ~static_cast<uint32_t>(CELL_TABLE_SIDE - 1);

// Twice the center of the cell's span of a channel, a whole number.
inline int32_t DoubledCellCenter(int32_t channel) {
  return 2 * (channel & static_cast<int32_t>(CELL_TABLE_LOW_MASK)) + CELL_TABLE_SIDE - 1;
}
constexpr int32_t CELL_TABLE_CELLS = 1 << (3 * (8 - CELL_TABLE_SIDE_BITS));
constexpr int32_t CELL_BLOCK_BYTES = 64;  // one per color of a cell
// Entries of a record: one vector of eight 16-bit lanes.
constexpr int32_t CELL_RECORD_LANES = 8;
constexpr int32_t CELL_RECORD_CAPACITY = 16384;

// Cell entries, each a block number (the block at entry * 64 bytes):
//   0                  not filled yet (block 0 stays all zero)
//   1 .. 256           every color has index entry - 1 (block 256 stays zero:
//                      index 255 has no byte index + 1, it is answered aside)
//   CELL_OWN_FIRST ..  a cell with a block of its own
//   CELL_RECORD_FIRST + r   a cell without a block, answered by record r
//   CELL_EXACT         a cell without block or record: the exact search
// Blocks past the last one handed out stay zero, so every entry's block can
// be read.
constexpr uint32_t CELL_UNBUILT = 0;
constexpr uint32_t CELL_UNIFORM_255 = 256;
constexpr uint32_t CELL_OWN_FIRST = 257;
constexpr uint32_t CELL_RECORD_FIRST = 0xFFFF - CELL_RECORD_CAPACITY;
constexpr uint32_t CELL_EXACT = 0xFFFF;
constexpr int32_t CELL_BLOCKS = 0x10000;
constexpr uint32_t CELL_OWN_CAPACITY = CELL_RECORD_FIRST - CELL_OWN_FIRST;
// Marks an own block whose cell has too many candidates for a record.
constexpr uint16_t CELL_NO_RECORD = 0xFFFF;

// The entries that can be nearest to some color of a cell, ascending by index,
// with their channels widened for the vector scan. Lanes past the count hold
// 0xFFFF in `unused` so that their distance saturates.
struct alignas(64) CellRecord {
  int16_t red[CELL_RECORD_LANES];
  int16_t green[CELL_RECORD_LANES];
  int16_t blue[CELL_RECORD_LANES];
  uint16_t unused[CELL_RECORD_LANES];
};

// Why a record is exact: e is the entry nearest to the cell's center. An
// entry j with max over the cell of (d_e - d_j) < 0 is strictly farther than
// e from every color of the cell, so it is never at the minimum; d_e - d_j is
// linear in the color, and its maximum over the box is its value at the
// center plus 3 * |j - e|_1 (half the side, 3/2, times twice each channel
// difference). The record keeps every other entry, so a scan over it, in
// index order, sees every entry at the minimum and decides as the full scan
// does. When every kept entry has e's color, the cell is e's: an entry of
// the same color decides a tie only for gray colors, so cells on the gray
// diagonal with such duplicates get a block of their own. The list starts
// from the candidates of the enclosing 16 x 16 x 16 cell, which hold every
// entry that can be nearest anywhere in it.
struct CellTable {
  const PalettePlanes* planes;
  int32_t paletteLength;
  uint16_t* entries;    // CELL_TABLE_CELLS
  uint8_t* blocks;      // CELL_BLOCKS * CELL_BLOCK_BYTES
  uint16_t* ownRecord;  // per own block: its record, or CELL_NO_RECORD
  uint32_t ownUsed;
  CellRecord* records;
  uint8_t* recordIndex;  // CELL_RECORD_LANES palette indexes per record
  int32_t recordsUsed;
  // Records are shared by every cell with the same list: open addressing
  // from the list (eight index bytes, the last repeated) to the record.
  uint64_t* recordKeys;
  uint16_t* recordSlots;
  // Candidate lists of the 16 x 16 x 16 cells, for palettes longer than one
  // vector step of the full scan.
  bool useParents;
  CandidateCells parents;
  // The whole palette as one list, for the others.
  bool wholePaletteLaid;
  CandidateBlock wholePalette;
  void* block;
};

// A cell table for a palette of paletteLength entries, whose planes are read
// from the first lookup on. Returns false when the heap refuses.
bool ObtainCellTable(CellTable* table, const PalettePlanes* planes, int32_t paletteLength);
void ReleaseCellTable(CellTable* table);

// The cell of a color: red, green, blue bits 7..2 side by side; and the
// color's byte in the cell's block: bits 1..0, gathered by one product (the
// three pairs, 8 bits apart, land 2 bits apart at bits 12..17 and the other
// partial products fall below or above them). Bits 24..31 of rgb are ignored.
inline uint32_t CellTableKey(uint32_t rgb) {
  return (rgb >> 6 & 0x3F000u) | (rgb >> 4 & 0xFC0u) | (rgb >> 2 & 0x3Fu);
}
inline uint32_t CellTableByte(uint32_t rgb) { return ((rgb & 0x030303u) * 0x1041u) >> 12 & 0x3Fu; }

// The first step of filling a cell: from the parent list (count entries in
// blocks, ascending by index), the entries kept for the cell of rgb, written
// to kept in the same order; *nearest is e, the entry nearest to the center,
// and *oneColor tells whether every kept entry has e's color. Returns their
// count. Every form keeps the same entries.
using KeepCellCandidatesForm = int32_t (*)(const CandidateBlock* blocks, int32_t count,
                                           uint32_t rgb, uint8_t* kept, int32_t* nearest,
                                           bool* oneColor);
int32_t KeepCellCandidatesScalar(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                                 uint8_t* kept, int32_t* nearest, bool* oneColor);
#if defined(MQX_HAVE_SSE2)
int32_t KeepCellCandidatesSse2(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                               uint8_t* kept, int32_t* nearest, bool* oneColor);
#endif
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 int32_t KeepCellCandidatesAvx2(const CandidateBlock* blocks, int32_t count,
                                               uint32_t rgb, uint8_t* kept, int32_t* nearest,
                                               bool* oneColor);
#endif
extern const FormTable<KeepCellCandidatesForm> KEEP_CELL_CANDIDATES_FORMS;

// Fills the block of a cell with its own block from its record: byte k gets
// the index + 1 of the color low + (k / 16, k / 4 mod 4, k mod 4), low being
// the cell's first color (index 255 leaves 0). Every form writes the same bytes.
using FillCellBlockForm = void (*)(CellTable& table, uint32_t record, uint32_t low, uint8_t* block);
void FillCellBlockScalar(CellTable& table, uint32_t record, uint32_t low, uint8_t* block);
#if defined(MQX_HAVE_SSE2)
void FillCellBlockSse2(CellTable& table, uint32_t record, uint32_t low, uint8_t* block);
#endif
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 void FillCellBlockAvx2(CellTable& table, uint32_t record, uint32_t low,
                                       uint8_t* block);
#endif
extern const FormTable<FillCellBlockForm> FILL_CELL_BLOCK_FORMS;

// FindNearestColor's index for rgb without the table's own structures: the
// candidate cells where the palette has them, else the full search.
int32_t CellTableExactNearest(CellTable& table, uint32_t rgb);

// Answers a color whose byte is still 0, filling what it can.
int32_t CellTableMiss(CellTable& table, uint32_t rgb);

// The nearest entry of rgb by record r, plain and vector; every form gives
// FindNearestColor's index.
using CellRecordForm = int32_t (*)(CellTable& table, uint32_t record, uint32_t rgb);
int32_t CellRecordNearestScalar(CellTable& table, uint32_t record, uint32_t rgb);
#if defined(MQX_HAVE_SSE2)
int32_t CellRecordNearestSse2(CellTable& table, uint32_t record, uint32_t rgb);
#endif
// The form of each SimdLevel (the AVX2 level has no form of its own).
extern const FormTable<CellRecordForm> CELL_RECORD_FORMS;

// Starts loading the byte of rgb, for a color likely to be looked up soon;
// only a hint, it changes nothing (a cell not filled yet reads block 0).
inline void CellTablePrefetch(const CellTable& table, uint32_t rgb) {
  const uint32_t entry = table.entries[CellTableKey(rgb)];
  __builtin_prefetch(table.blocks + static_cast<std::size_t>(entry) * CELL_BLOCK_BYTES +
                     CellTableByte(rgb));
}

// The palette index nearest to rgb (0x00RRGGBB; the top byte may hold
// anything), exactly FindNearestColor's.
inline int32_t CellTableNearest(CellTable& table, uint32_t rgb) {
  const uint32_t entry = table.entries[CellTableKey(rgb)];
  const int32_t stored =
      table.blocks[static_cast<std::size_t>(entry) * CELL_BLOCK_BYTES + CellTableByte(rgb)];
  if (stored != 0) return stored - 1;
  return CellTableMiss(table, rgb & 0xFFFFFFu);
}

}  // namespace mqx

#endif
