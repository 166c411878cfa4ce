// The plain form of the seed scan, and the table of forms.
#define MQX_SCAN_TARGET
#include "reduce/scan_forms.h"
#include "reduce/seed_scan.h"

namespace mqx {

namespace {
// Local to this file, as the pass stamped for it.
struct ScalarKernels : KernelSet<AbsorbRangeScalar, LiveBoxScalar, NearBlocksScalar> {};
}  // namespace

const ScanForm SCAN_SCALAR = ScanFormOf<ScalarKernels>();

const FormTable<const ScanForm*> SCAN_FORMS =
    MakeForms<const ScanForm*>(&SCAN_SCALAR, MQX_SSE2_FORM(&SCAN_SSE2), MQX_AVX2_FORM(&SCAN_AVX2));

}  // namespace mqx
