// FindNearestColor: the palette index nearest to a color in squared RGB
// distance, with the dominant-channel tie-break.
#ifndef MQX_PALETTE_SEARCH_NEAREST_H
#define MQX_PALETTE_SEARCH_NEAREST_H

#include <cstdint>

#include "frame/forms.h"
#include "palette/search/planes.h"

namespace mqx {

// Searches entries 0 .. paletteLength-1 of the call's planes for the color
// (red, green, blue), each 0 to 255. Returns an index in 0 .. paletteLength-1;
// an exact match gives the lowest index holding it. Every form returns the
// same index as FindNearestColorScalar.
using NearestColorForm = int32_t (*)(const PalettePlanes& planes, int32_t red, int32_t green,
                                     int32_t blue, int32_t paletteLength);

// The plain linear scan: the reference every faster form is tested against.
int32_t FindNearestColorScalar(const PalettePlanes& planes, int32_t red, int32_t green,
                               int32_t blue, int32_t paletteLength);

#if defined(MQX_HAVE_SSE2)
// Saturating 16-bit lanes, sixteen entries per step; exact whenever the
// minimum lies below 65535, else it hands over to the wide form.
int32_t FindNearestColorSse2(const PalettePlanes& planes, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength);
// All distances in 32-bit lanes, then the tie-break walk over the entries at
// the minimum only: exact for every distance.
int32_t FindNearestColorWideSse2(const PalettePlanes& planes, int32_t red, int32_t green,
                                 int32_t blue, int32_t paletteLength);
#endif
#if defined(MQX_HAVE_AVX2)
// FindNearestColorSse2 with sixteen 16-bit lanes per vector; only where the
// processor has AVX2.
int32_t FindNearestColorAvx2(const PalettePlanes& planes, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength);
#endif

// The form of each SimdLevel.
extern const FormTable<NearestColorForm> NEAREST_COLOR_FORMS;

// The form of the level in use.
inline int32_t FindNearestColor(const PalettePlanes& planes, int32_t red, int32_t green,
                                int32_t blue, int32_t paletteLength) {
  return NEAREST_COLOR_FORMS.Active()(planes, red, green, blue, paletteLength);
}

}  // namespace mqx

#endif
