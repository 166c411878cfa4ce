// VRAMCountPalette: histogram of the index bytes of 8-bit bitmap rows.
#include <cstddef>
#include <cstdint>

#include "bitmap/dib_rows.h"
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL VRAMCountPalette(const uint8_t* src, int32_t width,
                                                     int32_t height, int32_t* counts) {
  const std::size_t stride = mqx::CheckedDibStride(width, height, 8);
  if (stride == 0) return 0;

  // width x height fits int32_t (the stride check bounds it), so no count overflows.
  int32_t histogram[256] = {};
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = src + static_cast<std::size_t>(r) * stride;
    for (int32_t x = 0; x < width; ++x) ++histogram[row[x]];
  }
  int32_t distinct = 0;
  for (int32_t i = 0; i < 256; ++i) {
    counts[i] = histogram[i];
    distinct += histogram[i] != 0;
  }
  return distinct;
}
