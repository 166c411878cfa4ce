// Colors with partial alpha as points of premultiplied color and alpha, and
// the nearest palette entry among such points.
//
// A pixel (a, r, g, b) is the point (16a, P(r), P(g), P(b)) with
// P(c) = (16 * c * a + 127) / 255. Composited over black a color is P; over
// white it is P + 16 * 255 - 16a per channel. The distance of two points is
// the sum of both composited errors, sum over channels of dP^2 + (dP - dA)^2:
// a faint pixel's color weighs little, and an error of alpha counts in every
// channel, as it shows over a light background. Sixteen units per step keep
// the rounding of faint colors below the steps of opaque ones; every
// coordinate lies in 0..4080 and every distance fits int32_t (at most
// 6 * 4080^2).
#ifndef MQX_REDUCE_REFINE_PREMULTIPLIED_H
#define MQX_REDUCE_REFINE_PREMULTIPLIED_H

#include <cstdint>

namespace mqx {

constexpr int32_t PREMULTIPLIED_ONE = 16;  // units per step of alpha or color

struct PremultipliedPoint {
  int32_t v[4];  // alpha, red, green, blue
};

inline PremultipliedPoint ToPremultiplied(uint32_t argb) {
  const int32_t a = static_cast<int32_t>(argb >> 24);
  PremultipliedPoint p;
  p.v[0] = PREMULTIPLIED_ONE * a;
  for (int c = 1; c < 4; ++c) {
    const int32_t channel = static_cast<int32_t>((argb >> (24 - 8 * c)) & 0xFF);
    p.v[c] = (PREMULTIPLIED_ONE * channel * a + 127) / 255;
  }
  return p;
}

inline int32_t PremultipliedDistance(const PremultipliedPoint& x, const PremultipliedPoint& y) {
  const int32_t da = x.v[0] - y.v[0];
  int32_t d = 0;
  for (int c = 1; c < 4; ++c) {
    const int32_t dp = x.v[c] - y.v[c];
    d += dp * dp + (dp - da) * (dp - da);
  }
  return d;
}

// The entries of a palette as points, with an order by alpha through which
// the search stops once the alpha difference alone rules an entry out: the
// distance is at least 3/2 dA^2 (each channel's dP^2 + (dP - dA)^2 is least
// at dP = dA / 2).
struct PremultipliedPalette {
  PremultipliedPoint point[256];
  uint8_t index[256];  // palette index of each point
  int32_t count = 0;
  int32_t byAlpha[256];  // positions into point[], alpha ascending, ties by index
};

// Builds the search over the entries of palette[0..length-1] for which
// take[i] is true (every entry when take is null).
void LoadPremultipliedPalette(const uint32_t* palette, int32_t length, const bool* take,
                              PremultipliedPalette* out);

// The palette index of the loaded entry nearest to p; on equal distance the
// lowest palette index. The palette must hold at least one entry.
int32_t NearestPremultiplied(const PremultipliedPalette& palette, const PremultipliedPoint& p);

}  // namespace mqx

#endif
