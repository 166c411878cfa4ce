// NearestIndexCache: the per-call memo of FindNearestColor keyed by RgbValue,
// so that each distinct color is searched once per call. A call starts with a
// small hash memo; a large call that meets many colors moves on to a direct
// table, whose pages it then fills densely.
#ifndef MQX_PALETTE_NEAREST_CACHE_H
#define MQX_PALETTE_NEAREST_CACHE_H

#include <cstdint>

#include "palette/candidate_cells.h"
#include "palette/color_key.h"
#include "palette/color_memo.h"
#include "palette/nearest.h"

namespace mqx {

constexpr uint32_t RGB_KEYS = 1u << 24;

// Colors the hash memo takes before a large call moves on to the direct
// table (a memo of 256 KiB). A call passing no more positions than this
// cannot meet more colors and takes the hash memo alone, sized to its positions.
constexpr int32_t HASH_MEMO_COLORS = 1 << 14;

// The direct table, keyed by ColorKey: one byte per color holds index + 1,
// wrapped to 8 bits, so that 0 means "not searched yet" except for index 255,
// which a bit per color marks; a lookup reads one byte, and the bits only
// when that byte is 0. Palettes longer than one vector step search through
// candidate cells. With the memo, one huge-page block of 18.25 MiB, or
// 26.25 MiB with the cells: within the 32 MiB of the literal table of signed
// 16-bit entries.
struct NearestIndexCache {
  const PalettePlanes* planes;  // the call's palette
  ColorHashMemo memo;
  int32_t memoRoom;  // colors the memo may still take before the direct table
  bool direct;       // the direct table is in use
  uint8_t* index;    // null for a small call
  uint64_t* last;    // bit set: searched, and the index is 255
  CandidateCells cells;
  bool useCells;
  int32_t paletteLength;
  void* block;
};

// A cache for a call that passes `positions` positions, searching `planes`.
// Returns false when the heap refuses. The planes are read only when the
// first color is searched, so the caller may load them after this.
bool ObtainNearestIndexCache(NearestIndexCache* cache, const PalettePlanes* planes,
                             int64_t positions, int32_t paletteLength);
void ReleaseNearestIndexCache(NearestIndexCache* cache);

inline int32_t SearchForCache(NearestIndexCache& cache, uint32_t rgb) {
  const int32_t r = static_cast<int32_t>(rgb >> 16), g = static_cast<int32_t>((rgb >> 8) & 0xFF),
                b = static_cast<int32_t>(rgb & 0xFF);
  return cache.useCells ? FindNearestInCells(&cache.cells, r, g, b)
                        : FindNearestColor(*cache.planes, r, g, b, cache.paletteLength);
}

inline int32_t LookupNearestIndexDirect(NearestIndexCache& cache, uint32_t rgb) {
  const uint32_t key = ColorKey(rgb);
  const int32_t stored = cache.index[key];
  if (stored != 0) return stored - 1;
  // Only a palette of 256 entries has an index 255.
  uint64_t* word = cache.last + (key >> 6);
  const uint64_t bit = uint64_t{1} << (key & 63);
  if (cache.paletteLength == 256 && (*word & bit) != 0) return 255;
  const int32_t index = SearchForCache(cache, rgb);
  cache.index[key] = static_cast<uint8_t>(index + 1);
  if (index == 255) *word |= bit;
  return index;
}

// Starts loading the table line of a color that is likely to be looked up
// soon; only a hint, it changes nothing.
inline void PrefetchNearestIndex(const NearestIndexCache& cache, uint32_t rgb) {
  if (!cache.direct) return;
  const uint32_t key = ColorKey(rgb & 0xFFFFFFu);
  __builtin_prefetch(cache.index + key);
  if (cache.paletteLength == 256) __builtin_prefetch(cache.last + (key >> 6));
}

// The palette index of rgb (0x00RRGGBB) under the palette loaded for this call.
inline int32_t LookupNearestIndex(NearestIndexCache& cache, uint32_t rgb) {
  if (cache.direct) return LookupNearestIndexDirect(cache, rgb);
  return static_cast<int32_t>(ColorHashMemoGet(cache.memo, rgb, [&] {
    // The memo is full after this color: from the next lookup on the direct
    // table answers (colors of the memo are searched again there when met).
    if (--cache.memoRoom == 0) cache.direct = true;
    return static_cast<uint32_t>(SearchForCache(cache, rgb));
  }));
}

}  // namespace mqx

#endif
