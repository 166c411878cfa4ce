// The wide forms of the nearest and partner searches: every distance in
// 32-bit vector lanes, then the scalar tie-break walk over the entries at the
// minimum only. Exact for every distance: the 16-bit forms hand over to them.
#include "palette/search/nearest.h"
#include "palette/search/partner.h"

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

// As FindNearestColorWideSse2, with the filtered and the nearest entries excluded
// from the distances before the minimum is taken.
int32_t FindPartnerColorWideSse2(const PalettePlanes& planes, int32_t mR, int32_t mG, int32_t mB,
                                 int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                                 int32_t nearest) {
  alignas(16) int32_t dist[PALETTE_CAPACITY];
  SquaredDistancesSse2(planes, mR, mG, mB, paletteLength, dist);
  const int32_t pixelMagnitude = SquaredMagnitude(red, green, blue);
  const int32_t nearestMagnitude = planes.magnitude[nearest];
  const __m128i mn = _mm_set1_epi32(nearestMagnitude);
  const __m128i excluded = _mm_set1_epi32(DISTANCE_EXCLUDED);
  const bool brighter = pixelMagnitude > nearestMagnitude;
  for (int32_t base = 0; base < paletteLength; base += 4) {
    const __m128i mi = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.magnitude + base));
    const __m128i skip = brighter ? _mm_cmplt_epi32(mi, mn) : _mm_cmpgt_epi32(mi, mn);
    __m128i* slot = reinterpret_cast<__m128i*>(dist + base);
    *slot = _mm_or_si128(_mm_and_si128(skip, excluded), _mm_andnot_si128(skip, *slot));
  }
  dist[nearest] = DISTANCE_EXCLUDED;
  const int32_t best = MinimumDistanceSse2(dist, paletteLength);
  if (best == DISTANCE_EXCLUDED) return nearest;
  return WalkTies(dist, paletteLength, PartnerWalk(planes, best, mR, mG, mB, red, green, blue));
}
}  // namespace mqx

#endif
