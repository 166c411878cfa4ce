// Mix blocks: each color's ordered-dither mix, worked out for all 64 colors
// of a 4 x 4 x 4 cell of the cell table the first time one of them is met.
// A block is a byte per color, its mix level (0 to 16) and the slot of its
// darker and lighter entries among the cell's pairs (up to 8), beside the
// pairs themselves. A pixel then costs a code and a pair read, one threshold
// comparison and its palette entry.
#ifndef MQX_PALETTE_CELLS_MIX_BLOCKS_H
#define MQX_PALETTE_CELLS_MIX_BLOCKS_H

#include <cstddef>
#include <cstdint>

#include "frame/forms.h"
#include "palette/cells/cell_table.h"
#include "palette/search/color_mix.h"
#include "palette/search/partner_sorted.h"
#include "palette/search/planes.h"

namespace mqx {

constexpr uint32_t MIX_BLOCK_BYTES = 64;
constexpr uint32_t MIX_BLOCK_PAIRS = 8;
// A code: the level << 3 | the slot of the pair; MIX_CODE_UNKNOWN in block
// 0, the block of every cell not filled (yet).
constexpr uint32_t MIX_LEVEL_SHIFT = 3;
constexpr uint32_t MIX_SLOT_MASK = MIX_BLOCK_PAIRS - 1;
constexpr uint8_t MIX_CODE_UNKNOWN = 0xFF;
// Levels from 16 on take the lighter entry at every threshold: they are
// kept as 16, so that a code fits a byte.
constexpr int32_t MIX_LEVEL_CAP = 16;

struct MixBlocks {
  CellTable* nearest;  // the call's cell table: the nearest entries and the cell lists
  const PalettePlanes* planes;
  int32_t paletteLength;
  uint32_t* entries;  // per cell of the cell table its block, 0 while it has none
  uint8_t* codes;     // blocks of MIX_BLOCK_BYTES codes, in the cell table's byte order
  uint16_t* pairs;    // MIX_BLOCK_PAIRS per block, darker | lighter << 8
  uint32_t blocksUsed;
  uint32_t blockCapacity;
  // The partner search of colors the cell lists cannot answer.
  SortedPartnerPlanes sorted;
  const ManyPartnersForm* partners;
  void* block;
};

// Mix blocks for a call that passes at most `positions` positions, over the
// call's cell table; planes must hold the squared magnitudes too, loaded
// before this. False when the heap refuses.
bool ObtainMixBlocks(MixBlocks* mixes, CellTable* nearest, const PalettePlanes* planes,
                     int32_t paletteLength, int64_t positions);
void ReleaseMixBlocks(MixBlocks* mixes);

// FindPartnerColor's index for the mirrored color m of rgb through its
// nearest entry, through the cell lists where they can answer (see
// mix_blocks.cpp), else by the search over the palette sorted by brightness.
int32_t ListedPartner(MixBlocks& mixes, uint32_t m, uint32_t rgb, int32_t nearest);

// darker | lighter << 8 of rgb, exactly as the plain ordered dither orders its
// nearest and partner entries.
uint32_t ColorPair(MixBlocks& mixes, uint32_t rgb);

// Fills the block of the cell whose first color is low: code k for the color
// low + (k / 16, k / 4 mod 4, k mod 4), the pairs in slots in the order of
// their first color. Returns false, with codes and pairs not to be used, when
// the cell has more than MIX_BLOCK_PAIRS pairs. Every form writes the same
// codes and pairs.
using FillMixBlockForm = bool (*)(MixBlocks& mixes, uint32_t low, uint8_t* codes, uint16_t* pairs);
bool FillMixBlockScalar(MixBlocks& mixes, uint32_t low, uint8_t* codes, uint16_t* pairs);
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 bool FillMixBlockAvx2(MixBlocks& mixes, uint32_t low, uint8_t* codes,
                                      uint16_t* pairs);
#endif
// The form of each SimdLevel (the SSE2 level has no form of its own).
extern const FormTable<FillMixBlockForm> FILL_MIX_BLOCK_FORMS;

// The mix of rgb (0x00RRGGBB) whose code reads MIX_CODE_UNKNOWN, as a
// MixEntry takes it: its pair, the level << 16. Fills the color's cell when
// it is met for the first time and a block is left.
uint32_t MixBlocksMiss(MixBlocks& mixes, uint32_t rgb);

// The code of rgb.
inline uint32_t MixCodeOf(const MixBlocks& mixes, uint32_t rgb) {
  return mixes
      .codes[std::size_t{mixes.entries[CellTableKey(rgb)]} * MIX_BLOCK_BYTES + CellTableByte(rgb)];
}

// The mix of rgb, as MixEntry takes it.
inline uint32_t MixOf(MixBlocks& mixes, uint32_t rgb) {
  const uint32_t block = mixes.entries[CellTableKey(rgb)];
  const uint32_t code = mixes.codes[std::size_t{block} * MIX_BLOCK_BYTES + CellTableByte(rgb)];
  if (code == MIX_CODE_UNKNOWN) return MixBlocksMiss(mixes, rgb);
  return mixes.pairs[std::size_t{block} * MIX_BLOCK_PAIRS + (code & MIX_SLOT_MASK)] |
         (code >> MIX_LEVEL_SHIFT) << 16;
}

}  // namespace mqx

#endif
