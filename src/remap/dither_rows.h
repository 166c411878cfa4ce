// The row step of error diffusion: the plain form and its SSE2 twin, which
// updates the four neighbors of a pixel at once, without branches.
#ifndef MQX_REMAP_DITHER_ROWS_H
#define MQX_REMAP_DITHER_ROWS_H

#include <cstdint>

#include "palette/nearest_cache.h"

namespace mqx {

// Remaps columns firstColumn .. width-1 of row `row`, passing error right and
// into the next row. Both forms write the same pixels.
void DitherRowScalar(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                     int32_t firstColumn, const uint32_t* palette, NearestIndexCache& cache);
#if defined(__SSE2__) && !defined(MQX_FORCE_SCALAR)
#define MQX_HAVE_SSE2_DITHER 1
void DitherRowSse2(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                   int32_t firstColumn, const uint32_t* palette, NearestIndexCache& cache);
#endif

// The form in use.
inline void DitherRow(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                      int32_t firstColumn, const uint32_t* palette, NearestIndexCache& cache) {
#if defined(MQX_HAVE_SSE2_DITHER)
  DitherRowSse2(pixels, width, height, row, firstColumn, palette, cache);
#else
  DitherRowScalar(pixels, width, height, row, firstColumn, palette, cache);
#endif
}

// The rows from position start (any column) to position end (a row end or
// the image's end); returns end.
int32_t DitherRowRange(uint32_t* pixels, int32_t width, int32_t height, int32_t start, int32_t end,
                       const uint32_t* palette, NearestIndexCache& cache);

}  // namespace mqx

#endif
