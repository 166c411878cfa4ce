// NearestIndexCache: per-call memo of FindNearestColor keyed by RgbValue, so
// that each distinct color is searched once per call.
#ifndef MQX_PALETTE_NEAREST_CACHE_H
#define MQX_PALETTE_NEAREST_CACHE_H

#include <cstdint>

#include "palette/nearest.h"

namespace mqx {

constexpr uint32_t RGB_KEYS = 1u << 24;

// One uint16 per RgbValue holding index + 1, so zero means "not searched yet".
// The table comes from zero-filled pages: nothing is cleared up front and the
// pages of colors never met are never touched (32 MiB reserved).
struct NearestIndexCache {
  uint16_t* slots;
};

// Returns false (and leaves cache->slots null) when the heap refuses.
bool ObtainNearestIndexCache(NearestIndexCache* cache);
// Releases the table; safe on a cache whose Obtain failed.
void ReleaseNearestIndexCache(NearestIndexCache* cache);

// The palette index of rgb (0x00RRGGBB) under the palette loaded for this
// call: the cached answer, or FindNearestColor stored before it is returned.
inline int32_t LookupNearestIndex(NearestIndexCache cache, uint32_t rgb, int32_t paletteLength) {
  const uint32_t slot = cache.slots[rgb];
  if (slot != 0) return static_cast<int32_t>(slot) - 1;
  const int32_t index = FindNearestColor(static_cast<int32_t>((rgb >> 16) & 0xFF),
                                         static_cast<int32_t>((rgb >> 8) & 0xFF),
                                         static_cast<int32_t>(rgb & 0xFF), paletteLength);
  cache.slots[rgb] = static_cast<uint16_t>(index + 1);
  return index;
}

}  // namespace mqx

#endif
