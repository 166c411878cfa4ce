// Derivation of the squared distance bound from a double threshold.
#include "reduce/distance_bound.h"

#include <cmath>

namespace mqx {

bool DistanceAbsorbs(int32_t d2, double threshold) {
  return !(std::sqrt(static_cast<double>(d2)) > threshold);
}

int32_t DistanceBound(double threshold) {
  // The correctly rounded square root never decreases as d2 grows, so the
  // absorbed distances form a prefix 0..bound; search for its end with the
  // very test it replaces, which makes the two agree by construction.
  if (!DistanceAbsorbs(0, threshold)) return -1;
  if (DistanceAbsorbs(MAX_DISTANCE2, threshold)) return MAX_DISTANCE2;
  int32_t absorbed = 0;             // DistanceAbsorbs holds here
  int32_t refused = MAX_DISTANCE2;  // and not here
  while (refused - absorbed > 1) {
    const int32_t middle = absorbed + (refused - absorbed) / 2;
    if (DistanceAbsorbs(middle, threshold)) {
      absorbed = middle;
    } else {
      refused = middle;
    }
  }
  return absorbed;
}

}  // namespace mqx
