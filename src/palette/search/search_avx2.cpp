// The nearest and partner searches in sixteen saturating 16-bit AVX2 lanes,
// compiled for AVX2 here alone and called only when the processor has it.
#include "palette/search/nearest.h"

#if defined(MQX_HAVE_AVX2)
#include "palette/search/distances_avx2.h"
#include "palette/search/partner.h"

namespace mqx {

namespace {

// Saturated squared distances of entries base .. base+15 from (qr, qg, qb).
MQX_TARGET_AVX2 inline __m256i DistancesOf16(const PalettePlanes& p, int32_t base, int32_t length,
                                             __m256i qr, __m256i qg, __m256i qb) {
  const __m256i dR = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p.red + base))), qr);
  const __m256i dG = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p.green + base))), qg);
  const __m256i dB = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p.blue + base))), qb);
  __m256i d =
      _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(dR, dR), _mm256_mullo_epi16(dG, dG)),
                        _mm256_mullo_epi16(dB, dB));
  if (base + 16 > length) {
    d = _mm256_or_si256(
        d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(TailMaskU16(length - base))));
  }
  return d;
}

}  // namespace

MQX_TARGET_AVX2 int32_t FindNearestColorAvx2(const PalettePlanes& planes, int32_t red,
                                             int32_t green, int32_t blue, int32_t paletteLength) {
  if (paletteLength <= 0) return 0;
  if (paletteLength <= 16) {
    const int32_t lane = UniqueMinimumLane(
        DistancesOf16(planes, 0, paletteLength, _mm256_set1_epi16(static_cast<int16_t>(red)),
                      _mm256_set1_epi16(static_cast<int16_t>(green)),
                      _mm256_set1_epi16(static_cast<int16_t>(blue))));
    if (lane >= 0) return lane;
  }
  alignas(32) uint16_t dist[PALETTE_CAPACITY];
  const __m256i qr = _mm256_set1_epi16(static_cast<int16_t>(red));
  const __m256i qg = _mm256_set1_epi16(static_cast<int16_t>(green));
  const __m256i qb = _mm256_set1_epi16(static_cast<int16_t>(blue));
  __m256i low = _mm256_set1_epi16(-1);
  for (int32_t base = 0; base < paletteLength; base += 16) {
    const __m256i d = DistancesOf16(planes, base, paletteLength, qr, qg, qb);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + base), d);
    low = _mm256_min_epu16(low, d);
  }
  const int32_t best = HorizontalMinU16(low);
  if (best == DISTANCE_U16_SATURATED) {
    return FindNearestColorWideSse2(planes, red, green, blue, paletteLength);
  }
  return WalkTiesAvx2(dist, paletteLength, NearestWalk(planes, best, red, green, blue));
}

MQX_TARGET_AVX2 int32_t FindPartnerColorAvx2(const PalettePlanes& planes, int32_t mR, int32_t mG,
                                             int32_t mB, int32_t red, int32_t green, int32_t blue,
                                             int32_t paletteLength, int32_t nearest) {
  alignas(32) uint16_t dist[PALETTE_CAPACITY];
  const int32_t pixelMagnitude = Square(red) + Square(green) + Square(blue);
  const bool brighter = pixelMagnitude > planes.magnitude[nearest];
  const __m256i nearestRank = _mm256_set1_epi16(planes.magnitudeRank[nearest]);
  const __m256i nearestLane = _mm256_set1_epi16(static_cast<int16_t>(nearest));
  const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i qr = _mm256_set1_epi16(static_cast<int16_t>(mR));
  const __m256i qg = _mm256_set1_epi16(static_cast<int16_t>(mG));
  const __m256i qb = _mm256_set1_epi16(static_cast<int16_t>(mB));
  __m256i low = _mm256_set1_epi16(-1);
  for (int32_t base = 0; base < paletteLength; base += 16) {
    const __m256i rank =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(planes.magnitudeRank + base));
    // Entries on the far side of the nearest one in brightness, and the
    // nearest entry itself, take no part.
    const __m256i skip =
        brighter ? _mm256_cmpgt_epi16(nearestRank, rank) : _mm256_cmpgt_epi16(rank, nearestRank);
    const __m256i self = _mm256_cmpeq_epi16(
        _mm256_add_epi16(lanes, _mm256_set1_epi16(static_cast<int16_t>(base))), nearestLane);
    const __m256i d = _mm256_or_si256(DistancesOf16(planes, base, paletteLength, qr, qg, qb),
                                      _mm256_or_si256(skip, self));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + base), d);
    low = _mm256_min_epu16(low, d);
  }
  const int32_t best = HorizontalMinU16(low);
  // Also the case of no entry passing the filter: the 32-bit form returns nearest.
  if (best == DISTANCE_U16_SATURATED) {
    return FindPartnerColorWideSse2(planes, mR, mG, mB, red, green, blue, paletteLength, nearest);
  }
  return WalkTiesAvx2(dist, paletteLength, PartnerWalk(planes, best, mR, mG, mB, red, green, blue));
}

}  // namespace mqx

#endif
