// The distinct-color count behind mqxCountRGB and VRAMCountColor: a hash set
// sized to a small image, the bit set for a large one or when the hash set
// runs out of probes.
#ifndef MQX_CENSUS_COUNT_DISTINCT_H
#define MQX_CENSUS_COUNT_DISTINCT_H

#include <cstdint>

#include "census/color_hash_set.h"
#include "census/color_set.h"

namespace mqx {

// forEachKey(insert) calls insert(key) once per pixel, key holding the color
// in its low 24 bits, and adds up what insert returns (1 for a new color).
// Returns the number of distinct colors, or -1 when scratch memory is refused.
template <class ForEachKey>
int32_t CountDistinctColors(int64_t pixels, ForEachKey&& forEachKey) {
  if (pixels <= COLOR_HASH_SET_PIXELS) {
    ColorHashSet set;
    if (!ColorHashSetCreate(set, pixels)) return -1;
    const uint32_t distinct =
        forEachKey([&set](uint32_t key) { return ColorHashSetInsert(set, key); });
    const bool exhausted = set.exhausted;
    ColorHashSetRelease(set);
    if (!exhausted) return static_cast<int32_t>(distinct);
  }
  ColorSet seen;
  if (!ColorSetCreate(seen)) return -1;
  const uint32_t distinct = forEachKey([&seen](uint32_t key) { return ColorSetInsert(seen, key); });
  ColorSetRelease(seen);
  return static_cast<int32_t>(distinct);
}

}  // namespace mqx

#endif
