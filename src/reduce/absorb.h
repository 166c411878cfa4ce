// The inner scan of color reduction: absorbing every live entry of a stretch
// of the list that lies within the squared distance bound of a seed.
#ifndef MQX_REDUCE_ABSORB_H
#define MQX_REDUCE_ABSORB_H

#include <cstdint>

#include "frame/pixel.h"

namespace mqx {

// Running sums of the cluster being built. Unsigned 64 bits: exact for every
// list whose weights sum to a signed 32-bit value, and wrapping rather than
// undefined for any other.
struct ClusterSums {
  uint64_t red;
  uint64_t green;
  uint64_t blue;
  uint64_t total;
};

// Adds one entry of weight w (non-zero) and color rgb to the sums.
inline void AbsorbEntry(uint32_t rgb, int32_t w, ClusterSums* sums) {
  const uint64_t weight = static_cast<uint64_t>(int64_t{w});
  sums->red += weight * static_cast<uint32_t>(RedOf(rgb));
  sums->green += weight * static_cast<uint32_t>(GreenOf(rgb));
  sums->blue += weight * static_cast<uint32_t>(BlueOf(rgb));
  sums->total += weight;
}

// Absorbs into sums each entry m in [begin, end) whose weight is non-zero and
// whose squared RGB distance from seed (an RgbValue) is at most bound (0 to
// 3 * 255 * 255), and sets its weight to 0. True when any entry was absorbed.
// The top byte of colors is not looked at. The plain loop, the reference of
// the vector forms (ScanForm::absorb) that have this signature.
bool AbsorbRangeScalar(const uint32_t* colors, int32_t* weights, int32_t begin, int32_t end,
                       uint32_t seed, int32_t bound, ClusterSums* sums);

}  // namespace mqx

#endif
