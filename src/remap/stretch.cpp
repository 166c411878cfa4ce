// mqxStretch: nearest-neighbour resize of a 32-bit pixel array.
#include <cstddef>
#include <cstdint>

#include "frame/sizes.h"
#include "mqxReduce.h"
#include "remap/stretch_rows.h"

extern "C" MQX_API int32_t MQX_CALL mqxStretch(const uint32_t* src, int32_t srcWidth,
                                               int32_t srcHeight, uint32_t* dst, int32_t dstWidth,
                                               int32_t dstHeight) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return 0;
  // Pixel indexes are signed 32-bit: both arrays must be addressable by one.
  const int32_t dstPixels = mqx::PixelCount(dstWidth, dstHeight);
  if (mqx::PixelCount(srcWidth, srcHeight) < 0 || dstPixels < 0) return 0;
  const bool streaming = uint64_t(dstPixels) * sizeof(uint32_t) >= mqx::STRETCH_STREAM_BYTES;
  mqx::StretchPixels(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, streaming);
  return 1;
}
