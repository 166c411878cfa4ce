// NearestIndexCache: the per-call memo of FindNearestColor keyed by RgbValue,
// so that each distinct color is searched once per call. It serves calls of
// few positions (palette/lookup.h sends the others to the cell table): a
// hash memo with room for one new color per position, which never fills.
#ifndef MQX_PALETTE_MEMO_NEAREST_CACHE_H
#define MQX_PALETTE_MEMO_NEAREST_CACHE_H

#include <cstdint>

#include "frame/pixel.h"
#include "palette/memo/color_memo.h"
#include "palette/search/nearest.h"

namespace mqx {

struct NearestIndexCache {
  ColorHashMemo memo;
  const PalettePlanes* planes;  // the call's palette
  int32_t paletteLength;
  void* block;
};

// A cache for a call that passes `positions` positions, searching `planes`.
// Returns false when the heap refuses. The planes are read only when the
// first color is searched, so the caller may load them after this.
bool ObtainNearestIndexCache(NearestIndexCache* cache, const PalettePlanes* planes,
                             int64_t positions, int32_t paletteLength);
void ReleaseNearestIndexCache(NearestIndexCache* cache);

// The palette index of rgb (0x00RRGGBB) under the palette loaded for this call.
inline int32_t LookupNearestIndex(NearestIndexCache& cache, uint32_t rgb) {
  return static_cast<int32_t>(ColorHashMemoGet(cache.memo, rgb, [&] {
    return static_cast<uint32_t>(FindNearestColor(*cache.planes, RedOf(rgb), GreenOf(rgb),
                                                  BlueOf(rgb), cache.paletteLength));
  }));
}

}  // namespace mqx

#endif
