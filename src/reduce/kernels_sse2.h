// The SSE2 kernels of the seed scan, inline so that the SSE2 and AVX2 forms
// of the scan both build on them and the tests check them against the plain
// ones: the absorbing scan four entries per vector, the box of a block's
// live entries, and sixteen box tests at once.
#ifndef MQX_REDUCE_KERNELS_SSE2_H
#define MQX_REDUCE_KERNELS_SSE2_H

#include "frame/saturated_distance.h"
#include "reduce/scan_forms.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

namespace mqx {

// Squared distances of four colors from the seed, both as bytes (blue,
// green, red, top): absolute byte differences with the top byte cleared,
// then madd of the 16-bit pairs (dB, dR) and (dG, 0) with themselves.
inline __m128i Distances4Sse2(__m128i colors, __m128i seed) {
  const __m128i c = _mm_and_si128(colors, _mm_set1_epi32(0x00FFFFFF));
  const __m128i diff = _mm_or_si128(_mm_subs_epu8(c, seed), _mm_subs_epu8(seed, c));
  const __m128i blueRed = _mm_and_si128(diff, _mm_set1_epi32(0x00FF00FF));
  const __m128i green = _mm_srli_epi16(diff, 8);
  return _mm_add_epi32(_mm_madd_epi16(blueRed, blueRed), _mm_madd_epi16(green, green));
}

// Lanes whose weight is non-zero and whose distance is below limit (bound + 1).
inline int Hits4Sse2(const uint32_t* colors, const int32_t* weights, __m128i seed, __m128i limit) {
  const __m128i d2 =
      Distances4Sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colors)), seed);
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
  const __m128i empty = _mm_cmpeq_epi32(w, _mm_setzero_si128());
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(empty, _mm_cmplt_epi32(d2, limit))));
}

// Absorbs the entries named by the bits of lanes, counted from position at.
inline void AbsorbLanes(const uint32_t* colors, int32_t* weights, int32_t at, uint32_t lanes,
                        ClusterSums* sums) {
  for (; lanes != 0; lanes &= lanes - 1) {
    const int32_t m = at + __builtin_ctz(lanes);
    AbsorbEntry(colors[m], weights[m], sums);
    weights[m] = 0;
  }
}

inline bool AbsorbRangeSse2(const uint32_t* colors, int32_t* weights, int32_t begin, int32_t end,
                            uint32_t seed, int32_t bound, ClusterSums* sums) {
  const __m128i s = _mm_set1_epi32(static_cast<int32_t>(seed & 0xFFFFFFu));
  const __m128i limit = _mm_set1_epi32(bound + 1);  // d2 <= bound as d2 < bound + 1
  uint32_t any = 0;
  int32_t m = begin;
  for (; end - m >= 8; m += 8) {
    const uint32_t hits =
        static_cast<uint32_t>(Hits4Sse2(colors + m, weights + m, s, limit) |
                              (Hits4Sse2(colors + m + 4, weights + m + 4, s, limit) << 4));
    if (hits == 0) continue;  // the common case: none of the eight is absorbed
    any = 1;
    AbsorbLanes(colors, weights, m, hits, sums);
  }
  if (m < end) any |= AbsorbRangeScalar(colors, weights, m, end, seed, bound, sums) ? 1u : 0u;
  return any != 0;
}

// The byte minima (maxima) over the four lanes, in the lowest lane.
inline uint32_t LaneMinSse2(__m128i v) {
  v = _mm_min_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_min_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
inline uint32_t LaneMaxSse2(__m128i v) {
  v = _mm_max_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_max_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Merges the box (low, high) of a remainder into the box found so far.
inline void MergeBox(bool* live, uint32_t* low, uint32_t* high, uint32_t tailLow,
                     uint32_t tailHigh) {
  if (!*live) {
    *low = tailLow;
    *high = tailHigh;
    *live = true;
    return;
  }
  *low = static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_min_epu8(_mm_cvtsi32_si128(static_cast<int32_t>(*low)),
                                     _mm_cvtsi32_si128(static_cast<int32_t>(tailLow)))));
  *high = static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_max_epu8(_mm_cvtsi32_si128(static_cast<int32_t>(*high)),
                                     _mm_cvtsi32_si128(static_cast<int32_t>(tailHigh)))));
}

