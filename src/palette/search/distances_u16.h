// Helpers of the 16-bit-lane palette searches: the saturated distance, the
// mask for entries past the loaded length, the tie-break walk over a row of
// saturated distances, and the body every such search shares.
#ifndef MQX_PALETTE_SEARCH_DISTANCES_U16_H
#define MQX_PALETTE_SEARCH_DISTANCES_U16_H

#include <cstdint>

#include "palette/search/candidate_block.h"
#include "palette/search/nearest.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

#include "frame/saturated_distance.h"
#include "palette/search/tie_break.h"

namespace mqx {

// A lane at this value saturated (or takes no part): its true distance is not
// known, so a minimum of this value sends the search to the 32-bit form.
constexpr int32_t DISTANCE_U16_SATURATED = 0xFFFF;

// 16 zero lanes then 16 saturated ones: loading 16 lanes from
// TAIL_MASK_U16 + 16 - valid gives 0 in lanes below valid, 0xFFFF above.
alignas(32) inline constexpr uint16_t TAIL_MASK_U16[32] = {
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

inline const uint16_t* TailMaskU16(int32_t validLanes) { return TAIL_MASK_U16 + 16 - validLanes; }

// SSE2 has no unsigned 16-bit minimum: a - max(a - b, 0).
inline __m128i MinU16(__m128i a, __m128i b) { return _mm_subs_epu16(a, _mm_subs_epu16(a, b)); }

inline int32_t HorizontalMinU16(__m128i v) {
  v = MinU16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = MinU16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  v = MinU16(v, _mm_srli_epi32(v, 16));
  return _mm_cvtsi128_si32(v) & 0xFFFF;
}

// Saturates the lanes of entries base .. base+15 (as two halves) that lie at
// or past length.
inline void SaturateTailU16(int32_t base, int32_t length, __m128i* lo, __m128i* hi) {
  if (base + 16 <= length) return;
  const __m128i* mask = reinterpret_cast<const __m128i*>(TailMaskU16(length - base));
  *lo = _mm_or_si128(*lo, _mm_loadu_si128(mask));
  *hi = _mm_or_si128(*hi, _mm_loadu_si128(mask + 1));
}

// Bit k set when dist[base + k] == value, k in 0..15; base a multiple of 16.
inline int32_t EqualLanesU16(const uint16_t* dist, int32_t base, int32_t value) {
  const __m128i v = _mm_set1_epi16(static_cast<int16_t>(value));
  const __m128i* p = reinterpret_cast<const __m128i*>(dist + base);
  return _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(_mm_load_si128(p), v),
                                           _mm_cmpeq_epi16(_mm_load_si128(p + 1), v)));
}

// The plain scan's answer from the distances of all count entries, walk.best
// being their minimum (below DISTANCE_U16_SATURATED). dist is 16-byte
// aligned, lanes past count saturated. Entry k is palette index k, or with
// blocks given, the index of lane k of the candidate blocks.
inline int32_t WalkTiesU16(const uint16_t* dist, int32_t count, TieWalk walk,
                           const CandidateBlock* blocks = nullptr) {
  for (int32_t base = 0; base < count; base += 16) {
    const uint32_t mask = static_cast<uint32_t>(EqualLanesU16(dist, base, walk.best));
    if (walk.OfferLanes(mask, base, blocks != nullptr ? blocks[base >> 4].index : nullptr)) break;
  }
  return walk.result;
}

// The body of every 16-bit search in SSE2, stamped once per use so that the
// use's steps inline into it. A use U provides
//   void Distances(int32_t base, __m128i* lo, __m128i* hi) const
//       the saturated distances of the block of sixteen at base, as two
//       halves, with every lane that takes no part at DISTANCE_U16_SATURATED;
//   int32_t Exact() const
//       the answer when the minimum saturates (the 32-bit form: then no
//       16-bit distance is known to be the minimum, or no entry takes part);
//   int32_t Walk(const uint16_t* dist, int32_t best) const
//       the plain scan's answer from dist, whose minimum is best.
// The blocks run from begin (a multiple of 16) while below end; dist is
// indexed by position.
template <class U>
inline int32_t SaturatedSearchSse2(const U& use, int32_t begin, int32_t end) {
  alignas(16) uint16_t dist[PALETTE_CAPACITY];
  __m128i low = _mm_set1_epi16(-1);
  for (int32_t base = begin; base < end; base += 16) {
    __m128i lo, hi;
    use.Distances(base, &lo, &hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + base), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + base + 8), hi);
    low = MinU16(low, MinU16(lo, hi));
  }
  const int32_t best = HorizontalMinU16(low);
  if (best == DISTANCE_U16_SATURATED) return use.Exact();
  return use.Walk(dist, best);
}

}  // namespace mqx

#endif
#endif
