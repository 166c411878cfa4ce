// Plain model of mqxStretch.
#include "reference/stretch.h"

namespace mqxref {

// Scales by picking one source pixel per destination pixel, without blending; sizes below 1 and
// pixel counts past INT32_MAX return 0 before either buffer is touched.
int32_t Stretch(const uint32_t* src, int32_t srcWidth, int32_t srcHeight, uint32_t* dst,
                int32_t dstWidth, int32_t dstHeight) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return 0;
  if (int64_t{srcWidth} * srcHeight > INT32_MAX || int64_t{dstWidth} * dstHeight > INT32_MAX) {
    return 0;
  }
  // Rounding happens here, before the multiplication, so a product can fall just under an integer
  // and truncate to the previous sample.
  const double xFactor = static_cast<double>(srcWidth) / static_cast<double>(dstWidth);
  const double yFactor = static_cast<double>(srcHeight) / static_cast<double>(dstHeight);
  for (int32_t y = 0; y < dstHeight; ++y) {
    const int32_t sy = static_cast<int32_t>(static_cast<double>(y) * yFactor);
    for (int32_t x = 0; x < dstWidth; ++x) {
      const int32_t sx = static_cast<int32_t>(static_cast<double>(x) * xFactor);
      dst[int64_t{y} * dstWidth + x] = src[int64_t{sy} * srcWidth + sx];
    }
  }
  return 1;
}

}  // namespace mqxref
