// The resumable row loop shared by the two remapping exports: argument checks
// and the walk over whole rows until the pixel budget has been passed.
#ifndef MQX_REMAP_RESUMABLE_H
#define MQX_REMAP_RESUMABLE_H

#include <cstdint>

#include "frame/sizes.h"
#include "palette/search/planes.h"

namespace mqx {

// True when the arguments of a remapping call are acceptable: positive sizes
// whose product fits int32_t, 0 <= start < width * height, and 1 to 256
// palette entries.
inline bool RemapArgumentsValid(int32_t width, int32_t height, int32_t paletteLength,
                                int32_t start) {
  const int32_t count = PixelCount(width, height);
  if (count < 0) return false;
  if (start < 0 || start >= count) return false;
  return paletteLength >= 1 && paletteLength <= PALETTE_CAPACITY;
}

// The position at which a slice from start stops: the first row end at or
// past start + PIXEL_BUDGET, or the image's end.
// Arguments must be valid.
inline int32_t BudgetedEnd(int32_t width, int32_t height, int32_t start) {
  const int64_t limit = int64_t{start} + PIXEL_BUDGET;
  const int64_t rowEnd = (limit + width - 1) / width * width;
  const int32_t total = PixelCount(width, height);
  return rowEnd < total ? static_cast<int32_t>(rowEnd) : total;
}

// Calls processRow(row, firstColumn) for the row holding position start
// (from its column) and then for each whole row up to position end, a row
// end: the one walk of a slice's rows.
template <typename ProcessRow>
inline void ForEachRowInRange(int32_t width, int32_t start, int32_t end, ProcessRow&& processRow) {
  int32_t column = start % width;
  for (int32_t row = start / width; row < end / width; ++row, column = 0) processRow(row, column);
}

// The rows of the slice from start: to the end of the row that holds
// position start + PIXEL_BUDGET - 1, or to the end of the image. Returns the
// position of the first pixel not processed, BudgetedEnd(width, height,
// start). Arguments must be valid.
template <typename ProcessRow>
int32_t ForEachBudgetedRow(int32_t width, int32_t height, int32_t start, ProcessRow&& processRow) {
  const int32_t end = BudgetedEnd(width, height, start);
  ForEachRowInRange(width, start, end, processRow);
  return end;
}

}  // namespace mqx

#endif
