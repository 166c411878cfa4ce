// Error diffusion: the plain row step, the row ranges a call walks, and the
// tables of forms.
#include "remap/dither_rows.h"

#include <cstddef>

#include "frame/pixel.h"
#include "palette/search/planes.h"
#include "remap/dither_error.h"
#include "remap/resumable.h"

namespace mqx {

namespace {

// The plain row step with any lookup of the nearest index.
template <typename Nearest>
inline void DitherRowWith(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                          int32_t firstColumn, const uint32_t* palette, const PalettePlanes& p,
                          Nearest&& nearest) {
  // Both factors are widened before the multiplication, so the offset of a late row in a large
  // image can't overflow 32 bits.
  uint32_t* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
  // On the last row this points past the image, so it may be used only where hasBelow is true.
  uint32_t* below = line + width;
  const bool hasBelow = row < height - 1;
  const int32_t last = width - 1;
  for (int32_t x = firstColumn; x <= last; ++x) {
    // Read at its own step, not ahead: the step at x - 1 may just have changed this pixel with its
    // share of the error.
    const uint32_t v = line[x];
    // A fully transparent pixel keeps its value and passes no error on.
    if ((v & ALPHA_MASK) == 0) continue;
    const uint32_t rgb = v & 0xFFFFFFu;
    const int32_t index = nearest(rgb);
    // The OR keeps the pixel's own alpha only if the palette entry's alpha byte is 0.
    line[x] = (v & ALPHA_MASK) | palette[index];
    const PixelError e = ErrorOf(p, rgb, index);
    // An exact match has nothing to pass: ErrorShare of 0 is (0 + 8) >> 4 = 0 for every weight.
    if (e.distance != 0) PassToNeighbors(line, below, hasBelow, x, last, e);
  }
}

}  // namespace

void DitherRowScalar(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                     int32_t firstColumn, const uint32_t* palette, NearestIndexCache& cache) {
  DitherRowWith(pixels, width, height, row, firstColumn, palette, *cache.planes,
                [&](uint32_t rgb) { return LookupNearestIndex(cache, rgb); });
}

int32_t DitherCellRowsScalar(uint32_t* pixels, int32_t width, int32_t height, int32_t start,
                             int32_t end, const uint32_t* palette, CellTable& table) {
  // Rows must run top to bottom, since each takes error from the one above. With width 100, start
  // 250 means row 2 from column 50, and later rows begin at column 0.
  ForEachRowInRange(width, start, end, [&](int32_t row, int32_t column) {
    DitherRowWith(pixels, width, height, row, column, palette, *table.planes,
                  [&](uint32_t rgb) { return CellTableNearest(table, rgb); });
  });
  return end;
}

int32_t DitherMemoRows(uint32_t* pixels, int32_t width, int32_t height, int32_t start, int32_t end,
                       const uint32_t* palette, NearestIndexCache& cache) {
  // Picked once, so all rows of the call run the same form.
  const DitherRowForm ditherRow = DITHER_ROW_FORMS.Active();
  ForEachRowInRange(width, start, end, [&](int32_t row, int32_t column) {
    ditherRow(pixels, width, height, row, column, palette, cache);
  });
  return end;
}

int32_t DitherCellRows(uint32_t* pixels, int32_t width, int32_t height, int32_t start, int32_t end,
                       const uint32_t* palette, CellTable& table) {
  return DITHER_CELL_ROWS_FORMS.Active()(pixels, width, height, start, end, palette, table);
}

// Plain, SSE2, AVX2, in that order. A change to the arithmetic of one form must be made in the
// others, or the output would depend on the processor.
const FormTable<DitherCellRowsForm> DITHER_CELL_ROWS_FORMS = MakeForms<DitherCellRowsForm>(
    DitherCellRowsScalar, MQX_SSE2_FORM(DitherCellRowsSse2), MQX_AVX2_FORM(DitherCellRowsAvx2));

const FormTable<DitherRowForm> DITHER_ROW_FORMS =
    MakeForms<DitherRowForm>(DitherRowScalar, MQX_SSE2_FORM(DitherRowSse2), nullptr);

}  // namespace mqx
