// VRAMCopyPalMode: 24-bit bitmap rows to 8-bit nearest-palette-index rows.
#include <cstddef>
#include <cstdint>

#include "bitmap/dib_rows.h"
#include "mqxReduce.h"
#include "palette/nearest_cache.h"
#include "palette/planes.h"

namespace mqx {

namespace {

// Pixels between a prefetch and the lookup it prepares.
constexpr int32_t LOOK_AHEAD = 16;

void CopyPalRows(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                 std::size_t srcStride, std::size_t dstStride, NearestIndexCache& cache) {
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* p = src + static_cast<std::size_t>(r) * srcStride;
    uint8_t* out = dst + static_cast<std::size_t>(r) * dstStride;
    // Neighbouring pixels often share a color: reuse the last answer before
    // going to the cache. The row padding of out is never written.
    uint32_t lastKey = DibPixelKey(p);
    uint8_t lastIndex = static_cast<uint8_t>(LookupNearestIndex(cache, lastKey));
    for (int32_t x = 0; x < width; ++x, p += 3) {
      // The table line of a pixel further on, so that its miss overlaps this work.
      if (x + LOOK_AHEAD < width) PrefetchNearestIndex(cache, DibPixelKey(p + 3 * LOOK_AHEAD));
      const uint32_t key = DibPixelKey(p);
      if (key != lastKey) {
        lastKey = key;
        lastIndex = static_cast<uint8_t>(LookupNearestIndex(cache, key));
      }
      out[x] = lastIndex;
    }
  }
}

}  // namespace

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL VRAMCopyPalMode(const uint8_t* src, uint8_t* dst, int32_t width,
                                                    int32_t height, const uint32_t* palette,
                                                    int32_t paletteLength) {
  using namespace mqx;
  if (width <= 0 || height <= 0 || paletteLength <= 0 || paletteLength > 256) return 0;
  // The 24-bit stride is the larger one: when it fits, the 8-bit one does too.
  const std::size_t srcStride = CheckedDibStride(width, height, 24);
  if (srcStride == 0) return 0;
  const std::size_t dstStride = static_cast<std::size_t>(DibStride(width, 8));

  NearestIndexCache cache;
  if (!ObtainNearestIndexCache(&cache, int64_t{width} * height, paletteLength)) return 0;
  // Loaded only once the cache exists, so a refused allocation leaves the planes alone.
  LoadPalettePlanes(palette, paletteLength);
  CopyPalRows(src, dst, width, height, srcStride, dstStride, cache);
  ReleaseNearestIndexCache(&cache);
  return 1;
}
