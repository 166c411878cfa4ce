// mqxBayer4Image: ordered 4x4 dithering between each color's nearest and
// partner palette entries, in resumable slices of whole rows.
#include <cstddef>
#include <cstdint>

#include "frame/scratch.h"
#include "mqxReduce.h"
#include "palette/cells/cell_table.h"
#include "palette/cells/mix_blocks.h"
#include "palette/lookup.h"
#include "palette/memo/color_memo.h"
#include "palette/search/color_mix.h"
#include "palette/search/nearest.h"
#include "palette/search/partner.h"
#include "palette/search/planes.h"
#include "remap/bayer_rows.h"
#include "remap/resumable.h"

namespace mqx {

namespace {

// The packed mix of a color met for the first time in a small call, by the
// full searches. Kept out of the row loop, which runs it once per new color
// and would be crowded by it.
__attribute__((noinline)) uint32_t NewColorMix(const PalettePlanes& p, int32_t paletteLength,
                                               uint32_t rgb) {
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  const int32_t nearest = FindNearestColor(p, r, g, b, paletteLength);
  const uint32_t pair = ColorPairOf(p, r, g, b, nearest, [&](int32_t mR, int32_t mG, int32_t mB) {
    return FindPartnerColor(p, mR, mG, mB, r, g, b, paletteLength, nearest);
  });
  return PackMix(p, rgb, pair);
}

// A small call: each color's mix in a hash memo sized to the call.
int32_t Bayer4RowsByMemo(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                         const PalettePlanes& planes, int32_t paletteLength, int32_t start,
                         int64_t positions) {
  void* block = ScratchAllocateZeroed(ColorHashMemoBytes(positions));
  if (block == nullptr) return 0;
  ColorHashMemo memo;
  ColorHashMemoPlace(block, positions, &memo);
  const int32_t next = ForEachBudgetedRow(width, height, start, [&](int32_t row, int32_t column) {
    uint32_t* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
    const uint8_t* thresholds = DITHER_THRESHOLDS[row & 3];
    for (int32_t x = column; x < width; ++x) {
      const uint32_t v = line[x];
      if ((v & ALPHA_MASK) == 0) continue;
      // Every pixel is looked up: a test for a color equal to the one before
      // mispredicts on noisy images and costs more than the lookup.
      const uint32_t rgb = v & RGB_MASK;
      const uint32_t mix =
          ColorHashMemoGet(memo, rgb, [&] { return NewColorMix(planes, paletteLength, rgb); });
      line[x] = (v & ALPHA_MASK) | palette[MixEntry(mix, thresholds[x & 3])];
    }
  });
  ScratchRelease(block);
  return next;
}

// A large call: each color's mix from the mix blocks, filled a cell at a
// time over the cell table. Everything is obtained before the first pixel is
// written; returns 0 when the heap refuses.
int32_t Bayer4RowsByBlocks(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                           const PalettePlanes& planes, int32_t paletteLength, int32_t start,
                           int64_t positions) {
  CellTable table;
  if (!ObtainCellTable(&table, &planes, paletteLength, positions)) return 0;
  MixBlocks mixes;
  if (!ObtainMixBlocks(&mixes, &table, &planes, paletteLength, positions)) {
    ReleaseCellTable(&table);
    return 0;
  }
  const Bayer4RowForm bayerRow = BAYER4_ROW_FORMS.Active();
  const int32_t next = ForEachBudgetedRow(width, height, start, [&](int32_t row, int32_t column) {
    bayerRow(pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width), width, row,
             column, palette, mixes);
  });
  ReleaseMixBlocks(&mixes);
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
  // The lookup follows the number of positions this call will pass.
  const int64_t positions = int64_t{BudgetedEnd(width, height, start)} - start;
  // The call's own palette store: calls on other threads have theirs.
  PalettePlanes planes;
  LoadPalettePlanesWithMagnitudes(&planes, palette, paletteLength);
  if (ChooseNearestLookup(positions) == LOOKUP_CELL_TABLE) {
    return Bayer4RowsByBlocks(pixels, width, height, palette, planes, paletteLength, start,
                              positions);
  }
  return Bayer4RowsByMemo(pixels, width, height, palette, planes, paletteLength, start, positions);
}
