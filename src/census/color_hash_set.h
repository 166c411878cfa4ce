// A set of RgbValues as an open-addressing hash table sized to the image, for
// counting the distinct colors of small images: its few kilobytes come from
// the heap, where the 2 MiB bit set costs a mapping and a page fault per page
// that the image's colors touch.
#ifndef MQX_CENSUS_COLOR_HASH_SET_H
#define MQX_CENSUS_COLOR_HASH_SET_H

#include <cstdint>

#include "frame/color_hash.h"

namespace mqx {

// Censuses of up to this many pixels take the hash set (at most 512 KiB).
constexpr int64_t COLOR_HASH_SET_PIXELS = int64_t{1} << 16;

struct ColorHashSet {
  uint32_t* slots;  // 0 = empty, else the color with COLOR_TAG set
  int32_t bits;     // log2(capacity)
  int64_t spare;    // probes the set may still spend (ColorHashSpareProbes)
  bool exhausted;
};

// An empty set for `pixels` colors at most (1 to COLOR_HASH_SET_PIXELS), from
// scratch memory; false when out of memory.
bool ColorHashSetCreate(ColorHashSet& set, int64_t pixels);
void ColorHashSetRelease(ColorHashSet& set);

// Adds rgb (its low 24 bits); 1 when it was not yet in the set, else 0. Once
// the spare probes are spent it sets exhausted and adds nothing more.
inline uint32_t ColorHashSetInsert(ColorHashSet& set, uint32_t rgb) {
  if (set.exhausted) return 0;
  const uint32_t key = rgb & 0xFFFFFFu;
  const uint32_t tagged = key | COLOR_TAG;
  uint32_t added = 0;
  ProbeColorSlots(key, set.bits, [&](uint32_t at) {
    const uint32_t held = set.slots[at];
    if (held == tagged) return true;
    if (held == 0) {
      set.slots[at] = tagged;
      added = 1;
      return true;
    }
    if (--set.spare < 0) {
      set.exhausted = true;
      return true;
    }
    return false;
  });
  return added;
}

}  // namespace mqx

#endif
