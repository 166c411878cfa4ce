// VRAMCopyPalMode: 24-bit bitmap rows to 8-bit nearest-palette-index rows.
#include <cstddef>
#include <cstdint>

#include "bitmap/copy_pal_rows.h"
#include "bitmap/dib_rows.h"
#include "mqxReduce.h"
#include "palette/cells/cell_table.h"
#include "palette/lookup.h"
#include "palette/memo/nearest_cache.h"
#include "palette/search/planes.h"

extern "C" MQX_API int32_t MQX_CALL VRAMCopyPalMode(const uint8_t* src, uint8_t* dst, int32_t width,
                                                    int32_t height, const uint32_t* palette,
                                                    int32_t paletteLength) {
  using namespace mqx;
  if (width <= 0 || height <= 0 || paletteLength <= 0 || paletteLength > 256) return 0;
  // The 24-bit rows are the larger ones: when they fit int32_t, the 8-bit rows
  // and the pixel count do too.
  const std::size_t srcStride = CheckedDibStride(width, height, 24);
  if (srcStride == 0) return 0;
  const std::size_t dstStride = static_cast<std::size_t>(DibStride(width, 8));

  // The call's own palette store: calls on other threads have theirs.
  PalettePlanes planes;
  LoadPalettePlanes(&planes, palette, paletteLength);
  const int64_t pixels = PixelCount(width, height);
  if (ChooseNearestLookup(pixels) == LOOKUP_CELL_TABLE) {
    CellTable table;
    if (!ObtainCellTable(&table, &planes, paletteLength, pixels)) return 0;
    const CopyPalRowForm copyRow = COPY_PAL_ROW_FORMS.Active();
    for (int32_t r = 0; r < height; ++r) {
      copyRow(DibRow(src, srcStride, r), DibRow(dst, dstStride, r), width, table);
    }
    ReleaseCellTable(&table);
    return 1;
  }
  NearestIndexCache cache;
  if (!ObtainNearestIndexCache(&cache, &planes, pixels, paletteLength)) return 0;
  for (int32_t r = 0; r < height; ++r) {
    CopyPalRowWith(DibRow(src, srcStride, r), DibRow(dst, dstStride, r), 0, width,
                   [&](uint32_t rgb) { return LookupNearestIndex(cache, rgb); });
  }
  ReleaseNearestIndexCache(&cache);
  return 1;
}
