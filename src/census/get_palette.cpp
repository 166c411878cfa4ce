// mqxGetPalette: the distinct colors of opaque pixels in order of first
// occurrence, stopping at the 256th.
#include "census/small_palette.h"
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL mqxGetPalette(const uint32_t* pixels, int32_t count,
                                                  uint32_t* palette) {
  if (count < 1) return 0;
  mqx::SmallPalette found;
  mqx::SmallPaletteClear(found);
  // Runs of one color are common; a repeat of the previous opaque pixel needs
  // no lookup. Its alpha may differ, so the comparison is on the color alone.
  uint32_t previous = 0xFFFFFFFFu;  // no RgbValue has a top byte
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    if (pixel <= 0xFFFFFFu) continue;  // alpha 0: transparent
    const uint32_t key = pixel & 0xFFFFFFu;
    if (key == previous) continue;
    previous = key;
    if (mqx::SmallPaletteInsert(found, key)) {
      palette[found.count - 1] = key;
      if (found.count == mqx::SMALL_PALETTE_CAPACITY) break;
    }
  }
  return found.count;
}
