// Plain models of the palette store and the two palette searches, with a
// store of their own; the bitmap and remapping models share them.
#ifndef MQX_TESTS_REFERENCE_PALETTE_H
#define MQX_TESTS_REFERENCE_PALETTE_H

#include <cstdint>

namespace mqxref {

struct PalettePlaneStore {
  uint8_t blue[256];
  uint8_t green[256];
  uint8_t red[256];
  int32_t magnitude[256];
};

// The models' module-wide palette, independent of the library's.
extern PalettePlaneStore PalettePlanes;

// Copies the three color bytes of palette[0 .. length-1] into the planes.
void LoadPalettePlanes(const uint32_t* palette, int32_t length);
// Writes magnitude[i] = red^2 + green^2 + blue^2 for entries 0 .. length-1.
void LoadPaletteMagnitudes(const uint32_t* palette, int32_t length);

int32_t FindNearestColor(int32_t red, int32_t green, int32_t blue, int32_t paletteLength);
int32_t FindPartnerColor(int32_t mirroredRed, int32_t mirroredGreen, int32_t mirroredBlue,
                         int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                         int32_t nearest);

}  // namespace mqxref

#endif
