// The AVX2 fill of a mix block: the 64 colors of a cell in four vectors of
// sixteen 16-bit lanes, from their nearest entries to their codes; compiled
// for AVX2 here alone and called only where the processor has it (where the
// palette sorted by brightness is prepared).
#include "palette/cells/mix_blocks.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include <cstring>

#include "palette/search/distances_avx2.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

constexpr int32_t VECTORS = 4;  // vector v: the colors low + (v, l / 4, l mod 4)

struct Lanes {
  __m256i v[VECTORS];
};

MQX_TARGET_AVX2 inline __m256i Broadcast(int32_t value) {
  return _mm256_set1_epi16(static_cast<int16_t>(value));
}

// A mask of 64 bits, lane l of vector v at bit 16 v + l.
MQX_TARGET_AVX2 inline uint64_t MaskBits(const Lanes& mask) {
  uint64_t bits = 0;
  for (int32_t v = 0; v < VECTORS; v += 2) {
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packs_epi16(mask.v[v], mask.v[v + 1]), 0xD8);
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(packed))) << (16 * v);
  }
  return bits;
}

// The mask of one vector of 16-bit lanes, lane l at bit l.
MQX_TARGET_AVX2 inline uint32_t Mask16(__m256i mask) {
  const __m256i packed =
      _mm256_permute4x64_epi64(_mm256_packs_epi16(mask, _mm256_setzero_si256()), 0xD8);
  return static_cast<uint32_t>(_mm256_movemask_epi8(packed)) & 0xFFFF;
}

MQX_TARGET_AVX2 inline void Store(const Lanes& lanes, int16_t* out) {
  for (int32_t v = 0; v < VECTORS; ++v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * v), lanes.v[v]);
  }
}

MQX_TARGET_AVX2 inline void Load(Lanes* lanes, const int16_t* in) {
  for (int32_t v = 0; v < VECTORS; ++v) {
    lanes->v[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16 * v));
  }
}

