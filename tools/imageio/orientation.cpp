// EXIF orientations: 2 to 4 mirror the pixels in place, 5 to 8 transpose
// them into a new buffer, in tiles so that both sides stay in cache.
#include "orientation.h"

#include <algorithm>
#include <utility>

namespace mqxio {
namespace {

void MirrorRows(Image* image) {
  for (int64_t y = 0; y < image->height; ++y) {
    uint32_t* row = image->pixels.data() + y * image->width;
    std::reverse(row, row + image->width);
  }
}

void FlipVertically(Image* image) {
  const int64_t w = image->width;
  for (int64_t top = 0, bottom = image->height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(image->pixels.data() + top * w, image->pixels.data() + (top + 1) * w,
                     image->pixels.data() + bottom * w);
  }
}

}  // namespace

IoStatus ApplyOrientation(Image* image) {
  const int orientation = image->metadata.orientation;
  image->metadata.orientation = 1;
  switch (orientation) {
    case 2:
      MirrorRows(image);
      return IoStatus();
    case 3:
      std::reverse(image->pixels.begin(), image->pixels.end());
      return IoStatus();
    case 4:
      FlipVertically(image);
      return IoStatus();
    case 5:
    case 6:
    case 7:
    case 8:
      break;
    default:
      return IoStatus();
  }
  const int64_t w = image->width, h = image->height;  // of the stored image
  Image turned;
  IoStatus status = AllocatePixels(h, w, &turned);
  if (!status.ok()) {
    image->metadata.orientation = orientation;
    return status;
  }
  // Output pixel (x, y), x < h and y < w, comes from stored pixel (sx, sy):
  // 5 transposes, 6 turns clockwise, 7 transposes across the other
  // diagonal, 8 turns counterclockwise.
  const bool mirrorX = orientation == 7 || orientation == 8;  // sx = w - 1 - y
  const bool mirrorY = orientation == 6 || orientation == 7;  // sy = h - 1 - x
  constexpr int64_t kTile = 64;
  const uint32_t* src = image->pixels.data();
  uint32_t* dst = turned.pixels.data();
  for (int64_t y0 = 0; y0 < w; y0 += kTile) {
    for (int64_t x0 = 0; x0 < h; x0 += kTile) {
      for (int64_t y = y0; y < std::min(y0 + kTile, w); ++y) {
        const int64_t sx = mirrorX ? w - 1 - y : y;
        for (int64_t x = x0; x < std::min(x0 + kTile, h); ++x) {
          const int64_t sy = mirrorY ? h - 1 - x : x;
          dst[y * h + x] = src[sy * w + sx];
        }
      }
    }
  }
  turned.metadata = std::move(image->metadata);
  std::swap(turned.metadata.pixelsPerUnitX, turned.metadata.pixelsPerUnitY);
  *image = std::move(turned);
  return IoStatus();
}

}  // namespace mqxio
