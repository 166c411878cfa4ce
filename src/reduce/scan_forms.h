// The instruction-set forms of the seed scan and its kernels, and the table
// of forms.
#ifndef MQX_REDUCE_SCAN_FORMS_H
#define MQX_REDUCE_SCAN_FORMS_H

#include <cstdint>

#include "frame/forms.h"
#include "reduce/absorb.h"
#include "reduce/live_blocks.h"

namespace mqx {

// One instruction-set form of building the summary and of a seed's scan
// (see seed_scan.h), with the kernels they stand on (as AbsorbRangeScalar,
// LiveBoxScalar and NearBlocksScalar), which the tests check on their own.
struct ScanForm {
  void (*build)(LiveBlocks* blocks, const uint32_t* colors, const int32_t* weights,
                int32_t entryCount);
  void (*scan)(LiveBlocks* blocks, const uint32_t* colors, int32_t* weights, int32_t entryCount,
               int32_t seedAt, int32_t bound, ClusterSums* sums);
  bool (*absorb)(const uint32_t* colors, int32_t* weights, int32_t begin, int32_t end,
                 uint32_t seed, int32_t bound, ClusterSums* sums);
  bool (*liveBox)(const uint32_t* colors, const int32_t* weights, int32_t begin, int32_t end,
                  uint32_t* low, uint32_t* high);
  uint32_t (*nearBlocks)(const LiveBlocks& blocks, int32_t first, uint32_t seed, int32_t bound);
};

// Plain C++ kernels: the reference of the others.
extern const ScanForm SCAN_SCALAR;

#if defined(MQX_HAVE_SSE2)
// Its kernels are inline, in kernels_sse2.h.
extern const ScanForm SCAN_SSE2;
#endif

#if defined(MQX_HAVE_AVX2)
// Compiled for AVX2 by target attributes; only where the processor has it.
extern const ScanForm SCAN_AVX2;
#endif

// The form of each SimdLevel.
extern const FormTable<const ScanForm*> SCAN_FORMS;

// The form of the level in use.
inline const ScanForm& ChooseScanForm() { return *SCAN_FORMS.Active(); }

}  // namespace mqx

#endif
