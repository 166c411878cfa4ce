// The plain form of the seed scan, and the table of forms.
#define MQX_SCAN_TARGET
#include "reduce/scan_forms.h"
#include "reduce/seed_scan.h"

namespace mqx {

namespace {

struct ScalarKernels {
  static bool Absorb(const uint32_t* colors, int32_t* weights, int32_t begin, int32_t end,
                     uint32_t seed, int32_t bound, ClusterSums* sums) {
    return AbsorbRangeScalar(colors, weights, begin, end, seed, bound, sums);
  }
  static bool LiveBox(const uint32_t* colors, const int32_t* weights, int32_t begin, int32_t end,
                      uint32_t* low, uint32_t* high) {
    return LiveBoxScalar(colors, weights, begin, end, low, high);
  }
  static uint32_t Near(const LiveBlocks& blocks, int32_t first, uint32_t seed, int32_t bound) {
    return NearBlocksScalar(blocks, first, seed, bound);
  }
};

}  // namespace

const ScanForm SCAN_SCALAR = {BuildLiveBlocksWith<ScalarKernels>, ScanSeedWith<ScalarKernels>,
                              AbsorbRangeScalar, LiveBoxScalar, NearBlocksScalar};

const FormTable<const ScanForm*> SCAN_FORMS =
    MakeForms<const ScanForm*>(&SCAN_SCALAR, MQX_SSE2_FORM(&SCAN_SSE2), MQX_AVX2_FORM(&SCAN_AVX2));

}  // namespace mqx
