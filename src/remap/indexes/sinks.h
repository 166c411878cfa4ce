// Error sinks of damped diffusion. Floyd-Steinberg error that the palette
// cannot absorb (a color off the line of its nearest entries, or beyond
// them) builds up from pixel to pixel until a far entry takes it: a stray
// dot, or a chain of them. One opaque pixel in SINK_PERIOD, on a fixed
// lattice, takes its nearest entry and stays out of the diffusion (alpha 0,
// which the remappers skip); the error meant for it is dropped, so every
// error fades within a few pixels. The lattice depends on the position
// alone, so that slices of any budget choose the same pixels.
#ifndef MQX_REMAP_INDEXES_SINKS_H
#define MQX_REMAP_INDEXES_SINKS_H

#include <cstdint>

namespace mqx {

// One in five: the best of 3 to 8 on the quality table (PSNR, SSIM and
// stray dots gain with more sinks, the blurred PSNR with fewer).
constexpr int32_t SINK_PERIOD = 5;

// Pixels (x, y) with x + 2y a multiple of the period: every fifth pixel of a
// row, two columns left of those in the row above.
inline bool IsSink(int32_t x, int32_t y) {
  return (x % SINK_PERIOD + 2 * (y % SINK_PERIOD)) % SINK_PERIOD == 0;
}

// For the sinks among positions [from, to) of an image `width` wide whose
// alpha is 255 (opaque) or, with anyAlpha, not 0: writes full[nearest] to
// indexes, nearest being the pixel's nearest of the length colors
// (0x00RRGGBB) by VRAMCopyPalMode's search, then sets its alpha to 0.
// Returns false, with nothing written, when the heap refuses.
bool SinkPixels(uint32_t* pixels, int32_t width, int32_t from, int32_t to, bool anyAlpha,
                const uint32_t* colors, const uint8_t* full, int32_t length, uint8_t* indexes);

}  // namespace mqx

#endif
