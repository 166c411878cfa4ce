// The partner search over the run of the brightness-sorted palette that the
// filter keeps, in sixteen saturating 16-bit AVX2 lanes; compiled for AVX2
// here alone and called only when the processor has it.
#include "palette/search/partner_sorted.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include <algorithm>

#include "palette/search/distances_avx2.h"
#include "palette/search/partner.h"
#include "palette/search/tie_break.h"

namespace mqx {

MQX_TARGET_AVX2 int32_t FindPartnerColorSortedAvx2(const SortedPartnerPlanes& s, int32_t mR,
                                                   int32_t mG, int32_t mB, int32_t red,
                                                   int32_t green, int32_t blue, int32_t nearest) {
  const PalettePlanes& p = *s.planes;
  const bool brighter = Square(red) + Square(green) + Square(blue) > p.magnitude[nearest];
  const int32_t first = brighter ? s.firstAtLeast[nearest] : 0;
  const int32_t end = brighter ? s.paletteLength : s.endAtMost[nearest];
  const int32_t firstBlock = first & ~15;
  alignas(32) uint16_t dist[SORTED_PLANES_CAPACITY];
  const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i before = _mm256_set1_epi16(static_cast<int16_t>(first));
  const __m256i past = _mm256_set1_epi16(static_cast<int16_t>(end - 1));
  const __m256i self = _mm256_set1_epi16(static_cast<int16_t>(s.position[nearest]));
  const __m256i qr = _mm256_set1_epi16(static_cast<int16_t>(mR));
  const __m256i qg = _mm256_set1_epi16(static_cast<int16_t>(mG));
  const __m256i qb = _mm256_set1_epi16(static_cast<int16_t>(mB));
  __m256i low = _mm256_set1_epi16(-1);
  for (int32_t base = firstBlock; base < end; base += 16) {
    const __m256i dR = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(s.red + base))), qr);
    const __m256i dG = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(s.green + base))), qg);
    const __m256i dB = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(s.blue + base))), qb);
    const __m256i d =
        _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(dR, dR), _mm256_mullo_epi16(dG, dG)),
                          _mm256_mullo_epi16(dB, dB));
    // Positions outside the run and the nearest entry's own take no part.
    const __m256i at = _mm256_add_epi16(lanes, _mm256_set1_epi16(static_cast<int16_t>(base)));
    const __m256i skip = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi16(before, at), _mm256_cmpgt_epi16(at, past)),
        _mm256_cmpeq_epi16(at, self));
    const __m256i kept = _mm256_or_si256(d, skip);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + base), kept);
    low = _mm256_min_epu16(low, kept);
  }
  const int32_t best = HorizontalMinU16(low);
  // A saturated minimum, or no entry in the run: the full search decides.
  if (best == DISTANCE_U16_SATURATED) {
    return FindPartnerColor(p, mR, mG, mB, red, green, blue, s.paletteLength, nearest);
  }
  // The palette indexes at the minimum, then in index order through the walk.
  uint8_t tied[PALETTE_CAPACITY];
  int32_t count = 0;
  for (int32_t base = firstBlock; base < end; base += 16) {
    uint32_t mask = EqualLanesAvx2(dist, base, best);
    while (mask != 0) {
      const int32_t lane = __builtin_ctz(mask) >> 1;
      mask &= mask - 1;
      mask &= mask - 1;
      tied[count++] = s.index[base + lane];
    }
  }
  if (count == 1) return tied[0];
  std::sort(tied, tied + count);
  TieWalk walk = PartnerWalk(p, best, mR, mG, mB, red, green, blue);
  for (int32_t k = 0; k < count; ++k) {
    if (walk.Offer(tied[k])) break;
  }
  return walk.result;
}

}  // namespace mqx

#endif
