// mqxStretch: nearest-neighbour resize of a 32-bit pixel array.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/sizes.h"
#include "mqxReduce.h"

namespace mqx {
namespace {

// Source index of destination index i under a rounded double scale factor.
// The product uses the rounded quotient, not the exact fraction, and is
// truncated toward zero; it never reaches the source size (see mqxStretch).
inline int32_t SourceIndex(int32_t i, double factor) {
  return static_cast<int32_t>(static_cast<double>(i) * factor);
}

void SampleRow(const uint32_t* srcRow, uint32_t* dstRow, int32_t dstWidth, double xFactor) {
  for (int32_t x = 0; x < dstWidth; ++x) dstRow[x] = srcRow[SourceIndex(x, xFactor)];
}

}  // namespace
}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxStretch(const uint32_t* src, int32_t srcWidth,
                                               int32_t srcHeight, uint32_t* dst, int32_t dstWidth,
                                               int32_t dstHeight) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return 0;
  // Pixel indexes are signed 32-bit: both arrays must be addressable by one.
  if (mqx::PixelCount(srcWidth, srcHeight) < 0 || mqx::PixelCount(dstWidth, dstHeight) < 0) {
    return 0;
  }
  const double xFactor = static_cast<double>(srcWidth) / dstWidth;
  const double yFactor = static_cast<double>(srcHeight) / dstHeight;
  const std::size_t rowBytes = static_cast<std::size_t>(dstWidth) * sizeof(uint32_t);

  // Source rows never decrease with y, so each run of equal source rows is
  // sampled once and block-copied for the rest of the run.
  int32_t sampledSourceRow = -1;
  const uint32_t* sampledRow = nullptr;
  for (int32_t y = 0; y < dstHeight; ++y) {
    uint32_t* dstRow = dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(dstWidth);
    const int32_t sy = mqx::SourceIndex(y, yFactor);
    if (sy == sampledSourceRow) {
      std::memcpy(dstRow, sampledRow, rowBytes);
      continue;
    }
    mqx::SampleRow(src + static_cast<std::size_t>(sy) * static_cast<std::size_t>(srcWidth), dstRow,
                   dstWidth, xFactor);
    sampledSourceRow = sy;
    sampledRow = dstRow;
  }
  return 1;
}
