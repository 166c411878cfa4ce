// The test that one partner holds over a box of mirrored colors, four
// entries a step in SSE2.
#include "palette/cells/pair_cells.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

#include <cstring>

namespace mqx {

// PartnerHoldsOverBoxScalar, four entries a step in 32-bit lanes; entries past the palette,
// the nearest one, j and the filtered ones are masked off.
bool PartnerHoldsOverBoxSse2(const PalettePlanes& p, int32_t paletteLength, int32_t nearest,
                             bool brighter, int32_t j, const int32_t* lo, const int32_t* hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i mn = _mm_set1_epi32(p.magnitude[nearest]);
  const __m128i mj = _mm_set1_epi32(p.magnitude[j]);
  const __m128i jR = _mm_set1_epi32(p.red[j]), jG = _mm_set1_epi32(p.green[j]),
                jB = _mm_set1_epi32(p.blue[j]);
  const __m128i loR = _mm_set1_epi32(2 * lo[0]), loG = _mm_set1_epi32(2 * lo[1]),
                loB = _mm_set1_epi32(2 * lo[2]);
  const __m128i hiR = _mm_set1_epi32(2 * hi[0]), hiG = _mm_set1_epi32(2 * hi[1]),
                hiB = _mm_set1_epi32(2 * hi[2]);
  const __m128i skipN = _mm_set1_epi32(nearest), skipJ = _mm_set1_epi32(j);
  const __m128i length = _mm_set1_epi32(paletteLength);
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  // The corner term of one channel: 2 w hi when w > 0, else 2 w lo. SSE2 has
  // no 32-bit low multiply: two pmuludq, whose low halves are the signed
  // products' (|2 w corner| < 2^31).
  auto term = [&](__m128i k, __m128i jc, __m128i low, __m128i high) {
    const __m128i w = _mm_sub_epi32(k, jc);
    const __m128i up = _mm_cmpgt_epi32(w, zero);
    const __m128i corner = _mm_or_si128(_mm_and_si128(up, high), _mm_andnot_si128(up, low));
    const __m128i even = _mm_mul_epu32(w, corner);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(w, 32), _mm_srli_epi64(corner, 32));
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd));
  };
  for (int32_t base = 0; base < paletteLength; base += 4) {
    int32_t red, green, blue;
    std::memcpy(&red, p.red + base, 4);
    std::memcpy(&green, p.green + base, 4);
    std::memcpy(&blue, p.blue + base, 4);
    const __m128i kR = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(red), zero), zero);
    const __m128i kG = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(green), zero), zero);
    const __m128i kB = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(blue), zero), zero);
    const __m128i mk = _mm_load_si128(reinterpret_cast<const __m128i*>(p.magnitude + base));
    const __m128i most =
        _mm_add_epi32(_mm_sub_epi32(mj, mk),
                      _mm_add_epi32(_mm_add_epi32(term(kR, jR, loR, hiR), term(kG, jG, loG, hiG)),
                                    term(kB, jB, loB, hiB)));
    const __m128i filtered = brighter ? _mm_cmplt_epi32(mk, mn) : _mm_cmpgt_epi32(mk, mn);
    const __m128i skip = _mm_or_si128(
        _mm_or_si128(filtered, _mm_cmpeq_epi32(index, skipN)),
        _mm_or_si128(_mm_cmpeq_epi32(index, skipJ),
                     _mm_cmpgt_epi32(index, _mm_sub_epi32(length, _mm_set1_epi32(1)))));
    const __m128i fails = _mm_andnot_si128(skip, _mm_cmpgt_epi32(most, _mm_set1_epi32(-1)));
    if (_mm_movemask_epi8(fails) != 0) return false;
    index = _mm_add_epi32(index, four);
  }
  return true;
}

}  // namespace mqx

#endif
