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

namespace {

// The run of sorted positions the filter keeps, for the 16-bit search body.
struct SortedPartnerSearch {
  static constexpr bool ONE_BLOCK_FIRST = false;
  const SortedPartnerPlanes& s;
  int32_t mR, mG, mB, red, green, blue, nearest;
  int32_t firstBlock, end;
  __m256i qr, qg, qb, before, past, self;

  MQX_TARGET_AVX2 SortedPartnerSearch(const SortedPartnerPlanes& sorted, int32_t mirroredRed,
                                      int32_t mirroredGreen, int32_t mirroredBlue, int32_t r,
                                      int32_t g, int32_t b, int32_t near)
      : s(sorted),
        mR(mirroredRed),
        mG(mirroredGreen),
        mB(mirroredBlue),
        red(r),
        green(g),
        blue(b),
        nearest(near) {
    const bool brighter = SquaredMagnitude(r, g, b) > s.planes->magnitude[near];
    const int32_t first = brighter ? s.firstAtLeast[near] : 0;
    end = brighter ? s.paletteLength : s.endAtMost[near];
    firstBlock = first & ~15;
    qr = _mm256_set1_epi16(static_cast<int16_t>(mirroredRed));
    qg = _mm256_set1_epi16(static_cast<int16_t>(mirroredGreen));
    qb = _mm256_set1_epi16(static_cast<int16_t>(mirroredBlue));
    before = _mm256_set1_epi16(static_cast<int16_t>(first));
    past = _mm256_set1_epi16(static_cast<int16_t>(end - 1));
    self = _mm256_set1_epi16(static_cast<int16_t>(s.position[near]));
  }

  MQX_TARGET_AVX2 __m256i Distances(int32_t base) const {
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i d = SaturatedSquaresAvx2(_mm256_sub_epi16(WidenedLanes(s.red + base), qr),
                                           _mm256_sub_epi16(WidenedLanes(s.green + base), qg),
                                           _mm256_sub_epi16(WidenedLanes(s.blue + base), qb));
    // Positions outside the run and the nearest entry's own take no part.
    const __m256i at = _mm256_add_epi16(lanes, _mm256_set1_epi16(static_cast<int16_t>(base)));
    const __m256i skip = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi16(before, at), _mm256_cmpgt_epi16(at, past)),
        _mm256_cmpeq_epi16(at, self));
    return _mm256_or_si256(d, skip);
  }
  int32_t LaneEntry(int32_t lane) const { return lane; }
  // A saturated minimum, or no entry in the run: the full search decides.
  int32_t Exact() const {
    return FindPartnerColor(*s.planes, mR, mG, mB, red, green, blue, s.paletteLength, nearest);
  }
  // The palette indexes at the minimum, then in index order through the walk.
  MQX_TARGET_AVX2 int32_t Walk(const uint16_t* dist, int32_t best) const {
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
    TieWalk walk = PartnerWalk(*s.planes, best, mR, mG, mB, red, green, blue);
    for (int32_t k = 0; k < count; ++k) {
      if (walk.Offer(tied[k])) break;
    }
    return walk.result;
  }
};

}  // namespace

MQX_TARGET_AVX2 int32_t FindPartnerColorSortedAvx2(const SortedPartnerPlanes& s, int32_t mR,
                                                   int32_t mG, int32_t mB, int32_t red,
                                                   int32_t green, int32_t blue, int32_t nearest) {
  const SortedPartnerSearch search(s, mR, mG, mB, red, green, blue, nearest);
  return SaturatedSearchAvx2(search, search.firstBlock, search.end);
}

}  // namespace mqx

#endif
