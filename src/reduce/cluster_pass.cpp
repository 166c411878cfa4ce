// The clustering passes of color reduction: seeds in list order, each
// absorbing the later live entries within the bound, then the palette.
#include "reduce/cluster_pass.h"

#include "reduce/live_blocks.h"

namespace mqx {

namespace {

// trunc(sum / weight + 0.5) in double, as the rounding of a channel mean.
int64_t RoundedMean(uint64_t sum, int64_t weight) {
  return static_cast<int64_t>(
      static_cast<double>(static_cast<int64_t>(sum)) / static_cast<double>(weight) + 0.5);
}

uint32_t PackColor(int64_t red, int64_t green, int64_t blue) {
  return (static_cast<uint32_t>(red & 0xFF) << 16) | (static_cast<uint32_t>(green & 0xFF) << 8) |
         static_cast<uint32_t>(blue & 0xFF);
}

ClusterSums OpenCluster(uint32_t seed, int32_t weight) {
  ClusterSums sums = {0, 0, 0, 0};
  AbsorbEntry(seed, weight, &sums);
  return sums;
}

// The palette color of a completed cluster; a lone seed keeps its channels.
uint32_t CompleteCluster(const ClusterSums& sums) {
  const int64_t total = static_cast<int64_t>(sums.total);
  if (total > 1) {
    return PackColor(RoundedMean(sums.red, total), RoundedMean(sums.green, total),
                     RoundedMean(sums.blue, total));
  }
  return PackColor(static_cast<int64_t>(sums.red), static_cast<int64_t>(sums.green),
                   static_cast<int64_t>(sums.blue));
}

void WritePalette(uint32_t* colors, const uint32_t* clusters, int32_t completed) {
  for (int32_t m = 0; m < completed; ++m) colors[m] = clusters[m];
}

}  // namespace

int32_t ClusterPassScalar(uint32_t* colors, int32_t* weights, int32_t maxColors, int32_t bound,
                          int32_t entryCount) {
  uint32_t clusters[MAX_CLUSTERS];
  int32_t completed = 0;
  for (int32_t j = 0; j < entryCount; ++j) {
    if (weights[j] == 0) continue;
    const uint32_t seed = colors[j] & 0xFFFFFFu;
    ClusterSums sums = OpenCluster(seed, weights[j]);
    if (bound >= 0) AbsorbRangeScalar(colors, weights, j + 1, entryCount, seed, bound, &sums);
    clusters[completed++] = CompleteCluster(sums);
    if (completed > maxColors) {
      weights[0] = j;  // where the pass stopped; the colors stay as passed
      return completed;
    }
  }
  WritePalette(colors, clusters, completed);
  return completed;
}

int32_t ClusterPassBlocked(uint32_t* colors, int32_t* weights, int32_t maxColors, int32_t bound,
                           int32_t entryCount, const ScanForm& form) {
  LiveBlocks blocks;
  form.build(&blocks, colors, weights, entryCount);
  uint32_t clusters[MAX_CLUSTERS];
  int32_t completed = 0;
  for (int32_t j = NextLiveEntry(blocks, weights, entryCount, -1); j >= 0;
       j = NextLiveEntry(blocks, weights, entryCount, j)) {
    ClusterSums sums = OpenCluster(colors[j] & 0xFFFFFFu, weights[j]);
    if (bound >= 0) form.scan(&blocks, colors, weights, entryCount, j, bound, &sums);
    clusters[completed++] = CompleteCluster(sums);
    if (completed > maxColors) {
      weights[0] = j;
      return completed;
    }
  }
  WritePalette(colors, clusters, completed);
  return completed;
}

}  // namespace mqx
