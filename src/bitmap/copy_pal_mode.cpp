// VRAMCopyPalMode: 24-bit bitmap rows to 8-bit nearest-palette-index rows.
#include <cstddef>
#include <cstdint>

#include "bitmap/dib_rows.h"
#include "mqxReduce.h"
#include "palette/nearest_cache.h"
#include "palette/planes.h"

extern "C" MQX_API int32_t MQX_CALL VRAMCopyPalMode(const uint8_t* src, uint8_t* dst, int32_t width,
                                                    int32_t height, const uint32_t* palette,
                                                    int32_t paletteLength) {
  if (width <= 0 || height <= 0 || paletteLength <= 0 || paletteLength > 256) return 0;
  // The 24-bit stride is the larger one: when it fits, the 8-bit one does too.
  const std::size_t srcStride = mqx::CheckedDibStride(width, height, 24);
  if (srcStride == 0) return 0;
  const std::size_t dstStride = static_cast<std::size_t>(mqx::DibStride(width, 8));

  mqx::NearestIndexCache cache;
  if (!mqx::ObtainNearestIndexCache(&cache)) return 0;
  // Loaded only once the cache exists, so a refused allocation leaves the planes alone.
  mqx::LoadPalettePlanes(palette, paletteLength);

  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* p = src + static_cast<std::size_t>(r) * srcStride;
    uint8_t* out = dst + static_cast<std::size_t>(r) * dstStride;
    // Neighbouring pixels often share a color: reuse the last answer before
    // going to the cache. The row padding of out is never written.
    uint32_t lastKey = mqx::DibPixelKey(p);
    uint8_t lastIndex =
        static_cast<uint8_t>(mqx::LookupNearestIndex(cache, lastKey, paletteLength));
    for (int32_t x = 0; x < width; ++x, p += 3) {
      const uint32_t key = mqx::DibPixelKey(p);
      if (key != lastKey) {
        lastKey = key;
        lastIndex = static_cast<uint8_t>(mqx::LookupNearestIndex(cache, key, paletteLength));
      }
      out[x] = lastIndex;
    }
  }
  mqx::ReleaseNearestIndexCache(&cache);
  return 1;
}
