// The direct stage of the per-call memo of each color's ordered-dither mix in
// a large call (a ColorCache stage): RGB space cut into the 4 x 4 x 4 cells of
// the cell table, each cell given a block of 64 packed mixes, one per color,
// the first time one of its colors is met. Blocks are handed out densely in
// first-use order, so a photograph fills a few MiB of pages instead of a
// table spread over all 2^24 colors, and most lookups stay in cache.
#ifndef MQX_PALETTE_MEMO_MIX_CELLS_H
#define MQX_PALETTE_MEMO_MIX_CELLS_H

#include <cstddef>
#include <cstdint>

#include "palette/cells/cell_table.h"
#include "palette/memo/color_cache.h"
#include "palette/memo/color_memo.h"

namespace mqx {

// Blocks for half the cells (32 MiB): a call that meets colors in more cells
// works the colors of the others out at every pixel. (bench/cell_sizes.py
// counts the cells a picture touches: the bench photograph, about 31,000.)
constexpr uint32_t MIX_CELL_BLOCKS = CELL_TABLE_CELLS / 2;
constexpr uint32_t MIX_BLOCK_COLORS = 64;
// Set in every stored mix, so that 0 means "not met".
constexpr uint32_t MIX_STORED = 1u << 31;

struct MixCellTable {
  uint32_t* cells;  // per cell its block, 0 while it has none (block 0 stays zero)
  uint32_t* mixes;  // blocks of MIX_BLOCK_COLORS mixes, MIX_STORED | PackMix value
  uint32_t blocksUsed;

  static constexpr std::size_t CELL_BYTES = std::size_t{CELL_TABLE_CELLS} * sizeof(uint32_t);
  static constexpr std::size_t MIX_BYTES =
      (std::size_t{MIX_CELL_BLOCKS} + 1) * MIX_BLOCK_COLORS * sizeof(uint32_t);

  std::size_t Bytes() const {
    return CELL_BYTES + MIX_BYTES + ColorHashMemoBytes(HASH_MEMO_COLORS);
  }
  // The memo first, on the block's first huge page, then the tables: blocks
  // are handed out zero, so the memo cannot share them.
  uint8_t* Place(uint8_t* block) {
    const std::size_t memoBytes = ColorHashMemoBytes(HASH_MEMO_COLORS);
    cells = reinterpret_cast<uint32_t*>(block + memoBytes);
    mixes = reinterpret_cast<uint32_t*>(block + memoBytes + CELL_BYTES);
    blocksUsed = 0;
    return block;
  }

  // compute() returns a PackMix value.
  template <class Compute>
  uint32_t Get(uint32_t rgb, Compute&& compute) {
    const uint32_t cell = CellTableKey(rgb);
    const uint32_t at = cells[cell] * MIX_BLOCK_COLORS + CellTableByte(rgb);
    const uint32_t stored = mixes[at];
    if (stored != 0) return stored ^ MIX_STORED;
    const uint32_t packed = compute();
    if (cells[cell] != 0) {
      mixes[at] = packed | MIX_STORED;
    } else if (blocksUsed < MIX_CELL_BLOCKS) {
      cells[cell] = ++blocksUsed;
      mixes[cells[cell] * MIX_BLOCK_COLORS + CellTableByte(rgb)] = packed | MIX_STORED;
    }
    return packed;
  }
};

}  // namespace mqx

#endif
