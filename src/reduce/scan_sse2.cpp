// The SSE2 form of the seed scan.
#define MQX_SCAN_TARGET
#include "reduce/kernels_sse2.h"

#if defined(MQX_HAVE_SSE2)
#include "reduce/seed_scan.h"

namespace mqx {

namespace {
// Local to this file, as the pass stamped for it.
struct Sse2Kernels : KernelSet<AbsorbRangeSse2, LiveBoxSse2, NearBlocksSse2> {};
}  // namespace

const ScanForm SCAN_SSE2 = ScanFormOf<Sse2Kernels>();

}  // namespace mqx

#endif
