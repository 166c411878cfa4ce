// Plain models of VRAMCopyPalMode, VRAMCountColor, VRAMGetPalette, VRAMCountPalette.
#include "reference/bitmap.h"

#include <vector>

#include "reference/palette.h"

namespace mqxref {
namespace {

// Sizes whose bitmap (stride x height bytes) does not fit int32_t are refused.
bool Fits(int32_t width, int32_t height, int32_t bits) {
  // DibStride returns 64 bits, so the product is formed without 32-bit overflow before it is
  // compared.
  return DibStride(width, bits) * height <= INT32_MAX;
}

// Pixel bytes lie in the order blue, green, red, and the key is 0xRRGGBB: bytes 10 20 30 (hex)
// give 0x302010. This matches the layout that LoadPalettePlanes unpacks.
uint32_t Key(const uint8_t* pixel) {
  return (uint32_t(pixel[2]) << 16) | (uint32_t(pixel[1]) << 8) | uint32_t(pixel[0]);
}

}  // namespace

// Rounds a row up to whole 32-bit words. Width 5 takes 16 bytes at 24 bits and 8 bytes at 8 bits.
int64_t DibStride(int32_t width, int32_t bitsPerPixel) {
  return (int64_t{width} * bitsPerPixel + 31) / 32 * 4;
}

// Maps every pixel to its nearest palette index and searches once per distinct color. Source and
// destination rows have different strides, and the destination's padding bytes are left as they
// were. Returns 1, or 0 for refused arguments before anything is written.
int32_t CopyPalMode(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                    const uint32_t* palette, int32_t paletteLength) {
  if (width <= 0 || height <= 0 || paletteLength <= 0 || paletteLength > 256) return 0;
  if (!Fits(width, height, 24)) return 0;
  std::vector<int16_t> cache(1u << 24, int16_t{-1});
  LoadPalettePlanes(palette, paletteLength);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* in = src + r * DibStride(width, 24);
    uint8_t* out = dst + r * DibStride(width, 8);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t blue = in[3 * x], green = in[3 * x + 1], red = in[3 * x + 2];
      const uint32_t key = Key(in + 3 * x);
      if (cache[key] < 0) cache[key] = int16_t(FindNearestColor(red, green, blue, paletteLength));
      out[x] = uint8_t(cache[key] & 0xFF);
    }
  }
  return 1;
}

int32_t CountColor(const uint8_t* src, int32_t width, int32_t height) {
  if (width < 1 || height < 1 || !Fits(width, height, 24)) return 0;
  std::vector<uint8_t> seen(1u << 24, 0);
  int32_t count = 0;
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t key = Key(src + r * DibStride(width, 24) + 3 * x);
      if (seen[key] == 0) {
        seen[key] = 1;
        ++count;
      }
    }
  }
  return count;
}

// Collects distinct colors in order of first appearance, starting from the last row in memory and
// going back to the first. That row order decides which index a color gets and, in an image with
// more than 256 colors, which ones are kept.
int32_t GetPalette(const uint8_t* src, int32_t width, int32_t height, uint32_t* palette) {
  if (width < 1 || height < 1 || !Fits(width, height, 24)) return 0;
  uint8_t flags[256] = {};
  int32_t n = 0;
  for (int32_t r = height - 1; r >= 0; --r) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t key = Key(src + r * DibStride(width, 24) + 3 * x);
      // Slots fill from 0 without gaps, so reaching an unused one proves the color is new. The
      // separate flags are needed because black has key 0 and the caller's array may hold old
      // values.
      for (int32_t j = 0; j < 256; ++j) {
        if (flags[j] == 0) {
          flags[j] = 1;
          palette[j] = key;
          n = j + 1;
          break;
        }
        if (palette[j] == key) break;
      }
      // A full palette ends the scan, so 256 means at least that many colors.
      if (n == 256) return 256;
    }
  }
  return n;
}

// The counts array needs 256 entries. It is cleared only after the argument checks, so a refused
// call leaves it unchanged.
int32_t CountPalette(const uint8_t* src, int32_t width, int32_t height, int32_t* counts) {
  if (width < 1 || height < 1 || !Fits(width, height, 8)) return 0;
  for (int32_t i = 0; i < 256; ++i) counts[i] = 0;
  int32_t distinct = 0;
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t i = src[r * DibStride(width, 8) + x];
      if (counts[i] == 0) ++distinct;
      ++counts[i];
    }
  }
  return distinct;
}

}  // namespace mqxref
