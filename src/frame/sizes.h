// Size arithmetic for the 32-bit interface, done in 64 bits so that nothing
// overflows: callers reject a size that does not fit before touching anything.
#ifndef MQX_FRAME_SIZES_H
#define MQX_FRAME_SIZES_H

#include <cstdint>

#include "mqxReduce.h"

namespace mqx {

// Positions one remapping call may pass before it stops at the end of a row.
constexpr int32_t PIXEL_BUDGET = MQX_PIXEL_BUDGET;

// width * height when both are positive and the product fits int32_t, else -1.
inline int32_t PixelCount(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return -1;
  const int64_t count = int64_t{width} * height;
  return count > INT32_MAX ? -1 : static_cast<int32_t>(count);
}

// Row stride in bytes of a device-independent bitmap: rows padded to 32 bits.
inline int64_t DibStride(int32_t width, int32_t bitsPerPixel) {
  return (int64_t{width} * bitsPerPixel + 31) / 32 * 4;
}

// DibStride(width, bits) * height when it fits int32_t (as the format's size
// fields require), else -1. Width and height must already be positive.
inline int32_t DibImageSize(int32_t width, int32_t height, int32_t bitsPerPixel) {
  const int64_t size = DibStride(width, bitsPerPixel) * height;
  return size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

}  // namespace mqx

#endif
