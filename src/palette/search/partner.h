// FindPartnerColor: the second color of ordered dithering, the entry nearest
// to the mirrored color among those on the pixel's side of the nearest entry
// in brightness.
#ifndef MQX_PALETTE_SEARCH_PARTNER_H
#define MQX_PALETTE_SEARCH_PARTNER_H

#include <cstdint>

#include "frame/forms.h"

#include "palette/search/nearest.h"

namespace mqx {

// (mR, mG, mB) is the mirrored color, (red, green, blue) the pixel's own color,
// nearest its FindNearestColor index; planes must hold the planes and the
// squared magnitudes of this palette. Returns an index other than nearest
// when any entry passes the brightness filter, else nearest. Every form
// returns the same index as FindPartnerColorScalar.
using PartnerColorForm = int32_t (*)(const PalettePlanes& planes, int32_t mR, int32_t mG,
                                     int32_t mB, int32_t red, int32_t green, int32_t blue,
                                     int32_t paletteLength, int32_t nearest);

// The plain linear scan: the reference of every faster form.
int32_t FindPartnerColorScalar(const PalettePlanes& planes, int32_t mR, int32_t mG, int32_t mB,
                               int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                               int32_t nearest);

#if defined(MQX_HAVE_SSE2)
// Saturating 16-bit lanes, the brightness filter on magnitudeRank; hands over
// to the wide form when the minimum saturates.
int32_t FindPartnerColorSse2(const PalettePlanes& planes, int32_t mR, int32_t mG, int32_t mB,
                             int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                             int32_t nearest);
// 32-bit lanes: exact for every distance.
int32_t FindPartnerColorWideSse2(const PalettePlanes& planes, int32_t mR, int32_t mG, int32_t mB,
                                 int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                                 int32_t nearest);
#endif
#if defined(MQX_HAVE_AVX2)
// FindPartnerColorSse2 with sixteen lanes per vector; only where the
// processor has AVX2.
int32_t FindPartnerColorAvx2(const PalettePlanes& planes, int32_t mR, int32_t mG, int32_t mB,
                             int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                             int32_t nearest);
#endif

// The form of each SimdLevel.
extern const FormTable<PartnerColorForm> PARTNER_COLOR_FORMS;

// The form of the level in use.
inline int32_t FindPartnerColor(const PalettePlanes& planes, int32_t mR, int32_t mG, int32_t mB,
                                int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                                int32_t nearest) {
  return PARTNER_COLOR_FORMS.Active()(planes, mR, mG, mB, red, green, blue, paletteLength, nearest);
}

}  // namespace mqx

#endif
