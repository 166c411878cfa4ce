// Plain models of the palette searches: linear scans, the tie-break table
// written out row by row.
#include "reference/palette.h"

namespace mqxref {

// Shared by both searches, which see whichever palette was loaded last. Loading a shorter palette
// leaves old entries behind it, so a search length must not exceed the loaded length.
PalettePlaneStore PalettePlanes;

void LoadPalettePlanes(const uint32_t* palette, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    PalettePlanes.blue[i] = palette[i] & 0xFF;
    PalettePlanes.green[i] = (palette[i] >> 8) & 0xFF;
    PalettePlanes.red[i] = (palette[i] >> 16) & 0xFF;
  }
}

// Stores squared lengths, at most 195075. FindPartnerColor depends on them, while FindNearestColor
// does not, so callers that need only the nearest entry can skip this step.
void LoadPaletteMagnitudes(const uint32_t* palette, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const int32_t b = palette[i] & 0xFF;
    const int32_t g = (palette[i] >> 8) & 0xFF;
    const int32_t r = (palette[i] >> 16) & 0xFF;
    PalettePlanes.magnitude[i] = r * r + g * g + b * b;
  }
}

namespace {

enum Compare { ON_RED, ON_GREEN, ON_BLUE, DARK_GRAY, LIGHT_GRAY };

// The row of the tie-break table that applies to the color (r, g, b).
Compare TieRow(int32_t r, int32_t g, int32_t b) {
  if (r > g && r > b) return ON_RED;
  if (g > r && g > b) return ON_GREEN;
  if (b > r && b > g) return ON_BLUE;
  // Two equal leading channels are settled by brightness: (200, 50, 200) compares on red, (100,
  // 50, 100) on blue. In these mixed cases exactly 128 takes the darker branch, whereas gray 128
  // counts as light.
  if (r == b && r > g) {
    if (r > 128) return ON_RED;
    return ON_BLUE;
  }
  if (g == b && b > r) {
    if (b > 128) return ON_BLUE;
    return ON_GREEN;
  }
  if (r == g && g > b) {
    if (g > 128) return ON_GREEN;
    return ON_RED;
  }
  // r == g == b
  if (r < 128) return DARK_GRAY;
  return LIGHT_GRAY;
}

// Whether candidate i replaces the current result k; the candidate's channel
// is measured from (cr, cg, cb), the current result's from (or_, og, ob).
bool Replaces(Compare row, int32_t i, int32_t k, int32_t cr, int32_t cg, int32_t cb, int32_t or_,
              int32_t og, int32_t ob) {
  const PalettePlaneStore& p = PalettePlanes;
  switch (row) {
    case ON_RED:
      // The three channel rows use a strict comparison, so on a further tie the earlier entry
      // stays.
      return (cr - p.red[i]) * (cr - p.red[i]) < (or_ - p.red[k]) * (or_ - p.red[k]);
    case ON_GREEN:
      return (cg - p.green[i]) * (cg - p.green[i]) < (og - p.green[k]) * (og - p.green[k]);
    case ON_BLUE:
      return (cb - p.blue[i]) * (cb - p.blue[i]) < (ob - p.blue[k]) * (ob - p.blue[k]);
    case DARK_GRAY:
      // The gray rows accept equality, so of two identical entries the later one wins. Here a
      // candidate needs at least as much blue and no more red plus green than the current result.
      return p.blue[i] >= p.blue[k] && p.red[i] + p.green[i] <= p.red[k] + p.green[k];
    case LIGHT_GRAY:
      return p.green[i] >= p.green[k] && p.red[i] + p.green[i] >= p.red[k] + p.green[k];
  }
  return false;
}

}  // namespace

int32_t FindNearestColor(int32_t red, int32_t green, int32_t blue, int32_t paletteLength) {
  const PalettePlaneStore& p = PalettePlanes;
  // Exceeds the largest possible distance, 3 * 255 * 255 = 195075, so the first entry is always
  // taken and the tie branch never meets an unset result.
  int32_t best = 196608;
  int32_t result = 0;
  for (int32_t i = 0; i < paletteLength; ++i) {
    const int32_t dR = red - p.red[i];
    const int32_t dG = green - p.green[i];
    const int32_t dB = blue - p.blue[i];
    const int32_t d = dR * dR + dG * dG + dB * dB;
    if (d < best) {
      best = d;
      result = i;
      // An exact match ends the search at once, so among duplicates of that color the lowest index
      // is returned.
      if (d == 0) return i;
    } else if (d == best) {
      if (Replaces(TieRow(red, green, blue), i, result, red, green, blue, red, green, blue)) {
        result = i;
      }
    }
  }
  return result;
}

// Finds the entry closest to the mirrored color, limited by magnitude to the side of the nearest
// entry on which the pixel lies. Both plane and magnitude loads must come first. If no entry
// qualifies, the result is the nearest index itself.
int32_t FindPartnerColor(int32_t mirroredRed, int32_t mirroredGreen, int32_t mirroredBlue,
                         int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                         int32_t nearest) {
  const PalettePlaneStore& p = PalettePlanes;
  const int32_t m = red * red + green * green + blue * blue;
  const int32_t mn = p.magnitude[nearest];
  int32_t best = 196608;
  int32_t result = nearest;
  for (int32_t i = 0; i < paletteLength; ++i) {
    if (i == nearest) continue;
    const int32_t mi = p.magnitude[i];
    // A pixel brighter than its nearest entry needs a partner at least as bright as that entry;
    // otherwise the partner may not be brighter. Equal magnitudes pass in both cases.
    if (m > mn) {
      if (mi < mn) continue;
    } else {
      if (mi > mn) continue;
    }
    const int32_t dR = mirroredRed - p.red[i];
    const int32_t dG = mirroredGreen - p.green[i];
    const int32_t dB = mirroredBlue - p.blue[i];
    const int32_t d = dR * dR + dG * dG + dB * dB;
    if (d < best) {
      best = d;
      result = i;
      if (d == 0) return i;
    } else if (d == best) {
      // The row comes from the original color. The candidate is measured from the mirrored color
      // but the current result from the original, so swapping the two sets of arguments would
      // change which tied entry wins.
      if (Replaces(TieRow(red, green, blue), i, result, mirroredRed, mirroredGreen, mirroredBlue,
                   red, green, blue)) {
        result = i;
      }
    }
  }
  return result;
}

}  // namespace mqxref
