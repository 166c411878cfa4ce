// The SSE2 forms of the cell table: the entries kept for a cell, the fill of
// a cell's block, and the nearest entry by a record.
#include "palette/cells/cell_table.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

#include "palette/search/distances_u16.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

// SSE2 has no 32-bit minimum.
inline __m128i Min32(__m128i a, __m128i b) {
  const __m128i aAbove = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(aAbove, b), _mm_andnot_si128(aAbove, a));
}

}  // namespace

// KeepCellCandidatesScalar, eight entries a step: the distances in 32-bit lanes from
// 16-bit differences (pmaddwd), the first minimum, then the test of every
// lane against it.
int32_t KeepCellCandidatesSse2(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                               uint8_t* kept, int32_t* nearest, bool* oneColor) {
  alignas(16) int32_t dist[PALETTE_CAPACITY];
  const __m128i zero = _mm_setzero_si128();
  const __m128i cR = _mm_set1_epi16(static_cast<int16_t>(DoubledCellCenter(RedOf(rgb))));
  const __m128i cG = _mm_set1_epi16(static_cast<int16_t>(DoubledCellCenter(GreenOf(rgb))));
  const __m128i cB = _mm_set1_epi16(static_cast<int16_t>(DoubledCellCenter(BlueOf(rgb))));
  const __m128i far = _mm_set1_epi32(INT32_MAX);
  __m128i low = far;
  for (int32_t k = 0; k < count; k += 8) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t h = k & 8;
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(block.red + h));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(block.green + h));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(block.blue + h));
    const __m128i dR = _mm_sub_epi16(cR, _mm_add_epi16(r, r));
    const __m128i dG = _mm_sub_epi16(cG, _mm_add_epi16(g, g));
    const __m128i dB = _mm_sub_epi16(cB, _mm_add_epi16(b, b));
    const __m128i rgLo = _mm_unpacklo_epi16(dR, dG), rgHi = _mm_unpackhi_epi16(dR, dG);
    const __m128i bLo = _mm_unpacklo_epi16(dB, zero), bHi = _mm_unpackhi_epi16(dB, zero);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(rgLo, rgLo), _mm_madd_epi16(bLo, bLo));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(rgHi, rgHi), _mm_madd_epi16(bHi, bHi));
    if (k + 8 > count) {
      // Lanes past the list take no part.
      const __m128i n = _mm_set1_epi32(count - k);
      const __m128i inLo = _mm_cmpgt_epi32(n, _mm_setr_epi32(0, 1, 2, 3));
      const __m128i inHi = _mm_cmpgt_epi32(n, _mm_setr_epi32(4, 5, 6, 7));
      lo = _mm_or_si128(_mm_and_si128(inLo, lo), _mm_andnot_si128(inLo, far));
      hi = _mm_or_si128(_mm_and_si128(inHi, hi), _mm_andnot_si128(inHi, far));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + k), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(dist + k + 4), hi);
    low = Min32(low, Min32(lo, hi));
  }
  low = Min32(low, _mm_shuffle_epi32(low, 0x4E));
  low = Min32(low, _mm_shuffle_epi32(low, 0xB1));
  int32_t first = 0;
  for (int32_t k = 0;; k += 4) {
    const int32_t at = _mm_movemask_ps(_mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(dist + k)), low)));
    if (at != 0) {
      first = k + __builtin_ctz(static_cast<unsigned>(at));
      break;
    }
  }
  const CandidateBlock& eBlock = blocks[first >> 4];
  *nearest = eBlock.index[first & 15];
  const __m128i eR = _mm_set1_epi16(eBlock.red[first & 15]);
  const __m128i eG = _mm_set1_epi16(eBlock.green[first & 15]);
  const __m128i eB = _mm_set1_epi16(eBlock.blue[first & 15]);
  const __m128i margin = _mm_set1_epi16(4 * (CELL_TABLE_SIDE - 1));
  int32_t keptCount = 0;
  int32_t differentColor = 0;
  for (int32_t k = 0; k < count; k += 8) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t h = k & 8;
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(block.red + h));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(block.green + h));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(block.blue + h));
    const __m128i aR = _mm_max_epi16(_mm_sub_epi16(r, eR), _mm_sub_epi16(eR, r));
    const __m128i aG = _mm_max_epi16(_mm_sub_epi16(g, eG), _mm_sub_epi16(eG, g));
    const __m128i aB = _mm_max_epi16(_mm_sub_epi16(b, eB), _mm_sub_epi16(eB, b));
    const __m128i l1 = _mm_add_epi16(_mm_add_epi16(aR, aG), aB);
    // 12 * 765 fits 16 bits.
    const __m128i bound = _mm_mullo_epi16(l1, margin);
    const __m128i gapLo =
        _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(dist + k)), low);
    const __m128i gapHi =
        _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(dist + k + 4)), low);
    const __m128i dropLo = _mm_cmpgt_epi32(gapLo, _mm_unpacklo_epi16(bound, zero));
    const __m128i dropHi = _mm_cmpgt_epi32(gapHi, _mm_unpackhi_epi16(bound, zero));
    int32_t keep = ~(_mm_movemask_ps(_mm_castsi128_ps(dropLo)) |
                     _mm_movemask_ps(_mm_castsi128_ps(dropHi)) << 4) &
                   0xFF;
    const int32_t nonzero =
        ~_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(l1, zero), zero)) & 0xFF;
    differentColor |= keep & nonzero;
    while (keep != 0) {
      kept[keptCount++] = block.index[h + __builtin_ctz(static_cast<unsigned>(keep))];
      keep &= keep - 1;
    }
  }
  *oneColor = differentColor == 0;
  return keptCount;
}

