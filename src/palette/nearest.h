// FindNearestColor: the palette index nearest to a color in squared RGB
// distance, with the dominant-channel tie-break.
#ifndef MQX_PALETTE_NEAREST_H
#define MQX_PALETTE_NEAREST_H

#include <cstdint>

#include "palette/planes.h"

namespace mqx {

// Searches entries 0 .. paletteLength-1 of the call's planes for the color (red, green, blue), each
// 0 to 255. Returns an index in 0 .. paletteLength-1; an exact match gives the lowest index holding
// it. Dispatches to the fastest form this build has; every form returns the same index as
// FindNearestColorScalar.
int32_t FindNearestColor(const PalettePlanes& planes, int32_t red, int32_t green, int32_t blue,
                         int32_t paletteLength);

// The plain linear scan: the reference every faster form is tested against.
int32_t FindNearestColorScalar(const PalettePlanes& planes, int32_t red, int32_t green,
                               int32_t blue, int32_t paletteLength);

#if defined(__SSE2__) && !defined(MQX_FORCE_SCALAR)
#define MQX_HAVE_SSE2_SEARCH 1
// All distances sixteen entries at a time in 32-bit lanes, then the scalar
// tie-break walk over the entries at the minimum only.
int32_t FindNearestColorSse2(const PalettePlanes& planes, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength);
// The same in saturating 16-bit lanes, twice the entries per step; exact
// whenever the minimum lies below 65535, else it hands over to the 32-bit form.
int32_t FindNearestColorSse2U16(const PalettePlanes& planes, int32_t red, int32_t green,
                                int32_t blue, int32_t paletteLength);

// AVX2 is chosen at run time. Not on Windows: 32-bit GCC there does not keep
// the stack aligned for 32-byte spills.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define MQX_HAVE_AVX2_SEARCH 1
// True when the processor (and the system) runs AVX2 code.
bool CpuHasAvx2();
// FindNearestColorSse2U16 with sixteen 16-bit lanes per step. Call only when
// CpuHasAvx2().
int32_t FindNearestColorAvx2(const PalettePlanes& planes, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength);
#endif
#endif

}  // namespace mqx

#endif
