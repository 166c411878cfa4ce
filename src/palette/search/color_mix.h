// The mix model of ordered dithering: a color's two palette entries (its
// nearest one and the partner found for its mirror image through it), in
// order of brightness, and the level at which the lighter one takes over.
#ifndef MQX_PALETTE_SEARCH_COLOR_MIX_H
#define MQX_PALETTE_SEARCH_COLOR_MIX_H

#include <cmath>
#include <cstdint>

#include "frame/pixel.h"
#include "palette/search/planes.h"

namespace mqx {

// A pair packed in 16 bits: darker index | lighter index << 8.
inline uint32_t PackPair(int32_t darker, int32_t lighter) {
  return static_cast<uint32_t>(darker) | static_cast<uint32_t>(lighter) << 8;
}
inline int32_t PairDarker(uint32_t pair) { return static_cast<int32_t>(pair & 0xFF); }
inline int32_t PairLighter(uint32_t pair) { return static_cast<int32_t>(pair >> 8 & 0xFF); }

// The pair of entries nearest and partner: the partner is the darker one
// only when the nearest one is strictly brighter.
inline uint32_t OrderedPair(const PalettePlanes& p, int32_t nearest, int32_t partner) {
  return p.magnitude[nearest] > p.magnitude[partner] ? PackPair(partner, nearest)
                                                     : PackPair(nearest, partner);
}

// The pair of the color (red, green, blue) whose nearest entry is `nearest`
// (planes with magnitudes). The color is mirrored through that entry and
// clamped per channel; a color the mirror leaves in place pairs the entry
// with itself, any other takes partnerOf(mR, mG, mB), the partner search of
// the mirrored color.
template <class PartnerSearch>
inline uint32_t ColorPairOf(const PalettePlanes& p, int32_t red, int32_t green, int32_t blue,
                            int32_t nearest, PartnerSearch&& partnerOf) {
  const int32_t mR = ClampByte(2 * red - p.red[nearest]);
  const int32_t mG = ClampByte(2 * green - p.green[nearest]);
  const int32_t mB = ClampByte(2 * blue - p.blue[nearest]);
  const int32_t partner =
      (mR == red && mG == green && mB == blue) ? nearest : partnerOf(mR, mG, mB);
  return OrderedPair(p, nearest, partner);
}

// The mix level of a color at squared distances darker2 and lighter2 from
// its darker and lighter entries: sqrt, sum, divide, times 17, truncated, in
// double precision. A sum of 0 gives 0, below every threshold. Vector forms
// doing the same correctly rounded operations give the same levels (a sum
// of 0 gives NaN there, which converts below every threshold too).
inline int32_t MixLevel(int32_t darker2, int32_t lighter2) {
  const double dDarker = std::sqrt(static_cast<double>(darker2));
  const double dLighter = std::sqrt(static_cast<double>(lighter2));
  const double sum = dDarker + dLighter;
  return sum == 0.0 ? 0 : static_cast<int32_t>((dDarker / sum) * 17.0);
}

// The mix level of the color rgb between the entries of its pair.
inline int32_t PairMixLevel(const PalettePlanes& p, uint32_t rgb, uint32_t pair) {
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  return MixLevel(EntryDistance(p, PairDarker(pair), r, g, b),
                  EntryDistance(p, PairLighter(pair), r, g, b));
}

// A color's pair and level packed in 32 bits: the pair, level << 16.
inline uint32_t PackMix(const PalettePlanes& p, uint32_t rgb, uint32_t pair) {
  return pair | static_cast<uint32_t>(PairMixLevel(p, rgb, pair)) << 16;
}

// The entry a pixel of mix `mix` takes where the threshold is `threshold`:
// the lighter one from that level on.
inline uint32_t MixEntry(uint32_t mix, uint32_t threshold) {
  return (mix >> 16) >= threshold ? (mix >> 8 & 0xFF) : (mix & 0xFF);
}

}  // namespace mqx

#endif
