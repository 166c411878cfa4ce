// The SSE2 form of the keep test of the cell lists.
#include "palette/cells/cell_lists.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

namespace mqx {

namespace {

// SSE2 has no 32-bit minimum.
inline __m128i Min32(__m128i a, __m128i b) {
  // A signed compare makes an all-ones mask where a is larger; the mask then takes b in those
  // lanes and a in the others.
  const __m128i aAbove = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(aAbove, b), _mm_andnot_si128(aAbove, a));
}

}  // namespace

// KeepCellCandidatesScalar, eight entries a step: the distances in 32-bit lanes from
// 16-bit differences (pmaddwd), the first minimum, then the test of every
// lane against it.
int32_t KeepCellCandidatesSse2(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                               int32_t sideBits, uint8_t* kept, int32_t* nearest) {
  // Distances are stored in whole groups of eight, so the lanes from count up to the next multiple
  // of 8 are written too. The second loop reads them back.
  alignas(16) int32_t dist[PALETTE_CAPACITY];
  const __m128i zero = _mm_setzero_si128();
  const __m128i cR = _mm_set1_epi16(static_cast<int16_t>(DoubledCenter(RedOf(rgb), sideBits)));
  const __m128i cG = _mm_set1_epi16(static_cast<int16_t>(DoubledCenter(GreenOf(rgb), sideBits)));
  const __m128i cB = _mm_set1_epi16(static_cast<int16_t>(DoubledCenter(BlueOf(rgb), sideBits)));
  const __m128i far = _mm_set1_epi32(INT32_MAX);
  __m128i low = far;
  for (int32_t k = 0; k < count; k += 8) {
    // A block holds 16 entries, taken as two halves: k = 24 reads block 1 from slot 8. The aligned
    // loads need each half to start on a 16-byte boundary.
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t h = k & 8;
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(block.red + h));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(block.green + h));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(block.blue + h));
    // The entries are doubled to the scale of the doubled center, so dist holds four times the
    // squared distances.
    const __m128i dR = _mm_sub_epi16(cR, _mm_add_epi16(r, r));
    const __m128i dG = _mm_sub_epi16(cG, _mm_add_epi16(g, g));
    const __m128i dB = _mm_sub_epi16(cB, _mm_add_epi16(b, b));
    // Pairing red with green lets one pmaddwd give dR * dR + dG * dG per 32-bit lane; blue is
    // paired with zero. Differences 3, -4 and 2 give 25 + 4 = 29.
    const __m128i rgLo = _mm_unpacklo_epi16(dR, dG), rgHi = _mm_unpackhi_epi16(dR, dG);
    const __m128i bLo = _mm_unpacklo_epi16(dB, zero), bHi = _mm_unpackhi_epi16(dB, zero);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(rgLo, rgLo), _mm_madd_epi16(bLo, bLo));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(rgHi, rgHi), _mm_madd_epi16(bHi, bHi));
    if (k + 8 > count) {
      // Lanes past the list take no part.
      const __m128i n = _mm_set1_epi32(count - k);
      const __m128i inLo = _mm_cmpgt_epi32(n, _mm_setr_epi32(0, 1, 2, 3));
      const __m128i inHi = _mm_cmpgt_epi32(n, _mm_setr_epi32(4, 5, 6, 7));
      // With count = 11 and k = 8, lanes 0 to 2 keep their distance and the rest become INT32_MAX.
      // That keeps them out of the minimum, and leaves them a gap far above any bound, so the
      // second loop needs no tail test.
      lo = _mm_or_si128(_mm_and_si128(inLo, lo), _mm_andnot_si128(inLo, far));
      hi = _mm_or_si128(_mm_and_si128(inHi, hi), _mm_andnot_si128(inHi, far));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + k), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + k + 4), hi);
    low = Min32(low, Min32(lo, hi));
  }
  // Swapping halves, then neighbors, spreads the minimum to all four lanes: 7 3 9 5 becomes 7 3 7
  // 3, then 3 3 3 3.
  low = Min32(low, _mm_shuffle_epi32(low, 0x4E));
  low = Min32(low, _mm_shuffle_epi32(low, 0xB1));
  int32_t first = 0;
  // There is no end test: count must be at least 1, so that low equals some stored distance.
  for (int32_t k = 0;; k += 4) {
    const int32_t at = _mm_movemask_ps(_mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(dist + k)), low)));
    if (at != 0) {
      // The lowest set bit is the earliest entry, so equal distances resolve to the first in list
      // order.
      first = k + __builtin_ctz(static_cast<unsigned>(at));
      break;
    }
  }
  const CandidateBlock& eBlock = blocks[first >> 4];
  *nearest = eBlock.index[first & 15];
  const __m128i eR = _mm_set1_epi16(eBlock.red[first & 15]);
  const __m128i eG = _mm_set1_epi16(eBlock.green[first & 15]);
  const __m128i eB = _mm_set1_epi16(eBlock.blue[first & 15]);
  const __m128i margin = _mm_set1_epi16(static_cast<int16_t>(KeepMargin(sideBits)));
  int32_t keptCount = 0;
  for (int32_t k = 0; k < count; k += 8) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t h = k & 8;
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(block.red + h));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(block.green + h));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(block.blue + h));
    // The larger of a difference and its negation is its absolute value.
    const __m128i aR = _mm_max_epi16(_mm_sub_epi16(r, eR), _mm_sub_epi16(eR, r));
    const __m128i aG = _mm_max_epi16(_mm_sub_epi16(g, eG), _mm_sub_epi16(eG, g));
    const __m128i aB = _mm_max_epi16(_mm_sub_epi16(b, eB), _mm_sub_epi16(eB, b));
    const __m128i l1 = _mm_add_epi16(_mm_add_epi16(aR, aG), aB);
    // At most 60 * 765: unsigned 16 bits, widened as such below.
    const __m128i bound = _mm_mullo_epi16(l1, margin);
    const __m128i gapLo =
        _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(dist + k)), low);
    const __m128i gapHi =
        _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(dist + k + 4)), low);
    // Zero extension keeps a bound such as 45900 positive. The test is strict: a gap equal to the
    // bound stays, and so does the nearest entry, with gap and bound both 0.
    const __m128i dropLo = _mm_cmpgt_epi32(gapLo, _mm_unpacklo_epi16(bound, zero));
    const __m128i dropHi = _mm_cmpgt_epi32(gapHi, _mm_unpackhi_epi16(bound, zero));
    int32_t keep = ~(_mm_movemask_ps(_mm_castsi128_ps(dropLo)) |
                     _mm_movemask_ps(_mm_castsi128_ps(dropHi)) << 4) &
                   0xFF;
    while (keep != 0) {
      // Bits are taken lowest first, so kept preserves the order of the candidates.
      kept[keptCount++] = block.index[h + __builtin_ctz(static_cast<unsigned>(keep))];
      keep &= keep - 1;
    }
  }
  return keptCount;
}

}  // namespace mqx

#endif
