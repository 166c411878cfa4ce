// VRAMGetPalette: up to 256 colors of 24-bit rows, walking from the last
// memory row (the top of a bottom-up picture) to the first.
#include <cstddef>
#include <cstdint>

#include "bitmap/dib_rows.h"
#include "census/small_palette.h"
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL VRAMGetPalette(const uint8_t* src, int32_t width,
                                                   int32_t height, uint32_t* palette) {
  const std::size_t stride = mqx::CheckedDibStride(width, height, 24);
  if (stride == 0) return 0;

  // Output position n is the n-th color met, exactly as a linear search of the
  // collected colors followed by an append would place it.
  mqx::SmallPalette collected;
  mqx::SmallPaletteClear(collected);
  uint32_t previous = 0xFFFFFFFFu;  // no RgbValue; a repeat of it is already collected
  for (int32_t r = height - 1; r >= 0; --r) {
    const uint8_t* p = mqx::DibRow(src, stride, r);
    for (int32_t x = 0; x < width; ++x, p += 3) {
      const uint32_t key = mqx::DibPixelKey(p);
      if (key == previous) continue;
      previous = key;
      if (!mqx::SmallPaletteInsert(collected, key)) continue;
      palette[collected.count - 1] = key;
      if (collected.count == mqx::SMALL_PALETTE_CAPACITY) return collected.count;
    }
  }
  return collected.count;
}
