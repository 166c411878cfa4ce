// Plain model of mqxDitherImage: a full-size cache cleared per call, the
// linear search, the shares in double arithmetic.
#ifndef MQX_TESTS_REFERENCE_DITHER_H
#define MQX_TESTS_REFERENCE_DITHER_H

#include <cstdint>

namespace mqxref {

int32_t DitherImage(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                    int32_t paletteLength, int32_t start);

// The same, also writing to carried (when not null) each remapped pixel's
// value as the diffusion read it: its color plus the error passed to it.
int32_t DitherImageCarried(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                           int32_t paletteLength, int32_t start, uint32_t* carried);

}  // namespace mqxref

#endif
