// Pair cells: building a cell's entry, the per-color pairs of the other
// cells, and the test that one partner holds over a box of mirrored colors.
#include "palette/cells/pair_cells.h"

#include <cstring>

#include "frame/scratch.h"
#include "palette/search/partner.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

constexpr std::size_t CELL_BYTES = std::size_t{CELL_TABLE_CELLS} * sizeof(uint32_t);
// A 32-bit gather of the last entry reads two bytes past the blocks.
constexpr std::size_t BLOCK_BYTES =
    std::size_t{PAIR_BLOCK_CAPACITY} * PAIR_BLOCK_COLORS * sizeof(uint16_t) + 64;

// Whether [low, low + CELL_TABLE_SIDE - 1] holds a channel value that the mirror
// through n leaves in place: n itself, 0 below n, or 255 above it.
inline bool HoldsFixedChannel(int32_t low, int32_t n) {
  const int32_t high = low + CELL_TABLE_SIDE - 1;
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
    const int32_t lo[3] = {RedOf(low), GreenOf(low), BlueOf(low)};
    const int32_t nc[3] = {p.red[n], p.green[n], p.blue[n]};
    const int32_t mn = p.magnitude[n];
    int32_t lowest = 0, highest = 0;
    for (int32_t ch = 0; ch < 3; ++ch) {
      lowest += Square(lo[ch]);
      highest += Square(lo[ch] + CELL_TABLE_SIDE - 1);
    }
    const bool brighter = lowest > mn;
    const bool sameSide = brighter || highest <= mn;
    const bool fixedColor = HoldsFixedChannel(lo[0], nc[0]) && HoldsFixedChannel(lo[1], nc[1]) &&
                            HoldsFixedChannel(lo[2], nc[2]);
    if (sameSide && !fixedColor) {
      int32_t boxLo[3], boxHi[3];
      for (int32_t ch = 0; ch < 3; ++ch) {
        boxLo[ch] = ClampByte(2 * lo[ch] - nc[ch]);
        boxHi[ch] = ClampByte(2 * (lo[ch] + CELL_TABLE_SIDE - 1) - nc[ch]);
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
  if (IsPairCell(entry)) return entry & 0xFFFF;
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

const FormTable<PartnerHoldsForm> PARTNER_HOLDS_FORMS = MakeForms<PartnerHoldsForm>(
    PartnerHoldsOverBoxScalar, MQX_SSE2_FORM(PartnerHoldsOverBoxSse2), nullptr);

}  // namespace mqx
