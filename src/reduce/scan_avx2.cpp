// The AVX2 form of the seed scan: the absorbing scan eight entries per vector
// and the box of a block's live entries, compiled for AVX2 by target
// attributes and chosen at run time; the box test is the SSE2 one.
#define MQX_SCAN_TARGET __attribute__((target("avx2")))
#include "reduce/kernels_sse2.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include "reduce/seed_scan.h"

namespace mqx {

namespace {

// As Distances4Sse2, eight lanes.
MQX_SCAN_TARGET inline __m256i Distances8(__m256i colors, __m256i seed) {
  // The top byte is cleared so that it cannot enter the distance; seed must arrive with it already
  // clear, as Absorb passes it.
  const __m256i c = _mm256_and_si256(colors, _mm256_set1_epi32(0x00FFFFFF));
  // Larger minus smaller of unsigned bytes is the absolute difference, so no byte can wrap.
  const __m256i diff = _mm256_sub_epi8(_mm256_max_epu8(c, seed), _mm256_min_epu8(c, seed));
  const __m256i blueRed = _mm256_and_si256(diff, _mm256_set1_epi32(0x00FF00FF));
  // Green lands alone in the low half of each lane, its upper half zero. A diff of 0x00030405
  // gives 3 * 3 + 5 * 5 = 34 from blueRed and 4 * 4 = 16 here, 50 in all.
  const __m256i green = _mm256_srli_epi16(diff, 8);
  return _mm256_add_epi32(_mm256_madd_epi16(blueRed, blueRed), _mm256_madd_epi16(green, green));
}

// Bit i of the result is set when entry i has a nonzero weight and its squared distance is below
// limit.
MQX_SCAN_TARGET inline uint32_t Hits8(const uint32_t* colors, const int32_t* weights, __m256i seed,
                                      __m256i limit) {
  const __m256i d2 = Distances8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colors)), seed);
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
  const __m256i empty = _mm256_cmpeq_epi32(w, _mm256_setzero_si256());
  // The signed compare is exact, since a distance is at most 3 * 255 * 255 = 195075.
  const __m256i within = _mm256_cmpgt_epi32(limit, d2);
  return static_cast<uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(empty, within))));
}

MQX_SCAN_TARGET inline bool Absorb(const uint32_t* colors, int32_t* weights, int32_t begin,
                                   int32_t end, uint32_t seed, int32_t bound, ClusterSums* sums) {
  const __m256i s = _mm256_set1_epi32(static_cast<int32_t>(seed & 0xFFFFFFu));
  const __m256i limit = _mm256_set1_epi32(bound + 1);  // d2 <= bound as d2 < bound + 1
  uint32_t any = 0;
  int32_t m = begin;
  for (; end - m >= 16; m += 16) {
    // The second eight move to bits 8 to 15, so bit i stands for entry m + i.
    const uint32_t hits = Hits8(colors + m, weights + m, s, limit) |
                          (Hits8(colors + m + 8, weights + m + 8, s, limit) << 8);
    if (hits == 0) continue;
    any = 1;
    AbsorbLanes(colors, weights, m, hits, sums);
  }
  // Fewer than sixteen left: SSE2 and scalar steps.
  if (m < end) any |= AbsorbRangeSse2(colors, weights, m, end, seed, bound, sums) ? 1u : 0u;
  return any != 0;
}

MQX_SCAN_TARGET inline bool LiveBox(const uint32_t* colors, const int32_t* weights, int32_t begin,
                                    int32_t end, uint32_t* low, uint32_t* high) {
  const __m256i low24 = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i zero = _mm256_setzero_si256();
  __m256i lowest = low24;  // a dead entry counts as white for the minima
  __m256i highest = zero;  // and as black for the maxima
  __m256i dead = _mm256_set1_epi32(-1);
  int32_t m = begin;
  for (; end - m >= 8; m += 8) {
    const __m256i c =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colors + m)), low24);
    const __m256i empty =
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + m)), zero);
    // A dead lane becomes 0x00FFFFFF, which leaves the minimum as it was.
    lowest = _mm256_min_epu8(lowest, _mm256_or_si256(c, _mm256_and_si256(empty, low24)));
    highest = _mm256_max_epu8(highest, _mm256_andnot_si256(empty, c));
    // A lane stays all ones only while every entry it has met has weight zero.
    dead = _mm256_and_si256(dead, empty);
  }
  // With fewer than eight entries the loop never runs, dead keeps its all-ones start and the tail
  // alone decides.
  bool live = _mm256_movemask_epi8(dead) != -1;
  uint32_t lo = 0, hi = 0;
  if (live) {
    lo = LaneMinSse2(
        _mm_min_epu8(_mm256_castsi256_si128(lowest), _mm256_extracti128_si256(lowest, 1)));
    hi = LaneMaxSse2(
        _mm_max_epu8(_mm256_castsi256_si128(highest), _mm256_extracti128_si256(highest, 1)));
  }
  uint32_t tailLow = 0, tailHigh = 0;
  if (m < end && LiveBoxSse2(colors, weights, m, end, &tailLow, &tailHigh)) {
    MergeBox(&live, &lo, &hi, tailLow, tailHigh);
  }
  // low and high are left unwritten when no entry is live.
  if (!live) return false;
  *low = lo;
  *high = hi;
  return true;
}

// Written out instead of using KernelSet, since these kernels carry the target attribute and must
// match the AVX2 pass to inline into it.
struct Avx2Kernels {
  MQX_SCAN_TARGET static bool Absorb(const uint32_t* colors, int32_t* weights, int32_t begin,
                                     int32_t end, uint32_t seed, int32_t bound, ClusterSums* sums) {
    // The mqx:: is needed: the bare name would find this member and call itself.
    return mqx::Absorb(colors, weights, begin, end, seed, bound, sums);
  }
  MQX_SCAN_TARGET static bool LiveBox(const uint32_t* colors, const int32_t* weights, int32_t begin,
                                      int32_t end, uint32_t* low, uint32_t* high) {
    return mqx::LiveBox(colors, weights, begin, end, low, high);
  }
  MQX_SCAN_TARGET static uint32_t Near(const LiveBlocks& blocks, int32_t first, uint32_t seed,
                                       int32_t bound) {
    return NearBlocksSse2(blocks, first, seed, bound);
  }
};

}  // namespace

// Avx2Kernels is local to this file, so the build and scan passes stamped for it are too.
const ScanForm SCAN_AVX2 = ScanFormOf<Avx2Kernels>();

}  // namespace mqx

#endif