// The partner candidates of the mirrored colors in the box lo .. hi, among
// F, the sorted positions first .. end - 1 less self: e, the entry of F
// nearest to the box's center, and every entry of F that is not strictly
// farther than e from every color of the box. Writes their palette indexes
// to kept in index order and e to *nearest; returns their count (0 when F
// is empty).
//
// Why they are exact: as for the cell lists (cells/cell_lists.h), with the
// box's extents E (at most 6) for the half side: max over the box of (d_e -
// d_j) is its value at the center plus |j - e| . E, so in doubled
// coordinates j is left out when D_j - D_e > 4 |j - e| . E. For every kept
// j, d_j - d_e lies within [-6 * 765, 12 * 765] over the box: 16-bit lanes.
MQX_TARGET_AVX2 int32_t KeepPartnerCandidates(const SortedPartnerPlanes& s, int32_t first,
                                              int32_t end, int32_t self, const int32_t* lo,
                                              const int32_t* hi, uint8_t* kept, int32_t* nearest) {
  if (end - first <= (self >= first && self < end ? 1 : 0)) return 0;
  alignas(32) int32_t dist[SORTED_PLANES_CAPACITY];
  const __m256i far = _mm256_set1_epi32(INT32_MAX);
  const __m256i positions = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i cR = Broadcast(lo[0] + hi[0]), cG = Broadcast(lo[1] + hi[1]),
                cB = Broadcast(lo[2] + hi[2]);
  const __m256i before = Broadcast(first), past = Broadcast(end - 1), own = Broadcast(self);
  const int32_t firstBlock = first & ~15;
  __m256i least = far;
  for (int32_t base = firstBlock; base < end; base += 16) {
    const __m256i r = WidenedLanes(s.red + base), g = WidenedLanes(s.green + base),
                  b = WidenedLanes(s.blue + base);
    const __m256i dR = _mm256_sub_epi16(cR, _mm256_add_epi16(r, r));
    const __m256i dG = _mm256_sub_epi16(cG, _mm256_add_epi16(g, g));
    const __m256i dB = _mm256_sub_epi16(cB, _mm256_add_epi16(b, b));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i rgLo = _mm256_unpacklo_epi16(dR, dG), rgHi = _mm256_unpackhi_epi16(dR, dG);
    const __m256i bLo = _mm256_unpacklo_epi16(dB, zero), bHi = _mm256_unpackhi_epi16(dB, zero);
    const __m256i lo4 =
        _mm256_add_epi32(_mm256_madd_epi16(rgLo, rgLo), _mm256_madd_epi16(bLo, bLo));
    const __m256i hi4 =
        _mm256_add_epi32(_mm256_madd_epi16(rgHi, rgHi), _mm256_madd_epi16(bHi, bHi));
    // Positions 0-7 and 8-15 of the block in order.
    __m256i firstHalf = _mm256_permute2x128_si256(lo4, hi4, 0x20);
    __m256i secondHalf = _mm256_permute2x128_si256(lo4, hi4, 0x31);
    const __m256i at = _mm256_add_epi16(positions, Broadcast(base));
    const __m256i out = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi16(before, at), _mm256_cmpgt_epi16(at, past)),
        _mm256_cmpeq_epi16(at, own));
    firstHalf =
        _mm256_blendv_epi8(firstHalf, far, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(out)));
    secondHalf = _mm256_blendv_epi8(secondHalf, far,
                                    _mm256_cvtepi16_epi32(_mm256_extracti128_si256(out, 1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + base), firstHalf);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dist + base + 8), secondHalf);
    least = _mm256_min_epi32(least, _mm256_min_epi32(firstHalf, secondHalf));
  }
  least = _mm256_min_epi32(least, _mm256_permute2x128_si256(least, least, 0x01));
  least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0x4E));
  least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0xB1));
  int32_t e = firstBlock;
  for (int32_t base = firstBlock;; base += 8) {
    const int32_t hit = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(dist + base)), least)));
    if (hit != 0) {
      e = base + __builtin_ctz(static_cast<uint32_t>(hit));
      break;
    }
  }
  *nearest = s.index[e];
  const __m256i eR = Broadcast(s.red[e]), eG = Broadcast(s.green[e]), eB = Broadcast(s.blue[e]);
  const __m256i xR = Broadcast(hi[0] - lo[0]), xG = Broadcast(hi[1] - lo[1]),
                xB = Broadcast(hi[2] - lo[2]);
  int32_t count = 0;
  for (int32_t base = firstBlock; base < end; base += 16) {
    const __m256i r = WidenedLanes(s.red + base), g = WidenedLanes(s.green + base),
                  b = WidenedLanes(s.blue + base);
    // 4 |j - e| . E: at most 4 * 3 * 255 * 6, within 16 bits.
    const __m256i weighted = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(r, eR)), xR),
                         _mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(g, eG)), xG)),
        _mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(b, eB)), xB));
    const __m256i bound = _mm256_slli_epi16(weighted, 2);
    const __m256i gapFirst =
        _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(dist + base)), least);
    const __m256i gapSecond = _mm256_sub_epi32(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(dist + base + 8)), least);
    const uint32_t drop =
        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(
            _mm256_cmpgt_epi32(gapFirst, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(bound)))))) |
        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(
            gapSecond, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(bound, 1))))))
            << 8;
    uint32_t keep = ~drop & 0xFFFF;
    while (keep != 0) {
      const int32_t position = base + __builtin_ctz(keep);
      keep &= keep - 1;
      // In index order, by insertion: the lists are short.
      const uint8_t index = s.index[position];
      int32_t k = count++;
      for (; k > 0 && kept[k - 1] > index; --k) kept[k] = kept[k - 1];
      kept[k] = index;
    }
  }
  return count;
}

// The exact partner of one color by the walk over candidates that hold every
// entry of F at the minimum, for a lane the vector step left tied.
int32_t CandidatePartner(const PalettePlanes& p, const uint8_t* candidates, int32_t count,
                         uint32_t m, uint32_t rgb, int32_t nearest) {
  const int32_t mR = RedOf(m), mG = GreenOf(m), mB = BlueOf(m);
  TieWalk scan =
      PartnerWalk(p, SEARCH_START_BEST, mR, mG, mB, RedOf(rgb), GreenOf(rgb), BlueOf(rgb), nearest);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = candidates[k];
    if (scan.Step(i, EntryDistance(p, i, mR, mG, mB))) break;
  }
  return scan.result;
}

