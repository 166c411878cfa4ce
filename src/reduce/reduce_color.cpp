// mqxReduceColor: one greedy pass of threshold clustering over a weighted color list.
#include "mqxReduce.h"
#include "reduce/distance_bound.h"

namespace {

// 256 palette colors plus the one whose completion reports too many.
constexpr int32_t kMaxClusters = 257;

// trunc(sum / weight + 0.5) in double, as the rounding of a channel mean.
int64_t RoundedMean(int64_t sum, int64_t weight) {
  return static_cast<int64_t>(static_cast<double>(sum) / static_cast<double>(weight) + 0.5);
}

constexpr int32_t kBlock = 16;  // entries tested together before any is absorbed

int32_t Distance2(int32_t dr, int32_t dg, int32_t db) { return dr * dr + dg * dg + db * db; }

// Whether any of kBlock entries has a non-zero weight and lies within bound.
bool AnyAbsorbed(const uint32_t* colors, const int32_t* weights, int32_t seedRed, int32_t seedGreen,
                 int32_t seedBlue, int32_t bound) {
  int32_t any = 0;
  for (int32_t m = 0; m < kBlock; ++m) {
    const uint32_t color = colors[m];
    const int32_t d2 = Distance2(seedRed - static_cast<int32_t>((color >> 16) & 0xFF),
                                 seedGreen - static_cast<int32_t>((color >> 8) & 0xFF),
                                 seedBlue - static_cast<int32_t>(color & 0xFF));
    any |= (weights[m] != 0) & (d2 <= bound);
  }
  return any != 0;
}

uint32_t PackColor(int64_t red, int64_t green, int64_t blue) {
  return (static_cast<uint32_t>(red & 0xFF) << 16) | (static_cast<uint32_t>(green & 0xFF) << 8) |
         static_cast<uint32_t>(blue & 0xFF);
}

}  // namespace

extern "C" MQX_API int32_t MQX_CALL mqxReduceColor(uint32_t* colors, int32_t* weights,
                                                   int32_t maxColors, double threshold,
                                                   int32_t entryCount) {
  if (entryCount < 1) return 0;
  if (maxColors < 1 || maxColors > 256) return 0;
  // Absorb iff d2 <= bound, exactly when !(sqrt(d2) > threshold); -1 absorbs nothing.
  const int32_t bound = mqx::DistanceBound(threshold);
  uint32_t clusters[kMaxClusters];
  int32_t completed = 0;
  for (int32_t j = 0; j < entryCount; ++j) {
    if (weights[j] == 0) continue;
    const uint32_t seed = colors[j];
    const int32_t seedRed = static_cast<int32_t>((seed >> 16) & 0xFF);
    const int32_t seedGreen = static_cast<int32_t>((seed >> 8) & 0xFF);
    const int32_t seedBlue = static_cast<int32_t>(seed & 0xFF);
    // Sums in unsigned 64 bits: exact for every list whose weights sum to a
    // signed 32-bit value, and wrapping rather than undefined for any other.
    uint64_t total = static_cast<uint64_t>(int64_t{weights[j]});
    uint64_t red = total * seedRed;
    uint64_t green = total * seedGreen;
    uint64_t blue = total * seedBlue;
    if (bound >= 0) {  // a negative bound absorbs nothing: skip the scan
      // Most entries stay out of a cluster: a branch-free pass over each block
      // (which the compiler vectorizes) finds whether any is absorbed, and only
      // such a block is walked entry by entry.
      for (int32_t block = j + 1; block < entryCount; block += kBlock) {
        const int32_t end = entryCount - block < kBlock ? entryCount : block + kBlock;
        if (end - block == kBlock &&
            !AnyAbsorbed(colors + block, weights + block, seedRed, seedGreen, seedBlue, bound)) {
          continue;
        }
        for (int32_t m = block; m < end; ++m) {
          const int32_t weight = weights[m];
          if (weight == 0) continue;
          const uint32_t color = colors[m];
          const int32_t r = static_cast<int32_t>((color >> 16) & 0xFF);
          const int32_t g = static_cast<int32_t>((color >> 8) & 0xFF);
          const int32_t b = static_cast<int32_t>(color & 0xFF);
          if (Distance2(seedRed - r, seedGreen - g, seedBlue - b) > bound) continue;
          const uint64_t w = static_cast<uint64_t>(int64_t{weight});
          red += w * r;
          green += w * g;
          blue += w * b;
          total += w;
          weights[m] = 0;
        }
      }
    }
    const int64_t totalWeight = static_cast<int64_t>(total);
    if (totalWeight > 1) {
      clusters[completed] = PackColor(RoundedMean(static_cast<int64_t>(red), totalWeight),
                                      RoundedMean(static_cast<int64_t>(green), totalWeight),
                                      RoundedMean(static_cast<int64_t>(blue), totalWeight));
    } else {
      clusters[completed] = PackColor(static_cast<int64_t>(red), static_cast<int64_t>(green),
                                      static_cast<int64_t>(blue));
    }
    ++completed;
    if (completed > maxColors) {
      // Too many clusters: record where the pass stopped, write no palette.
      weights[0] = j;
      return completed;
    }
  }
  for (int32_t m = 0; m < completed; ++m) colors[m] = clusters[m];
  return completed;
}
