// The row step of error diffusion: the plain form and its SSE2 twin, which
// updates the four neighbors of a pixel at once, without branches.
#ifndef MQX_REMAP_DITHER_ROWS_H
#define MQX_REMAP_DITHER_ROWS_H

#include <cstdint>

#include "frame/forms.h"
#include "palette/cells/cell_table.h"
#include "palette/memo/nearest_cache.h"

namespace mqx {

// Remaps columns firstColumn .. width-1 of row `row`, passing error right and
// into the next row. Every form writes the same pixels.
using DitherRowForm = void (*)(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                               int32_t firstColumn, const uint32_t* palette,
                               NearestIndexCache& cache);

void DitherRowScalar(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                     int32_t firstColumn, const uint32_t* palette, NearestIndexCache& cache);
#if defined(MQX_HAVE_SSE2)
void DitherRowSse2(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                   int32_t firstColumn, const uint32_t* palette, NearestIndexCache& cache);
#endif

// The form of each SimdLevel (the AVX2 level has no form of its own).
extern const FormTable<DitherRowForm> DITHER_ROW_FORMS;

// The rows of a small call through its memo, from position start (any
// column) to position end (a row end or the image's end), row after row with
// the row form of the level in use; returns end.
int32_t DitherMemoRows(uint32_t* pixels, int32_t width, int32_t height, int32_t start, int32_t end,
                       const uint32_t* palette, NearestIndexCache& cache);

// The same for a large call, through the cell table. The vector forms run
// several rows at once (a wavefront) and pass error to the four neighbors of
// an inner pixel in SSE2 or AVX2 lanes. Every form writes the same pixels.
using DitherCellRowsForm = int32_t (*)(uint32_t* pixels, int32_t width, int32_t height,
                                       int32_t start, int32_t end, const uint32_t* palette,
                                       CellTable& table);
int32_t DitherCellRowsScalar(uint32_t* pixels, int32_t width, int32_t height, int32_t start,
                             int32_t end, const uint32_t* palette, CellTable& table);
#if defined(MQX_HAVE_SSE2)
int32_t DitherCellRowsSse2(uint32_t* pixels, int32_t width, int32_t height, int32_t start,
                           int32_t end, const uint32_t* palette, CellTable& table);
#endif
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 int32_t DitherCellRowsAvx2(uint32_t* pixels, int32_t width, int32_t height,
                                           int32_t start, int32_t end, const uint32_t* palette,
                                           CellTable& table);
#endif
extern const FormTable<DitherCellRowsForm> DITHER_CELL_ROWS_FORMS;

// The form of the level in use.
int32_t DitherCellRows(uint32_t* pixels, int32_t width, int32_t height, int32_t start, int32_t end,
                       const uint32_t* palette, CellTable& table);

}  // namespace mqx

#endif
