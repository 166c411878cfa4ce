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
  if (!mqx::ColorSetCreate(seen, int64_t{width} * height)) return 0;

  // A pixel equal to the one before it is already in the set: runs of one
  // color, common in real pictures, skip the table.
  int32_t count = 0;
  uint32_t previous = 0xFFFFFFFFu;  // no RgbValue
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* p = src + static_cast<std::size_t>(r) * stride;
    for (int32_t x = 0; x < width; ++x, p += 3) {
      const uint32_t key = mqx::DibPixelKey(p);
      if (key == previous) continue;
      previous = key;
      count += static_cast<int32_t>(mqx::ColorSetInsert(seen, key));
    }
  }
  mqx::ColorSetRelease(seen);
  return count;
}
