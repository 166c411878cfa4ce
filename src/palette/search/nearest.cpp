// FindNearestColor: the plain linear scan and the table of forms.
#include "palette/search/nearest.h"

#include "palette/search/planes.h"
#include "palette/search/tie_break.h"

namespace mqx {

// Offers entries in index order to a TieWalk, which holds the running answer and may end the scan
// early; order matters because ties depend on it.
int32_t FindNearestColorScalar(const PalettePlanes& p, int32_t red, int32_t green, int32_t blue,
                               int32_t paletteLength) {
  TieWalk scan = NearestWalk(p, SEARCH_START_BEST, red, green, blue, 0);
  for (int32_t i = 0; i < paletteLength; ++i) {
    if (scan.Step(i, EntryDistance(p, i, red, green, blue))) break;
  }
  return scan.result;
}

// FindNearestColor calls through this table, so its forms must agree on the index.
const FormTable<NearestColorForm> NEAREST_COLOR_FORMS =
    MakeForms<NearestColorForm>(FindNearestColorScalar, MQX_SSE2_FORM(FindNearestColorSse2),
                                MQX_AVX2_FORM(FindNearestColorAvx2));

}  // namespace mqx