// a * b in 32-bit lanes for a pair of vectors of 16-bit values: the products
// of lanes 0-3 | 8-11 in the first, 4-7 | 12-15 in the second (the order of
// unpacklo / unpackhi).
MQX_TARGET_AVX2 inline void SquaredLengths(__m256i dR, __m256i dG, __m256i dB, __m256i* lo,
                                           __m256i* hi) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rgLo = _mm256_unpacklo_epi16(dR, dG), rgHi = _mm256_unpackhi_epi16(dR, dG);
  const __m256i bLo = _mm256_unpacklo_epi16(dB, zero), bHi = _mm256_unpackhi_epi16(dB, zero);
  *lo = _mm256_add_epi32(_mm256_madd_epi16(rgLo, rgLo), _mm256_madd_epi16(bLo, bLo));
  *hi = _mm256_add_epi32(_mm256_madd_epi16(rgHi, rgHi), _mm256_madd_epi16(bHi, bHi));
}

// The mix level of eight colors at squared distances a and b from their
// darker and lighter entries, from base up (0, or 8 where the nearest entry
// is the lighter, so b <= a): the largest T up to the cap with (17 - T)^2 a
// >= T^2 b, by halving. MixLevel truncates the double
// quotient, which lies on the same side of every whole T as that integer
// test whenever (17 - T)^2 a != T^2 b (then it is at least 1.5e-7 from T,
// far beyond the rounding); *exact marks the lanes where it is equal at
// the level found (a = b = 0 among them), which the caller works out with
// MixLevel itself.
MQX_TARGET_AVX2 inline __m256i LevelTest(__m256i t, __m256i a, __m256i b) {
  const __m256i up = _mm256_sub_epi32(_mm256_set1_epi32(17), t);
  return _mm256_sub_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(up, up), a),
                          _mm256_mullo_epi32(_mm256_mullo_epi32(t, t), b));
}

MQX_TARGET_AVX2 inline __m256i LevelsOf(__m256i a, __m256i b, __m256i base, __m256i* exact) {
  // The test holds at base and fails past the level up to 17 (past 17 it
  // would hold again where b = 0): halving steps of 8, 4, 2, 1, none above
  // the cap, which stands for every level from it on.
  const __m256i cap = _mm256_set1_epi32(MIX_LEVEL_CAP + 1);
  __m256i level = base;
  for (int32_t step = 8; step >= 1; step >>= 1) {
    const __m256i t = _mm256_add_epi32(level, _mm256_set1_epi32(step));
    const __m256i reach = _mm256_and_si256(
        _mm256_cmpgt_epi32(LevelTest(t, a, b), _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(cap, t));
    level = _mm256_blendv_epi8(level, t, reach);
  }
  *exact = _mm256_cmpeq_epi32(LevelTest(level, a, b), _mm256_setzero_si256());
  return level;
}

}  // namespace

