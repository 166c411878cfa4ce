// The SSE2 form of the cell table's block fill.
#include "palette/cells/cell_table.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

namespace mqx {

// FillCellBlockScalar, eight colors a vector: vector v holds bytes 8v ..
// 8v + 7, the colors low + (v / 2, 2 (v mod 2) + l / 4, l mod 4). Each
// lane keeps the smallest d_i - d_e so far (e's own is 0), the entry that
// reached it first and whether a later entry reached it too; a lane left
// with a tie takes the plain scan of the list.
void FillCellBlockSse2(const PalettePlanes& planes, const CellList& list, uint32_t low,
                       uint8_t* block) {
  const int32_t e = list.nearest;
  const __m128i greens = _mm_setr_epi16(0, 0, 0, 0, 1, 1, 1, 1);
  const __m128i blues = _mm_setr_epi16(0, 1, 2, 3, 0, 1, 2, 3);
  __m128i least[8], winner[8], tie[8];
  for (int32_t v = 0; v < 8; ++v) {
    least[v] = _mm_setzero_si128();
    winner[v] = _mm_set1_epi16(static_cast<int16_t>(e));
    tie[v] = _mm_setzero_si128();
  }
  for (int32_t k = 0; k < list.count; ++k) {
    const int32_t i = list.index[k];
    if (i == e) continue;
    const RelativeDistance d = RelativeDistanceAt(list, k, low);
    const __m128i first = _mm_sub_epi16(
        _mm_set1_epi16(static_cast<int16_t>(d.base)),
        _mm_add_epi16(_mm_mullo_epi16(_mm_set1_epi16(static_cast<int16_t>(d.wG)), greens),
                      _mm_mullo_epi16(_mm_set1_epi16(static_cast<int16_t>(d.wB)), blues)));
    const __m128i rows[2] = {first,
                             _mm_sub_epi16(first, _mm_set1_epi16(static_cast<int16_t>(2 * d.wG)))};
    const __m128i redStep = _mm_set1_epi16(static_cast<int16_t>(d.wR));
    const __m128i entry = _mm_set1_epi16(static_cast<int16_t>(i));
    __m128i red = _mm_setzero_si128();
    for (int32_t v = 0; v < 8; ++v) {
      if (v == 2 || v == 4 || v == 6) red = _mm_add_epi16(red, redStep);
      const __m128i r = _mm_sub_epi16(rows[v & 1], red);
      const __m128i below = _mm_cmpgt_epi16(least[v], r);
      const __m128i equal = _mm_cmpeq_epi16(least[v], r);
      winner[v] = _mm_or_si128(_mm_and_si128(below, entry), _mm_andnot_si128(below, winner[v]));
      tie[v] = _mm_or_si128(_mm_andnot_si128(below, tie[v]), equal);
      least[v] = _mm_min_epi16(least[v], r);
    }
  }
  for (int32_t v = 0; v < 8; v += 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * v),
                     _mm_packus_epi16(winner[v], winner[v + 1]));
    uint32_t marked = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(tie[v], tie[v + 1])));
    while (marked != 0) {
      const uint32_t k =
          8 * static_cast<uint32_t>(v) + static_cast<uint32_t>(__builtin_ctz(marked));
      marked &= marked - 1;
      const uint32_t rgb = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
      block[k] = static_cast<uint8_t>(CellListNearest(planes, list, rgb));
    }
  }
}

}  // namespace mqx

#endif
