// The nearest and partner searches in sixteen saturating 16-bit AVX2 lanes,
// compiled for AVX2 here alone and called only when the processor has it.
#include "palette/nearest.h"

#if defined(MQX_HAVE_AVX2_SEARCH)
#include <immintrin.h>

#include "palette/candidate_cells.h"
#include "palette/distances_u16.h"
#include "palette/partner.h"
#include "palette/planes.h"
#include "palette/tie_break.h"

// Finds palette entries by computing squared distances sixteen at a time, storing them in a buffer
// while tracking their minimum, then walking the entries equal to that minimum to settle ties. The
// nearest and candidate searches first try a shortcut for up to sixteen entries that returns a
// lone minimum without the buffer. A saturated minimum cannot rank entries, so the query then goes
// to the SSE2 form. The partner search adds a brightness filter, and the candidate search maps
// lanes back to palette indexes. CpuHasAvx2 must have returned true before a search runs.
#define MQX_TARGET_AVX2 __attribute__((target("avx2")))

namespace mqx {

bool CpuHasAvx2() {
  // Fills in the data that __builtin_cpu_supports reads, which a call from a static initializer
  // could otherwise reach too early.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

namespace {

// Saturated squared distances of entries base .. base+15 from (qr, qg, qb).
MQX_TARGET_AVX2 inline __m256i DistancesOf16(const PalettePlanes& p, int32_t base, int32_t length,
                                             __m256i qr, __m256i qg, __m256i qb) {
  // The aligned load reads sixteen bytes whatever the length, so each plane must be 16-byte
  // aligned and readable up to the next multiple of sixteen.
  const __m256i dR = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p.red + base))), qr);
  const __m256i dG = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p.green + base))), qg);
  const __m256i dB = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p.blue + base))), qb);
  // With differences in -255..255 a square is at most 65025, so the low 16 bits are exact when
  // read as unsigned. The sums can overflow and therefore saturate: 200 and 200 give 40000 +
  // 40000, held at 65535.
  __m256i d =
      _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(dR, dR), _mm256_mullo_epi16(dG, dG)),
                        _mm256_mullo_epi16(dB, dB));
  // Lanes past the palette are forced to saturation so that padding cannot win. For length 20 and
  // base 16, only lanes 0 to 3 keep their distances.
  if (base + 16 > length) {
    d = _mm256_or_si256(
        d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(TailMaskU16(length - base))));
  }
  return d;
}

MQX_TARGET_AVX2 inline int32_t HorizontalMinU16(__m256i v) {
  const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  // minpos puts the minimum in the low 16 bits and its lane number just above, which the mask
  // removes.
  return _mm_cvtsi128_si32(_mm_minpos_epu16(half)) & 0xFFFF;
}

// WalkTiesU16 over whole 32-byte rows of dist, as they were stored: a load of
// half a row would wait for the store to retire instead of taking its data.
MQX_TARGET_AVX2 inline int32_t WalkTiesAvx2(const PalettePlanes& planes, const uint16_t* dist,
                                            int32_t length, int32_t best, TieRule rule, int32_t cR,
                                            int32_t cG, int32_t cB, int32_t oR, int32_t oG,
                                            int32_t oB) {
  // A best above 32767 turns negative in the cast, but the equality test compares bits, so it
  // still matches. The caller must pass a best below saturation, or the padding lanes would match
  // too.
  const __m256i value = _mm256_set1_epi16(static_cast<int16_t>(best));
  TieWalk walk{&planes, rule, best, cR, cG, cB, oR, oG, oB};
  for (int32_t base = 0; base < length; base += 16) {
    // Two mask bits per 16-bit lane.
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(dist + base)), value)));
    while (mask != 0) {
      // The lowest set bit comes first, so entries are offered in index order, as TieWalk
      // requires. With base 16 and a match in lane 5, bits 10 and 11 are set and i is 16 + 10 / 2
      // = 21.
      const int32_t bit = __builtin_ctz(mask);
      mask &= ~(3u << bit);
      const int32_t i = base + bit / 2;
      // Offer ends the walk only on the first entry of an exact match, so i is already the result.
      if (walk.Offer(i)) return i;
    }
  }
  return walk.result;
}

