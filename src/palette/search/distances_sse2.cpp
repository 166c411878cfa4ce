// Vector squared distances to the palette planes, and their minimum.
#include "palette/search/distances_sse2.h"

#if defined(MQX_HAVE_SSE2)
#include "palette/search/planes.h"

namespace mqx {

namespace {

// dR^2 + dG^2 + dB^2 for four entries, from 16-bit differences: madd pairs
// (dR, dG) into dR^2 + dG^2 and (dB, 0) into dB^2, each in a 32-bit lane.
inline __m128i Sum3Squares(__m128i rg, __m128i b0) {
  return _mm_add_epi32(_mm_madd_epi16(rg, rg), _mm_madd_epi16(b0, b0));
}

}  // namespace

namespace {

// Signed minimum per lane, built from a compare mask since SSE2 has no 32-bit one: a where a < b,
// else b.
inline __m128i Min32(__m128i a, __m128i b) {
  const __m128i smaller = _mm_cmplt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(smaller, a), _mm_andnot_si128(smaller, b));
}

// Folds the halves together, then the neighbours: 7, 3, 9, 5 becomes 7, 3, 7, 3, then 3 in each
// lane, and lane 0 is read.
inline int32_t HorizontalMin(__m128i v) {
  v = Min32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = Min32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

}  // namespace

int32_t SquaredDistancesSse2(const PalettePlanes& planes, int32_t red, int32_t green, int32_t blue,
                             int32_t length, int32_t* dist) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i qr = _mm_set1_epi16(static_cast<int16_t>(red));
  const __m128i qg = _mm_set1_epi16(static_cast<int16_t>(green));
  const __m128i qb = _mm_set1_epi16(static_cast<int16_t>(blue));
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i limit = _mm_set1_epi32(length);
  const __m128i excluded = _mm_set1_epi32(DISTANCE_EXCLUDED);
  const int32_t end = RoundUp16(length);
  // With length 0 the loop never runs and DISTANCE_EXCLUDED is returned.
  __m128i low = excluded;
  for (int32_t base = 0; base < end; base += 16) {
    // Whole blocks are loaded even when length ends inside one, so the planes must be 16-byte
    // aligned and readable up to the rounded length.
    const __m128i r8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.red + base));
    const __m128i g8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.green + base));
    const __m128i b8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.blue + base));
    // Interleaving with zero widens the bytes unsigned, so each difference lies in -255..255 and
    // cannot wrap in 16 bits.
    const __m128i rLo = _mm_sub_epi16(_mm_unpacklo_epi8(r8, zero), qr);
    const __m128i rHi = _mm_sub_epi16(_mm_unpackhi_epi8(r8, zero), qr);
    const __m128i gLo = _mm_sub_epi16(_mm_unpacklo_epi8(g8, zero), qg);
    const __m128i gHi = _mm_sub_epi16(_mm_unpackhi_epi8(g8, zero), qg);
    const __m128i bLo = _mm_sub_epi16(_mm_unpacklo_epi8(b8, zero), qb);
    const __m128i bHi = _mm_sub_epi16(_mm_unpackhi_epi8(b8, zero), qb);
    // The unpacks keep index order: d[q] holds entries base + 4q to base + 4q + 3, which the tail
    // mask and the stores rely on.
    __m128i d[4] = {
        Sum3Squares(_mm_unpacklo_epi16(rLo, gLo), _mm_unpacklo_epi16(bLo, zero)),
        Sum3Squares(_mm_unpackhi_epi16(rLo, gLo), _mm_unpackhi_epi16(bLo, zero)),
        Sum3Squares(_mm_unpacklo_epi16(rHi, gHi), _mm_unpacklo_epi16(bHi, zero)),
        Sum3Squares(_mm_unpackhi_epi16(rHi, gHi), _mm_unpackhi_epi16(bHi, zero)),
    };
    // Only the last block can get here. With length 20 and base 16, d[0] keeps entries 16 to 19,
    // while d[1] to d[3] become DISTANCE_EXCLUDED.
    if (base + 16 > length) {
      // Entries past the loaded length take no part.
      for (int32_t q = 0; q < 4; ++q) {
        const __m128i index = _mm_add_epi32(lane, _mm_set1_epi32(base + 4 * q));
        const __m128i inside = _mm_cmplt_epi32(index, limit);
        d[q] = _mm_or_si128(_mm_and_si128(inside, d[q]), _mm_andnot_si128(inside, excluded));
      }
    }
    for (int32_t q = 0; q < 4; ++q) {
      _mm_store_si128(reinterpret_cast<__m128i*>(dist + base + 4 * q), d[q]);
      low = Min32(low, d[q]);
    }
  }
  return HorizontalMin(low);
}

// Reads the padding lanes up to the rounded length too, so they must hold DISTANCE_EXCLUDED, as
// SquaredDistancesSse2 leaves them, or they would compete for the minimum.
int32_t MinimumDistanceSse2(const int32_t* dist, int32_t length) {
  __m128i low = _mm_set1_epi32(DISTANCE_EXCLUDED);
  const int32_t end = RoundUp16(length);
  for (int32_t base = 0; base < end; base += 4) {
    low = Min32(low, _mm_load_si128(reinterpret_cast<const __m128i*>(dist + base)));
  }
  return HorizontalMin(low);
}

}  // namespace mqx

#endif
