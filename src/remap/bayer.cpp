// mqxBayer4Image: ordered 4x4 dithering between each color's nearest and
// partner palette entries, in resumable slices of whole rows.
#include <cstddef>
#include <cstdint>

#include "mqxReduce.h"
#include "palette/cells/cell_table.h"
#include "palette/cells/pair_cells.h"
#include "palette/lookup.h"
#include "palette/memo/color_cache.h"
#include "palette/memo/color_memo.h"
#include "palette/memo/mix_cells.h"
#include "palette/search/color_mix.h"
#include "palette/search/nearest.h"
#include "palette/search/partner.h"
#include "palette/search/partner_sorted.h"
#include "palette/search/planes.h"
#include "remap/bayer_rows.h"
#include "remap/resumable.h"

namespace mqx {

namespace {

// A small call keeps the hash memo alone; a large one moves on to the mix
// cells.
using MixCache = ColorCache<MixCellTable>;

// What a new color's mix is worked out from.
struct MixSearch {
  const PalettePlanes* planes;
  int32_t paletteLength;
  CellTable* table;  // nullptr: the full nearest search
  // nullptr: the full partner search; else the search of many partners.
  const SortedPartnerPlanes* sorted;
  const ManyPartnersForm* partners;
};

// The packed mix of a color met for the first time; the cell table answers
// once the cache has moved on to its direct stage (the memo's few colors
// are searched in full: filling their cells would cost more than it saves).
// Kept out of the row loop, which runs it once per new color and would be
// crowded by it.
__attribute__((noinline)) uint32_t NewColorMix(const MixSearch& s, uint32_t rgb, bool direct) {
  const PalettePlanes& p = *s.planes;
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  const int32_t nearest = s.table != nullptr && direct
                              ? CellTableNearest(*s.table, rgb)
                              : FindNearestColor(p, r, g, b, s.paletteLength);
  const uint32_t pair = ColorPairOf(p, r, g, b, nearest, [&](int32_t mR, int32_t mG, int32_t mB) {
    return s.sorted != nullptr ? s.partners->find(*s.sorted, mR, mG, mB, r, g, b, nearest)
                               : FindPartnerColor(p, mR, mG, mB, r, g, b, s.paletteLength, nearest);
  });
  return PackMix(p, rgb, pair);
}

void Bayer4Row(uint32_t* pixels, int32_t width, int32_t row, int32_t firstColumn,
               const uint32_t* palette, MixCache& cache, const MixSearch& search) {
  uint32_t* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
  const uint8_t* thresholds = DITHER_THRESHOLDS[row & 3];
  for (int32_t x = firstColumn; x < width; ++x) {
    const uint32_t v = line[x];
    if ((v & ALPHA_MASK) == 0) continue;
    // Every pixel is looked up: a test for a color equal to the one before
    // mispredicts on noisy images and costs more than the lookup.
    const uint32_t rgb = v & 0xFFFFFFu;
    const uint32_t mix =
        ColorCacheGet(cache, rgb, [&] { return NewColorMix(search, rgb, cache.direct); });
    line[x] = (v & ALPHA_MASK) | palette[MixEntry(mix, thresholds[x & 3])];
  }
}

int32_t Bayer4Rows(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                   int32_t start, MixCache& cache, const MixSearch& search) {
  return ForEachBudgetedRow(width, height, start, [&](int32_t row, int32_t column) {
    Bayer4Row(pixels, width, row, column, palette, cache, search);
  });
}

// A large call on any palette: the mixes in mix cells, each new color's
// nearest entry from a cell table and its partner from the search of many
// partners (over the palette sorted by brightness where AVX2 runs).
// Everything is obtained before the first pixel is written; returns 0 when
// the heap refuses.
int32_t Bayer4RowsByMixCells(uint32_t* pixels, int32_t width, int32_t height,
                             const uint32_t* palette, const PalettePlanes& planes,
                             int32_t paletteLength, int32_t start, int64_t positions) {
  CellTable table;
  if (!ObtainCellTable(&table, &planes, paletteLength, positions)) return 0;
  MixCache cache;
  if (!ObtainColorCache(&cache, positions)) {
    ReleaseCellTable(&table);
    return 0;
  }
  SortedPartnerPlanes sorted;
  const ManyPartnersForm* partners = MANY_PARTNERS_FORMS.Active();
  partners->prepare(&sorted, &planes, paletteLength);
  const MixSearch search = {&planes, paletteLength, &table, &sorted, partners};
  const int32_t next = Bayer4Rows(pixels, width, height, palette, start, cache, search);
  ReleaseColorCache(&cache);
  ReleaseCellTable(&table);
  return next;
}

// Colors a large call takes through a hash memo of their mixes before it
// moves on to the pair cells: an image of few colors is done at a memo
// lookup per pixel, one of many pays the memo's work on this many colors only.
constexpr int32_t LARGE_CALL_MEMO_COLORS = 4096;

// Columns firstColumn .. of a row through the memo, until the memo has room
// for no new color; returns the column reached (width once the row is done).
int32_t Bayer4RowMemo(uint32_t* line, int32_t width, int32_t row, int32_t firstColumn,
                      const uint32_t* palette, const MixSearch& search, ColorHashMemo memo,
                      int32_t* room) {
  const uint8_t* thresholds = DITHER_THRESHOLDS[row & 3];
  for (int32_t x = firstColumn; x < width; ++x) {
    const uint32_t v = line[x];
    if ((v & ALPHA_MASK) == 0) continue;
    if (*room == 0) return x;
    const uint32_t rgb = v & RGB_MASK;
    const uint32_t mix = ColorHashMemoGet(memo, rgb, [&] {
      --*room;
      return NewColorMix(search, rgb, false);
    });
    line[x] = (v & ALPHA_MASK) | palette[MixEntry(mix, thresholds[x & 3])];
  }
  return width;
}

// A large call: a memo first, then pairs from the pair cells with levels
// per pixel (every pixel's result depends on its color and position alone,
// so the switch may fall anywhere). Everything is obtained before the first
// pixel is written. Returns 0 when the heap refuses, and sets *unusable when
// the palette has no absent pair.
int32_t Bayer4RowsByCells(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                          const PalettePlanes& planes, int32_t paletteLength, int32_t start,
                          int64_t positions, bool* unusable) {
  *unusable = false;
  CellTable table;
  if (!ObtainCellTable(&table, &planes, paletteLength, positions)) return 0;
  PairCells cells;
  if (!ObtainPairCells(&cells, &table, &planes, paletteLength, unusable)) {
    ReleaseCellTable(&table);
    return 0;
  }
  void* memoBlock = ScratchAllocateZeroed(ColorHashMemoBytes(LARGE_CALL_MEMO_COLORS));
  if (memoBlock == nullptr) {
    ReleasePairCells(&cells);
    ReleaseCellTable(&table);
    return 0;
  }
  ColorHashMemo memo;
  ColorHashMemoPlace(memoBlock, LARGE_CALL_MEMO_COLORS, &memo);
  int32_t room = LARGE_CALL_MEMO_COLORS;
  const MixSearch search = {&planes, paletteLength, nullptr, nullptr, nullptr};
  const Bayer4RowForm bayerRow = BAYER4_ROW_FORMS.Active();
  const int32_t next = ForEachBudgetedRow(width, height, start, [&](int32_t row, int32_t column) {
    uint32_t* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
    if (room != 0) {
      column = Bayer4RowMemo(line, width, row, column, palette, search, memo, &room);
      if (column == width) return;
    }
    bayerRow(line, width, row, column, palette, cells);
  });
  ScratchRelease(memoBlock);
  ReleasePairCells(&cells);
  ReleaseCellTable(&table);
  return next;
}

}  // namespace

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxBayer4Image(uint32_t* pixels, int32_t width, int32_t height,
                                                   const uint32_t* palette, int32_t paletteLength,
                                                   int32_t start) {
  using namespace mqx;
  if (!RemapArgumentsValid(width, height, paletteLength, start)) return 0;
  // The strategy follows the number of positions this call will pass.
  const int64_t positions = int64_t{BudgetedEnd(width, height, start)} - start;
  // The call's own palette store: calls on other threads have theirs.
  PalettePlanes planes;
  LoadPalettePlanesWithMagnitudes(&planes, palette, paletteLength);
  const Bayer4Strategy strategy =
      ChooseBayer4Strategy(ChooseNearestLookup(positions), paletteLength);
  if (strategy == BAYER4_PAIR_CELLS) {
    bool unusable;
    const int32_t next = Bayer4RowsByCells(pixels, width, height, palette, planes, paletteLength,
                                           start, positions, &unusable);
    if (!unusable) return next;
  }
  if (strategy != BAYER4_MEMO) {
    return Bayer4RowsByMixCells(pixels, width, height, palette, planes, paletteLength, start,
                                positions);
  }
  // A small call: the hash memo alone, each new color searched in full.
  MixCache cache;
  if (!ObtainColorCache(&cache, positions)) return 0;
  const MixSearch search = {&planes, paletteLength, nullptr, nullptr, nullptr};
  const int32_t next = Bayer4Rows(pixels, width, height, palette, start, cache, search);
  ReleaseColorCache(&cache);
  return next;
}