// When d (one block of distances, lanes past the length saturated) has a
// single lane at its minimum, below saturation: that lane, which the walk
// would settle on as the only entry at the minimum. Else -1.
MQX_TARGET_AVX2 inline int32_t UniqueMinimumLane(__m256i d) {
  const int32_t best = HorizontalMinU16(d);
  if (best == DISTANCE_U16_SATURATED) return -1;
  const uint32_t mask = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi16(d, _mm256_set1_epi16(static_cast<int16_t>(best)))));
  // Two mask bits per lane: one lane exactly when the mask is 3 << (2 lane).
  const int32_t bit = __builtin_ctz(mask | 0x80000000u);
  // Minima in lanes 2 and 5 give the mask 0xC30; the lowest bit is 4 and 3 << 4 is 0x30, so the
  // test fails and the tie is left to the walk.
  return mask == 3u << bit ? bit / 2 : -1;
}

}  // namespace

MQX_TARGET_AVX2 int32_t FindNearestColorAvx2(const PalettePlanes& planes, int32_t red,
                                             int32_t green, int32_t blue, int32_t paletteLength) {
  if (paletteLength <= 0) return 0;
  // One vector covers the whole palette here, so a lone minimum needs neither the buffer nor the
  // tie rule. A tie or a saturated minimum falls through to the general path.
  if (paletteLength <= 16) {
    const int32_t lane = UniqueMinimumLane(
        DistancesOf16(planes, 0, paletteLength, _mm256_set1_epi16(static_cast<int16_t>(red)),
                      _mm256_set1_epi16(static_cast<int16_t>(green)),
                      _mm256_set1_epi16(static_cast<int16_t>(blue))));
    if (lane >= 0) return lane;
  }
  // Stores write whole rows of sixteen, so the buffer must hold the length rounded up to a
  // multiple of sixteen.
  alignas(32) uint16_t dist[PALETTE_CAPACITY];
  const __m256i qr = _mm256_set1_epi16(static_cast<int16_t>(red));
  const __m256i qg = _mm256_set1_epi16(static_cast<int16_t>(green));
  const __m256i qb = _mm256_set1_epi16(static_cast<int16_t>(blue));
  // All bits set is 65535 as unsigned, the neutral start for a minimum.
  __m256i low = _mm256_set1_epi16(-1);
  for (int32_t base = 0; base < paletteLength; base += 16) {
    const __m256i d = DistancesOf16(planes, base, paletteLength, qr, qg, qb);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + base), d);
    low = _mm256_min_epu16(low, d);
  }
  const int32_t best = HorizontalMinU16(low);
  // Every distance is 65535 or more here, and the lanes no longer tell which entry is closer.
  if (best == DISTANCE_U16_SATURATED) {
    return FindNearestColorSse2(planes, red, green, blue, paletteLength);
  }
  return WalkTiesAvx2(planes, dist, paletteLength, best, SelectTieRule(red, green, blue), red,
                      green, blue, red, green, blue);
}

// Distances are measured from (mR, mG, mB), while the pixel (red, green, blue) sets the brightness
// side and the tie rule. nearest must be a valid palette index, since its magnitude is read before
// anything else.
MQX_TARGET_AVX2 int32_t FindPartnerColorAvx2(const PalettePlanes& planes, int32_t mR, int32_t mG,
                                             int32_t mB, int32_t red, int32_t green, int32_t blue,
                                             int32_t paletteLength, int32_t nearest) {
  alignas(32) uint16_t dist[PALETTE_CAPACITY];
  const int32_t pixelMagnitude = Square(red) + Square(green) + Square(blue);
  const bool brighter = pixelMagnitude > planes.magnitude[nearest];
  // Ranks stand in for magnitudes because a sum of squares reaches 195075, too large for a 16-bit
  // lane. The comparisons below are signed, so ranks must stay within int16_t.
  const __m256i nearestRank = _mm256_set1_epi16(planes.magnitudeRank[nearest]);
  const __m256i nearestLane = _mm256_set1_epi16(static_cast<int16_t>(nearest));
  const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i qr = _mm256_set1_epi16(static_cast<int16_t>(mR));
  const __m256i qg = _mm256_set1_epi16(static_cast<int16_t>(mG));
  const __m256i qb = _mm256_set1_epi16(static_cast<int16_t>(mB));
  __m256i low = _mm256_set1_epi16(-1);
  for (int32_t base = 0; base < paletteLength; base += 16) {
    const __m256i rank =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(planes.magnitudeRank + base));
    // Entries on the far side of the nearest one in brightness, and the
    // nearest entry itself, take no part.
    const __m256i skip =
        brighter ? _mm256_cmpgt_epi16(nearestRank, rank) : _mm256_cmpgt_epi16(rank, nearestRank);
    // Lane number plus base is the palette index: for nearest 21, lane 5 matches in the row at
    // base 16.
    const __m256i self = _mm256_cmpeq_epi16(
        _mm256_add_epi16(lanes, _mm256_set1_epi16(static_cast<int16_t>(base))), nearestLane);
    // The masks are all ones in excluded lanes, which saturates them. They can then neither lower
    // the minimum nor match it in the walk.
    const __m256i d = _mm256_or_si256(DistancesOf16(planes, base, paletteLength, qr, qg, qb),
                                      _mm256_or_si256(skip, self));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + base), d);
    low = _mm256_min_epu16(low, d);
  }
  const int32_t best = HorizontalMinU16(low);
  // Also the case of no entry passing the filter: the 32-bit form returns nearest.
  if (best == DISTANCE_U16_SATURATED) {
    return FindPartnerColorSse2(planes, mR, mG, mB, red, green, blue, paletteLength, nearest);
  }
  // A challenger is measured from (mR, mG, mB) but the current result from the pixel, so the two
  // color triples must not be swapped.
  return WalkTiesAvx2(planes, dist, paletteLength, best, SelectTieRule(red, green, blue), mR, mG,
                      mB, red, green, blue);
}

