// Size arithmetic for the 32-bit interface. Every bound on a product of sizes
// is tested by division, so no product is formed before it is known to fit:
// callers reject a size that does not fit before touching anything.
#ifndef MQX_FRAME_SIZES_H
#define MQX_FRAME_SIZES_H

#include <cstdint>

#include "mqxReduce.h"

namespace mqx {

// Positions one remapping call may pass before it stops at the end of a row.
constexpr int32_t PIXEL_BUDGET = MQX_PIXEL_BUDGET;

// True when a * b <= limit; a, b and limit must not be negative.
constexpr bool ProductFits(int64_t a, int64_t b, int64_t limit) { return b == 0 || a <= limit / b; }

// width * height when both are positive and the product fits int32_t, else -1.
inline int32_t PixelCount(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || !ProductFits(width, height, INT32_MAX)) return -1;
  return width * height;
}

// Row stride in bytes of a device-independent bitmap: rows padded to 32 bits.
// Exact in 64 bits for every int32_t width at up to 32 bits per pixel.
inline int64_t DibStride(int32_t width, int32_t bitsPerPixel) {
  return (int64_t{width} * bitsPerPixel + 31) / 32 * 4;
}

// DibStride(width, bits) * height when it fits int32_t (as the format's size
// fields require), else -1. Width and height must already be positive.
inline int32_t DibImageSize(int32_t width, int32_t height, int32_t bitsPerPixel) {
  const int64_t stride = DibStride(width, bitsPerPixel);
  if (!ProductFits(stride, height, INT32_MAX)) return -1;
  return static_cast<int32_t>(stride * height);
}

}  // namespace mqx

#endif
