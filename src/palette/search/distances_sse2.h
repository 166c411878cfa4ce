// Squared distances from one color to every loaded palette entry, sixteen
// entries per step in SSE2, for the vector forms of the palette searches.
#ifndef MQX_PALETTE_SEARCH_DISTANCES_SSE2_H
#define MQX_PALETTE_SEARCH_DISTANCES_SSE2_H

#include <cstdint>

#include "palette/search/nearest.h"
#include "palette/search/tie_break.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

namespace mqx {

// Marks an entry that takes no part in the search.
constexpr int32_t DISTANCE_EXCLUDED = INT32_MAX;

// Writes dist[i] for i in 0 .. RoundUp16(length)-1: the squared distance of
// entry i of the planes from (red, green, blue) below length, DISTANCE_EXCLUDED from there.
// dist must be 16-byte aligned with room for 256 entries. Returns the
// smallest distance written.
int32_t SquaredDistancesSse2(const PalettePlanes& planes, int32_t red, int32_t green, int32_t blue,
                             int32_t length, int32_t* dist);

// The smallest of dist[0 .. RoundUp16(length)-1].
int32_t MinimumDistanceSse2(const int32_t* dist, int32_t length);

// Bit k set when dist[base + k] == value, for k in 0..15; base a multiple of 16.
inline int32_t EqualLanes16(const int32_t* dist, int32_t base, int32_t value) {
  const __m128i v = _mm_set1_epi32(value);
  const __m128i* p = reinterpret_cast<const __m128i*>(dist + base);
  const __m128i lo = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_load_si128(p), v),
                                     _mm_cmpeq_epi32(_mm_load_si128(p + 1), v));
  const __m128i hi = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_load_si128(p + 2), v),
                                     _mm_cmpeq_epi32(_mm_load_si128(p + 3), v));
  return _mm_movemask_epi8(_mm_packs_epi16(lo, hi));
}

inline int32_t RoundUp16(int32_t length) { return (length + 15) & ~15; }

// Offers the entries of dist[0 .. length-1] at walk.best to the walk in index
// order; returns its answer.
inline int32_t WalkTies(const int32_t* dist, int32_t length, TieWalk walk) {
  for (int32_t base = 0; base < length; base += 16) {
    if (walk.OfferLanes(static_cast<uint32_t>(EqualLanes16(dist, base, walk.best)), base)) break;
  }
  return walk.result;
}

}  // namespace mqx

#endif
#endif
