// The squared RGB distance in saturating 16-bit vector lanes, shared by the
// palette searches, the cell structures and the seed scan of color reduction.
#ifndef MQX_FRAME_SATURATED_DISTANCE_H
#define MQX_FRAME_SATURATED_DISTANCE_H

#include "frame/cpu.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>
#endif
#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>
#endif

namespace mqx {

#if defined(MQX_HAVE_SSE2)
// dR^2 + dG^2 + dB^2 of eight 16-bit differences, saturated at 65535. Each
// square is at most 255^2 = 65025, exact in the low 16 bits of the signed
// product.
inline __m128i SaturatedSquaresU16(__m128i dR, __m128i dG, __m128i dB) {
  return _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(dR, dR), _mm_mullo_epi16(dG, dG)),
                        _mm_mullo_epi16(dB, dB));
}
#endif

#if defined(MQX_HAVE_AVX2)
// The same for sixteen differences.
MQX_TARGET_AVX2 inline __m256i SaturatedSquaresAvx2(__m256i dR, __m256i dG, __m256i dB) {
  return _mm256_adds_epu16(
      _mm256_adds_epu16(_mm256_mullo_epi16(dR, dR), _mm256_mullo_epi16(dG, dG)),
      _mm256_mullo_epi16(dB, dB));
}
#endif

}  // namespace mqx

#endif
