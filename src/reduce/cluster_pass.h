// The greedy clustering pass of color reduction over a validated list, in its
// plain form and in the block-skipping vector form the export uses.
#ifndef MQX_REDUCE_CLUSTER_PASS_H
#define MQX_REDUCE_CLUSTER_PASS_H

#include <cstdint>

#include "reduce/scan_forms.h"

namespace mqx {

// 256 palette colors plus the one whose completion reports too many.
constexpr int32_t MAX_CLUSTERS = 257;

// Both passes take entryCount >= 1, maxColors in 1..256 and the squared
// distance bound of the threshold (-1: nothing is absorbed), and return what
// the export returns, with the same writes to colors and weights.

// Every seed scans the rest of the list entry by entry: the reference.
int32_t ClusterPassScalar(uint32_t* colors, int32_t* weights, int32_t maxColors, int32_t bound,
                          int32_t entryCount);

// Every seed scans only the blocks of the list that have a live entry within
// reach of it by their boxes (see live_blocks.h), in the given form.
int32_t ClusterPassBlocked(uint32_t* colors, int32_t* weights, int32_t maxColors, int32_t bound,
                           int32_t entryCount, const ScanForm& form);

}  // namespace mqx

#endif
