// Plain model of ordered 4x4 dithering between nearest and partner entries.
#include "reference/bayer.h"

#include <cmath>
#include <vector>

#include "reference/palette.h"

namespace mqxref {

namespace {

// Holds 1 to 16 once each, so a level n picks the lighter entry in n cells of every 4x4 block.
// Level 0 never reaches a threshold, and levels 16 and 17 reach them all.
const int32_t kThresholds[4][4] = {
    {1, 10, 3, 11},
    {14, 5, 15, 7},
    {4, 12, 2, 9},
    {16, 8, 13, 6},
};

int32_t Clamp(int32_t v) {
  if (v < 0) return 0;
  if (v > 255) return 255;
  return v;
}

double Distance(int32_t r, int32_t g, int32_t b, int32_t i) {
  const int32_t dR = r - PalettePlanes.red[i];
  const int32_t dG = g - PalettePlanes.green[i];
  const int32_t dB = b - PalettePlanes.blue[i];
  return std::sqrt(static_cast<double>(dR * dR + dG * dG + dB * dB));
}

}  // namespace

int32_t Bayer4Image(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                    int32_t paletteLength, int32_t start) {
  if (width < 1 || height < 1) return 0;
  const int64_t total = static_cast<int64_t>(width) * height;
  if (total > INT32_MAX) return 0;
  if (start < 0 || start >= total) return 0;
  if (paletteLength < 1 || paletteLength > 256) return 0;

  // The signed 16-bit type leaves -1 free to mean "not searched yet" beside indices 0 to 255. The
  // partner cache needs no such mark, because both caches are filled in the same branch.
  std::vector<int16_t> nearestCache(16777216, -1);
  std::vector<uint8_t> partnerCache(16777216);
  LoadPalettePlanes(palette, paletteLength);
  LoadPaletteMagnitudes(palette, paletteLength);

  int64_t position = start;
  int64_t row = start / width;
  int64_t column = start % width;
  // The limit is tested only at a row's end, so a call may run past it. With width 1000 and start
  // 0 it stops after 4195 rows and returns 4195000, which is the start for the next call.
  const int64_t limit = static_cast<int64_t>(start) + 4194304;
  for (;;) {
    for (; column < width; ++column, ++position) {
      const uint32_t v = pixels[position];
      if ((v >> 24) == 0) continue;
      const uint32_t c = v & 0xFFFFFF;
      const int32_t red = (c >> 16) & 0xFF;
      const int32_t green = (c >> 8) & 0xFF;
      const int32_t blue = c & 0xFF;
      int32_t nearest;
      int32_t partner;
      if (nearestCache[c] >= 0) {
        nearest = nearestCache[c];
        partner = partnerCache[c];
      } else {
        nearest = FindNearestColor(red, green, blue, paletteLength);
        nearestCache[c] = static_cast<int16_t>(nearest);
        // Reflects the nearest entry through the pixel's color, so that an even mix of the two
        // averages back to it: red 100 with nearest 90 looks for a partner near 110. Values beyond
        // 0 to 255 are clamped.
        const int32_t mR = Clamp(2 * red - PalettePlanes.red[nearest]);
        const int32_t mG = Clamp(2 * green - PalettePlanes.green[nearest]);
        const int32_t mB = Clamp(2 * blue - PalettePlanes.blue[nearest]);
        if (mR == red && mG == green && mB == blue) {
          partner = nearest;
        } else {
          partner = FindPartnerColor(mR, mG, mB, red, green, blue, paletteLength, nearest);
        }
        partnerCache[c] = static_cast<uint8_t>(partner);
      }
      const double dNearest = Distance(red, green, blue, nearest);
      const double dPartner = Distance(red, green, blue, partner);
      int32_t darker, lighter;
      double dDarker, dLighter;
      if (PalettePlanes.magnitude[nearest] > PalettePlanes.magnitude[partner]) {
        darker = partner;
        lighter = nearest;
        dDarker = dPartner;
        dLighter = dNearest;
      } else {
        darker = nearest;
        lighter = partner;
        dDarker = dNearest;
        dLighter = dPartner;
      }
      const double sum = dDarker + dLighter;
      int32_t chosen;
      // Both entries match the pixel exactly, and the division below would be 0/0.
      if (sum == 0) {
        chosen = darker;
      } else {
        // The farther the darker entry is, the more cells go lighter. Distances of 10 (darker) and
        // 30 (lighter) give 0.25 * 17 = 4.25, so level 4 and 4 cells of 16.
        const double ratio = dDarker / sum;
        const int32_t level = static_cast<int32_t>(ratio * 17);
        chosen = level >= kThresholds[row % 4][column % 4] ? lighter : darker;
      }
      pixels[position] = (v & 0xFF000000u) | palette[chosen];
    }
    if (position >= limit) break;
    ++row;
    if (row == height) break;
    column = 0;
  }
  return static_cast<int32_t>(position);
}

}  // namespace mqxref