// The block already holds 16-bit channels, so no widening is needed. valid counts the entries from
// this block onward and may exceed sixteen, in which case no lane is masked.
MQX_TARGET_AVX2 inline __m256i CandidateDistances(const CandidateBlock& block, int32_t valid,
                                                  __m256i qr, __m256i qg, __m256i qb) {
  const __m256i dR =
      _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(block.red)), qr);
  const __m256i dG =
      _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(block.green)), qg);
  const __m256i dB =
      _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(block.blue)), qb);
  __m256i d =
      _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(dR, dR), _mm256_mullo_epi16(dG, dG)),
                        _mm256_mullo_epi16(dB, dB));
  if (valid < 16) {
    d = _mm256_or_si256(d,
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(TailMaskU16(valid))));
  }
  return d;
}

MQX_TARGET_AVX2 int32_t SearchCandidatesAvx2(const PalettePlanes& planes,
                                             const CandidateBlock* blocks, int32_t count,
                                             int32_t red, int32_t green, int32_t blue,
                                             int32_t paletteLength) {
  alignas(32) uint16_t dist[PALETTE_CAPACITY];
  const __m256i qr = _mm256_set1_epi16(static_cast<int16_t>(red));
  const __m256i qg = _mm256_set1_epi16(static_cast<int16_t>(green));
  const __m256i qb = _mm256_set1_epi16(static_cast<int16_t>(blue));
  if (count <= 16) {
    // The first block is read even when count is 0, so it must exist.
    const int32_t lane = UniqueMinimumLane(CandidateDistances(blocks[0], count, qr, qg, qb));
    // A lane is only a position in the block; the caller needs the palette index stored there.
    if (lane >= 0) return blocks[0].index[lane];
  }
  __m256i low = _mm256_set1_epi16(-1);
  for (int32_t k = 0; k < count; k += 16) {
    // For count 20, the first block gets 20 and stays unmasked, and the second gets 4.
    const __m256i d = CandidateDistances(blocks[k >> 4], count - k, qr, qg, qb);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + k), d);
    low = _mm256_min_epu16(low, d);
  }
  const int32_t best = HorizontalMinU16(low);
  // Nothing within reach of 16 bits: the exact scan of the whole palette.
  if (best == DISTANCE_U16_SATURATED) {
    return FindNearestColorSse2(planes, red, green, blue, paletteLength);
  }
  TieWalk walk{&planes, SelectTieRule(red, green, blue), best, red, green, blue, red, green, blue};
  const __m256i value = _mm256_set1_epi16(static_cast<int16_t>(best));
  for (int32_t k = 0; k < count; k += 16) {
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(dist + k)), value)));
    while (mask != 0) {
      const int32_t bit = __builtin_ctz(mask);
      mask &= ~(3u << bit);
      // The tie rule reads the planes by palette index, so the position is translated before the
      // offer: k 16 and bit 6 give blocks[1].index[3]. Candidates must be listed in ascending
      // palette index for the walk to keep its order.
      const int32_t i = blocks[k >> 4].index[bit / 2];
      if (walk.Offer(i)) return i;
    }
  }
  return walk.result;
}

}  // namespace mqx

#endif
