// Resizing before the reduction: nearest neighbour through the library's
// mqxStretch, the smooth filters through a resampler (stb_image_resize for
// box, triangle and cubic, pixman for lanczos).
#ifndef MQX_TOOLS_RESIZE_H
#define MQX_TOOLS_RESIZE_H

#include <cstdint>

namespace mqxtool {

// kAuto: nearest for images of at most 256 colors (pixel art, palette
// images), cubic for the rest.
enum class ResizeFilter { kAuto, kNearest, kBox, kTriangle, kCubic, kLanczos };

// The filter kAuto stands for, for these pixels.
ResizeFilter ChooseResizeFilter(const uint32_t* pixels, int32_t width, int32_t height);

// Resizes src (width x height ARGB pixels) into dst (dstWidth x dstHeight)
// with filter (not kAuto). The smooth filters weigh colors by alpha, so that
// the color of a transparent pixel does not bleed into its neighbours.
// Returns false when memory is short or the library refuses the sizes.
bool ResizePixels(const uint32_t* src, int32_t width, int32_t height, uint32_t* dst,
                  int32_t dstWidth, int32_t dstHeight, ResizeFilter filter);

}  // namespace mqxtool

#endif
