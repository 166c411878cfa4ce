// The instruction-set forms of the seed scan and its kernels, and the choice
// among them.
#ifndef MQX_REDUCE_SCAN_FORMS_H
#define MQX_REDUCE_SCAN_FORMS_H

#include <cstdint>

#include "reduce/absorb.h"
#include "reduce/live_blocks.h"

namespace mqx {

// One instruction-set form of building the summary and of a seed's scan
// (see seed_scan.h).
struct ScanForm {
  void (*build)(LiveBlocks* blocks, const uint32_t* colors, const int32_t* weights,
                int32_t entryCount);
  void (*scan)(LiveBlocks* blocks, const uint32_t* colors, int32_t* weights, int32_t entryCount,
               int32_t seedAt, int32_t bound, ClusterSums* sums);
};

// Plain C++ kernels: the reference of the others.
extern const ScanForm kScanScalar;

#if defined(__SSE2__) && !defined(MQX_FORCE_SCALAR)
#define MQX_HAVE_SSE2_SCAN 1
extern const ScanForm kScanSse2;
// Its kernels, for tests against the plain ones.
bool AbsorbRangeSse2(const uint32_t* colors, int32_t* weights, int32_t begin, int32_t end,
                     uint32_t seed, int32_t bound, ClusterSums* sums);
bool LiveBoxSse2(const uint32_t* colors, const int32_t* weights, int32_t begin, int32_t end,
                 uint32_t* low, uint32_t* high);
uint32_t NearBlocksSse2(const LiveBlocks& blocks, int32_t first, uint32_t seed, int32_t bound);

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MQX_HAVE_AVX2_SCAN 1
// Compiled for AVX2 by target attributes; use only where Avx2Usable().
extern const ScanForm kScanAvx2;
bool AbsorbRangeAvx2(const uint32_t* colors, int32_t* weights, int32_t begin, int32_t end,
                     uint32_t seed, int32_t bound, ClusterSums* sums);
bool LiveBoxAvx2(const uint32_t* colors, const int32_t* weights, int32_t begin, int32_t end,
                 uint32_t* low, uint32_t* high);
bool Avx2Usable();
#endif
#endif

// The fastest form this build and processor have.
const ScanForm& ChooseScanForm();

}  // namespace mqx

#endif
