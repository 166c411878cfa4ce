// Plain model of mqxStretch: every destination row sampled, no block copies.
#ifndef MQX_TESTS_REFERENCE_STRETCH_H
#define MQX_TESTS_REFERENCE_STRETCH_H

#include <cstdint>

namespace mqxref {

int32_t Stretch(const uint32_t* src, int32_t srcWidth, int32_t srcHeight, uint32_t* dst,
                int32_t dstWidth, int32_t dstHeight);

}  // namespace mqxref

#endif
