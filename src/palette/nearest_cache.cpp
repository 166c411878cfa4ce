// Obtaining and releasing the per-call NearestIndexCache.
#include "palette/nearest_cache.h"

#include "frame/scratch.h"

namespace mqx {

bool ObtainNearestIndexCache(NearestIndexCache* cache) {
  cache->slots = static_cast<uint16_t*>(ScratchAllocateZeroed(RGB_KEYS * sizeof(uint16_t)));
  return cache->slots != nullptr;
}

void ReleaseNearestIndexCache(NearestIndexCache* cache) {
  ScratchRelease(cache->slots);
  cache->slots = nullptr;
}

}  // namespace mqx
