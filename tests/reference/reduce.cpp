// Plain model of the color reduction export.
#include "reference/reduce.h"

#include <cmath>

namespace mqxref {

// Clusters colors greedily in entry order: the first entry with a nonzero weight becomes a seed,
// absorbs the later entries within threshold of it and yields their weighted mean. The means then
// overwrite the front of colors, with the top byte zero. A result above maxColors means the
// entries did not fit.
int32_t ReduceColor(uint32_t* colors, int32_t* weights, int32_t maxColors, double threshold,
                    int32_t entryCount) {
  if (entryCount < 1) return 0;
  if (maxColors < 1 || maxColors > 256) return 0;
  // The cluster that exceeds maxColors is still stored before the check, so a limit of 256 also
  // uses slot 256.
  int64_t red[257];
  int64_t green[257];
  int64_t blue[257];
  int32_t k = 0;
  for (int32_t j = 0; j < entryCount; ++j) {
    if (weights[j] == 0) continue;
    const int32_t sR = (colors[j] >> 16) & 0xFF;
    const int32_t sG = (colors[j] >> 8) & 0xFF;
    const int32_t sB = colors[j] & 0xFF;
    int64_t W = weights[j];
    red[k] = W * sR;
    green[k] = W * sG;
    blue[k] = W * sB;
    for (int32_t m = j + 1; m < entryCount; ++m) {
      if (weights[m] == 0) continue;
      const int32_t cR = (colors[m] >> 16) & 0xFF;
      const int32_t cG = (colors[m] >> 8) & 0xFF;
      const int32_t cB = colors[m] & 0xFF;
      const int32_t d2 = (sR - cR) * (sR - cR) + (sG - cG) * (sG - cG) + (sB - cB) * (sB - cB);
      const double dist = std::sqrt(static_cast<double>(d2));
      // Distance is taken to the seed, not to the growing mean, so entry order shapes the
      // clusters.
      if (dist > threshold) continue;
      red[k] += int64_t{weights[m]} * cR;
      green[k] += int64_t{weights[m]} * cG;
      blue[k] += int64_t{weights[m]} * cB;
      W += weights[m];
      weights[m] = 0;
    }
    if (W > 1) {
      red[k] = static_cast<int64_t>(static_cast<double>(red[k]) / static_cast<double>(W) + 0.5);
      green[k] = static_cast<int64_t>(static_cast<double>(green[k]) / static_cast<double>(W) + 0.5);
      blue[k] = static_cast<int64_t>(static_cast<double>(blue[k]) / static_cast<double>(W) + 0.5);
    }
    k = k + 1;
    if (k > maxColors) {
      // On this exit colors is unchanged, but absorbed entries have lost their weights and
      // weights[0] holds the last seed's index.
      weights[0] = j;
      return k;
    }
  }
  for (int32_t m = 0; m < k; ++m) {
    colors[m] = ((static_cast<uint32_t>(red[m]) & 0xFF) << 16) |
                ((static_cast<uint32_t>(green[m]) & 0xFF) << 8) |
                (static_cast<uint32_t>(blue[m]) & 0xFF);
  }
  return k;
}

}  // namespace mqxref
