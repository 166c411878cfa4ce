// mqxDitherImage: selective Floyd-Steinberg error diffusion onto a palette,
// in resumable slices of whole rows.
#include <cstdint>

#include "mqxReduce.h"
#include "palette/cells/cell_table.h"
#include "palette/lookup.h"
#include "palette/memo/nearest_cache.h"
#include "palette/search/planes.h"
#include "remap/dither_rows.h"
#include "remap/dither_slice.h"
#include "remap/resumable.h"

namespace mqx {

int32_t DitherSlice(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* colors,
                    const uint32_t* written, int32_t paletteLength, int32_t start, int32_t end) {
  // The lookup follows the number of positions this call will pass.
  const int64_t positions = int64_t{end} - start;
  // The call's own palette store: calls on other threads have theirs.
  PalettePlanes planes;
  LoadPalettePlanes(&planes, colors, paletteLength);
  if (ChooseNearestLookup(positions) == LOOKUP_CELL_TABLE) {
    CellTable table;
    if (!ObtainCellTable(&table, &planes, paletteLength, positions)) return 0;
    const int32_t next = DitherCellRows(pixels, width, height, start, end, written, table);
    ReleaseCellTable(&table);
    return next;
  }
  NearestIndexCache cache;
  if (!ObtainNearestIndexCache(&cache, &planes, positions, paletteLength)) return 0;
  const int32_t next = DitherMemoRows(pixels, width, height, start, end, written, cache);
  ReleaseNearestIndexCache(&cache);
  return next;
}

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxDitherImage(uint32_t* pixels, int32_t width, int32_t height,
                                                   const uint32_t* palette, int32_t paletteLength,
                                                   int32_t start) {
  using namespace mqx;
  if (!RemapArgumentsValid(width, height, paletteLength, start)) return 0;
  return DitherSlice(pixels, width, height, palette, palette, paletteLength, start,
                     BudgetedEnd(width, height, start));
}
