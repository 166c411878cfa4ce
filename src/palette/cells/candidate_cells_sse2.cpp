// The SSE2 forms of the candidate cells: listing a cell's candidates and
// scanning a list, in saturating 16-bit lanes.
#include "palette/cells/candidate_cells.h"

#if defined(MQX_HAVE_SSE2)
#include "palette/search/distances_u16.h"

namespace mqx {

// ListCellCandidatesScalar in saturating 16-bit lanes: below 65535 the bound and every
// distance it admits are exact; a saturated bound goes to the plain form.
int32_t ListCellCandidatesSse2(const PalettePlanes& p, int32_t cell, int32_t paletteLength,
                               uint8_t* out) {
  int32_t low[3];
  CandidateCellLow(cell, low);
  const __m128i zero = _mm_setzero_si128();
  __m128i lo[3], hi[3];
  for (int32_t c = 0; c < 3; ++c) {
    lo[c] = _mm_set1_epi16(static_cast<int16_t>(low[c]));
    // The box is inclusive at both ends, so its top is low + side - 1.
    hi[c] = _mm_set1_epi16(static_cast<int16_t>(low[c] + CANDIDATE_CELL_SIDE - 1));
  }
  const uint8_t* planes[3] = {p.red, p.green, p.blue};
  // Kept for the second pass: the bound is known once the whole palette has been seen.
  alignas(16) uint16_t nearestToCell[PALETTE_CAPACITY];
  // All bits set is 65535 unsigned, the neutral start for a minimum.
  __m128i bound = _mm_set1_epi16(-1);
  for (int32_t base = 0; base < paletteLength; base += 16) {
    __m128i smallest[2] = {zero, zero}, largest[2] = {zero, zero};
    for (int32_t c = 0; c < 3; ++c) {
      const __m128i v8 = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[c] + base));
      const __m128i v[2] = {_mm_unpacklo_epi8(v8, zero), _mm_unpackhi_epi8(v8, zero)};
      for (int32_t h = 0; h < 2; ++h) {
        // With lo 32 and an entry at 27, below is 5 and above is negative, so outside is 5; an
        // entry inside the span gives 0.
        const __m128i below = _mm_sub_epi16(lo[c], v[h]), above = _mm_sub_epi16(v[h], hi[c]);
        const __m128i outside = _mm_max_epi16(_mm_max_epi16(below, above), zero);
        // The distance to the farther end of the span; the two differences add up to hi - lo, so
        // the larger is not negative.
        const __m128i farthest =
            _mm_max_epi16(_mm_sub_epi16(v[h], lo[c]), _mm_sub_epi16(hi[c], v[h]));
        // A difference of 255 squares to 65025, so the low 16 bits hold the whole product; it is
        // the sum of three channels that may saturate.
        smallest[h] = _mm_adds_epu16(smallest[h], _mm_mullo_epi16(outside, outside));
        largest[h] = _mm_adds_epu16(largest[h], _mm_mullo_epi16(farthest, farthest));
      }
    }
    // Lanes past the palette must neither lower the bound nor pass the test below.
    SaturateTailU16(base, paletteLength, &smallest[0], &smallest[1]);
    SaturateTailU16(base, paletteLength, &largest[0], &largest[1]);
    _mm_store_si128(reinterpret_cast<__m128i*>(nearestToCell + base), smallest[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(nearestToCell + base + 8), smallest[1]);
    bound = MinU16(bound, MinU16(largest[0], largest[1]));
  }
  const int32_t limit = HorizontalMinU16(bound);
  // At saturation, distances beyond 16 bits and the tail lanes would all compare as equal to the
  // bound; nothing has been written to out yet, so the plain form starts afresh.
  if (limit == DISTANCE_U16_SATURATED) return ListCellCandidatesScalar(p, cell, paletteLength, out);
  bound = _mm_set1_epi16(static_cast<int16_t>(limit));
  int32_t count = 0;
  for (int32_t base = 0; base < paletteLength; base += 16) {
    const __m128i* row = reinterpret_cast<const __m128i*>(nearestToCell + base);
    // smallest <= bound exactly when smallest - bound saturates to 0.
    const __m128i inLo = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_load_si128(row), bound), zero);
    const __m128i inHi = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_load_si128(row + 1), bound), zero);
    // The pack narrows each 16-bit result to one byte, leaving one mask bit per entry in index
    // order.
    int32_t mask = _mm_movemask_epi8(_mm_packs_epi16(inLo, inHi));
    // Lowest bit first keeps out ascending: mask 0b101 at base 16 writes 16, then 18.
    while (mask != 0) {
      out[count++] = static_cast<uint8_t>(base + __builtin_ctz(static_cast<unsigned>(mask)));
      mask &= mask - 1;
    }
  }
  return count;
}

namespace {

// The scan of count candidates in blocks, for the 16-bit search body.
struct CandidateSearch {
  const PalettePlanes& planes;
  const CandidateBlock* blocks;
  int32_t count, red, green, blue, paletteLength;
  __m128i qr, qg, qb;

  // k is the position of a block's first candidate, a multiple of 16; lo takes lanes 0-7 and hi
  // lanes 8-15.
  void Distances(int32_t k, __m128i* lo, __m128i* hi) const {
    const CandidateBlock& block = blocks[k >> 4];
    __m128i* half[2] = {lo, hi};
    for (int32_t h = 0; h < 2; ++h) {
      const auto lanes = [&](const int16_t* channel) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(channel + 8 * h));
      };
      *half[h] = SaturatedSquaresU16(_mm_sub_epi16(lanes(block.red), qr),
                                     _mm_sub_epi16(lanes(block.green), qg),
                                     _mm_sub_epi16(lanes(block.blue), qb));
    }
    SaturateTailU16(k, count, lo, hi);
  }
  // Nothing within reach of 16 bits: the exact scan of the whole palette.
  int32_t Exact() const {
    return FindNearestColorWideSse2(planes, red, green, blue, paletteLength);
  }
  // dist is ordered by position in the list, not by palette index, so the blocks go along to
  // supply the indexes.
  int32_t Walk(const uint16_t* dist, int32_t best) const {
    return WalkTiesU16(dist, count, NearestWalk(planes, best, red, green, blue), blocks);
  }
};

}  // namespace

int32_t SearchCandidatesSse2(const PalettePlanes& planes, const CandidateBlock* blocks,
                             int32_t count, int32_t red, int32_t green, int32_t blue,
                             int32_t paletteLength) {
  // Aggregate initialization: the values must stay in the order of the fields.
  const CandidateSearch search{planes,
                               blocks,
                               count,
                               red,
                               green,
                               blue,
                               paletteLength,
                               _mm_set1_epi16(static_cast<int16_t>(red)),
                               _mm_set1_epi16(static_cast<int16_t>(green)),
                               _mm_set1_epi16(static_cast<int16_t>(blue))};
  return SaturatedSearchSse2(search, 0, count);
}

}  // namespace mqx

#endif
