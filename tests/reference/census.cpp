// Plain models of the color census exports.
#include "reference/census.h"

#include <vector>

namespace mqxref {

// The top byte is masked off, so pixels that differ only in alpha count as one color, and fully
// transparent ones count as well.
int32_t CountRGB(const uint32_t* pixels, int32_t count) {
  if (count < 1) return 0;
  std::vector<uint8_t> seen(16777216, 0);
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFF;
    if (seen[key] == 0) {
      seen[key] = 1;
      result += 1;
    }
  }
  return result;
}

int32_t SamplingRGB(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count) {
  if (count < 1) return 0;
  // Holds the color's place counted from 1, leaving 0 for "not seen". The third new color stores 3
  // and is tallied in counts[2].
  std::vector<int32_t> slot(16777216, 0);
  // Clears count entries, not just those used later, so the array must be as long as the pixel
  // array.
  for (int32_t i = 0; i < count; ++i) counts[i] = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFF;
    if (slot[key] == 0) {
      n += 1;
      colors[n - 1] = key;
      counts[n - 1] = 1;
      slot[key] = n;
    } else {
      counts[slot[key] - 1] += 1;
    }
  }
  return n;
}

// Unlike CountRGB, this skips pixels with zero alpha. Colors are stored in order of first
// appearance, and the scan stops once 256 are found.
int32_t GetPalette(const uint32_t* pixels, int32_t count, uint32_t* palette) {
  if (count < 1) return 0;
  uint8_t used[256] = {};
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if ((pixels[i] >> 24) == 0) continue;
    const uint32_t key = pixels[i] & 0xFFFFFF;
    for (int32_t j = 0; j < 256; ++j) {
      if (used[j] == 0) {
        used[j] = 1;
        palette[j] = key;
        n += 1;
        break;
      }
      if (palette[j] == key) break;
    }
    if (n == 256) break;
  }
  return n;
}

int32_t SearchARGB(const uint32_t* pixels, int32_t width, int32_t height, int32_t low,
                   int32_t high) {
  if (width < 1 || height < 1) return -1;
  // The packed result cannot name a pixel of an image larger than 32 bits
  // of positions, nor a row past 32767 or a column past 65535.
  if (int64_t{width} * height > INT32_MAX) return -1;
  // A high bound below the low one narrows the range to the single value low. The comparison is
  // signed, so pixels with alpha 128 or more are negative and sort below the rest.
  const int32_t upper = high >= low ? high : low;
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t column = 0; column < width; ++column) {
      const int32_t v = static_cast<int32_t>(pixels[int64_t{row} * width + column]);
      if (low <= v && v <= upper) {
        // These bounds keep the packed result non-negative and so distinct from -1. Row 2, column
        // 5 gives 0x20005. The first match decides the outcome, even if its position cannot be
        // packed.
        if (row > 32767 || column > 65535) return -1;
        return (row << 16) | column;
      }
    }
  }
  return -1;
}

}  // namespace mqxref
