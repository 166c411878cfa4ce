// Plain models of the color census exports: full-size tables cleared per
// call and plain linear scans, as the oracle of the randomized tests.
#ifndef MQX_TESTS_REFERENCE_CENSUS_H
#define MQX_TESTS_REFERENCE_CENSUS_H

#include <cstdint>

namespace mqxref {

int32_t CountRGB(const uint32_t* pixels, int32_t count);
int32_t SamplingRGB(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count);
int32_t GetPalette(const uint32_t* pixels, int32_t count, uint32_t* palette);
int32_t SearchARGB(const uint32_t* pixels, int32_t width, int32_t height, int32_t low,
                   int32_t high);

}  // namespace mqxref

#endif
