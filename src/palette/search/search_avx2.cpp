// The nearest and partner searches in sixteen saturating 16-bit AVX2 lanes,
// compiled for AVX2 here alone and called only when the processor has it.
#include "palette/search/nearest.h"

#if defined(MQX_HAVE_AVX2)
#include "palette/search/distances_avx2.h"
#include "palette/search/partner.h"

namespace mqx {

namespace {

// Saturated squared distances of entries base .. base+15 from (qr, qg, qb),
// those at or past length saturated.
MQX_TARGET_AVX2 inline __m256i DistancesOf16(const PalettePlanes& p, int32_t base, int32_t length,
                                             __m256i qr, __m256i qg, __m256i qb) {
  __m256i d = SaturatedSquaresAvx2(_mm256_sub_epi16(WidenedLanes(p.red + base), qr),
                                   _mm256_sub_epi16(WidenedLanes(p.green + base), qg),
                                   _mm256_sub_epi16(WidenedLanes(p.blue + base), qb));
  // Only the last block can run past length. With length 20 and base 16, four lanes stay live and
  // the other twelve become all ones; otherwise the zero padding would compete as black entries.
  if (base + 16 > length) {
    d = _mm256_or_si256(
        d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(TailMaskU16(length - base))));
  }
  return d;
}

// The query's channels in every lane.
MQX_TARGET_AVX2 inline __m256i Lanes16(int32_t v) {
  // The value is cut to 16 bits, so a query channel must fit in int16_t to be compared correctly.
  return _mm256_set1_epi16(static_cast<int16_t>(v));
}

// The nearest search as the shared 16-bit search body sees it: Distances fills a block, Walk
// settles ties at the minimum, and Exact answers when 16 bits cannot. It refers to the caller's
// planes and is built afresh for each query.
struct NearestSearch {
  static constexpr bool ONE_BLOCK_FIRST = true;
  const PalettePlanes& planes;
  int32_t red, green, blue, length;
  __m256i qr, qg, qb;

  MQX_TARGET_AVX2 __m256i Distances(int32_t base) const {
    return DistancesOf16(planes, base, length, qr, qg, qb);
  }
  int32_t LaneEntry(int32_t lane) const { return lane; }
  // Squared distances reach 195075 for byte channels, beyond 16 bits. Entries that saturate look
  // equal although their distances may differ, so the 32-bit form has to decide among them.
  int32_t Exact() const { return FindNearestColorWideSse2(planes, red, green, blue, length); }
  MQX_TARGET_AVX2 int32_t Walk(const uint16_t* dist, int32_t best) const {
    // The minimum alone does not name the answer: several entries may share it, and the tie rule
    // picked from the query color chooses among them in index order.
    return WalkTiesAvx2(dist, length, NearestWalk(planes, best, red, green, blue));
  }
};

// Entries on the far side of the nearest one in brightness, and the nearest
// entry itself, take no part.
struct PartnerSearch {
  static constexpr bool ONE_BLOCK_FIRST = false;
  const PalettePlanes& planes;
  int32_t mR, mG, mB, red, green, blue, length, nearest;
  // Selects which side of the nearest entry is kept. A pixel exactly as bright as that entry
  // counts as not brighter, so the darker side is searched.
  bool brighter;
  __m256i qr, qg, qb, nearestRank, nearestLane;

  MQX_TARGET_AVX2 __m256i Distances(int32_t base) const {
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The aligned load needs base to be a multiple of 16; magnitudeRank is aligned to 32 bytes,
    // the size of sixteen ranks.
    const __m256i rank =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(planes.magnitudeRank + base));
    // Ranks stand in for magnitudes, which do not fit in 16 bits. The comparison is strict, so
    // equal brightness stays in: with nearest rank 7 and a brighter pixel, rank 6 is dropped while
    // 7 and 8 remain.
    const __m256i skip =
        brighter ? _mm256_cmpgt_epi16(nearestRank, rank) : _mm256_cmpgt_epi16(rank, nearestRank);
    // The nearest entry has to be found by index, since others may share its rank. For nearest 20
    // and base 16 this sets lane 4.
    const __m256i self = _mm256_cmpeq_epi16(
        _mm256_add_epi16(lanes, _mm256_set1_epi16(static_cast<int16_t>(base))), nearestLane);
    // Excluded lanes become all ones, the largest unsigned value, so they cannot win over an
    // unsaturated distance.
    return _mm256_or_si256(DistancesOf16(planes, base, length, qr, qg, qb),
                           _mm256_or_si256(skip, self));
  }
  int32_t LaneEntry(int32_t lane) const { return lane; }
  // Also the case of no entry passing the filter: the 32-bit form returns nearest.
  int32_t Exact() const {
    return FindPartnerColorWideSse2(planes, mR, mG, mB, red, green, blue, length, nearest);
  }
  MQX_TARGET_AVX2 int32_t Walk(const uint16_t* dist, int32_t best) const {
    return WalkTiesAvx2(dist, length, PartnerWalk(planes, best, mR, mG, mB, red, green, blue));
  }
};

}  // namespace

MQX_TARGET_AVX2 int32_t FindNearestColorAvx2(const PalettePlanes& planes, int32_t red,
                                             int32_t green, int32_t blue, int32_t paletteLength) {
  // An empty palette yields index 0 without reading a block.
  if (paletteLength <= 0) return 0;
  const NearestSearch search{planes,        red,          green,          blue,
                             paletteLength, Lanes16(red), Lanes16(green), Lanes16(blue)};
  return SaturatedSearchAvx2(search, 0, paletteLength);
}

// Reads magnitude and magnitudeRank, so the planes must come from LoadPalettePlanesWithMagnitudes;
// LoadPalettePlanes alone leaves both unset. nearest must be a loaded entry, as it indexes these
// tables before the search starts.
MQX_TARGET_AVX2 int32_t FindPartnerColorAvx2(const PalettePlanes& planes, int32_t mR, int32_t mG,
                                             int32_t mB, int32_t red, int32_t green, int32_t blue,
                                             int32_t paletteLength, int32_t nearest) {
  // The values are matched to the fields by position, and many are plain int32_t, so a changed
  // field order would still compile while mixing up the colors.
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
                             _mm256_set1_epi16(planes.magnitudeRank[nearest]),
                             Lanes16(nearest)};
  return SaturatedSearchAvx2(search, 0, paletteLength);
}

}  // namespace mqx

#endif
