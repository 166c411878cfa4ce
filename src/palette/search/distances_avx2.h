// Helpers of the AVX2 palette searches, for the files compiled with them:
// the minimum of sixteen saturated 16-bit distances, the block whose minimum
// lies in one lane only, and the tie-break walk over rows of distances.
#ifndef MQX_PALETTE_SEARCH_DISTANCES_AVX2_H
#define MQX_PALETTE_SEARCH_DISTANCES_AVX2_H

#include "frame/cpu.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include "palette/search/distances_u16.h"
#include "palette/search/tie_break.h"

namespace mqx {

MQX_TARGET_AVX2 inline int32_t HorizontalMinU16(__m256i v) {
  const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si32(_mm_minpos_epu16(half)) & 0xFFFF;
}

// Bits 2k and 2k + 1 set when dist[base + k] == value, k in 0..15, from one
// whole 32-byte row as it was stored: a load of half a row would wait for the
// store to retire instead of taking its data.
MQX_TARGET_AVX2 inline uint32_t EqualLanesAvx2(const uint16_t* dist, int32_t base, int32_t value) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(dist + base)),
                         _mm256_set1_epi16(static_cast<int16_t>(value)))));
}

// WalkTiesU16 with the masks of EqualLanesAvx2, two bits a lane.
MQX_TARGET_AVX2 inline int32_t WalkTiesAvx2(const uint16_t* dist, int32_t count, TieWalk walk,
                                            const CandidateBlock* blocks = nullptr) {
  for (int32_t base = 0; base < count; base += 16) {
    const uint32_t mask = EqualLanesAvx2(dist, base, walk.best);
    if (walk.OfferLanes<2>(mask, base, blocks != nullptr ? blocks[base >> 4].index : nullptr)) {
      break;
    }
  }
  return walk.result;
}

// When d (one block of distances, lanes past the length saturated) has a
// single lane at its minimum, below saturation: that lane, which the walk
// would settle on as the only entry at the minimum. Else -1.
MQX_TARGET_AVX2 inline int32_t UniqueMinimumLane(__m256i d) {
  const int32_t best = HorizontalMinU16(d);
  if (best == DISTANCE_U16_SATURATED) return -1;
  const uint32_t mask = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi16(d, _mm256_set1_epi16(static_cast<int16_t>(best)))));
  // Two mask bits per lane: one lane exactly when the mask is 3 << (2 lane).
  const int32_t bit = __builtin_ctz(mask | 0x80000000u);
  return mask == 3u << bit ? bit / 2 : -1;
}

}  // namespace mqx

#endif
#endif
