// VRAMCountColor: the number of distinct colors of 24-bit bitmap rows.
#include <cstddef>
#include <cstdint>

#include "bitmap/dib_rows.h"
#include "census/count_distinct.h"
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL VRAMCountColor(const uint8_t* src, int32_t width,
                                                   int32_t height) {
  const std::size_t stride = mqx::CheckedDibStride(width, height, 24);
  if (stride == 0) return 0;
  // Three bytes a pixel: the rows fit int32_t, so the pixel count does too.
  // One insert per pixel: in real pictures the next color is hard to
  // predict, so tests that skip work cost more than they save. Pixels are
  // read as 4-byte words (the byte after a pixel is the next pixel's or the
  // row padding), except the last of each row, which may end the caller's
  // buffer.
  const int32_t distinct =
      mqx::CountDistinctColors(mqx::PixelCount(width, height), [&](auto&& insert) {
        uint32_t added = 0;
        for (int32_t r = 0; r < height; ++r) {
          const uint8_t* p = mqx::DibRow(src, stride, r);
          for (int32_t x = 0; x + 1 < width; ++x, p += 3) {
            added += insert(mqx::DibPixelWord(p));  // takes the low 24 bits
          }
          added += insert(mqx::DibPixelKey(p));
        }
        return added;
      });
  return distinct < 0 ? 0 : distinct;
}
