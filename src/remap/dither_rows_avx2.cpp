// The AVX2 form of error diffusion's wavefront: the four-neighbor update of
// an inner pixel in 256-bit lanes, compiled for AVX2 here alone and called
// only where the processor has it.
#include "remap/dither_rows.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include "remap/dither_wave_sse2.h"

namespace mqx {

namespace {

// The AVX2 twin of DiffuseToNeighbors, the same lane for lane: the 16-bit
// lanes of all four neighbors in one register, so every step is one
// instruction where the SSE2 form takes two, and the pairwise sums of the
// squared differences land in both 32-bit lanes of their pixel, which makes
// them the pixel's mask in the 16-bit lanes at once (mqx_bench_forms runs
// DitherCellRows at the avx2 and sse2 levels side by side). own16 and err16
// hold the pixel's B G R A and its error in all four pixel slots, distances
// the error's squared length in every 32-bit lane.
MQX_TARGET_AVX2 inline __m128i DiffuseToNeighborsAvx2(__m128i n, __m256i own16, __m256i err16,
                                                      __m256i distances) {
  const __m256i n16 = _mm256_cvtepu8_epi16(n);  // below-left, below, below-right, right
  const __m256i d = _mm256_sub_epi16(n16, own16);
  const __m256i colorLanes =
      _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
  const __m256i squares = _mm256_madd_epi16(d, _mm256_and_si256(d, colorLanes));
  const __m256i dn =
      _mm256_add_epi32(squares, _mm256_shuffle_epi32(squares, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i transparent = _mm_cmpeq_epi32(
      _mm_and_si128(n, _mm_set1_epi32(static_cast<int32_t>(ALPHA_MASK))), _mm_setzero_si128());
  const __m256i keep =
      _mm256_or_si256(_mm256_cvtepi32_epi64(transparent), _mm256_cmpgt_epi32(dn, distances));
  const __m256i t =
      _mm256_mullo_epi16(err16, _mm256_setr_epi16(3, 3, 3, 0, 5, 5, 5, 0, 1, 1, 1, 0, 7, 7, 7, 0));
  const __m256i share = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(8)), _mm256_srai_epi16(t, 15)), 4);
  const __m256i updated = _mm256_blendv_epi8(_mm256_add_epi16(n16, share), n16, keep);
  // Unsigned saturation clamps to 0..255, as PassError's clamp does.
  const __m256i packed = _mm256_packus_epi16(updated, updated);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

struct DiffuseAvx2 {
  MQX_TARGET_AVX2 static __m128i Diffuse(__m128i n, __m128i own16, __m128i e16, __m128i sum,
                                         int32_t) {
    return DiffuseToNeighborsAvx2(n, _mm256_broadcastq_epi64(own16), _mm256_broadcastq_epi64(e16),
                                  _mm256_broadcastd_epi32(sum));
  }
};

}  // namespace

// Everything inlined into one AVX2 function, so that the AVX2 update is
// inlined into the row steps.
MQX_TARGET_AVX2 __attribute__((flatten)) int32_t DitherCellRowsAvx2(uint32_t* pixels, int32_t width,
                                                                    int32_t height, int32_t start,
                                                                    int32_t end,
                                                                    const uint32_t* palette,
                                                                    CellTable& table) {
  PaletteLanes lanes;
  LoadPaletteLanes(&lanes, table);
  DitherWaveRows<DiffuseAvx2>(pixels, width, height, start, end, palette, lanes, table);
  return end;
}

}  // namespace mqx

#endif
