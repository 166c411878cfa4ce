// The plain absorbing scan of color reduction.
#include "reduce/absorb.h"

#include "frame/pixel.h"

namespace mqx {

// Makes one pass over the range, adding each live entry within the bound to the running sums and
// marking it dead.
bool AbsorbRangeScalar(const uint32_t* colors, int32_t* weights, int32_t begin, int32_t end,
                       uint32_t seed, int32_t bound, ClusterSums* sums) {
  const int32_t sR = RedOf(seed), sG = GreenOf(seed), sB = BlueOf(seed);
  bool any = false;
  for (int32_t m = begin; m < end; ++m) {
    if (weights[m] == 0) continue;
    const uint32_t c = colors[m];
    if (SquaredDistance(sR, sG, sB, RedOf(c), GreenOf(c), BlueOf(c)) > bound) continue;
    AbsorbEntry(c, weights[m], sums);
    // Cleared only after AbsorbEntry has read it; later scans then skip the entry.
    weights[m] = 0;
    any = true;
  }
  return any;
}

}  // namespace mqx
