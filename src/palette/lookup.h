// The one place that decides, per call, which structure answers "nearest
// index": every remapping and bitmap export asks ChooseNearestLookup once,
// before it obtains anything, and ordered dithering derives its strategy
// from the answer. A new structure plugs in here.
//
// No rule depends on the SIMD level: each structure follows the level through
// its own tables of forms. The cell table serves every large call at every
// level; a direct table of all 2^24 colors (18.25 MiB) measured no faster
// than the cell table even at the plain level, where it was last used.
#ifndef MQX_PALETTE_LOOKUP_H
#define MQX_PALETTE_LOOKUP_H

#include <cstdint>

#include "palette/memo/color_cache.h"

namespace mqx {

enum NearestLookup : int32_t {
  // A hash memo of the colors met, each searched in full (NearestIndexCache):
  // a call of few positions meets too few colors to pay for the pages of a
  // table.
  LOOKUP_MEMO,
  // The cell table (cells/cell_table.h), filled cell by cell as colors are met.
  LOOKUP_CELL_TABLE,
};

// The structure for a call that passes `positions` positions (its pixels,
// for a bitmap).
inline NearestLookup ChooseNearestLookup(int64_t positions) {
  return positions > HASH_MEMO_COLORS ? LOOKUP_CELL_TABLE : LOOKUP_MEMO;
}

// Ordered dithering's strategy, from the call's lookup and palette length.
enum Bayer4Strategy : int32_t {
  // A hash memo of each color's mix, every new color searched in full.
  BAYER4_MEMO,
  // Pairs per cell of the cell table where one pair holds for the whole
  // cell, the level worked out per pixel (cells/pair_cells.h); a palette
  // without an absent pair (every entry equally bright) takes BAYER4_MIX_CELLS.
  BAYER4_PAIR_CELLS,
  // Each color's mix memoized in mix cells (memo/mix_cells.h), its nearest
  // entry from the cell table.
  BAYER4_MIX_CELLS,
};

// Long palettes leave too few cells with a single pair to pay for the level
// worked out per pixel.
constexpr int32_t PAIR_CELLS_MAX_LENGTH = 32;

inline Bayer4Strategy ChooseBayer4Strategy(NearestLookup lookup, int32_t paletteLength) {
  if (lookup == LOOKUP_MEMO) return BAYER4_MEMO;
  return paletteLength <= PAIR_CELLS_MAX_LENGTH ? BAYER4_PAIR_CELLS : BAYER4_MIX_CELLS;
}

}  // namespace mqx

#endif
