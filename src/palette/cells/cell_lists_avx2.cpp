// The AVX2 form of the keep test of the cell lists, compiled for AVX2 here
// alone and called only where the processor has it.
#include "palette/cells/cell_lists.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

namespace mqx {

// KeepCellCandidatesScalar, a whole block of sixteen entries a step: the distances in two
// vectors of eight 32-bit lanes, put back in index order.
MQX_TARGET_AVX2 int32_t KeepCellCandidatesAvx2(const CandidateBlock* blocks, int32_t count,
                                               uint32_t rgb, int32_t sideBits, uint8_t* kept,
                                               int32_t* nearest) {
  // Written sixteen at a time, so a last partial block fills its full share; the second pass reads
  // it back by the same positions.
  alignas(32) int32_t dist[PALETTE_CAPACITY];
  const __m256i zero = _mm256_setzero_si256();
  // For side 8 and channel 100 the span is 96..103 and the doubled center 199, so entries are
  // doubled too before subtracting.
  const __m256i cR = _mm256_set1_epi16(static_cast<int16_t>(DoubledCenter(RedOf(rgb), sideBits)));
  const __m256i cG = _mm256_set1_epi16(static_cast<int16_t>(DoubledCenter(GreenOf(rgb), sideBits)));
  const __m256i cB = _mm256_set1_epi16(static_cast<int16_t>(DoubledCenter(BlueOf(rgb), sideBits)));
  const __m256i far = _mm256_set1_epi32(INT32_MAX);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i low = far;
  for (int32_t k = 0; k < count; k += 16) {
    const CandidateBlock& block = blocks[k >> 4];
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.red));
    const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.green));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.blue));
    // Doubled differences stay within 510 either way, which fits 16 bits, but their squares reach
    // 260100 and need the 32-bit lanes below.
    const __m256i dR = _mm256_sub_epi16(cR, _mm256_add_epi16(r, r));
    const __m256i dG = _mm256_sub_epi16(cG, _mm256_add_epi16(g, g));
    const __m256i dB = _mm256_sub_epi16(cB, _mm256_add_epi16(b, b));
    // Per 128-bit lane: entries 0-3 | 8-11 in lo, 4-7 | 12-15 in hi.
    const __m256i rgLo = _mm256_unpacklo_epi16(dR, dG), rgHi = _mm256_unpackhi_epi16(dR, dG);
    // Pairing blue with zero lets the same multiply-add yield its plain square.
    const __m256i bLo = _mm256_unpacklo_epi16(dB, zero), bHi = _mm256_unpackhi_epi16(dB, zero);
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(rgLo, rgLo), _mm256_madd_epi16(bLo, bLo));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(rgHi, rgHi), _mm256_madd_epi16(bHi, bHi));
    __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);   // entries 0-7
    __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);  // entries 8-15
    // With count 20 and k 16, n is 4: lanes 0-3 keep their distances and the other twelve become
    // INT32_MAX, far above the largest real distance, 3 * 510 * 510.
    if (k + 16 > count) {
      // Lanes past the list take no part.
      const __m256i n = _mm256_set1_epi32(count - k);
      const __m256i inFirst = _mm256_cmpgt_epi32(n, lanes);
      const __m256i inSecond = _mm256_cmpgt_epi32(n, _mm256_add_epi32(lanes, _mm256_set1_epi32(8)));
      first = _mm256_blendv_epi8(far, first, inFirst);
      second = _mm256_blendv_epi8(far, second, inSecond);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + k), first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + k + 8), second);
    low = _mm256_min_epi32(low, _mm256_min_epi32(first, second));
  }
  // Folds halves, then pairs, then neighbors, so the minimum ends up in all eight lanes and can be
  // compared and subtracted without a broadcast.
  low = _mm256_min_epi32(low, _mm256_permute2x128_si256(low, low, 0x01));
  low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0x4E));
  low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0xB1));
  int32_t first = 0;
  // No end test: low is one of the stored distances, so a match turns up as long as count is at
  // least 1. Taking the lowest matching position settles ties as the strict comparison of the
  // plain form does.
  for (int32_t k = 0;; k += 8) {
    const int32_t at = _mm256_movemask_ps(_mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(dist + k)), low)));
    if (at != 0) {
      first = k + __builtin_ctz(static_cast<unsigned>(at));
      break;
    }
  }
  const CandidateBlock& eBlock = blocks[first >> 4];
  *nearest = eBlock.index[first & 15];
  const __m256i eR = _mm256_set1_epi16(eBlock.red[first & 15]);
  const __m256i eG = _mm256_set1_epi16(eBlock.green[first & 15]);
  const __m256i eB = _mm256_set1_epi16(eBlock.blue[first & 15]);
  // 28 for side 8, 60 for side 16.
  const __m256i margin = _mm256_set1_epi16(static_cast<int16_t>(KeepMargin(sideBits)));
  int32_t keptCount = 0;
  for (int32_t k = 0; k < count; k += 16) {
    const CandidateBlock& block = blocks[k >> 4];
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.red));
    const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.green));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.blue));
    const __m256i l1 = _mm256_add_epi16(_mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(r, eR)),
                                                         _mm256_abs_epi16(_mm256_sub_epi16(g, eG))),
                                        _mm256_abs_epi16(_mm256_sub_epi16(b, eB)));
    // At most 60 * 765: unsigned 16 bits, widened as such below.
    const __m256i bound = _mm256_mullo_epi16(l1, margin);
    // Zero extension matters: 60 * 765 is 45900, which a signed widening would turn into -19636.
    const __m256i boundFirst = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(bound));
    const __m256i boundSecond = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(bound, 1));
    // Not negative, since low is the minimum; for lanes past the list it stays close to INT32_MAX,
    // beyond any bound, so they drop out here without a tail test.
    const __m256i gapFirst =
        _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(dist + k)), low);
    const __m256i gapSecond =
        _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(dist + k + 8)), low);
    // Strictly greater drops, equal stays: at side 8 and an l1 of 10 the bound is 280, so a gap of
    // 280 is kept and 281 is not. Entry e has gap 0 and bound 0, so it is kept and the result is
    // at least 1.
    const uint32_t drop =
        static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(gapFirst, boundFirst)))) |
        static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(gapSecond, boundSecond))))
            << 8;
    // The complement also sets the upper sixteen bits, which stand for no lane.
    uint32_t keep = ~drop & 0xFFFF;
    // Lowest lane first, so kept follows the order of the blocks; what is stored is the palette
    // index, not the position in the list.
    while (keep != 0) {
      kept[keptCount++] = block.index[__builtin_ctz(keep)];
      keep &= keep - 1;
    }
  }
  return keptCount;
}

}  // namespace mqx

#endif
