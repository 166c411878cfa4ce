// Obtaining and releasing the NearestIndexCache.
#include "palette/memo/nearest_cache.h"

#include "frame/scratch.h"

namespace mqx {

bool ObtainNearestIndexCache(NearestIndexCache* cache, const PalettePlanes* planes,
                             int64_t positions, int32_t paletteLength) {
  cache->planes = planes;
  cache->paletteLength = paletteLength;
  // At most one new color per position: the memo never fills.
  cache->block = ScratchAllocateZeroed(ColorHashMemoBytes(positions));
  if (cache->block == nullptr) return false;
  ColorHashMemoPlace(cache->block, positions, &cache->memo);
  return true;
}

void ReleaseNearestIndexCache(NearestIndexCache* cache) {
  ScratchRelease(cache->block);
  cache->block = nullptr;
}

}  // namespace mqx
