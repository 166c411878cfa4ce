// NearestIndexCache: the per-call memo of FindNearestColor keyed by RgbValue,
// so that each distinct color is searched once per call (a ColorCache).
#ifndef MQX_PALETTE_MEMO_NEAREST_CACHE_H
#define MQX_PALETTE_MEMO_NEAREST_CACHE_H

#include <cstddef>
#include <cstdint>

#include "palette/cells/candidate_cells.h"
#include "palette/memo/color_cache.h"
#include "palette/memo/color_key.h"
#include "palette/search/nearest.h"

namespace mqx {

// The direct table, keyed by ColorKey: one byte per color holds index + 1,
// wrapped to 8 bits, so that 0 means "not searched yet" except for index 255,
// which a bit per color marks; a lookup reads one byte, and the bits only
// when that byte is 0. Palettes longer than one vector step search through
// candidate cells, laid out in the same block. With the memo, one huge-page
// block of 18.25 MiB, or 26.25 MiB with the cells: within the 32 MiB of a
// table of signed 16-bit entries.
struct NearestIndexTable {
  uint8_t* index;
  uint64_t* last;  // bit set: searched, and the index is 255
  int32_t paletteLength;
  bool useCells;  // set before the cache is obtained
  CandidateCells cells;
  const PalettePlanes* planes;

  std::size_t Bytes() const;
  uint8_t* Place(uint8_t* block);

  template <class Compute>
  uint32_t Get(uint32_t rgb, Compute&& compute) {
    const uint32_t key = ColorKey(rgb);
    const uint32_t stored = index[key];
    if (stored != 0) return stored - 1;
    // Only a palette of 256 entries has an index 255.
    uint64_t* word = last + (key >> 6);
    const uint64_t bit = uint64_t{1} << (key & 63);
    if (paletteLength == 256 && (*word & bit) != 0) return 255;
    const uint32_t found = compute();
    index[key] = static_cast<uint8_t>(found + 1);
    if (found == 255) *word |= bit;
    return found;
  }
};

struct NearestIndexCache {
  ColorCache<NearestIndexTable> colors;
  const PalettePlanes* planes;  // the call's palette
  int32_t paletteLength;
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
  return cache.colors.table.useCells
             ? FindNearestInCells(&cache.colors.table.cells, r, g, b)
             : FindNearestColor(*cache.planes, r, g, b, cache.paletteLength);
}

// Starts loading the table line of a color that is likely to be looked up
// soon; only a hint, it changes nothing.
inline void PrefetchNearestIndex(const NearestIndexCache& cache, uint32_t rgb) {
  if (!cache.colors.direct) return;
  const uint32_t key = ColorKey(rgb & 0xFFFFFFu);
  __builtin_prefetch(cache.colors.table.index + key);
  if (cache.paletteLength == 256) __builtin_prefetch(cache.colors.table.last + (key >> 6));
}

// The palette index of rgb (0x00RRGGBB) under the palette loaded for this call.
inline int32_t LookupNearestIndex(NearestIndexCache& cache, uint32_t rgb) {
  return static_cast<int32_t>(ColorCacheGet(
      cache.colors, rgb, [&] { return static_cast<uint32_t>(SearchForCache(cache, rgb)); }));
}

}  // namespace mqx

#endif
