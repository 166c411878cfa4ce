// FindPartnerColor: the plain scan and the table of forms.
#include "palette/search/partner.h"

#include "palette/search/planes.h"
#include "palette/search/tie_break.h"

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
  const int32_t pixelMagnitude = SquaredMagnitude(red, green, blue);
  const int32_t nearestMagnitude = p.magnitude[nearest];
  // The row of the tie-break follows the pixel's own color, not the mirrored one.
  TieWalk scan = PartnerWalk(p, SEARCH_START_BEST, mR, mG, mB, red, green, blue, nearest);
  for (int32_t i = 0; i < paletteLength; ++i) {
    if (i == nearest) continue;
    if (OutsideBrightnessSide(p.magnitude[i], pixelMagnitude, nearestMagnitude)) continue;
    if (scan.Step(i, EntryDistance(p, i, mR, mG, mB))) break;
  }
  return scan.result;
}

const FormTable<PartnerColorForm> PARTNER_COLOR_FORMS =
    MakeForms<PartnerColorForm>(FindPartnerColorScalar, MQX_SSE2_FORM(FindPartnerColorSse2),
                                MQX_AVX2_FORM(FindPartnerColorAvx2));

}  // namespace mqx
