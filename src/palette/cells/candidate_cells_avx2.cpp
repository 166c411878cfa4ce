// The AVX2 scan of a cell's candidates, compiled for AVX2 here alone and
// called only where the processor has it.
#include "palette/cells/candidate_cells.h"

#if defined(MQX_HAVE_AVX2)
#include "palette/search/distances_avx2.h"

namespace mqx {

namespace {

MQX_TARGET_AVX2 inline __m256i Lanes(const int16_t* channel) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(channel));
}

// The scan of count candidates in blocks, for the 16-bit search body.
struct CandidateSearch {
  static constexpr bool ONE_BLOCK_FIRST = true;
  const PalettePlanes& planes;
  const CandidateBlock* blocks;
  int32_t count, red, green, blue, paletteLength;
  __m256i qr, qg, qb;

  MQX_TARGET_AVX2 __m256i Distances(int32_t k) const {
    const CandidateBlock& block = blocks[k >> 4];
    __m256i d = SaturatedSquaresAvx2(_mm256_sub_epi16(Lanes(block.red), qr),
                                     _mm256_sub_epi16(Lanes(block.green), qg),
                                     _mm256_sub_epi16(Lanes(block.blue), qb));
    const int32_t valid = count - k;
    if (valid < 16) {
      d = _mm256_or_si256(d,
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(TailMaskU16(valid))));
    }
    return d;
  }
  int32_t LaneEntry(int32_t lane) const { return blocks[0].index[lane]; }
  // Nothing within reach of 16 bits: the exact scan of the whole palette.
  int32_t Exact() const {
    return FindNearestColorWideSse2(planes, red, green, blue, paletteLength);
  }
  MQX_TARGET_AVX2 int32_t Walk(const uint16_t* dist, int32_t best) const {
    return WalkTiesAvx2(dist, count, NearestWalk(planes, best, red, green, blue), blocks);
  }
};

}  // namespace

MQX_TARGET_AVX2 int32_t SearchCandidatesAvx2(const PalettePlanes& planes,
                                             const CandidateBlock* blocks, int32_t count,
                                             int32_t red, int32_t green, int32_t blue,
                                             int32_t paletteLength) {
  const CandidateSearch search{planes,
                               blocks,
                               count,
                               red,
                               green,
                               blue,
                               paletteLength,
                               _mm256_set1_epi16(static_cast<int16_t>(red)),
                               _mm256_set1_epi16(static_cast<int16_t>(green)),
                               _mm256_set1_epi16(static_cast<int16_t>(blue))};
  return SaturatedSearchAvx2(search, 0, count);
}

}  // namespace mqx

#endif
