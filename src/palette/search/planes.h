// PalettePlanes: a call's own copy of its palette, one byte plane per channel
// plus the squared magnitudes, and the step that loads it.
#ifndef MQX_PALETTE_SEARCH_PLANES_H
#define MQX_PALETTE_SEARCH_PLANES_H

#include <cstdint>

#include "frame/pixel.h"

namespace mqx {

constexpr int32_t PALETTE_CAPACITY = 256;

// Separate planes (not color records) so that a search reads each channel of
// sixteen entries with one vector load. Each remapping call keeps one in its
// own memory (its stack), loads it from its palette argument and passes it to
// every search, so that calls on different threads share nothing.
struct PalettePlanes {
  alignas(16) uint8_t blue[PALETTE_CAPACITY];
  alignas(16) uint8_t green[PALETTE_CAPACITY];
  alignas(16) uint8_t red[PALETTE_CAPACITY];
  // red^2 + green^2 + blue^2; loaded only for ordered dithering.
  alignas(16) int32_t magnitude[PALETTE_CAPACITY];
  // Dense rank of magnitude[i] among the loaded entries, loaded beside it:
  // the same order in 16 bits, for the brightness filter of the vector
  // partner searches.
  alignas(32) int16_t magnitudeRank[PALETTE_CAPACITY];
};

// The squared distance of entry i from the color (red, green, blue).
inline int32_t EntryDistance(const PalettePlanes& planes, int32_t i, int32_t red, int32_t green,
                             int32_t blue) {
  return SquaredDistance(red, green, blue, planes.red[i], planes.green[i], planes.blue[i]);
}

// Copies bytes 0, 1 and 2 of palette[0 .. length-1] into the blue, green and
// red planes; the top byte is not looked at. length is 1 to 256. The rest of
// the last block of sixteen entries, which vector loads read but every search
// excludes, is set to 0.
void LoadPalettePlanes(PalettePlanes* planes, const uint32_t* palette, int32_t length);

// LoadPalettePlanes plus the squared-magnitude table (and its ranks).
void LoadPalettePlanesWithMagnitudes(PalettePlanes* planes, const uint32_t* palette,
                                     int32_t length);

}  // namespace mqx

#endif
