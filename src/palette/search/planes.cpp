// Loading a call's PalettePlanes.
#include "palette/search/planes.h"

#include <algorithm>

namespace mqx {

namespace {

// The end of the block of sixteen entries that holds entry length - 1.
inline int32_t BlockEnd(int32_t length) { return (length + 15) & ~15; }

}  // namespace

void LoadPalettePlanes(PalettePlanes* planes, const uint32_t* palette, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const uint32_t entry = palette[i];
    planes->blue[i] = static_cast<uint8_t>(entry);
    planes->green[i] = static_cast<uint8_t>(entry >> 8);
    planes->red[i] = static_cast<uint8_t>(entry >> 16);
  }
  // With length 20, entries 20 to 31 are cleared; a length that is a multiple of 16 has nothing to
  // clear.
  for (int32_t i = length; i < BlockEnd(length); ++i) {
    planes->blue[i] = planes->green[i] = planes->red[i] = 0;
  }
}

void LoadPalettePlanesWithMagnitudes(PalettePlanes* planes, const uint32_t* palette,
                                     int32_t length) {
  LoadPalettePlanes(planes, palette, length);
  for (int32_t i = 0; i < length; ++i) {
    const int32_t b = planes->blue[i], g = planes->green[i], r = planes->red[i];
    planes->magnitude[i] = SquaredMagnitude(r, g, b);
  }
  // Sort (magnitude, index) keys, then number the distinct magnitudes in order.
  uint32_t keys[PALETTE_CAPACITY];
  for (int32_t i = 0; i < length; ++i) {
    // A magnitude is at most 3 * 255^2 = 195075, which takes 18 bits, so the shifted key fits in
    // 32 bits and the low byte is free for the index.
    keys[i] = static_cast<uint32_t>(planes->magnitude[i]) << 8 | static_cast<uint32_t>(i);
  }
  std::sort(keys, keys + length);
  int16_t rank = 0;
  for (int32_t j = 0; j < length; ++j) {
    // The rank steps up only where the magnitude changes, so equally bright entries share one:
    // magnitudes 50, 10, 50 get ranks 1, 0, 1. It never passes 255.
    if (j > 0 && keys[j] >> 8 != keys[j - 1] >> 8) ++rank;
    planes->magnitudeRank[keys[j] & 0xFF] = rank;
  }
  // The partner searches load these tables in whole vectors too, so the rest of the last block
  // needs defined values.
  for (int32_t i = length; i < BlockEnd(length); ++i) {
    planes->magnitude[i] = 0;
    planes->magnitudeRank[i] = 0;
  }
}

}  // namespace mqx
