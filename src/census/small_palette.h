// A stack-sized hash set of at most 256 RgbValues, for collecting a small
// palette in order of first occurrence without a linear search per pixel.
#ifndef MQX_CENSUS_SMALL_PALETTE_H
#define MQX_CENSUS_SMALL_PALETTE_H

#include <cstdint>

#include "frame/color_hash.h"

namespace mqx {

constexpr int32_t SMALL_PALETTE_CAPACITY = 256;
// Twice the capacity keeps the open-addressing table at most half full, so
// probe runs stay short and always end at an empty slot.
constexpr uint32_t SMALL_PALETTE_SLOTS = 512;
constexpr int SMALL_PALETTE_HASH_BITS = 9;
static_assert((1u << SMALL_PALETTE_HASH_BITS) == SMALL_PALETTE_SLOTS, "hash width");

struct SmallPalette {
  // 0 = empty; otherwise the color with COLOR_TAG set.
  uint32_t slots[SMALL_PALETTE_SLOTS];
  int32_t count;  // colors added so far
};

void SmallPaletteClear(SmallPalette& set);

// Adds rgb (an RgbValue, top byte 0) unless present; true when it was added.
// The caller stops adding once count reaches SMALL_PALETTE_CAPACITY.
inline bool SmallPaletteInsert(SmallPalette& set, uint32_t rgb) {
  const uint32_t tagged = rgb | COLOR_TAG;
  bool added = false;
  ProbeColorSlots(rgb, SMALL_PALETTE_HASH_BITS, [&](uint32_t slot) {
    const uint32_t held = set.slots[slot];
    if (held == tagged) return true;
    if (held != 0) return false;
    set.slots[slot] = tagged;
    ++set.count;
    added = true;
    return true;
  });
  return added;
}

}  // namespace mqx

#endif
