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
  uint32_t mask;    // capacity - 1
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
// Its own probe loop, not ProbeColorSlots: through the shared walk
// VRAMCountColor ran 0.85x on the bench icon (mqx_bench VRAMCountColor/icon).
inline uint32_t ColorHashSetInsert(ColorHashSet& set, uint32_t rgb) {
  if (set.exhausted) return 0;
  const uint32_t key = rgb & 0xFFFFFFu;
  const uint32_t tagged = key | COLOR_TAG;
  uint32_t at = ColorHash(key, set.bits);
  for (;;) {
    const uint32_t held = set.slots[at];
    if (held == tagged) return 0;
    if (held == 0) {
      set.slots[at] = tagged;
      return 1;
    }
    if (--set.spare < 0) {
      set.exhausted = true;
      return 0;
    }
    at = (at + 1) & set.mask;
  }
}

}  // namespace mqx

#endif
