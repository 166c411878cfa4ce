// An open-addressing table of the distinct values, sized to the pixel count.
#include "reduce/refine/soft_census.h"

#include <cstddef>

#include "frame/color_hash.h"

namespace mqx {

bool TakeSoftCensus(const uint32_t* pixels, int32_t count, SoftCensus* census) {
  // At most half full: slots is a power of two of at least twice the count.
  int32_t bits = 4;
  while ((int64_t{1} << bits) < 2 * int64_t{count}) ++bits;
  if (bits > 30) return false;
  const std::size_t slots = std::size_t{1} << bits;
  ScratchArray<int32_t> table;  // list position + 1; 0 means empty
  if (!table.Obtain(slots, true)) return false;
  // The list grows to at most count entries, rarely more than a fraction.
  if (!census->colors.Obtain(static_cast<std::size_t>(count)) ||
      !census->weights.Obtain(static_cast<std::size_t>(count))) {
    return false;
  }
  const std::size_t mask = slots - 1;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t v = (pixels[i] >> 24) == 0 ? 0u : pixels[i];
    std::size_t at = ColorHash(v, bits);
    for (;;) {
      const int32_t slot = table[at];
      if (slot == 0) {
        census->colors[static_cast<std::size_t>(n)] = v;
        census->weights[static_cast<std::size_t>(n)] = 1;
        table[at] = ++n;
        break;
      }
      if (census->colors[static_cast<std::size_t>(slot - 1)] == v) {
        ++census->weights[static_cast<std::size_t>(slot - 1)];
        break;
      }
      at = (at + 1) & mask;
    }
  }
  census->count = n;
  return true;
}

}  // namespace mqx
