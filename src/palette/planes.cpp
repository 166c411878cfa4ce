// The module-wide palette store and its loading step.
#include "palette/planes.h"

namespace mqx {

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
}

}  // namespace mqx
