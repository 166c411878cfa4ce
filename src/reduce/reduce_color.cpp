// mqxReduceColor: one greedy pass of threshold clustering over a weighted color list.
#include "mqxReduce.h"
#include "reduce/cluster_pass.h"
#include "reduce/distance_bound.h"

extern "C" MQX_API int32_t MQX_CALL mqxReduceColor(uint32_t* colors, int32_t* weights,
                                                   int32_t maxColors, double threshold,
                                                   int32_t entryCount) {
  if (entryCount < 1) return 0;
  if (maxColors < 1 || maxColors > 256) return 0;
  // Absorb iff d2 <= bound, exactly when !(sqrt(d2) > threshold); -1 absorbs nothing.
  const int32_t bound = mqx::DistanceBound(threshold);
  return mqx::ClusterPassBlocked(colors, weights, maxColors, bound, entryCount,
                                 mqx::ChooseScanForm());
}
