// FindNearestColorWideSse2: every distance in vector lanes, then the scalar
// tie-break walk over the entries at the minimum only.
#include "palette/search/nearest.h"

#if defined(MQX_HAVE_SSE2)
#include "palette/search/distances_sse2.h"
#include "palette/search/tie_break.h"

namespace mqx {

// The scalar scan resets its result at the first entry of the minimum distance
// and later lets only entries of that same distance compete, in index order;
// an exact match returns at once. Walking the minimum's entries in order with
// the same rule therefore gives the same index.
int32_t FindNearestColorWideSse2(const PalettePlanes& planes, int32_t red, int32_t green,
                                 int32_t blue, int32_t paletteLength) {
  if (paletteLength <= 0) return 0;
  alignas(16) int32_t dist[PALETTE_CAPACITY];
  const int32_t best = SquaredDistancesSse2(planes, red, green, blue, paletteLength, dist);
  return WalkTies(dist, paletteLength, NearestWalk(planes, best, red, green, blue));
}

}  // namespace mqx

#endif
