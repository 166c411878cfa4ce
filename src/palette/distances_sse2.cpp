// Vector squared distances to the palette planes, and their minimum.
#include "palette/distances_sse2.h"

#if defined(MQX_HAVE_SSE2_SEARCH)
#include "palette/planes.h"

namespace mqx {

namespace {

// dR^2 + dG^2 + dB^2 for four entries, from 16-bit differences: madd pairs
// (dR, dG) into dR^2 + dG^2 and (dB, 0) into dB^2, each in a 32-bit lane.
inline __m128i Sum3Squares(__m128i rg, __m128i b0) {
  // With channels of 0 to 255 the differences lie in -255 .. 255, exact in signed 16-bit lanes;
  // the largest sum, 3 * 255^2 = 195075, needs the 32-bit ones.
  return _mm_add_epi32(_mm_madd_epi16(rg, rg), _mm_madd_epi16(b0, b0));
}

}  // namespace

void SquaredDistancesSse2(int32_t red, int32_t green, int32_t blue, int32_t length, int32_t* dist) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i qr = _mm_set1_epi16(static_cast<int16_t>(red));
  const __m128i qg = _mm_set1_epi16(static_cast<int16_t>(green));
  const __m128i qb = _mm_set1_epi16(static_cast<int16_t>(blue));
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i limit = _mm_set1_epi32(length);
  const __m128i excluded = _mm_set1_epi32(DISTANCE_EXCLUDED);
  // Whole blocks of 16 are read and written: a length of 20 fills dist up to entry 31, so the
  // planes must be readable that far too.
  const int32_t end = RoundUp16(length);
  for (int32_t base = 0; base < end; base += 16) {
    const __m128i r8 = _mm_load_si128(reinterpret_cast<const __m128i*>(PalettePlanes.red + base));
    const __m128i g8 = _mm_load_si128(reinterpret_cast<const __m128i*>(PalettePlanes.green + base));
    const __m128i b8 = _mm_load_si128(reinterpret_cast<const __m128i*>(PalettePlanes.blue + base));
    // Bytes are widened to 16 bits before subtracting, so that a negative difference such as 10 -
    // 200 = -190 keeps its value.
    const __m128i rLo = _mm_sub_epi16(_mm_unpacklo_epi8(r8, zero), qr);
    const __m128i rHi = _mm_sub_epi16(_mm_unpackhi_epi8(r8, zero), qr);
    const __m128i gLo = _mm_sub_epi16(_mm_unpacklo_epi8(g8, zero), qg);
    const __m128i gHi = _mm_sub_epi16(_mm_unpackhi_epi8(g8, zero), qg);
    const __m128i bLo = _mm_sub_epi16(_mm_unpacklo_epi8(b8, zero), qb);
    const __m128i bHi = _mm_sub_epi16(_mm_unpackhi_epi8(b8, zero), qb);
    // The low and high unpacks keep palette order: d[q] holds entries base + 4q to base + 4q + 3.
    __m128i d[4] = {
        Sum3Squares(_mm_unpacklo_epi16(rLo, gLo), _mm_unpacklo_epi16(bLo, zero)),
        Sum3Squares(_mm_unpackhi_epi16(rLo, gLo), _mm_unpackhi_epi16(bLo, zero)),
        Sum3Squares(_mm_unpacklo_epi16(rHi, gHi), _mm_unpacklo_epi16(bHi, zero)),
        Sum3Squares(_mm_unpackhi_epi16(rHi, gHi), _mm_unpackhi_epi16(bHi, zero)),
    };
    for (int32_t q = 0; q < 4; ++q) {
      // Entries past the loaded length hold stale planes: exclude them.
      const __m128i index = _mm_add_epi32(lane, _mm_set1_epi32(base + 4 * q));
      // For length 18, the group starting at entry 16 keeps lanes 0 and 1 and excludes the other
      // two.
      const __m128i inside = _mm_cmplt_epi32(index, limit);
      const __m128i value = _mm_or_si128(_mm_and_si128(inside, d[q]), _mm_andnot_si128(inside, excluded));
      _mm_store_si128(reinterpret_cast<__m128i*>(dist + base + 4 * q), value);
    }
  }
}

int32_t MinimumDistanceSse2(const int32_t* dist, int32_t length) {
  // Starting at the excluded value makes it the result when no entry takes part, as for length 0;
  // the excluded tail lanes can never lower the minimum.
  __m128i low = _mm_set1_epi32(DISTANCE_EXCLUDED);
  const int32_t end = RoundUp16(length);
  for (int32_t base = 0; base < end; base += 4) {
    const __m128i value = _mm_load_si128(reinterpret_cast<const __m128i*>(dist + base));
    // SSE2 has no 32-bit minimum, so a signed compare and masks pick the smaller value in each
    // lane.
    const __m128i smaller = _mm_cmplt_epi32(value, low);
    low = _mm_or_si128(_mm_and_si128(smaller, value), _mm_andnot_si128(smaller, low));
  }
  // Each lane holds the minimum of every fourth entry; the four are reduced in scalar code.
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low);
  int32_t m = lanes[0];
  for (int32_t k = 1; k < 4; ++k) m = lanes[k] < m ? lanes[k] : m;
  return m;
}

}  // namespace mqx

#endif
