// The multiplicative hash that places RgbValues in the census hash tables.
#ifndef MQX_CENSUS_COLOR_HASH_H
#define MQX_CENSUS_COLOR_HASH_H

#include <cstdint>

namespace mqx {

// Slot 0 .. 2^bits - 1 (bits 1 to 31) of a color: the top bits of its product
// with a constant near 2^32 / golden ratio, which mix every bit of the color.
inline uint32_t ColorHash(uint32_t rgb, int bits) { return (rgb * 0x9E3779B1u) >> (32 - bits); }

}  // namespace mqx

#endif
