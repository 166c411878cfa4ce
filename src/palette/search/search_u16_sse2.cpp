// The nearest and partner searches in saturating 16-bit SSE2 lanes, sixteen
// entries per step, with the exact 32-bit forms behind them.
#include "palette/search/nearest.h"

#if defined(MQX_HAVE_SSE2)
#include "palette/search/distances_u16.h"
#include "palette/search/partner.h"
#include "palette/search/planes.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

// Distances of entries base .. base+15 from (qr, qg, qb), as two vectors of
// eight lanes, those at or past length saturated.
inline void DistancesOf16(const PalettePlanes& planes, int32_t base, int32_t length, __m128i qr,
                          __m128i qg, __m128i qb, __m128i* lo, __m128i* hi) {
  // Interleaving with zero bytes widens each unsigned channel to 16 bits, so that subtracting the
  // query can go negative without wrapping.
  const __m128i zero = _mm_setzero_si128();
  // These loads are aligned: base must be a multiple of 16, which the 16-byte alignment of the
  // planes then carries through.
  const __m128i r8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.red + base));
  const __m128i g8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.green + base));
  const __m128i b8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes.blue + base));
  *lo = SaturatedSquaresU16(_mm_sub_epi16(_mm_unpacklo_epi8(r8, zero), qr),
                            _mm_sub_epi16(_mm_unpacklo_epi8(g8, zero), qg),
                            _mm_sub_epi16(_mm_unpacklo_epi8(b8, zero), qb));
  *hi = SaturatedSquaresU16(_mm_sub_epi16(_mm_unpackhi_epi8(r8, zero), qr),
                            _mm_sub_epi16(_mm_unpackhi_epi8(g8, zero), qg),
                            _mm_sub_epi16(_mm_unpackhi_epi8(b8, zero), qb));
  // Done after the squares, so that whatever the padding past length produced is overwritten and
  // cannot become the minimum.
  SaturateTailU16(base, length, lo, hi);
}

// The query's channels in every lane.
inline __m128i Lanes16(int32_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }

// Supplies the three steps of the shared SSE2 search for one query: distances of a block, the walk
// over ties, and the 32-bit fallback. The planes are held by reference, so the object must not
// outlive them.
struct NearestSearch {
  const PalettePlanes& planes;
  int32_t red, green, blue, length;
  __m128i qr, qg, qb;

  void Distances(int32_t base, __m128i* lo, __m128i* hi) const {
    DistancesOf16(planes, base, length, qr, qg, qb, lo, hi);
  }
  // A saturated minimum no longer tells distances apart: 70000 and 90000 both exceed the 16-bit
  // limit of 65535. The wide form computes them again in 32 bits.
  int32_t Exact() const { return FindNearestColorWideSse2(planes, red, green, blue, length); }
  int32_t Walk(const uint16_t* dist, int32_t best) const {
    // Passing the query to NearestWalk makes it both colors of the tie-break, so candidate and
    // current result are measured from the same point.
    return WalkTiesU16(dist, length, NearestWalk(planes, best, red, green, blue));
  }
};

// Entries on the far side of the nearest one in brightness, and the nearest
// entry itself, take no part.
struct PartnerSearch {
  const PalettePlanes& planes;
  int32_t mR, mG, mB, red, green, blue, length, nearest;
  // True only when the pixel's magnitude is strictly above the nearest entry's; on equality the
  // entries at most as bright are kept.
  bool brighter;
  __m128i qr, qg, qb, nearestRank, nearestLane;

  void Distances(int32_t base, __m128i* lo, __m128i* hi) const {
    // The plain distances come first, because the filter below works by setting lanes of these two
    // results to all ones.
    DistancesOf16(planes, base, length, qr, qg, qb, lo, hi);
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i* half[2] = {lo, hi};
    // One vector holds eight ranks, so the block is filtered in halves: for base 16, the first
    // pass covers entries 16 to 23 and the second 24 to 31.
    for (int32_t h = 0; h < 2; ++h) {
      const __m128i rank =
          _mm_load_si128(reinterpret_cast<const __m128i*>(planes.magnitudeRank + base + 8 * h));
      // The signed comparison is exact because ranks run from 0 to 255. Entries sharing the
      // nearest one's rank pass in both directions, so that entry needs the separate index test
      // below.
      const __m128i skip =
          brighter ? _mm_cmplt_epi16(rank, nearestRank) : _mm_cmpgt_epi16(rank, nearestRank);
      // Each lane's own palette index: with base 16 and h 1 the lanes hold 24 to 31, and nearest
      // 26 matches the third.
      const __m128i index =
          _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<int16_t>(base + 8 * h)));
      *half[h] = _mm_or_si128(*half[h], _mm_or_si128(skip, _mm_cmpeq_epi16(index, nearestLane)));
    }
  }
  // Also the case of no entry passing the filter: the 32-bit form returns nearest.
  int32_t Exact() const {
    // Takes the colors and nearest rather than any 16-bit result, so the filter is applied again
    // there on full magnitudes.
    return FindPartnerColorWideSse2(planes, mR, mG, mB, red, green, blue, length, nearest);
  }
  int32_t Walk(const uint16_t* dist, int32_t best) const {
    // Candidates are measured from the mirrored color but the current result from the pixel's own,
    // and the pixel's color picks the rule. Swapping the two triples would change which tied entry
    // wins.
    return WalkTiesU16(dist, length, PartnerWalk(planes, best, mR, mG, mB, red, green, blue));
  }
};

}  // namespace

int32_t FindNearestColorSse2(const PalettePlanes& planes, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength) {
  // Returns 0 for an empty palette, as the wide form does, before any block is loaded.
  if (paletteLength <= 0) return 0;
  const NearestSearch search{planes,        red,          green,          blue,
                             paletteLength, Lanes16(red), Lanes16(green), Lanes16(blue)};
  return SaturatedSearchSse2(search, 0, paletteLength);
}

// nearest must index a loaded entry, and the planes must carry magnitudes and ranks, since both
// tables are read at nearest while the search object is built.
int32_t FindPartnerColorSse2(const PalettePlanes& planes, int32_t mR, int32_t mG, int32_t mB,
                             int32_t red, int32_t green, int32_t blue, int32_t paletteLength,
                             int32_t nearest) {
  // Initialized by position: keep this list in the order of PartnerSearch's fields, with the
  // mirrored color ahead of the pixel's own.
  const PartnerSearch search{planes,
                             mR,
                             mG,
                             mB,
                             red,
                             green,
                             blue,
                             paletteLength,
                             nearest,
                             SquaredMagnitude(red, green, blue) > planes.magnitude[nearest],
                             Lanes16(mR),
                             Lanes16(mG),
                             Lanes16(mB),
                             _mm_set1_epi16(planes.magnitudeRank[nearest]),
                             Lanes16(nearest)};
  // The scan starts at entry 0 and covers the whole palette, because in index order the entries
  // the filter keeps may lie anywhere.
  return SaturatedSearchSse2(search, 0, paletteLength);
}

}  // namespace mqx

#endif
