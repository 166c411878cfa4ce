// mqxBayer4Image: ordered 4x4 dithering between each color's nearest and
// partner palette entries, in resumable slices of whole rows.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/scratch.h"
#include "mqxReduce.h"
#include "palette/nearest.h"
#include "palette/nearest_cache.h"
#include "palette/partner.h"
#include "palette/planes.h"
#include "remap/resumable.h"

namespace mqx {

namespace {

constexpr uint32_t ALPHA_MASK = 0xFF000000u;

// Mix levels at which a pixel takes the lighter entry, by row mod 4 and
// column mod 4; each of 1 to 16 occurs once.
constexpr uint8_t DITHER_THRESHOLDS[4][4] = {
    {1, 10, 3, 11},
    {14, 5, 15, 7},
    {4, 12, 2, 9},
    {16, 8, 13, 6},
};

// Everything a pixel's output depends on besides its position is a function
// of its color alone, so it is worked out once per color per call and kept in
// two color-keyed tables within the 48 MiB of the nearest and partner caches:
//   mix[c]     uint16, zero-filled: 0 = not met yet, else MIX_MET | level << 8
//              | darker index
//   lighter[c] uint8, never cleared: valid where mix[c] is non-zero
constexpr uint16_t MIX_MET = 0x8000;

struct MixCache {
  uint16_t* mix;
  uint8_t* lighter;
};

bool ObtainMixCache(MixCache* cache) {
  cache->lighter = nullptr;
  cache->mix = static_cast<uint16_t*>(ScratchAllocateZeroed(RGB_KEYS * sizeof(uint16_t)));
  if (cache->mix == nullptr) return false;
  cache->lighter = static_cast<uint8_t*>(ScratchAllocate(RGB_KEYS));
  if (cache->lighter == nullptr) {
    ScratchRelease(cache->mix);
    cache->mix = nullptr;
    return false;
  }
  return true;
}

void ReleaseMixCache(MixCache* cache) {
  ScratchRelease(cache->lighter);
  ScratchRelease(cache->mix);
  cache->mix = nullptr;
  cache->lighter = nullptr;
}

inline int32_t ClampByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int32_t SquaredDistanceToEntry(int32_t r, int32_t g, int32_t b, int32_t i) {
  const int32_t dR = r - PalettePlanes.red[i];
  const int32_t dG = g - PalettePlanes.green[i];
  const int32_t dB = b - PalettePlanes.blue[i];
  return dR * dR + dG * dG + dB * dB;
}

// The darker and lighter entries of a color and its mix level, 0 to 17.
struct ColorMix {
  int32_t darker;
  int32_t lighter;
  int32_t level;
};

ColorMix MixForColor(uint32_t rgb, int32_t paletteLength) {
  const PalettePlaneStore& p = PalettePlanes;
  const int32_t r = static_cast<int32_t>(rgb >> 16);
  const int32_t g = static_cast<int32_t>((rgb >> 8) & 0xFF);
  const int32_t b = static_cast<int32_t>(rgb & 0xFF);
  const int32_t nearest = FindNearestColor(r, g, b, paletteLength);
  // The color mirrored through the nearest entry.
  const int32_t mR = ClampByte(2 * r - p.red[nearest]);
  const int32_t mG = ClampByte(2 * g - p.green[nearest]);
  const int32_t mB = ClampByte(2 * b - p.blue[nearest]);
  const int32_t partner = (mR == r && mG == g && mB == b)
                              ? nearest
                              : FindPartnerColor(mR, mG, mB, r, g, b, paletteLength, nearest);
  const double dNearest = std::sqrt(static_cast<double>(SquaredDistanceToEntry(r, g, b, nearest)));
  const double dPartner = std::sqrt(static_cast<double>(SquaredDistanceToEntry(r, g, b, partner)));
  ColorMix mix;
  double dDarker, dLighter;
  if (p.magnitude[nearest] > p.magnitude[partner]) {
    mix.darker = partner;
    mix.lighter = nearest;
    dDarker = dPartner;
    dLighter = dNearest;
  } else {
    mix.darker = nearest;
    mix.lighter = partner;
    dDarker = dNearest;
    dLighter = dPartner;
  }
  const double sum = dDarker + dLighter;
  // Level 0 lies below every threshold, so sum 0 yields the darker entry.
  mix.level = sum == 0.0 ? 0 : static_cast<int32_t>((dDarker / sum) * 17.0);
  return mix;
}

void Bayer4Row(uint32_t* pixels, int32_t width, int32_t row, int32_t firstColumn,
               const uint32_t* palette, int32_t paletteLength, MixCache cache) {
  uint32_t* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
  const uint8_t* thresholds = DITHER_THRESHOLDS[row & 3];
  for (int32_t x = firstColumn; x < width; ++x) {
    const uint32_t v = line[x];
    if ((v & ALPHA_MASK) == 0) continue;
    const uint32_t rgb = v & 0xFFFFFFu;
    uint32_t entry = cache.mix[rgb];
    if (entry == 0) {
      const ColorMix mix = MixForColor(rgb, paletteLength);
      entry = MIX_MET | static_cast<uint32_t>(mix.level) << 8 | static_cast<uint32_t>(mix.darker);
      cache.mix[rgb] = static_cast<uint16_t>(entry);
      cache.lighter[rgb] = static_cast<uint8_t>(mix.lighter);
    }
    const int32_t level = static_cast<int32_t>((entry >> 8) & 0x1F);
    const int32_t chosen =
        level >= thresholds[x & 3] ? cache.lighter[rgb] : static_cast<int32_t>(entry & 0xFF);
    line[x] = (v & ALPHA_MASK) | palette[chosen];
  }
}

}  // namespace

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxBayer4Image(uint32_t* pixels, int32_t width, int32_t height,
                                                   const uint32_t* palette, int32_t paletteLength,
                                                   int32_t start) {
  using namespace mqx;
  if (!RemapArgumentsValid(width, height, paletteLength, start)) return 0;
  MixCache cache;
  if (!ObtainMixCache(&cache)) return 0;
  LoadPalettePlanesWithMagnitudes(palette, paletteLength);
  const int32_t next = ForEachBudgetedRow(width, height, start, [&](int32_t row, int32_t column) {
    Bayer4Row(pixels, width, row, column, palette, paletteLength, cache);
  });
  ReleaseMixCache(&cache);
  return next;
}
