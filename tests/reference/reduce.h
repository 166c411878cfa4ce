// Plain model of the color reduction export: a square root per compared
// pair, as the oracle of the randomized tests.
#ifndef MQX_TESTS_REFERENCE_REDUCE_H
#define MQX_TESTS_REFERENCE_REDUCE_H

#include <cstdint>

namespace mqxref {

int32_t ReduceColor(uint32_t* colors, int32_t* weights, int32_t maxColors, double threshold,
                    int32_t entryCount);

}  // namespace mqxref

#endif
