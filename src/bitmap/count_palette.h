// Histograms of 8-bit index rows for VRAMCountPalette: the fast form and the
// plain scalar loop it is tested against.
#ifndef MQX_BITMAP_COUNT_PALETTE_H
#define MQX_BITMAP_COUNT_PALETTE_H

#include <cstddef>
#include <cstdint>

namespace mqx {

// Adds to histogram[i] the number of bytes equal to i in width bytes of each
// of height rows, stride bytes apart; width x height must fit int32_t.
void CountIndexBytes(const uint8_t* rows, int32_t width, int32_t height, std::size_t stride,
                     uint32_t histogram[256]);

// The same, one byte at a time into one histogram.
void CountIndexBytesScalar(const uint8_t* rows, int32_t width, int32_t height, std::size_t stride,
                           uint32_t histogram[256]);

}  // namespace mqx

#endif
