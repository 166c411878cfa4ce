// The nearest and partner searches in saturating 16-bit SSE2 lanes, sixteen
// entries per step, with the exact 32-bit forms behind them.
#include "palette/search/nearest.h"

#if defined(MQX_HAVE_SSE2)
#include "palette/search/distances_u16.h"
#include "palette/search/partner.h"
#include "palette/search/planes.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

// dR^2 + dG^2 + dB^2 of eight entries, saturated at 65535. Each square is at
// most 255^2 = 65025, exact in the low 16 bits of the signed product.
inline __m128i SquaredDistancesU16(__m128i r, __m128i g, __m128i b, __m128i qr, __m128i qg,
                                   __m128i qb) {
  const __m128i dR = _mm_sub_epi16(r, qr);
  const __m128i dG = _mm_sub_epi16(g, qg);
  const __m128i dB = _mm_sub_epi16(b, qb);
  return _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(dR, dR), _mm_mullo_epi16(dG, dG)),
                        _mm_mullo_epi16(dB, dB));
}

// Distances of entries base .. base+15 from (qr, qg, qb), as two vectors of
// eight lanes.
inline void DistancesOf16(const PalettePlanes& planes, int32_t base, __m128i qr, __m128i qg,
                          __m128i qb, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i r8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.red + base));
  const __m128i g8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.green + base));
  const __m128i b8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.blue + base));
  *lo = SquaredDistancesU16(_mm_unpacklo_epi8(r8, zero), _mm_unpacklo_epi8(g8, zero),
                            _mm_unpacklo_epi8(b8, zero), qr, qg, qb);
  *hi = SquaredDistancesU16(_mm_unpackhi_epi8(r8, zero), _mm_unpackhi_epi8(g8, zero),
                            _mm_unpackhi_epi8(b8, zero), qr, qg, qb);
}

}  // namespace

int32_t FindNearestColorSse2(const PalettePlanes& planes, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength) {
  if (paletteLength <= 0) return 0;
  alignas(16) uint16_t dist[PALETTE_CAPACITY];
  const __m128i qr = _mm_set1_epi16(static_cast<int16_t>(red));
  const __m128i qg = _mm_set1_epi16(static_cast<int16_t>(green));
  const __m128i qb = _mm_set1_epi16(static_cast<int16_t>(blue));
  __m128i low = _mm_set1_epi16(-1);
  for (int32_t base = 0; base < paletteLength; base += 16) {
    __m128i lo, hi;
    DistancesOf16(planes, base, qr, qg, qb, &lo, &hi);
    SaturateTailU16(base, paletteLength, &lo, &hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + base), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + base + 8), hi);
    low = MinU16(low, MinU16(lo, hi));
  }
  const int32_t best = HorizontalMinU16(low);
  if (best == DISTANCE_U16_SATURATED) {
    return FindNearestColorWideSse2(planes, red, green, blue, paletteLength);
  }
  return WalkTiesU16(dist, paletteLength, NearestWalk(planes, best, red, green, blue));
}

int32_t FindPartnerColorSse2(const PalettePlanes& planes, int32_t mR, int32_t mG, int32_t mB,
                             int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                             int32_t nearest) {
  alignas(16) uint16_t dist[PALETTE_CAPACITY];
  const int32_t pixelMagnitude = Square(red) + Square(green) + Square(blue);
  const bool brighter = pixelMagnitude > planes.magnitude[nearest];
  const __m128i nearestRank = _mm_set1_epi16(planes.magnitudeRank[nearest]);
  const __m128i nearestLane = _mm_set1_epi16(static_cast<int16_t>(nearest));
  const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i qr = _mm_set1_epi16(static_cast<int16_t>(mR));
  const __m128i qg = _mm_set1_epi16(static_cast<int16_t>(mG));
  const __m128i qb = _mm_set1_epi16(static_cast<int16_t>(mB));
  __m128i low = _mm_set1_epi16(-1);
  for (int32_t base = 0; base < paletteLength; base += 16) {
    __m128i d[2];
    DistancesOf16(planes, base, qr, qg, qb, &d[0], &d[1]);
    SaturateTailU16(base, paletteLength, &d[0], &d[1]);
    for (int32_t h = 0; h < 2; ++h) {
      // Entries on the far side of the nearest one in brightness, and the
      // nearest entry itself, take no part.
      const __m128i rank =
          _mm_load_si128(reinterpret_cast<const __m128i*>(planes.magnitudeRank + base + 8 * h));
      const __m128i skip =
          brighter ? _mm_cmplt_epi16(rank, nearestRank) : _mm_cmpgt_epi16(rank, nearestRank);
      const __m128i index =
          _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<int16_t>(base + 8 * h)));
      d[h] = _mm_or_si128(d[h], _mm_or_si128(skip, _mm_cmpeq_epi16(index, nearestLane)));
      _mm_store_si128(reinterpret_cast<__m128i*>(dist + base + 8 * h), d[h]);
    }
    low = MinU16(low, MinU16(d[0], d[1]));
  }
  const int32_t best = HorizontalMinU16(low);
  // Also the case of no entry passing the filter: the 32-bit form returns nearest.
  if (best == DISTANCE_U16_SATURATED) {
    return FindPartnerColorWideSse2(planes, mR, mG, mB, red, green, blue, paletteLength, nearest);
  }
  return WalkTiesU16(dist, paletteLength, PartnerWalk(planes, best, mR, mG, mB, red, green, blue));
}

}  // namespace mqx

#endif
