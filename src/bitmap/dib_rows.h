// Row addressing of device-independent bitmaps held by the caller.
#ifndef MQX_BITMAP_DIB_ROWS_H
#define MQX_BITMAP_DIB_ROWS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/sizes.h"

namespace mqx {

// The row stride of a width x height bitmap at bitsPerPixel, or 0 when a size
// is below 1 or stride x height does not fit int32_t (the format's size
// fields are 32-bit, and a caller buffer of that size cannot exist anyway).
inline std::size_t CheckedDibStride(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width < 1 || height < 1) return 0;
  if (DibImageSize(width, height, bitsPerPixel) < 0) return 0;
  return static_cast<std::size_t>(DibStride(width, bitsPerPixel));
}

// Row r of the rows at `rows`, stride bytes apart (memory order: row 0 is the
// bottom row of the picture).
inline const uint8_t* DibRow(const uint8_t* rows, std::size_t stride, int32_t r) {
  return rows + static_cast<std::size_t>(r) * stride;
}
inline uint8_t* DibRow(uint8_t* rows, std::size_t stride, int32_t r) {
  return rows + static_cast<std::size_t>(r) * stride;
}

// The four bytes at p; their low 24 bits are the RgbValue of the 24-bit pixel
// at p. Every pixel of a row but the last may be read so: the byte after it
// is the next pixel's or the row's padding.
inline uint32_t DibPixelWord(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The RgbValue of the 24-bit pixel whose blue, green, red bytes start at p.
inline uint32_t DibPixelKey(const uint8_t* p) {
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace mqx

#endif
