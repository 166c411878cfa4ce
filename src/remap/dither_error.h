// The error of a remapped pixel and how error diffusion passes it to the
// pixel's neighbors, in the plain form that every row form follows.
#ifndef MQX_REMAP_DITHER_ERROR_H
#define MQX_REMAP_DITHER_ERROR_H

#include <cstdint>

#include "frame/pixel.h"
#include "palette/search/planes.h"
#include "remap/dither_share.h"

namespace mqx {

// A channel plus its share, clamped, as the byte it is stored in.
inline uint32_t ClampedChannel(int32_t v) { return static_cast<uint32_t>(ClampByte(v)); }

// The error of one remapped pixel: its color as read and its channel errors.
struct PixelError {
  int32_t red, green, blue;
  int32_t eRed, eGreen, eBlue;
  int32_t distance;  // eRed^2 + eGreen^2 + eBlue^2
};

// Remaps the pixel v (opaque, color rgb) to palette[index] and returns its error.
inline PixelError ErrorOf(const PalettePlanes& p, uint32_t rgb, int32_t index) {
  PixelError e;
  e.red = RedOf(rgb);
  e.green = GreenOf(rgb);
  e.blue = BlueOf(rgb);
  e.eRed = e.red - p.red[index];
  e.eGreen = e.green - p.green[index];
  e.eBlue = e.blue - p.blue[index];
  e.distance = EntryDistance(p, index, e.red, e.green, e.blue);
  return e;
}

// Adds weight/16 of the error to an opaque neighbor that lies no farther from
// the pixel's color than the chosen palette color does; anything else drops it.
inline void PassError(uint32_t* neighbor, const PixelError& e, int32_t weight) {
  const uint32_t n = *neighbor;
  if ((n & ALPHA_MASK) == 0) return;
  const int32_t nR = RedOf(n), nG = GreenOf(n), nB = BlueOf(n);
  if (SquaredDistance(nR, nG, nB, e.red, e.green, e.blue) > e.distance) return;
  *neighbor = (n & ALPHA_MASK) | ClampedChannel(nR + ErrorShare(e.eRed, weight)) << 16 |
              ClampedChannel(nG + ErrorShare(e.eGreen, weight)) << 8 |
              ClampedChannel(nB + ErrorShare(e.eBlue, weight));
}

// The Floyd-Steinberg neighbors of pixel x not visited yet, in this order.
inline void PassToNeighbors(uint32_t* line, uint32_t* below, bool hasBelow, int32_t x, int32_t last,
                            const PixelError& e) {
  if (x < last) PassError(&line[x + 1], e, 7);
  if (hasBelow) {
    PassError(&below[x], e, 5);
    if (x > 0) PassError(&below[x - 1], e, 3);
    if (x < last) PassError(&below[x + 1], e, 1);
  }
}

}  // namespace mqx

#endif
