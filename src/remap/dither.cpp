// mqxDitherImage: selective Floyd-Steinberg error diffusion onto a palette,
// in resumable slices of whole rows.
#include <cstddef>
#include <cstdint>

#include "mqxReduce.h"
#include "palette/nearest_cache.h"
#include "palette/planes.h"
#include "remap/dither_share.h"
#include "remap/resumable.h"

namespace mqx {

namespace {

constexpr uint32_t ALPHA_MASK = 0xFF000000u;

inline uint32_t ClampChannel(int32_t v) {
  return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The error of one remapped pixel: its color as read and its channel errors.
struct PixelError {
  int32_t red, green, blue;
  int32_t eRed, eGreen, eBlue;
  int32_t distance;  // eRed^2 + eGreen^2 + eBlue^2
};

// Adds weight/16 of the error to an opaque neighbor that lies no farther from
// the pixel's color than the chosen palette color does; anything else drops it.
inline void PassError(uint32_t* neighbor, const PixelError& e, int32_t weight) {
  const uint32_t n = *neighbor;
  if ((n & ALPHA_MASK) == 0) return;
  const int32_t nR = static_cast<int32_t>((n >> 16) & 0xFF);
  const int32_t nG = static_cast<int32_t>((n >> 8) & 0xFF);
  const int32_t nB = static_cast<int32_t>(n & 0xFF);
  const int32_t dR = nR - e.red, dG = nG - e.green, dB = nB - e.blue;
  if (dR * dR + dG * dG + dB * dB > e.distance) return;
  *neighbor = (n & ALPHA_MASK) | ClampChannel(nR + ErrorShare(e.eRed, weight)) << 16 |
              ClampChannel(nG + ErrorShare(e.eGreen, weight)) << 8 |
              ClampChannel(nB + ErrorShare(e.eBlue, weight));
}

// Remaps columns firstColumn .. width-1 of one row, passing error right and
// into the next row.
void DitherRow(uint32_t* pixels, int32_t width, int32_t height, int32_t row, int32_t firstColumn,
               const uint32_t* palette, int32_t paletteLength, NearestIndexCache cache) {
  const PalettePlaneStore& p = PalettePlanes;
  uint32_t* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
  uint32_t* below = line + width;
  const bool hasBelow = row < height - 1;
  const int32_t last = width - 1;
  for (int32_t x = firstColumn; x <= last; ++x) {
    const uint32_t v = line[x];
    if ((v & ALPHA_MASK) == 0) continue;
    const uint32_t rgb = v & 0xFFFFFFu;
    const int32_t index = LookupNearestIndex(cache, rgb, paletteLength);
    line[x] = (v & ALPHA_MASK) | palette[index];
    PixelError e;
    e.red = static_cast<int32_t>(rgb >> 16);
    e.green = static_cast<int32_t>((rgb >> 8) & 0xFF);
    e.blue = static_cast<int32_t>(rgb & 0xFF);
    e.eRed = e.red - p.red[index];
    e.eGreen = e.green - p.green[index];
    e.eBlue = e.blue - p.blue[index];
    e.distance = e.eRed * e.eRed + e.eGreen * e.eGreen + e.eBlue * e.eBlue;
    if (e.distance == 0) continue;
    // The Floyd-Steinberg neighbors not visited yet, in this order.
    if (x < last) PassError(&line[x + 1], e, 7);
    if (hasBelow) {
      PassError(&below[x], e, 5);
      if (x > 0) PassError(&below[x - 1], e, 3);
      if (x < last) PassError(&below[x + 1], e, 1);
    }
  }
}

}  // namespace

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxDitherImage(uint32_t* pixels, int32_t width, int32_t height,
                                                   const uint32_t* palette, int32_t paletteLength,
                                                   int32_t start) {
  using namespace mqx;
  if (!RemapArgumentsValid(width, height, paletteLength, start)) return 0;
  NearestIndexCache cache;
  if (!ObtainNearestIndexCache(&cache)) return 0;
  LoadPalettePlanes(palette, paletteLength);
  const int32_t next = ForEachBudgetedRow(width, height, start, [&](int32_t row, int32_t column) {
    DitherRow(pixels, width, height, row, column, palette, paletteLength, cache);
  });
  ReleaseNearestIndexCache(&cache);
  return next;
}
