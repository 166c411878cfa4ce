// The tie-break of the palette searches: which comparison decides between two
// entries at the same squared distance, chosen by the query color.
#ifndef MQX_PALETTE_SEARCH_TIE_BREAK_H
#define MQX_PALETTE_SEARCH_TIE_BREAK_H

#include <cstdint>

#include "frame/pixel.h"
#include "palette/search/planes.h"

namespace mqx {

enum TieRule : int32_t {
  TIE_ON_RED,
  TIE_ON_GREEN,
  TIE_ON_BLUE,
  TIE_DARK_GRAY,   // gray below 128
  TIE_LIGHT_GRAY,  // gray of 128 or more
};

// The rule for a query color. A single largest channel decides on itself; when
// two tie for the largest, 128 counts as low; a gray of 128 counts as light.
inline TieRule SelectTieRule(int32_t red, int32_t green, int32_t blue) {
  if (red > green && red > blue) return TIE_ON_RED;
  if (green > red && green > blue) return TIE_ON_GREEN;
  if (blue > red && blue > green) return TIE_ON_BLUE;
  if (red == blue && red > green) return red > 128 ? TIE_ON_RED : TIE_ON_BLUE;
  if (green == blue && blue > red) return blue > 128 ? TIE_ON_BLUE : TIE_ON_GREEN;
  if (red == green && green > blue) return green > 128 ? TIE_ON_GREEN : TIE_ON_RED;
  return red < 128 ? TIE_DARK_GRAY : TIE_LIGHT_GRAY;
}

// True when entry `candidate` takes over from the current result `current`.
// The channel rules measure the candidate from (cR, cG, cB) and the current
// result from (oR, oG, oB), strictly; the nearest search passes the query as
// both. The gray rules look at the two entries only and replace on equality.
inline bool TieReplaces(const PalettePlanes& p, TieRule rule, int32_t candidate, int32_t current,
                        int32_t cR, int32_t cG, int32_t cB, int32_t oR, int32_t oG, int32_t oB) {
  switch (rule) {
    case TIE_ON_RED:
      return Square(cR - p.red[candidate]) < Square(oR - p.red[current]);
    case TIE_ON_GREEN:
      return Square(cG - p.green[candidate]) < Square(oG - p.green[current]);
    case TIE_ON_BLUE:
      return Square(cB - p.blue[candidate]) < Square(oB - p.blue[current]);
    case TIE_DARK_GRAY:
      return p.blue[candidate] >= p.blue[current] &&
             p.red[candidate] + p.green[candidate] <= p.red[current] + p.green[current];
    case TIE_LIGHT_GRAY:
      return p.green[candidate] >= p.green[current] &&
             p.red[candidate] + p.green[candidate] >= p.red[current] + p.green[current];
  }
  return false;
}

// Squared distance to distances larger than any real one.
constexpr int32_t SEARCH_START_BEST = 0x30000;

// The state of a palette search, shared by every form. The plain scan Steps
// through every entry. A vector form, having found the minimum distance
// first (best), walks only the entries at it, in index order, to reach the
// plain scan's answer: the scan settles on the first of them (returning it at
// once for an exact match) and lets each later one compete by the tie rule.
struct TieWalk {
  const PalettePlanes* planes;
  TieRule rule;
  int32_t best;        // SEARCH_START_BEST for the plain scan
  int32_t cR, cG, cB;  // the candidate is measured from this color
  int32_t oR, oG, oB;  // the current result from this one
  int32_t result;      // the plain scan's start result; -1 for a walk

  // The plain scan's step for entry i at distance d; true when the scan is
  // over (an exact match, which is then the result).
  bool Step(int32_t i, int32_t d) {
    if (d < best) {
      best = d;
      result = i;
      return d == 0;
    }
    if (d == best && TieReplaces(*planes, rule, i, result, cR, cG, cB, oR, oG, oB)) result = i;
    return false;
  }

  // Entry i, at distance best, in the walk; true when the walk is over.
  bool Offer(int32_t i) {
    if (result < 0) {
      result = i;
      return best == 0;
    }
    if (TieReplaces(*planes, rule, i, result, cR, cG, cB, oR, oG, oB)) result = i;
    return false;
  }

  // Offers the entries of the set lanes of a block's mask, lowest first, each
  // lane LANE_BITS bits of the mask (all set or all clear): lane k stands for
  // entry base + k, or for indexes[k] where indexes are given. True when the
  // walk is over; result then holds the answer.
  template <int32_t LANE_BITS = 1>
  bool OfferLanes(uint32_t mask, int32_t base, const uint8_t* indexes = nullptr) {
    constexpr uint32_t LANE = (1u << LANE_BITS) - 1;
    while (mask != 0) {
      const int32_t bit = __builtin_ctz(mask);
      mask &= ~(LANE << bit);
      const int32_t lane = bit / LANE_BITS;
      if (Offer(indexes != nullptr ? indexes[lane] : base + lane)) return true;
    }
    return false;
  }
};

// The nearest search's walk for the query (red, green, blue), or with best
// SEARCH_START_BEST its plain scan: the query decides the rule and is both
// colors of the tie-break.
inline TieWalk NearestWalk(const PalettePlanes& planes, int32_t best, int32_t red, int32_t green,
                           int32_t blue, int32_t result = -1) {
  return TieWalk{&planes, SelectTieRule(red, green, blue), best, red, green, blue, red, green, blue,
                 result};
}

// The partner search's: the pixel's own color decides the rule and measures
// the current result, the mirrored color (mR, mG, mB) the candidate.
inline TieWalk PartnerWalk(const PalettePlanes& planes, int32_t best, int32_t mR, int32_t mG,
                           int32_t mB, int32_t red, int32_t green, int32_t blue,
                           int32_t result = -1) {
  return TieWalk{&planes, SelectTieRule(red, green, blue), best, mR, mG, mB, red, green, blue,
                 result};
}

}  // namespace mqx

#endif