// FillCellBlockScalar, eight colors a vector: byte k = 8v + l of the block holds the
// color low + (v / 2, (2v + l / 4) mod 4, l mod 4). Per lane the smallest
// saturated distance so far, its record lane, and whether a later lane tied
// with it; a tie or a saturated minimum goes to the plain scan.
void FillCellBlockSse2(CellTable& table, uint32_t record, uint32_t low, uint8_t* block) {
  const CellRecord& r = table.records[record];
  const uint8_t* index = table.recordIndex + record * CELL_RECORD_LANES;
  int32_t count = 0;
  while (count < CELL_RECORD_LANES && r.unused[count] == 0) ++count;
  const int16_t lowR = static_cast<int16_t>(low >> 16),
                lowG = static_cast<int16_t>(low >> 8 & 0xFF),
                lowB = static_cast<int16_t>(low & 0xFF);
  const __m128i blue = _mm_add_epi16(_mm_set1_epi16(lowB), _mm_setr_epi16(0, 1, 2, 3, 0, 1, 2, 3));
  const __m128i ones = _mm_set1_epi16(-1), saturated = _mm_set1_epi16(-1);
  for (int32_t v = 0; v < 8; ++v) {
    const __m128i red = _mm_set1_epi16(static_cast<int16_t>(lowR + (v >> 1)));
    const int16_t g0 = static_cast<int16_t>(lowG + ((2 * v) & 3)),
                  g1 = static_cast<int16_t>(lowG + ((2 * v + 1) & 3));
    const __m128i green = _mm_setr_epi16(g0, g0, g0, g0, g1, g1, g1, g1);
    __m128i best = saturated, lane = _mm_setzero_si128(), tie = _mm_setzero_si128();
    for (int32_t k = 0; k < count; ++k) {
      const __m128i dR = _mm_sub_epi16(red, _mm_set1_epi16(r.red[k]));
      const __m128i dG = _mm_sub_epi16(green, _mm_set1_epi16(r.green[k]));
      const __m128i dB = _mm_sub_epi16(blue, _mm_set1_epi16(r.blue[k]));
      const __m128i d = SaturatedSquaresU16(dR, dG, dB);
      // d < best, unsigned: best - d does not saturate to 0. The first lane
      // always takes over (best starts saturated and ties stay unset).
      const __m128i below =
          k == 0
              ? ones
              : _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(best, d), _mm_setzero_si128()), ones);
      const __m128i equal = _mm_andnot_si128(below, _mm_cmpeq_epi16(d, best));
      best = _mm_or_si128(_mm_and_si128(below, d), _mm_andnot_si128(below, best));
      lane = _mm_or_si128(_mm_and_si128(below, _mm_set1_epi16(static_cast<int16_t>(k))),
                          _mm_andnot_si128(below, lane));
      tie = _mm_or_si128(_mm_andnot_si128(below, tie), equal);
    }
    alignas(16) uint16_t lanes[8], flags[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lane);
    _mm_store_si128(reinterpret_cast<__m128i*>(flags),
                    _mm_or_si128(tie, _mm_cmpeq_epi16(best, saturated)));
    for (int32_t l = 0; l < 8; ++l) {
      const uint32_t k = static_cast<uint32_t>(8 * v + l);
      int32_t nearest = index[lanes[l]];
      if (flags[l] != 0) {
        const uint32_t rgb = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
        nearest = CellRecordNearestScalar(table, record, rgb);
      }
      block[k] = static_cast<uint8_t>(nearest + 1);
    }
  }
}

