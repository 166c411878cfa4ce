// The plain form of the seed scan, and the choice of the fastest form.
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

const ScanForm kScanScalar = {BuildLiveBlocksWith<ScalarKernels>, ScanSeedWith<ScalarKernels>};

#if defined(MQX_HAVE_AVX2_SCAN)
bool Avx2Usable() {
  // Checks the processor and that the system saves the wide registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

const ScanForm& ChooseScanForm() {
#if defined(MQX_HAVE_AVX2_SCAN)
  if (Avx2Usable()) return kScanAvx2;
#endif
#if defined(MQX_HAVE_SSE2_SCAN)
  return kScanSse2;
#else
  return kScanScalar;
#endif
}

}  // namespace mqx
