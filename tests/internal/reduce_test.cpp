// The squared-distance bound of color reduction against the square-root test
// it replaces, on every boundary the distances can meet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "reduce/distance_bound.h"

namespace {

// Black to white is the farthest two 24-bit colors can be apart, so no squared distance lies above
// this.
constexpr int32_t kMax = 195075;  // 3 * 255 * 255
const double kInf = std::numeric_limits<double>::infinity();

// The negated "greater than" decides the NaN case: a comparison with NaN is false, so a NaN
// threshold absorbs every distance, where "<=" would absorb none.
bool SqrtAbsorbs(int32_t d2, double threshold) {
  return !(std::sqrt(static_cast<double>(d2)) > threshold);
}

TEST(DistanceBound, AgreesWithSqrtForEveryDistance) {
  const double thresholds[] = {std::numeric_limits<double>::quiet_NaN(),
                               kInf,
                               -kInf,
                               0.0,
                               -0.0,
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(),
                               -1.0,
                               0.999999,
                               1.0,
                               4.99,
                               5.0,
                               std::nextafter(5.0, 0.0),
                               std::nextafter(5.0, 10.0),
                               12.5,
                               441.0,
                               442.0,
                               std::sqrt(195075.0),
                               std::nextafter(std::sqrt(195075.0), 0.0),
                               std::sqrt(195074.0),
                               1e300,
                               std::numeric_limits<double>::max()};
  for (double t : thresholds) {
    SCOPED_TRACE(std::to_string(t));
    // The bound turns the root test into an integer comparison: 4.99 squared is 24.9001, so its
    // bound is 24, while 5.0 gives 25. A negative threshold needs a bound below 0, since even
    // distance 0 is refused.
    const int32_t bound = mqx::DistanceBound(t);
    for (int32_t d2 = 0; d2 <= kMax; ++d2) {
      if (SqrtAbsorbs(d2, t) != (d2 <= bound)) {
        // FAIL leaves the test at the first mismatch, so a wrong bound does not print a message
        // for each distance.
        FAIL() << "d2 " << d2 << " bound " << bound;
      }
    }
  }
}

// At sqrt(n) itself the bound is n; one double below it, n - 1; one above, n.
TEST(DistanceBound, EdgesAroundEveryRoot) {
  for (int32_t n = 0; n <= kMax; ++n) {
    const double root = std::sqrt(static_cast<double>(n));
    // For n = 0 this is the smallest negative double, and the bound must be -1.
    const int32_t below = mqx::DistanceBound(std::nextafter(root, -kInf));
    const int32_t at = mqx::DistanceBound(root);
    const int32_t above = mqx::DistanceBound(std::nextafter(root, kInf));
    if (below != n - 1 || at != n || above != (n == kMax ? kMax : n)) {
      FAIL() << "n " << n << ": " << below << " " << at << " " << above;
    }
  }
  // Halfway between neighbouring roots: still the lower one.
  for (int32_t n = 0; n < kMax; ++n) {
    // For n = 24 the middle of 4.89898 and 5 is about 4.9495, whose square is about 24.497, so the
    // bound stays 24.
    const double mid = (std::sqrt(static_cast<double>(n)) + std::sqrt(n + 1.0)) / 2;
    if (mqx::DistanceBound(mid) != n) FAIL() << "n " << n;
  }
}

}  // namespace
