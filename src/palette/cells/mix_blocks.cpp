// Mix blocks: laying them out, the partner search through the cell lists, the
// plain fill of a block and the colors of cells without one.
#include "palette/cells/mix_blocks.h"

#include <cstring>

#include "frame/scratch.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

constexpr std::size_t ENTRY_BYTES = CELL_TABLE_CELLS * sizeof(uint32_t);
constexpr std::size_t ALIGNMENT = 64;
// Block 0 is every cell's until it is filled; block 1 that of a cell with
// too many pairs for a block; both read MIX_CODE_UNKNOWN throughout.
constexpr uint32_t UNFILLABLE_BLOCK = 1;
constexpr uint32_t FIRST_BLOCK = 2;

inline std::size_t AlignUp(std::size_t bytes) { return (bytes + ALIGNMENT - 1) & ~(ALIGNMENT - 1); }

// The mix of rgb worked out from scratch, as MixOf returns it.
uint32_t ColorMix(MixBlocks& mixes, uint32_t rgb) {
  const uint32_t pair = ColorPair(mixes, rgb);
  const int32_t level = PairMixLevel(*mixes.planes, rgb, pair);
  return pair | static_cast<uint32_t>(level < MIX_LEVEL_CAP ? level : MIX_LEVEL_CAP) << 16;
}

}  // namespace

bool ObtainMixBlocks(MixBlocks* mixes, CellTable* nearest, const PalettePlanes* planes,
                     int32_t paletteLength, int64_t positions) {
  // A call meets no more cells than it passes positions.
  const int64_t cells =
      positions < CELL_TABLE_CELLS ? (positions < 1 ? 1 : positions) : CELL_TABLE_CELLS;
  mixes->blockCapacity = static_cast<uint32_t>(cells);
  const std::size_t blocks = std::size_t{mixes->blockCapacity} + FIRST_BLOCK;
  const std::size_t codeBytes = blocks * MIX_BLOCK_BYTES;
  const std::size_t pairBytes = AlignUp(blocks * MIX_BLOCK_PAIRS * sizeof(uint16_t));
  // The entries are cleared; a block is written before it is read, but for
  // the two that stay unknown.
  void* raw = ScratchAllocate(ALIGNMENT + ENTRY_BYTES + codeBytes + pairBytes);
  mixes->block = raw;
  if (raw == nullptr) return false;
  uint8_t* at = reinterpret_cast<uint8_t*>(AlignUp(reinterpret_cast<uintptr_t>(raw)));
  mixes->entries = reinterpret_cast<uint32_t*>(at);
  std::memset(at, 0, ENTRY_BYTES);
  at += ENTRY_BYTES;
  mixes->codes = at;
  std::memset(at, MIX_CODE_UNKNOWN, FIRST_BLOCK * MIX_BLOCK_BYTES);
  at += codeBytes;
  mixes->pairs = reinterpret_cast<uint16_t*>(at);
  std::memset(at, 0, FIRST_BLOCK * MIX_BLOCK_PAIRS * sizeof(uint16_t));
  mixes->blocksUsed = 0;
  mixes->nearest = nearest;
  mixes->planes = planes;
  mixes->paletteLength = paletteLength;
  mixes->partners = MANY_PARTNERS_FORMS.Active();
  mixes->partners->prepare(&mixes->sorted, planes, paletteLength);
  return true;
}

void ReleaseMixBlocks(MixBlocks* mixes) {
  ScratchRelease(mixes->block);
  mixes->block = nullptr;
}

