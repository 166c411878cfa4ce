// The tie-break of the palette searches: which comparison decides between two
// entries at the same squared distance, chosen by the query color.
#ifndef MQX_PALETTE_TIE_BREAK_H
#define MQX_PALETTE_TIE_BREAK_H

#include <cstdint>

#include "palette/planes.h"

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

inline int32_t Square(int32_t v) { return v * v; }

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

// The walk a vector search makes, in index order, over the entries found at
// the minimum distance, to reach the scalar scan's answer: the scan settles on
// the first of them (returning it at once for an exact match) and lets each
// later one compete by the tie rule. Offer returns true when the walk is over.
struct TieWalk {
  const PalettePlanes* planes;
  TieRule rule;
  int32_t best;
  int32_t cR, cG, cB;  // the candidate is measured from this color
  int32_t oR, oG, oB;  // the current result from this one
  int32_t result = -1;

  bool Offer(int32_t i) {
    if (result < 0) {
      result = i;
      return best == 0;
    }
    if (TieReplaces(*planes, rule, i, result, cR, cG, cB, oR, oG, oB)) result = i;
    return false;
  }
};

// Squared distance to distances larger than any real one.
constexpr int32_t SEARCH_START_BEST = 0x30000;

}  // namespace mqx

#endif
