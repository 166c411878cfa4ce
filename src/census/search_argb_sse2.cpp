// The range scan behind mqxSearchARGB, sixteen pixels a step in SSE2.
#include "census/search_argb.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

namespace mqx {

// Sixteen pixels a step; SSE2 compares only signed, so both sides of the
// unsigned test are moved by the sign bit. The block holding a match is
// finished by the scalar form.
int64_t FirstInRangeSse2(const uint32_t* pixels, int64_t limit, int32_t low, int32_t upper) {
  const uint32_t base = static_cast<uint32_t>(low);
  const uint32_t span = static_cast<uint32_t>(upper) - base;
  const __m128i vbase = _mm_set1_epi32(static_cast<int32_t>(base));
  const __m128i sign = _mm_set1_epi32(INT32_MIN);
  const __m128i vspan = _mm_set1_epi32(static_cast<int32_t>(span ^ 0x80000000u));
  int64_t i = 0;
  for (; i + 16 <= limit; i += 16) {
    const __m128i* p = reinterpret_cast<const __m128i*>(pixels + i);
    // Lanes whose shifted value lies above the span: no match there.
    const auto above = [&](int k) {
      const __m128i v = _mm_xor_si128(_mm_sub_epi32(_mm_loadu_si128(p + k), vbase), sign);
      return _mm_cmpgt_epi32(v, vspan);
    };
    const __m128i all =
        _mm_and_si128(_mm_and_si128(above(0), above(1)), _mm_and_si128(above(2), above(3)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
  }
  const int64_t rest = FirstInRangeScalar(pixels + i, limit - i, low, upper);
  return rest < 0 ? -1 : i + rest;
}

}  // namespace mqx

#endif
