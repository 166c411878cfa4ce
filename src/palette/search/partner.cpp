// FindPartnerColor: the plain scan, its wide vector form and the table of forms.
#include "palette/search/partner.h"

#include "palette/search/planes.h"
#include "palette/search/tie_break.h"

#if defined(MQX_HAVE_SSE2)
#include "palette/search/distances_sse2.h"
#endif

namespace mqx {

namespace {

// True when entry i lies on the other side of the nearest entry in brightness
// from the pixel; an entry exactly as bright as the nearest one always passes.
inline bool OutsideBrightnessSide(int32_t mi, int32_t pixelMagnitude, int32_t nearestMagnitude) {
  return pixelMagnitude > nearestMagnitude ? mi < nearestMagnitude : mi > nearestMagnitude;
}

}  // namespace

int32_t FindPartnerColorScalar(const PalettePlanes& p, int32_t mR, int32_t mG, int32_t mB,
                               int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                               int32_t nearest) {
  const int32_t pixelMagnitude = Square(red) + Square(green) + Square(blue);
  const int32_t nearestMagnitude = p.magnitude[nearest];
  // The row of the tie-break follows the pixel's own color, not the mirrored one.
  TieWalk scan = PartnerWalk(p, SEARCH_START_BEST, mR, mG, mB, red, green, blue, nearest);
  for (int32_t i = 0; i < paletteLength; ++i) {
    if (i == nearest) continue;
    if (OutsideBrightnessSide(p.magnitude[i], pixelMagnitude, nearestMagnitude)) continue;
    const int32_t d = Square(mR - p.red[i]) + Square(mG - p.green[i]) + Square(mB - p.blue[i]);
    if (scan.Step(i, d)) break;
  }
  return scan.result;
}

#if defined(MQX_HAVE_SSE2)
// As FindNearestColorWideSse2, with the filtered and the nearest entries excluded
// from the distances before the minimum is taken.
int32_t FindPartnerColorWideSse2(const PalettePlanes& planes, int32_t mR, int32_t mG, int32_t mB,
                                 int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                                 int32_t nearest) {
  alignas(16) int32_t dist[PALETTE_CAPACITY];
  SquaredDistancesSse2(planes, mR, mG, mB, paletteLength, dist);
  const int32_t pixelMagnitude = Square(red) + Square(green) + Square(blue);
  const int32_t nearestMagnitude = planes.magnitude[nearest];
  const __m128i mn = _mm_set1_epi32(nearestMagnitude);
  const __m128i excluded = _mm_set1_epi32(DISTANCE_EXCLUDED);
  const bool brighter = pixelMagnitude > nearestMagnitude;
  for (int32_t base = 0; base < paletteLength; base += 4) {
    const __m128i mi = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.magnitude + base));
    const __m128i skip = brighter ? _mm_cmplt_epi32(mi, mn) : _mm_cmpgt_epi32(mi, mn);
    __m128i* slot = reinterpret_cast<__m128i*>(dist + base);
    *slot = _mm_or_si128(_mm_and_si128(skip, excluded), _mm_andnot_si128(skip, *slot));
  }
  dist[nearest] = DISTANCE_EXCLUDED;
  const int32_t best = MinimumDistanceSse2(dist, paletteLength);
  if (best == DISTANCE_EXCLUDED) return nearest;
  return WalkTies(dist, paletteLength, PartnerWalk(planes, best, mR, mG, mB, red, green, blue));
}
#endif

const FormTable<PartnerColorForm> PARTNER_COLOR_FORMS =
    MakeForms<PartnerColorForm>(FindPartnerColorScalar, MQX_SSE2_FORM(FindPartnerColorSse2),
                                MQX_AVX2_FORM(FindPartnerColorAvx2));

}  // namespace mqx