// Why the cell lists answer the partner search: the partner is the entry
// nearest to m among F, the entries other than n on the pixel's side of n in
// brightness, and the plain scan's answer depends only on the entries of F
// at the smallest distance from m, taken in index order. Every entry that
// m's cell list leaves out is strictly farther from m than the list's e or
// than its parent's e (cells/cell_lists.h). When both of them are in F,
// every entry left out is strictly farther than an entry of F, so never at
// F's minimum: the scan of the list's entries that are in F, in index
// order and by the partner's rule, decides as the full scan does.
int32_t ListedPartner(MixBlocks& mixes, uint32_t m, uint32_t rgb, int32_t nearest) {
  const PalettePlanes& p = *mixes.planes;
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  const int32_t mR = RedOf(m), mG = GreenOf(m), mB = BlueOf(m);
  const int32_t mn = p.magnitude[nearest];
  const bool brighter = SquaredMagnitude(r, g, b) > mn;
  const auto kept = [&](int32_t i) {
    return i != nearest && (brighter ? p.magnitude[i] >= mn : p.magnitude[i] <= mn);
  };
  const CellList list = CellListOf(mixes.nearest->lists, m);
  if (list.count > 0 && kept(list.nearest) && kept(list.parentNearest)) {
    TieWalk scan = PartnerWalk(p, SEARCH_START_BEST, mR, mG, mB, r, g, b, nearest);
    for (int32_t k = 0; k < list.count; ++k) {
      const int32_t i = list.index[k];
      if (kept(i) && scan.Step(i, EntryDistance(p, i, mR, mG, mB))) break;
    }
    return scan.result;
  }
  return mixes.partners->find(mixes.sorted, mR, mG, mB, r, g, b, nearest);
}

uint32_t ColorPair(MixBlocks& mixes, uint32_t rgb) {
  const PalettePlanes& p = *mixes.planes;
  const int32_t nearest = CellTableNearest(*mixes.nearest, rgb);
  return ColorPairOf(
      p, RedOf(rgb), GreenOf(rgb), BlueOf(rgb), nearest, [&](int32_t mR, int32_t mG, int32_t mB) {
        const uint32_t m = static_cast<uint32_t>(mR) << 16 | static_cast<uint32_t>(mG) << 8 |
                           static_cast<uint32_t>(mB);
        return ListedPartner(mixes, m, rgb, nearest);
      });
}

bool FillMixBlockScalar(MixBlocks& mixes, uint32_t low, uint8_t* codes, uint16_t* pairs) {
  uint32_t count = 0;
  for (uint32_t k = 0; k < MIX_BLOCK_BYTES; ++k) {
    const uint32_t rgb = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
    const uint32_t mix = ColorMix(mixes, rgb);
    const uint16_t pair = static_cast<uint16_t>(mix);
    uint32_t slot = 0;
    while (slot < count && pairs[slot] != pair) ++slot;
    if (slot == count) {
      if (count == MIX_BLOCK_PAIRS) return false;
      pairs[count++] = pair;
    }
    codes[k] = static_cast<uint8_t>((mix >> 16) << MIX_LEVEL_SHIFT | slot);
  }
  // The slots no color names stay zero, as every form leaves them.
  for (uint32_t slot = count; slot < MIX_BLOCK_PAIRS; ++slot) pairs[slot] = 0;
  return true;
}

const FormTable<FillMixBlockForm> FILL_MIX_BLOCK_FORMS =
    MakeForms<FillMixBlockForm>(FillMixBlockScalar, nullptr, MQX_AVX2_FORM(FillMixBlockAvx2));

uint32_t MixBlocksMiss(MixBlocks& mixes, uint32_t rgb) {
  uint32_t& entry = mixes.entries[CellTableKey(rgb)];
  if (entry == 0 && mixes.blocksUsed < mixes.blockCapacity) {
    const uint32_t block = FIRST_BLOCK + mixes.blocksUsed;
    if (FILL_MIX_BLOCK_FORMS.Active()(mixes, rgb & 0xFCFCFCu,
                                      mixes.codes + std::size_t{block} * MIX_BLOCK_BYTES,
                                      mixes.pairs + std::size_t{block} * MIX_BLOCK_PAIRS)) {
      ++mixes.blocksUsed;
      entry = block;
      return MixOf(mixes, rgb);
    }
    entry = UNFILLABLE_BLOCK;
  }
  // A color whose code was read before its cell was filled (a vector step
  // reads all its lanes first) finds it in the block now.
  if (entry >= FIRST_BLOCK) return MixOf(mixes, rgb);
  // No block left, or too many pairs: worked out at every pixel.
  return ColorMix(mixes, rgb);
}

}  // namespace mqx
