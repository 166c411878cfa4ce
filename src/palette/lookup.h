// The one place that decides, per call, which structure answers "nearest
// index": every remapping and bitmap export asks ChooseNearestLookup once,
// before it obtains anything; ordered dithering takes its mix blocks with the
// cell table. A new structure plugs in here.
//
// No rule depends on the SIMD level: each structure follows the level through
// its own tables of forms. The cell table serves every large call at every
// level, its memory sized to the call.
#ifndef MQX_PALETTE_LOOKUP_H
#define MQX_PALETTE_LOOKUP_H

#include <cstdint>

namespace mqx {

// Colors a hash memo takes: a call passing no more positions than this
// cannot meet more colors and takes the memo, sized to its positions (256
// KiB at most).
constexpr int32_t HASH_MEMO_COLORS = 1 << 14;

enum NearestLookup : int32_t {
  // A hash memo of the colors met, each searched in full (NearestIndexCache;
  // ordered dithering memoizes each color's mix so): a call of few positions
  // meets too few colors to pay for the lists and blocks of a table.
  LOOKUP_MEMO,
  // The cell table (cells/cell_table.h), filled cell by cell as colors are
  // met; ordered dithering adds the mix blocks (cells/mix_blocks.h).
  LOOKUP_CELL_TABLE,
};

// The structure for a call that passes `positions` positions (its pixels,
// for a bitmap).
inline NearestLookup ChooseNearestLookup(int64_t positions) {
  return positions > HASH_MEMO_COLORS ? LOOKUP_CELL_TABLE : LOOKUP_MEMO;
}

}  // namespace mqx

#endif
