// The plain absorbing scan of color reduction.
#include "reduce/absorb.h"

namespace mqx {

bool AbsorbRangeScalar(const uint32_t* colors, int32_t* weights, int32_t begin, int32_t end,
                       uint32_t seed, int32_t bound, ClusterSums* sums) {
  const int32_t sR = static_cast<int32_t>((seed >> 16) & 0xFF);
  const int32_t sG = static_cast<int32_t>((seed >> 8) & 0xFF);
  const int32_t sB = static_cast<int32_t>(seed & 0xFF);
  bool any = false;
  for (int32_t m = begin; m < end; ++m) {
    if (weights[m] == 0) continue;
    const uint32_t c = colors[m];
    const int32_t dr = sR - static_cast<int32_t>((c >> 16) & 0xFF);
    const int32_t dg = sG - static_cast<int32_t>((c >> 8) & 0xFF);
    const int32_t db = sB - static_cast<int32_t>(c & 0xFF);
    // A distance equal to the bound is absorbed. With channel differences 3, 4 and 0 the sum is
    // 25, which passes at bound 25 and is refused at 24.
    if (dr * dr + dg * dg + db * db > bound) continue;
    AbsorbEntry(c, weights[m], sums);
    // Cleared only after AbsorbEntry has read the weight; the zero keeps later scans and seeds
    // from counting this entry again.
    weights[m] = 0;
    any = true;
  }
  return any;
}

}  // namespace mqx
