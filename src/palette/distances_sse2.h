// Squared distances from one color to every loaded palette entry, sixteen
// entries per step in SSE2, for the vector forms of the palette searches.
#ifndef MQX_PALETTE_DISTANCES_SSE2_H
#define MQX_PALETTE_DISTANCES_SSE2_H

#include <cstdint>

#include "palette/nearest.h"

#if defined(MQX_HAVE_SSE2_SEARCH)
#include <emmintrin.h>

namespace mqx {

// Marks an entry that takes no part in the search.
constexpr int32_t DISTANCE_EXCLUDED = INT32_MAX;

// Writes dist[i] for i in 0 .. RoundUp16(length)-1: the squared distance of
// entry i from (red, green, blue) below length, DISTANCE_EXCLUDED from there.
// dist must be 16-byte aligned with room for 256 entries.
void SquaredDistancesSse2(int32_t red, int32_t green, int32_t blue, int32_t length, int32_t* dist);

// The smallest of dist[0 .. RoundUp16(length)-1].
int32_t MinimumDistanceSse2(const int32_t* dist, int32_t length);

// Bit k set when dist[base + k] == value, for k in 0..3.
inline int32_t EqualLanes4(const int32_t* dist, int32_t base, int32_t value) {
  const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(dist + base));
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lanes, _mm_set1_epi32(value))));
}

inline int32_t RoundUp16(int32_t length) { return (length + 15) & ~15; }

}  // namespace mqx

#endif
#endif