namespace {

// Settles a tie among the record lanes in `lanes` (bit 2k: lane k at the
// minimum distance best), or hands a saturated minimum to the exact search.
int32_t RecordTie(CellTable& table, uint32_t record, uint32_t rgb, int32_t lanes, int32_t best) {
  if (best == DISTANCE_U16_SATURATED) return CellTableExactNearest(table, rgb);
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  TieWalk walk = NearestWalk(*table.planes, best, r, g, b);
  walk.OfferLanes<2>(static_cast<uint32_t>(lanes), 0,
                     table.recordIndex + record * CELL_RECORD_LANES);
  return walk.result;
}

}  // namespace

// Eight squared distances in saturating 16-bit lanes; the nearest lane when
// it alone holds the minimum, else the exact tie walk.
int32_t CellRecordNearestSse2(CellTable& table, uint32_t record, uint32_t rgb) {
  const CellRecord& r = table.records[record];
  const __m128i q = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(rgb)),
                                      _mm_setzero_si128());  // b g r 0, 16-bit
  const __m128i qb = _mm_shuffle_epi32(_mm_shufflelo_epi16(q, 0x00), 0);
  const __m128i qg = _mm_shuffle_epi32(_mm_shufflelo_epi16(q, 0x55), 0);
  const __m128i qr = _mm_shuffle_epi32(_mm_shufflelo_epi16(q, 0xAA), 0);
  const __m128i dR = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(r.red)), qr);
  const __m128i dG = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(r.green)), qg);
  const __m128i dB = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(r.blue)), qb);
  __m128i d = SaturatedSquaresU16(dR, dG, dB);
  d = _mm_or_si128(d, _mm_load_si128(reinterpret_cast<const __m128i*>(r.unused)));
  // The minimum in every lane (unsigned: a - sat(a - b)).
  __m128i m = _mm_subs_epu16(d, _mm_subs_epu16(d, _mm_shuffle_epi32(d, 0x4E)));
  m = _mm_subs_epu16(m, _mm_subs_epu16(m, _mm_shuffle_epi32(m, 0xB1)));
  m = _mm_subs_epu16(m, _mm_subs_epu16(m, _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, 0xB1), 0xB1)));
  const int32_t lanes = _mm_movemask_epi8(_mm_cmpeq_epi16(d, m));
  const int32_t best = _mm_cvtsi128_si32(m) & 0xFFFF;
  const int32_t low = __builtin_ctz(static_cast<unsigned>(lanes));
  // One lane (two mask bits) at a minimum within 16-bit reach: its entry.
  if ((lanes >> low) == 3 && best != DISTANCE_U16_SATURATED) {
    return table.recordIndex[record * CELL_RECORD_LANES + (low >> 1)];
  }
  return RecordTie(table, record, rgb, lanes, best);
}

}  // namespace mqx

#endif
