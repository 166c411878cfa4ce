// Helpers of the AVX2 palette searches, for the files compiled with them:
// the minimum of sixteen saturated 16-bit distances, the block whose minimum
// lies in one lane only, and the tie-break walk over rows of distances.
#ifndef MQX_PALETTE_DISTANCES_AVX2_H
#define MQX_PALETTE_DISTANCES_AVX2_H

#include "frame/cpu.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include "palette/distances_u16.h"
#include "palette/tie_break.h"

namespace mqx {

MQX_TARGET_AVX2 inline int32_t HorizontalMinU16(__m256i v) {
  const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si32(_mm_minpos_epu16(half)) & 0xFFFF;
}

// WalkTiesU16 over whole 32-byte rows of dist, as they were stored: a load of
// half a row would wait for the store to retire instead of taking its data.
MQX_TARGET_AVX2 inline int32_t WalkTiesAvx2(const PalettePlanes& planes, const uint16_t* dist,
                                            int32_t length, int32_t best, TieRule rule, int32_t cR,
                                            int32_t cG, int32_t cB, int32_t oR, int32_t oG,
                                            int32_t oB) {
  const __m256i value = _mm256_set1_epi16(static_cast<int16_t>(best));
  TieWalk walk{&planes, rule, best, cR, cG, cB, oR, oG, oB};
  for (int32_t base = 0; base < length; base += 16) {
    // Two mask bits per 16-bit lane.
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(dist + base)), value)));
    while (mask != 0) {
      const int32_t bit = __builtin_ctz(mask);
      mask &= ~(3u << bit);
      const int32_t i = base + bit / 2;
      if (walk.Offer(i)) return i;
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