inline bool LiveBoxSse2(const uint32_t* colors, const int32_t* weights, int32_t begin, int32_t end,
                        uint32_t* low, uint32_t* high) {
  const __m128i low24 = _mm_set1_epi32(0x00FFFFFF);
  const __m128i zero = _mm_setzero_si128();
  // A dead entry counts as white for the minima and black for the maxima.
  __m128i lowest = _mm_set1_epi32(0x00FFFFFF);
  __m128i highest = zero;
  __m128i dead = _mm_set1_epi32(-1);  // lanes whose entries so far were all dead
  int32_t m = begin;
  for (; end - m >= 4; m += 4) {
    const __m128i c =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colors + m)), low24);
    const __m128i empty =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + m)), zero);
    lowest = _mm_min_epu8(lowest, _mm_or_si128(c, _mm_and_si128(empty, low24)));
    highest = _mm_max_epu8(highest, _mm_andnot_si128(empty, c));
    dead = _mm_and_si128(dead, empty);
  }
  bool live = _mm_movemask_epi8(dead) != 0xFFFF;
  uint32_t lo = live ? LaneMinSse2(lowest) : 0, hi = live ? LaneMaxSse2(highest) : 0;
  uint32_t tailLow = 0, tailHigh = 0;
  if (m < end && LiveBoxScalar(colors, weights, m, end, &tailLow, &tailHigh)) {
    MergeBox(&live, &lo, &hi, tailLow, tailHigh);
  }
  if (!live) return false;
  *low = lo;
  *high = hi;
  return true;
}

// Distance of the seed channel from each of sixteen ranges: one of the two
// saturating differences is 0.
inline __m128i GapsSse2(const uint8_t* low, const uint8_t* high, __m128i seed) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
  return _mm_or_si128(_mm_subs_epu8(lo, seed), _mm_subs_epu8(seed, hi));
}

// Whether the sum of three squared gaps (eight 16-bit lanes) is at most limit:
// the sum saturates at 65535, exact for every limit below that.
inline __m128i WithinSse2(__m128i r, __m128i g, __m128i b, __m128i limit) {
  const __m128i sum = SaturatedSquaresU16(r, g, b);
  return _mm_cmpeq_epi16(_mm_subs_epu16(sum, limit), _mm_setzero_si128());
}

inline uint32_t NearBlocksSse2(const LiveBlocks& blocks, int32_t first, uint32_t seed,
                               int32_t bound) {
  if (bound >= 65535) return NearBlocksScalar(blocks, first, seed, bound);
  const uint32_t live = blocks.live[first / LIVE_BLOCK_GROUP];
  if (live == 0) return 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i r = GapsSse2(blocks.low[0] + first, blocks.high[0] + first,
                             _mm_set1_epi8(static_cast<char>((seed >> 16) & 0xFF)));
  const __m128i g = GapsSse2(blocks.low[1] + first, blocks.high[1] + first,
                             _mm_set1_epi8(static_cast<char>((seed >> 8) & 0xFF)));
  const __m128i b = GapsSse2(blocks.low[2] + first, blocks.high[2] + first,
                             _mm_set1_epi8(static_cast<char>(seed & 0xFF)));
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(bound)));
  const __m128i lowHalf = WithinSse2(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero),
                                     _mm_unpacklo_epi8(b, zero), limit);
  const __m128i highHalf = WithinSse2(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero),
                                      _mm_unpackhi_epi8(b, zero), limit);
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lowHalf, highHalf))) & live;
}

}  // namespace mqx

#endif
#endif
