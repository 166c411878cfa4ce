// The AVX2 scan of a cell's candidates, compiled for AVX2 here alone and
// called only where the processor has it.
#include "palette/cells/candidate_cells.h"

#if defined(MQX_HAVE_AVX2)
#include "palette/search/distances_avx2.h"

namespace mqx {

namespace {

MQX_TARGET_AVX2 inline __m256i CandidateDistances(const CandidateBlock& block, int32_t valid,
                                                  __m256i qr, __m256i qg, __m256i qb) {
  const __m256i dR =
      _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(block.red)), qr);
  const __m256i dG =
      _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(block.green)), qg);
  const __m256i dB =
      _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(block.blue)), qb);
  __m256i d =
      _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(dR, dR), _mm256_mullo_epi16(dG, dG)),
                        _mm256_mullo_epi16(dB, dB));
  if (valid < 16) {
    d = _mm256_or_si256(d,
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(TailMaskU16(valid))));
  }
  return d;
}

}  // namespace

MQX_TARGET_AVX2 int32_t SearchCandidatesAvx2(const PalettePlanes& planes,
                                             const CandidateBlock* blocks, int32_t count,
                                             int32_t red, int32_t green, int32_t blue,
                                             int32_t paletteLength) {
  alignas(32) uint16_t dist[PALETTE_CAPACITY];
  const __m256i qr = _mm256_set1_epi16(static_cast<int16_t>(red));
  const __m256i qg = _mm256_set1_epi16(static_cast<int16_t>(green));
  const __m256i qb = _mm256_set1_epi16(static_cast<int16_t>(blue));
  if (count <= 16) {
    const int32_t lane = UniqueMinimumLane(CandidateDistances(blocks[0], count, qr, qg, qb));
    if (lane >= 0) return blocks[0].index[lane];
  }
  __m256i low = _mm256_set1_epi16(-1);
  for (int32_t k = 0; k < count; k += 16) {
    const __m256i d = CandidateDistances(blocks[k >> 4], count - k, qr, qg, qb);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + k), d);
    low = _mm256_min_epu16(low, d);
  }
  const int32_t best = HorizontalMinU16(low);
  // Nothing within reach of 16 bits: the exact scan of the whole palette.
  if (best == DISTANCE_U16_SATURATED) {
    return FindNearestColorWideSse2(planes, red, green, blue, paletteLength);
  }
  return WalkTiesAvx2(dist, count, NearestWalk(planes, best, red, green, blue), blocks);
}

}  // namespace mqx

#endif
