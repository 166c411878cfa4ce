// A set of at most 256 colors for the keep-or-move step of k-means: a list
// searched in order, or sorted once and searched by bisection.
#ifndef MQX_REDUCE_REFINE_PALETTE_SETS_H
#define MQX_REDUCE_REFINE_PALETTE_SETS_H

#include <algorithm>
#include <cstdint>

namespace mqx {

struct KeptColors {
  uint32_t color[256];
  int32_t count = 0;

  void Add(uint32_t c) { color[count++] = c; }
  bool Contains(uint32_t c) const { return std::find(color, color + count, c) != color + count; }
  void Sort() { std::sort(color, color + count); }
  bool SortedContains(uint32_t c) const { return std::binary_search(color, color + count, c); }
};

}  // namespace mqx

#endif
