// The nearest entry in premultiplied color and alpha, searched outward from
// the entries of the nearest alpha.
#include "reduce/refine/premultiplied.h"

#include <algorithm>

namespace mqx {

void LoadPremultipliedPalette(const uint32_t* palette, int32_t length, const bool* take,
                              PremultipliedPalette* out) {
  out->count = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (take != nullptr && !take[i]) continue;
    out->point[out->count] = ToPremultiplied(palette[i]);
    out->index[out->count] = static_cast<uint8_t>(i);
    out->byAlpha[out->count] = out->count;
    ++out->count;
  }
  std::sort(out->byAlpha, out->byAlpha + out->count, [out](int32_t x, int32_t y) {
    return out->point[x].v[0] != out->point[y].v[0] ? out->point[x].v[0] < out->point[y].v[0]
                                                    : x < y;
  });
}

int32_t NearestPremultiplied(const PremultipliedPalette& palette, const PremultipliedPoint& p) {
  const int32_t n = palette.count;
  // The first position whose alpha is not below p's.
  int32_t lo = 0, hi = n;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    if (palette.point[palette.byAlpha[mid]].v[0] < p.v[0]) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  int32_t best = -1, bestDistance = 0;
  auto consider = [&](int32_t at) {
    const int32_t k = palette.byAlpha[at];
    const int32_t d = PremultipliedDistance(palette.point[k], p);
    if (best < 0 || d < bestDistance ||
        (d == bestDistance && palette.index[k] < palette.index[best])) {
      best = k;
      bestDistance = d;
    }
  };
  // Outward both ways; a side stops once its alpha gap alone puts it farther
  // than the best (equal bounds go on, for the tie on the lowest index).
  int32_t up = lo, down = lo - 1;
  while (up < n || down >= 0) {
    if (up < n) {
      const int32_t gap = palette.point[palette.byAlpha[up]].v[0] - p.v[0];
      if (best >= 0 && 3 * gap * gap > 2 * bestDistance) {
        up = n;
      } else {
        consider(up++);
      }
    }
    if (down >= 0) {
      const int32_t gap = p.v[0] - palette.point[palette.byAlpha[down]].v[0];
      if (best >= 0 && 3 * gap * gap > 2 * bestDistance) {
        down = -1;
      } else {
        consider(down--);
      }
    }
  }
  return palette.index[best];
}

}  // namespace mqx
