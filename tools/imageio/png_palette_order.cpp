// Sorting palette entries into file order.
#include "png_palette_order.h"

#include <algorithm>
#include <numeric>

namespace mqxio {
namespace {

bool Opaque(uint32_t entry) { return (entry >> 24) == 0xFF; }

// Rec. 601 weights in integers: exact and the same everywhere.
uint32_t Luminance(uint32_t entry) {
  // The weights add up to 1000, so white gives 255000, far inside 32 bits.
  return 299 * ((entry >> 16) & 0xFF) + 587 * ((entry >> 8) & 0xFF) + 114 * (entry & 0xFF);
}

}  // namespace

PaletteOrder OrderPalette(const std::vector<uint32_t>& palette, const uint64_t* uses,
                          PaletteSort sort) {
  const size_t count = palette.size();
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  if (sort != PaletteSort::kAsGiven) {
    auto before = [&](size_t a, size_t b) {
      const bool opaqueA = Opaque(palette[a]), opaqueB = Opaque(palette[b]);
      // The groups differ here, so a goes first exactly when b is the opaque one.
      if (opaqueA != opaqueB) return opaqueB;
      if (sort == PaletteSort::kByUse) return uses[a] > uses[b];
      return Luminance(palette[a]) < Luminance(palette[b]);
    };
    std::stable_sort(order.begin(), order.end(), before);
  }
  PaletteOrder result;
  result.palette.resize(count);
  for (size_t i = 0; i < count; ++i) {
    result.palette[i] = palette[order[i]];
    // This inverts order: with order {2, 0, 1}, given entry 2 gets file index 0, entry 0 gets 1
    // and entry 1 gets 2. The palette must have at most 256 entries.
    result.fileIndex[order[i]] = static_cast<uint8_t>(i);
    // The last translucent entry wins, so unsorted alphas FF, 80, FF give 2, counting the opaque
    // entry before it.
    if (!Opaque(result.palette[i])) result.alphaEntries = static_cast<int>(i) + 1;
  }
  return result;
}

}  // namespace mqxio
