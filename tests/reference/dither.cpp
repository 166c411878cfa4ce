// Plain model of selective Floyd-Steinberg error diffusion.
#include "reference/dither.h"

#include <vector>

#include "reference/palette.h"

namespace mqxref {

namespace {

// Rounds half away from zero, because the cast truncates after 0.5 is moved to the side of e's
// sign. With weight 1, 8 gives 1 and -8 gives -1; with weight 7, -10 gives -4.375 and so -4.
int32_t Share(int32_t e, int32_t weight) {
  const double product = e * weight * 0.0625;
  return static_cast<int32_t>(e >= 0 ? product + 0.5 : product - 0.5);
}

int32_t Clamp(int32_t v) {
  if (v < 0) return 0;
  if (v > 255) return 255;
  return v;
}

}  // namespace

int32_t DitherImage(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                    int32_t paletteLength, int32_t start) {
  return DitherImageCarried(pixels, width, height, palette, paletteLength, start, nullptr);
}

// Works in place and returns the position to pass as the next start, which is width * height once
// the image is done; rejected arguments return 0. A later call can resume because errors already
// passed on are stored in pixels itself.
int32_t DitherImageCarried(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                           int32_t paletteLength, int32_t start, uint32_t* carried) {
  if (width < 1) return 0;
  if (height < 1) return 0;
  const int64_t total = static_cast<int64_t>(width) * height;
  if (total > INT32_MAX) return 0;
  if (start < 0) return 0;
  if (start >= total) return 0;
  if (paletteLength < 1) return 0;
  if (paletteLength > 256) return 0;

  // Maps a 24-bit color to its palette index, with -1 for a color not searched yet. The indexes
  // hold only for the palette of this call.
  std::vector<int16_t> cache(16777216, -1);
  LoadPalettePlanes(palette, paletteLength);

  int64_t row = start / width;
  int64_t column = start % width;
  int64_t position = start;
  // Tested only at row ends, so a call finishes its row: a tall image of width 1000 started at 0
  // returns 4195000, not 4194304.
  const int64_t limit = static_cast<int64_t>(start) + 4194304;
  for (;;) {
    for (; column < width; ++column, ++position) {
      const int64_t k = position;
      const int64_t x = column;
      const int64_t y = row;
      const uint32_t v = pixels[k];
      if ((v & 0xFF000000u) == 0) continue;
      const uint32_t c = v & 0xFFFFFF;
      const int32_t R = (c >> 16) & 0xFF;
      const int32_t G = (c >> 8) & 0xFF;
      const int32_t B = c & 0xFF;
      if (cache[c] < 0) cache[c] = static_cast<int16_t>(FindNearestColor(R, G, B, paletteLength));
      const int32_t index = cache[c];
      if (carried != nullptr) carried[k] = v;
      pixels[k] = (v & 0xFF000000u) | palette[index];
      const int32_t eR = R - PalettePlanes.red[index];
      const int32_t eG = G - PalettePlanes.green[index];
      const int32_t eB = B - PalettePlanes.blue[index];
      const int32_t D = eR * eR + eG * eG + eB * eB;
      if (D == 0) continue;
      struct Neighbor {
        bool present;
        int64_t position;
        int32_t weight;
      };
      // Weights are sixteenths. The share of a neighbor that is outside the image, transparent or
      // too different is dropped, not given to the others.
      const Neighbor neighbors[4] = {
          {x < width - 1, k + 1, 7},
          {y < height - 1, k + width, 5},
          {y < height - 1 && x > 0, k + width - 1, 3},
          {y < height - 1 && x < width - 1, k + width + 1, 1},
      };
      for (const Neighbor& nb : neighbors) {
        if (!nb.present) continue;
        const uint32_t n = pixels[nb.position];
        if ((n & 0xFF000000u) == 0) continue;
        const int32_t nR = (n >> 16) & 0xFF;
        const int32_t nG = (n >> 8) & 0xFF;
        const int32_t nB = n & 0xFF;
        const int32_t Dn = (nR - R) * (nR - R) + (nG - G) * (nG - G) + (nB - B) * (nB - B);
        // Error passes only to a neighbor no farther from this pixel than the chosen entry is. If
        // red 100 maps to 110, D is 100: a neighbor 10 away in blue takes its share, one 11 away
        // does not.
        if (Dn > D) continue;
        const uint32_t r = Clamp(nR + Share(eR, nb.weight));
        const uint32_t g = Clamp(nG + Share(eG, nb.weight));
        const uint32_t b = Clamp(nB + Share(eB, nb.weight));
        pixels[nb.position] = (n & 0xFF000000u) | (r << 16) | (g << 8) | b;
      }
    }
    if (position >= limit) break;
    ++row;
    if (row == height) break;
    column = 0;
  }
  return static_cast<int32_t>(position);
}

}  // namespace mqxref
