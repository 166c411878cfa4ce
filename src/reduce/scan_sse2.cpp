// The SSE2 form of the seed scan.
#define MQX_SCAN_TARGET
#include "reduce/kernels_sse2.h"

#if defined(MQX_HAVE_SSE2)
#include "reduce/seed_scan.h"

namespace mqx {

namespace {

struct Sse2Kernels {
  static bool Absorb(const uint32_t* colors, int32_t* weights, int32_t begin, int32_t end,
                     uint32_t seed, int32_t bound, ClusterSums* sums) {
    return AbsorbRangeSse2(colors, weights, begin, end, seed, bound, sums);
  }
  static bool LiveBox(const uint32_t* colors, const int32_t* weights, int32_t begin, int32_t end,
                      uint32_t* low, uint32_t* high) {
    return LiveBoxSse2(colors, weights, begin, end, low, high);
  }
  static uint32_t Near(const LiveBlocks& blocks, int32_t first, uint32_t seed, int32_t bound) {
    return NearBlocksSse2(blocks, first, seed, bound);
  }
};

}  // namespace

const ScanForm SCAN_SSE2 = {BuildLiveBlocksWith<Sse2Kernels>, ScanSeedWith<Sse2Kernels>,
                            AbsorbRangeSse2, LiveBoxSse2, NearBlocksSse2};

}  // namespace mqx

#endif
