// The AVX2 form of the cell table's block fill, compiled for AVX2 here alone
// and called only where the processor has it.
#include "palette/cells/cell_table.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

namespace mqx {

// FillCellBlockSse2 with sixteen colors a vector: vector v holds bytes 16v
// .. 16v + 15, the colors low + (v, l / 4, l mod 4).
MQX_TARGET_AVX2 void FillCellBlockAvx2(const PalettePlanes& planes, const CellList& list,
                                       uint32_t low, uint8_t* block) {
  const int32_t e = list.nearest;
  const __m256i greens = _mm256_setr_epi16(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m256i blues = _mm256_setr_epi16(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  __m256i least[4], winner[4], tie[4];
  for (int32_t v = 0; v < 4; ++v) {
    least[v] = _mm256_setzero_si256();
    winner[v] = _mm256_set1_epi16(static_cast<int16_t>(e));
    tie[v] = _mm256_setzero_si256();
  }
  for (int32_t k = 0; k < list.count; ++k) {
    const int32_t i = list.index[k];
    if (i == e) continue;
    const RelativeDistance d = RelativeDistanceAt(list, k, low);
    __m256i r = _mm256_sub_epi16(
        _mm256_set1_epi16(static_cast<int16_t>(d.base)),
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_set1_epi16(static_cast<int16_t>(d.wG)), greens),
                         _mm256_mullo_epi16(_mm256_set1_epi16(static_cast<int16_t>(d.wB)), blues)));
    const __m256i redStep = _mm256_set1_epi16(static_cast<int16_t>(d.wR));
    const __m256i entry = _mm256_set1_epi16(static_cast<int16_t>(i));
    for (int32_t v = 0; v < 4; ++v) {
      if (v > 0) r = _mm256_sub_epi16(r, redStep);
      const __m256i below = _mm256_cmpgt_epi16(least[v], r);
      const __m256i equal = _mm256_cmpeq_epi16(least[v], r);
      winner[v] = _mm256_blendv_epi8(winner[v], entry, below);
      tie[v] = _mm256_or_si256(_mm256_andnot_si256(below, tie[v]), equal);
      least[v] = _mm256_min_epi16(least[v], r);
    }
  }
  for (int32_t v = 0; v < 4; v += 2) {
    // packus interleaves the 128-bit halves: put them back in order.
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(block + 16 * v),
        _mm256_permute4x64_epi64(_mm256_packus_epi16(winner[v], winner[v + 1]), 0xD8));
    uint32_t marked = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_permute4x64_epi64(_mm256_packs_epi16(tie[v], tie[v + 1]), 0xD8)));
    while (marked != 0) {
      const uint32_t k =
          16 * static_cast<uint32_t>(v) + static_cast<uint32_t>(__builtin_ctz(marked));
      marked &= marked - 1;
      const uint32_t rgb = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
      block[k] = static_cast<uint8_t>(CellListNearest(planes, list, rgb));
    }
  }
}

}  // namespace mqx

#endif
