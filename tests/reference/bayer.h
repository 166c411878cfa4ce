// Plain model of mqxBayer4Image: full-size nearest and partner caches, the
// linear searches, distances and mix level in double arithmetic.
#ifndef MQX_TESTS_REFERENCE_BAYER_H
#define MQX_TESTS_REFERENCE_BAYER_H

#include <cstdint>

namespace mqxref {

int32_t Bayer4Image(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                    int32_t paletteLength, int32_t start);

}  // namespace mqxref

#endif
