// VRAMCountColor: the number of distinct colors of 24-bit bitmap rows.
#include <cstddef>
#include <cstdint>

#include "bitmap/dib_rows.h"
#include "census/color_set.h"
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL VRAMCountColor(const uint8_t* src, int32_t width,
                                                   int32_t height) {
  const std::size_t stride = mqx::CheckedDibStride(width, height, 24);
  if (stride == 0) return 0;
  mqx::ColorSet seen;
  if (!mqx::ColorSetCreate(seen)) return 0;

  int32_t count = 0;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* p = src + static_cast<std::size_t>(r) * stride;
    for (int32_t x = 0; x < width; ++x, p += 3) {
      count += static_cast<int32_t>(mqx::ColorSetInsert(seen, mqx::DibPixelKey(p)));
    }
  }
  mqx::ColorSetRelease(seen);
  return count;
}
