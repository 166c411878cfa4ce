// Pair cells: building a cell's entry, the per-color pairs of the other
// cells, and the test that one partner holds over a box of mirrored colors.
#include "palette/cells/pair_cells.h"

#include <cstring>

#include "frame/scratch.h"
#include "palette/search/partner.h"
#include "palette/search/tie_break.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>
#endif

namespace mqx {

namespace {

constexpr int32_t CELL_SIDE = 1 << CELL_TABLE_SIDE_BITS;
constexpr std::size_t CELL_BYTES = std::size_t{CELL_TABLE_CELLS} * sizeof(uint32_t);
// A 32-bit gather of the last entry reads two bytes past the blocks.
constexpr std::size_t BLOCK_BYTES =
    std::size_t{PAIR_BLOCK_CAPACITY} * PAIR_BLOCK_COLORS * sizeof(uint16_t) + 64;

// Whether [low, low + CELL_SIDE - 1] holds a channel value that the mirror
// through n leaves in place: n itself, 0 below n, or 255 above it.
inline bool HoldsFixedChannel(int32_t low, int32_t n) {
  const int32_t high = low + CELL_SIDE - 1;
  return (low <= n && n <= high) || (low == 0 && n > 0) || (high == 255 && n < 255);
}

// The entry of the cell that holds rgb (see pair_cells.h for why a pair is exact).
uint32_t BuildPairCell(PairCells& t, uint32_t rgb) {
  const uint32_t low = rgb & 0xFCFCFCu;
  CellTable& table = *t.nearest;
  CellTableNearest(table, low);  // builds the cell's nearest entry
  const uint32_t nearestEntry = table.entries[CellTableKey(low)];
  if (nearestEntry >= 1 && nearestEntry <= CELL_UNIFORM_255) {
    const PalettePlanes& p = *t.planes;
    const int32_t n = static_cast<int32_t>(nearestEntry) - 1;
    const int32_t lo[3] = {static_cast<int32_t>(low >> 16), static_cast<int32_t>(low >> 8 & 0xFF),
                           static_cast<int32_t>(low & 0xFF)};
    const int32_t nc[3] = {p.red[n], p.green[n], p.blue[n]};
    const int32_t mn = p.magnitude[n];
    int32_t lowest = 0, highest = 0;
    for (int32_t ch = 0; ch < 3; ++ch) {
      lowest += Square(lo[ch]);
      highest += Square(lo[ch] + CELL_SIDE - 1);
    }
    const bool brighter = lowest > mn;
    const bool sameSide = brighter || highest <= mn;
    const bool fixedColor = HoldsFixedChannel(lo[0], nc[0]) && HoldsFixedChannel(lo[1], nc[1]) &&
                            HoldsFixedChannel(lo[2], nc[2]);
    if (sameSide && !fixedColor) {
      int32_t boxLo[3], boxHi[3];
      for (int32_t ch = 0; ch < 3; ++ch) {
        boxLo[ch] = ClampByte(2 * lo[ch] - nc[ch]);
        boxHi[ch] = ClampByte(2 * (lo[ch] + CELL_SIDE - 1) - nc[ch]);
      }
      // The partner of the cell's first color; then whether it holds everywhere.
      const int32_t j = FindPartnerColor(p, boxLo[0], boxLo[1], boxLo[2], lo[0], lo[1], lo[2],
                                         t.paletteLength, n);
      if (j == n ||
          PARTNER_HOLDS_FORMS.Active()(p, t.paletteLength, n, brighter, j, boxLo, boxHi)) {
        return PAIR_CELL | OrderedPair(p, n, j);
      }
    }
  }
  if (t.blocksUsed == PAIR_BLOCK_CAPACITY) return UNCACHED_CELL;
  return BLOCK_CELL | t.blocksUsed++;
}

}  // namespace

uint32_t ColorPair(PairCells& t, uint32_t rgb) {
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  const int32_t nearest = CellTableNearest(*t.nearest, rgb);
  return ColorPairOf(*t.planes, r, g, b, nearest, [&](int32_t mR, int32_t mG, int32_t mB) {
    return FindPartnerColor(*t.planes, mR, mG, mB, r, g, b, t.paletteLength, nearest);
  });
}

uint32_t PairCellsMiss(PairCells& t, uint32_t rgb) {
  const uint32_t key = CellTableKey(rgb);
  uint32_t entry = t.cells[key];
  if (entry == 0) {
    entry = BuildPairCell(t, rgb);
    t.cells[key] = entry;
  }
  if ((entry >> 16) == 1) return entry & 0xFFFF;
  if (entry == UNCACHED_CELL) return ColorPair(t, rgb);
  uint16_t& stored =
      t.blocks[std::size_t{entry & ~BLOCK_CELL} * PAIR_BLOCK_COLORS + CellTableByte(rgb)];
  if (stored != 0) return stored ^ t.absent;
  const uint32_t pair = ColorPair(t, rgb);
  stored = static_cast<uint16_t>(pair ^ t.absent);  // not 0: no color has the absent pair
  return pair;
}

bool ObtainPairCells(PairCells* t, CellTable* nearest, const PalettePlanes* planes,
                     int32_t paletteLength, bool* noAbsentPair) {
  int32_t brightest = 0, darkest = 0;
  for (int32_t i = 1; i < paletteLength; ++i) {
    if (planes->magnitude[i] > planes->magnitude[brightest]) brightest = i;
    if (planes->magnitude[i] < planes->magnitude[darkest]) darkest = i;
  }
  *noAbsentPair = planes->magnitude[brightest] == planes->magnitude[darkest];
  if (*noAbsentPair) return false;
  uint8_t* at = static_cast<uint8_t*>(ScratchAllocateZeroedHuge(CELL_BYTES + BLOCK_BYTES));
  t->block = at;
  if (at == nullptr) return false;
  t->nearest = nearest;
  t->planes = planes;
  t->paletteLength = paletteLength;
  t->absent = static_cast<uint16_t>(brightest | darkest << 8);
  t->cells = reinterpret_cast<uint32_t*>(at);
  t->blocks = reinterpret_cast<uint16_t*>(at + CELL_BYTES);
  t->blocksUsed = 0;
  return true;
}

void ReleasePairCells(PairCells* t) {
  ScratchRelease(t->block);
  t->block = nullptr;
}

bool PartnerHoldsOverBoxScalar(const PalettePlanes& p, int32_t paletteLength, int32_t nearest,
                               bool brighter, int32_t j, const int32_t* lo, const int32_t* hi) {
  const int32_t mn = p.magnitude[nearest];
  const int32_t jc[3] = {p.red[j], p.green[j], p.blue[j]};
  for (int32_t k = 0; k < paletteLength; ++k) {
    if (k == nearest || k == j) continue;
    const int32_t mk = p.magnitude[k];
    if (brighter ? mk < mn : mk > mn) continue;  // filtered out for every color of the cell
    // max over the box of |m - j|^2 - |m - k|^2 = 2 m.(k - j) + |j|^2 - |k|^2.
    const int32_t kc[3] = {p.red[k], p.green[k], p.blue[k]};
    int32_t most = p.magnitude[j] - mk;
    for (int32_t ch = 0; ch < 3; ++ch) {
      const int32_t w = kc[ch] - jc[ch];
      most += 2 * w * (w > 0 ? hi[ch] : lo[ch]);
    }
    if (most >= 0) return false;
  }
  return true;
}

#if defined(MQX_HAVE_SSE2)
// The same, four entries a step in 32-bit lanes; entries past the palette,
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
#endif

const FormTable<PartnerHoldsForm> PARTNER_HOLDS_FORMS = MakeForms<PartnerHoldsForm>(
    PartnerHoldsOverBoxScalar, MQX_SSE2_FORM(PartnerHoldsOverBoxSse2), nullptr);

}  // namespace mqx