// FillMixBlockScalar in lanes: each color's nearest entry from the cell
// table's block, the mirrored colors and the brightness side per nearest
// entry, the partner of each group of colors sharing a nearest entry and a
// side by one pass over the candidates of their box (16-bit d_j - d_e, as
// the cell table's fill), the pair ordered by the magnitude ranks, the
// level by the integer test, and the slots in the order of the pairs' first
// colors. A lane left with a tie or an exact level takes the plain
// computation.
MQX_TARGET_AVX2 bool FillMixBlockAvx2(MixBlocks& mixes, uint32_t low, uint8_t* codes,
                                      uint16_t* pairs) {
  CellTable& table = *mixes.nearest;
  CellTableNearest(table, low);
  const uint32_t cellEntry = table.entries[CellTableKey(low)];
  if (!CellEntryHasBlock(cellEntry)) return FillMixBlockScalar(mixes, low, codes, pairs);
  const uint8_t* nearestBlock = table.blocks + std::size_t{cellEntry} * CELL_BLOCK_BYTES;
  const PalettePlanes& p = *mixes.planes;
  const SortedPartnerPlanes& s = mixes.sorted;
  const int32_t lowR = RedOf(low), lowG = GreenOf(low), lowB = BlueOf(low);
  const __m256i greens = _mm256_setr_epi16(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m256i blues = _mm256_setr_epi16(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cG = _mm256_add_epi16(Broadcast(lowG), greens);
  const __m256i cB = _mm256_add_epi16(Broadcast(lowB), blues);
  Lanes nearest, cR;
  __m256i magLo[VECTORS], magHi[VECTORS];  // |c|^2, as SquaredLengths orders them
  for (int32_t v = 0; v < VECTORS; ++v) {
    nearest.v[v] = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(nearestBlock + 16 * v)));
    cR.v[v] = Broadcast(lowR + v);
    SquaredLengths(cR.v[v], cG, cB, &magLo[v], &magHi[v]);
  }
  // The distinct nearest entries: among the entries of the cell's list.
  const CellList list = CellListOf(table.lists, low);
  int32_t present[PALETTE_CAPACITY];
  int32_t presentCount = 0;
  if (cellEntry <= CELL_UNIFORM_255) {
    present[presentCount++] = static_cast<int32_t>(cellEntry) - 1;
  } else {
    for (int32_t k = 0; k < list.count; ++k) {
      const __m256i i = Broadcast(list.index[k]);
      __m256i any = zero;
      for (int32_t v = 0; v < VECTORS; ++v)
        any = _mm256_or_si256(any, _mm256_cmpeq_epi16(nearest.v[v], i));
      if (!_mm256_testz_si256(any, any)) present[presentCount++] = list.index[k];
    }
  }
  // Per lane: the nearest entry's channels and rank, the partner's index,
  // channels and rank, the mirrored color.
  Lanes nR, nG, nB, nRank, partner, pR, pG, pB, pRank;
  uint8_t candidates[PALETTE_CAPACITY];
  for (int32_t g = 0; g < presentCount; ++g) {
    const int32_t n = present[g];
    const __m256i index = Broadcast(n);
    const int32_t nr = p.red[n], ng = p.green[n], nb = p.blue[n];
    const __m256i mn32 = _mm256_set1_epi32(p.magnitude[n]);
    Lanes mine, bright, mR, mG, mB, same;
    for (int32_t v = 0; v < VECTORS; ++v) {
      mine.v[v] = _mm256_cmpeq_epi16(nearest.v[v], index);
      nR.v[v] = g == 0 ? Broadcast(nr) : _mm256_blendv_epi8(nR.v[v], Broadcast(nr), mine.v[v]);
      nG.v[v] = g == 0 ? Broadcast(ng) : _mm256_blendv_epi8(nG.v[v], Broadcast(ng), mine.v[v]);
      nB.v[v] = g == 0 ? Broadcast(nb) : _mm256_blendv_epi8(nB.v[v], Broadcast(nb), mine.v[v]);
      nRank.v[v] = g == 0
                       ? Broadcast(p.magnitudeRank[n])
                       : _mm256_blendv_epi8(nRank.v[v], Broadcast(p.magnitudeRank[n]), mine.v[v]);
      // Brighter than the nearest entry: |c|^2 > its magnitude.
      bright.v[v] = _mm256_packs_epi32(_mm256_cmpgt_epi32(magLo[v], mn32),
                                       _mm256_cmpgt_epi32(magHi[v], mn32));
      const __m256i twice = _mm256_set1_epi16(255);
      mR.v[v] = _mm256_max_epi16(
          zero, _mm256_min_epi16(
                    twice, _mm256_sub_epi16(_mm256_add_epi16(cR.v[v], cR.v[v]), Broadcast(nr))));
      mG.v[v] = _mm256_max_epi16(
          zero, _mm256_min_epi16(twice, _mm256_sub_epi16(_mm256_add_epi16(cG, cG), Broadcast(ng))));
      mB.v[v] = _mm256_max_epi16(
          zero, _mm256_min_epi16(twice, _mm256_sub_epi16(_mm256_add_epi16(cB, cB), Broadcast(nb))));
      same.v[v] = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpeq_epi16(mR.v[v], cR.v[v]), _mm256_cmpeq_epi16(mG.v[v], cG)),
          _mm256_cmpeq_epi16(mB.v[v], cB));
      // A color its mirror leaves in place pairs its nearest entry with itself.
      const __m256i self = _mm256_and_si256(mine.v[v], same.v[v]);
      if (g == 0) {
        partner.v[v] = index;
        pR.v[v] = Broadcast(nr);
        pG.v[v] = Broadcast(ng);
        pB.v[v] = Broadcast(nb);
        pRank.v[v] = Broadcast(p.magnitudeRank[n]);
      } else {
        partner.v[v] = _mm256_blendv_epi8(partner.v[v], index, self);
        pR.v[v] = _mm256_blendv_epi8(pR.v[v], Broadcast(nr), self);
        pG.v[v] = _mm256_blendv_epi8(pG.v[v], Broadcast(ng), self);
        pB.v[v] = _mm256_blendv_epi8(pB.v[v], Broadcast(nb), self);
        pRank.v[v] = _mm256_blendv_epi8(pRank.v[v], Broadcast(p.magnitudeRank[n]), self);
      }
    }
    // The box of the mirrored colors of the cell through n.
    const int32_t lo[3] = {ClampByte(2 * lowR - nr), ClampByte(2 * lowG - ng),
                           ClampByte(2 * lowB - nb)};
    const int32_t hi[3] = {ClampByte(2 * (lowR + 3) - nr), ClampByte(2 * (lowG + 3) - ng),
                           ClampByte(2 * (lowB + 3) - nb)};
    for (int32_t side = 0; side < 2; ++side) {
      Lanes group;
      bool any = false;
      for (int32_t v = 0; v < VECTORS; ++v) {
        const __m256i onSide =
            side != 0 ? bright.v[v] : _mm256_andnot_si256(bright.v[v], _mm256_set1_epi16(-1));
        group.v[v] = _mm256_andnot_si256(same.v[v], _mm256_and_si256(mine.v[v], onSide));
        any = any || !_mm256_testz_si256(group.v[v], group.v[v]);
      }
      if (!any) continue;
      const int32_t first = side != 0 ? s.firstAtLeast[n] : 0;
      const int32_t end = side != 0 ? s.paletteLength : s.endAtMost[n];
      int32_t e;
      const int32_t count =
          KeepPartnerCandidates(s, first, end, s.position[n], lo, hi, candidates, &e);
      if (count == 0) {
        // No entry passes the filter: the partner is n itself.
        for (int32_t v = 0; v < VECTORS; ++v) {
          partner.v[v] = _mm256_blendv_epi8(partner.v[v], index, group.v[v]);
          pR.v[v] = _mm256_blendv_epi8(pR.v[v], Broadcast(nr), group.v[v]);
          pG.v[v] = _mm256_blendv_epi8(pG.v[v], Broadcast(ng), group.v[v]);
          pB.v[v] = _mm256_blendv_epi8(pB.v[v], Broadcast(nb), group.v[v]);
          pRank.v[v] = _mm256_blendv_epi8(pRank.v[v], Broadcast(p.magnitudeRank[n]), group.v[v]);
        }
        continue;
      }
      // e, the reference of the 16-bit distances, starts as every lane's winner.
      const int32_t er = p.red[e], eg = p.green[e], eb = p.blue[e];
      Lanes least, winner, tie, tR, tG, tB;
      for (int32_t v = 0; v < VECTORS; ++v) {
        least.v[v] = zero;
        winner.v[v] = Broadcast(e);
        tie.v[v] = zero;
        tR.v[v] = _mm256_sub_epi16(mR.v[v], Broadcast(lo[0]));
        tG.v[v] = _mm256_sub_epi16(mG.v[v], Broadcast(lo[1]));
        tB.v[v] = _mm256_sub_epi16(mB.v[v], Broadcast(lo[2]));
      }
      for (int32_t k = 0; k < count; ++k) {
        const int32_t i = candidates[k];
        if (i == e) continue;
        const int32_t dR = p.red[i] - er, dG = p.green[i] - eg, dB = p.blue[i] - eb;
        const int32_t base = dR * (p.red[i] + er) + dG * (p.green[i] + eg) + dB * (p.blue[i] + eb) -
                             2 * (dR * lo[0] + dG * lo[1] + dB * lo[2]);
        const __m256i wR = Broadcast(2 * dR), wG = Broadcast(2 * dG), wB = Broadcast(2 * dB);
        const __m256i b0 = Broadcast(base), entry = Broadcast(i);
        for (int32_t v = 0; v < VECTORS; ++v) {
          const __m256i r = _mm256_sub_epi16(
              b0, _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(wR, tR.v[v]),
                                                    _mm256_mullo_epi16(wG, tG.v[v])),
                                   _mm256_mullo_epi16(wB, tB.v[v])));
          const __m256i below = _mm256_cmpgt_epi16(least.v[v], r);
          const __m256i equal = _mm256_cmpeq_epi16(least.v[v], r);
          winner.v[v] = _mm256_blendv_epi8(winner.v[v], entry, below);
          tie.v[v] = _mm256_or_si256(_mm256_andnot_si256(below, tie.v[v]), equal);
          least.v[v] = _mm256_min_epi16(least.v[v], r);
        }
      }
      // The winners' channels and ranks, into the group's lanes.
      for (int32_t k = 0; k < count; ++k) {
        const int32_t i = candidates[k];
        const __m256i entry = Broadcast(i);
        for (int32_t v = 0; v < VECTORS; ++v) {
          const __m256i at = _mm256_and_si256(group.v[v], _mm256_cmpeq_epi16(winner.v[v], entry));
          partner.v[v] = _mm256_blendv_epi8(partner.v[v], entry, at);
          pR.v[v] = _mm256_blendv_epi8(pR.v[v], Broadcast(p.red[i]), at);
          pG.v[v] = _mm256_blendv_epi8(pG.v[v], Broadcast(p.green[i]), at);
          pB.v[v] = _mm256_blendv_epi8(pB.v[v], Broadcast(p.blue[i]), at);
          pRank.v[v] = _mm256_blendv_epi8(pRank.v[v], Broadcast(p.magnitudeRank[i]), at);
        }
      }
      // Tied lanes: the walk over the candidates, patched in through memory.
      uint64_t tied = 0;
      for (int32_t v = 0; v < VECTORS; ++v) {
        tied |= static_cast<uint64_t>(Mask16(_mm256_and_si256(group.v[v], tie.v[v]))) << (16 * v);
      }
      if (tied != 0) {
        alignas(32) int16_t r16[64], g16[64], b16[64], laneP[64], laneR[64], laneG[64], laneB[64],
            laneRank[64];
        Store(mR, r16);
        Store(mG, g16);
        Store(mB, b16);
        Store(partner, laneP);
        Store(pR, laneR);
        Store(pG, laneG);
        Store(pB, laneB);
        Store(pRank, laneRank);
        for (; tied != 0; tied &= tied - 1) {
          const int32_t l = __builtin_ctzll(tied);
          const uint32_t m = static_cast<uint32_t>(r16[l]) << 16 |
                             static_cast<uint32_t>(g16[l]) << 8 | static_cast<uint32_t>(b16[l]);
          const uint32_t rgb =
              low + (static_cast<uint32_t>(l >> 4) << 16 | static_cast<uint32_t>(l >> 2 & 3) << 8 |
                     static_cast<uint32_t>(l & 3));
          const int32_t j = CandidatePartner(p, candidates, count, m, rgb, n);
          laneP[l] = static_cast<int16_t>(j);
          laneR[l] = p.red[j];
          laneG[l] = p.green[j];
          laneB[l] = p.blue[j];
          laneRank[l] = p.magnitudeRank[j];
        }
        Load(&partner, laneP);
        Load(&pR, laneR);
        Load(&pG, laneG);
        Load(&pB, laneB);
        Load(&pRank, laneRank);
      }
    }
  }
  // The pair: the partner is the darker only when the nearest is strictly brighter.
  Lanes pairs16, levels;
  uint64_t exactLevels = 0;
  for (int32_t v = 0; v < VECTORS; ++v) {
    const __m256i partnerDarker = _mm256_cmpgt_epi16(nRank.v[v], pRank.v[v]);
    const __m256i darker = _mm256_blendv_epi8(nearest.v[v], partner.v[v], partnerDarker);
    const __m256i lighter = _mm256_blendv_epi8(partner.v[v], nearest.v[v], partnerDarker);
    pairs16.v[v] = _mm256_or_si256(darker, _mm256_slli_epi16(lighter, 8));
    __m256i aLo, aHi, bLo, bHi;
    SquaredLengths(_mm256_sub_epi16(cR.v[v], _mm256_blendv_epi8(nR.v[v], pR.v[v], partnerDarker)),
                   _mm256_sub_epi16(cG, _mm256_blendv_epi8(nG.v[v], pG.v[v], partnerDarker)),
                   _mm256_sub_epi16(cB, _mm256_blendv_epi8(nB.v[v], pB.v[v], partnerDarker)), &aLo,
                   &aHi);
    SquaredLengths(_mm256_sub_epi16(cR.v[v], _mm256_blendv_epi8(pR.v[v], nR.v[v], partnerDarker)),
                   _mm256_sub_epi16(cG, _mm256_blendv_epi8(pG.v[v], nG.v[v], partnerDarker)),
                   _mm256_sub_epi16(cB, _mm256_blendv_epi8(pB.v[v], nB.v[v], partnerDarker)), &bLo,
                   &bHi);
    // The nearest entry is the darker: the level is at most 8; else at least 8.
    const __m256i eight = _mm256_set1_epi32(8);
    const __m256i fromLo =
        _mm256_and_si256(_mm256_unpacklo_epi16(partnerDarker, partnerDarker), eight);
    const __m256i fromHi =
        _mm256_and_si256(_mm256_unpackhi_epi16(partnerDarker, partnerDarker), eight);
    __m256i exactLo, exactHi;
    const __m256i levelLo = LevelsOf(aLo, bLo, fromLo, &exactLo);
    const __m256i levelHi = LevelsOf(aHi, bHi, fromHi, &exactHi);
    levels.v[v] = _mm256_packs_epi32(levelLo, levelHi);
    exactLevels |= static_cast<uint64_t>(Mask16(_mm256_packs_epi32(exactLo, exactHi))) << (16 * v);
  }
  alignas(32) int16_t pairLanes[64], levelLanes[64];
  Store(pairs16, pairLanes);
  Store(levels, levelLanes);
  for (uint64_t rest = exactLevels; rest != 0; rest &= rest - 1) {
    const int32_t l = __builtin_ctzll(rest);
    const uint32_t rgb =
        low + (static_cast<uint32_t>(l >> 4) << 16 | static_cast<uint32_t>(l >> 2 & 3) << 8 |
               static_cast<uint32_t>(l & 3));
    const int32_t level = PairMixLevel(p, rgb, static_cast<uint16_t>(pairLanes[l]));
    levelLanes[l] = static_cast<int16_t>(level < MIX_LEVEL_CAP ? level : MIX_LEVEL_CAP);
  }
  // Slots in the order of the pairs' first colors.
  Load(&pairs16, pairLanes);
  Lanes slots;
  for (int32_t v = 0; v < VECTORS; ++v) slots.v[v] = zero;
  uint64_t rest = ~uint64_t{0};
  uint32_t count = 0;
  while (rest != 0) {
    if (count == MIX_BLOCK_PAIRS) return false;
    const int32_t l = __builtin_ctzll(rest);
    const uint16_t pair = static_cast<uint16_t>(pairLanes[l]);
    const __m256i value = Broadcast(static_cast<int16_t>(pair));
    Lanes equal;
    for (int32_t v = 0; v < VECTORS; ++v) {
      equal.v[v] = _mm256_cmpeq_epi16(pairs16.v[v], value);
      slots.v[v] =
          _mm256_blendv_epi8(slots.v[v], Broadcast(static_cast<int32_t>(count)), equal.v[v]);
    }
    rest &= ~MaskBits(equal);
    pairs[count++] = pair;
  }
  for (uint32_t slot = count; slot < MIX_BLOCK_PAIRS; ++slot) pairs[slot] = 0;
  Load(&levels, levelLanes);
  for (int32_t v = 0; v < VECTORS; v += 2) {
    const __m256i a = _mm256_or_si256(_mm256_slli_epi16(levels.v[v], MIX_LEVEL_SHIFT), slots.v[v]);
    const __m256i b =
        _mm256_or_si256(_mm256_slli_epi16(levels.v[v + 1], MIX_LEVEL_SHIFT), slots.v[v + 1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + 16 * v),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  return true;
}

}  // namespace mqx

#endif
