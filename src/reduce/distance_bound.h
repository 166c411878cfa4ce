// The integer form of the absorption test of color reduction: a squared
// distance bound equivalent to comparing its square root with the threshold.
#ifndef MQX_REDUCE_DISTANCE_BOUND_H
#define MQX_REDUCE_DISTANCE_BOUND_H

#include <cstdint>

namespace mqx {

// The largest squared RGB distance, 3 * 255 * 255.
constexpr int32_t MAX_DISTANCE2 = 195075;

// The test as the reduction defines it: an entry at squared distance d2 from
// a seed is absorbed unless sqrt(d2) > threshold (so a NaN threshold absorbs all).
bool DistanceAbsorbs(int32_t d2, double threshold);

// The largest d2 in 0..MAX_DISTANCE2 that DistanceAbsorbs, or -1 when none
// does; for every such d2, DistanceAbsorbs(d2, threshold) == (d2 <= bound).
int32_t DistanceBound(double threshold);

}  // namespace mqx

#endif
