// The census behind mqxSamplingRGB and the palette stage: each distinct
// RgbValue of a pixel array once, in order of first occurrence, with its
// number of pixels.
#ifndef MQX_CENSUS_SAMPLE_COLORS_H
#define MQX_CENSUS_SAMPLE_COLORS_H

#include <cstdint>

#include "frame/team.h"

namespace mqx {

// Writes colors[0, n) and counts[0, n) for the count >= 1 pixels (room for
// count entries in each; nothing beyond n is written) and returns n, or -1
// when scratch memory is refused (both arrays then as they were). A large
// image's census is shared out among the team's members, each listing the
// colors of its own part of the slot table; the lists are then merged in
// order of first occurrence.
int32_t SampleColors(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count,
                     const Team& team);

}  // namespace mqx

#endif
