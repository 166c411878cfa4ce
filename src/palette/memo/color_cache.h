// ColorCache: the per-call memo of an answer that depends on a color alone
// (an ordered-dither mix), so that each distinct color is worked out once per
// call. A call starts with a small hash memo; a large call that meets many
// colors moves on to a direct stage whose pages it then fills densely (the
// mix cells).
//
// The direct stage is a type D with
//   std::size_t Bytes() const      bytes of its block (memo included)
//   uint8_t* Place(uint8_t* block) lays its tables out in a zero-filled block
//                                  and returns where the memo lives: after
//                                  the tables, or in a part of them that is
//                                  never read before it is written
//   uint32_t Get(uint32_t rgb, Compute&& compute)
//                                  the stored answer of rgb, or compute(),
//                                  stored before it is returned
#ifndef MQX_PALETTE_MEMO_COLOR_CACHE_H
#define MQX_PALETTE_MEMO_COLOR_CACHE_H

#include <cstddef>
#include <cstdint>

#include "frame/scratch.h"
#include "palette/memo/color_memo.h"

namespace mqx {

// Colors the hash memo takes before a large call moves on to the direct
// stage (a memo of 256 KiB). A call passing no more positions than this
// cannot meet more colors and takes the hash memo alone, sized to its positions.
constexpr int32_t HASH_MEMO_COLORS = 1 << 14;

template <class Direct>
struct ColorCache {
  ColorHashMemo memo;
  int32_t memoRoom;  // colors the memo may still take before the direct stage
  bool direct;       // the direct stage answers
  Direct table;      // placed only in a large call
  void* block;
};

// A cache for a call that passes `positions` positions; cache->table holds
// what its Bytes() and Place() read. False when the heap refuses.
template <class Direct>
bool ObtainColorCache(ColorCache<Direct>* cache, int64_t positions) {
  cache->direct = false;
  if (positions <= HASH_MEMO_COLORS) {
    // At most one new color per position: the memo never fills.
    cache->block = ScratchAllocateZeroed(ColorHashMemoBytes(positions));
    if (cache->block == nullptr) return false;
    ColorHashMemoPlace(cache->block, positions, &cache->memo);
    cache->memoRoom = INT32_MAX;
    return true;
  }
  uint8_t* block = static_cast<uint8_t*>(ScratchAllocateZeroedHuge(cache->table.Bytes()));
  cache->block = block;
  if (block == nullptr) return false;
  ColorHashMemoPlace(cache->table.Place(block), HASH_MEMO_COLORS, &cache->memo);
  cache->memoRoom = HASH_MEMO_COLORS;
  return true;
}

template <class Direct>
void ReleaseColorCache(ColorCache<Direct>* cache) {
  ScratchRelease(cache->block);
  cache->block = nullptr;
}

// The answer for rgb (0x00RRGGBB), computed by compute() at its first lookup.
template <class Direct, class Compute>
inline uint32_t ColorCacheGet(ColorCache<Direct>& cache, uint32_t rgb, Compute&& compute) {
  if (cache.direct) return cache.table.Get(rgb, compute);
  return ColorHashMemoGet(cache.memo, rgb, [&] {
    // The memo is full after this color: from the next lookup on the direct
    // stage answers (colors of the memo are worked out again there when met).
    if (--cache.memoRoom == 0) cache.direct = true;
    return compute();
  });
}

}  // namespace mqx

#endif
