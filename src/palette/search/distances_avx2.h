// Helpers of the AVX2 palette searches, for the files compiled with them:
// the saturated distance, the minimum of sixteen saturated 16-bit distances,
// the block whose minimum lies in one lane only, the tie-break walk over rows
// of distances, and the body every such search shares.
#ifndef MQX_PALETTE_SEARCH_DISTANCES_AVX2_H
#define MQX_PALETTE_SEARCH_DISTANCES_AVX2_H

#include "frame/cpu.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include "palette/search/distances_u16.h"
#include "palette/search/tie_break.h"

namespace mqx {

// Sixteen bytes at p (16-byte aligned) as 16-bit lanes.
MQX_TARGET_AVX2 inline __m256i WidenedLanes(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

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

// The body of every 16-bit search in AVX2 (as SaturatedSearchSse2), stamped
// once per use. A use U provides
//   __m256i Distances(int32_t base) const
//       the sixteen saturated distances of the block at base, every lane that
//       takes no part at DISTANCE_U16_SATURATED;
//   int32_t Exact() const and int32_t Walk(const uint16_t* dist, int32_t best) const
//       as for SaturatedSearchSse2;
//   static constexpr bool ONE_BLOCK_FIRST, int32_t LaneEntry(int32_t lane) const
//       where set, a search of one block whose minimum lies in one lane
//       answers that lane's entry at once.
// dist is indexed by position, up to one block past the palette.
template <class U>
MQX_TARGET_AVX2 inline int32_t SaturatedSearchAvx2(const U& use, int32_t begin, int32_t end) {
  if constexpr (U::ONE_BLOCK_FIRST) {
    if (end <= 16) {
      const int32_t lane = UniqueMinimumLane(use.Distances(0));
      if (lane >= 0) return use.LaneEntry(lane);
    }
  }
  alignas(32) uint16_t dist[PALETTE_CAPACITY + 16];
  __m256i low = _mm256_set1_epi16(-1);
  for (int32_t base = begin; base < end; base += 16) {
    const __m256i d = use.Distances(base);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + base), d);
    low = _mm256_min_epu16(low, d);
  }
  const int32_t best = HorizontalMinU16(low);
  if (best == DISTANCE_U16_SATURATED) return use.Exact();
  return use.Walk(dist, best);
}

}  // namespace mqx

#endif
#endif
