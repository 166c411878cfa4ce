// The module-wide palette store and its loading step.
#include "palette/planes.h"

#include <algorithm>

namespace mqx {

// Splits packed 0x00RRGGBB entries into one array per channel, in a store the whole module shares
// and each load overwrites from index 0. The plain load leaves magnitude and magnitudeRank as they
// were, so code reading those needs the second load.
PalettePlaneStore PalettePlanes;

void LoadPalettePlanes(const uint32_t* palette, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const uint32_t entry = palette[i];
    PalettePlanes.blue[i] = static_cast<uint8_t>(entry);
    PalettePlanes.green[i] = static_cast<uint8_t>(entry >> 8);
    PalettePlanes.red[i] = static_cast<uint8_t>(entry >> 16);
  }
}

void LoadPalettePlanesWithMagnitudes(const uint32_t* palette, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const uint32_t entry = palette[i];
    const int32_t b = static_cast<uint8_t>(entry);
    const int32_t g = static_cast<uint8_t>(entry >> 8);
    const int32_t r = static_cast<uint8_t>(entry >> 16);
    PalettePlanes.blue[i] = static_cast<uint8_t>(b);
    PalettePlanes.green[i] = static_cast<uint8_t>(g);
    PalettePlanes.red[i] = static_cast<uint8_t>(r);
    PalettePlanes.magnitude[i] = r * r + g * g + b * b;
  }
  // Sort (magnitude, index) keys, then number the distinct magnitudes in order.
  uint32_t keys[PALETTE_CAPACITY];
  for (int32_t i = 0; i < length; ++i) {
    // A magnitude is at most 3 * 255 * 255 = 195075, so the shift fits 32 bits; the index has only
    // the low 8, so length must not exceed 256.
    keys[i] = static_cast<uint32_t>(PalettePlanes.magnitude[i]) << 8 | static_cast<uint32_t>(i);
  }
  std::sort(keys, keys + length);
  int16_t rank = 0;
  for (int32_t j = 0; j < length; ++j) {
    // Equal magnitudes share a rank: 0, 50, 50, 90 get 0, 1, 1, 2.
    if (j > 0 && keys[j] >> 8 != keys[j - 1] >> 8) ++rank;
    PalettePlanes.magnitudeRank[keys[j] & 0xFF] = rank;
  }
}

}  // namespace mqx
