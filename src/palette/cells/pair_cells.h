// Pair cells: the darker and lighter entries of ordered dithering, answered
// per 4 x 4 x 4 color cell of the cell table where they are the same for
// every color of the cell, and per color elsewhere, from 128-byte blocks
// handed out densely in first-use order.
//
// A cell holds one pair for all its 64 colors when
//   - the cell table says one entry n is nearest to every color of it;
//   - every color lies on the same side of n in brightness (the cell does
//     not straddle the sphere |c|^2 = |n|^2), so the brightness filter of
//     the partner search keeps the same entries F for all of them;
//   - no color of it mirrors onto itself (then its partner would be n);
//   - one entry j of F is strictly nearer than every other entry of F to
//     every mirrored color of the cell. Clamping per channel is monotone, so
//     the mirrored colors lie in a box (twice the cell, clamped), and
//     |m - j|^2 - |m - k|^2 is linear in m: its maximum over the box is at a
//     corner, and j wins over k everywhere when that maximum is negative.
//     Then no tie can arise and every color's partner is j (or n when F is
//     empty).
// The mix level depends on the color, not only on the pair: callers work
// it out per pixel (PairMixLevel) from the two squared distances.
#ifndef MQX_PALETTE_CELLS_PAIR_CELLS_H
#define MQX_PALETTE_CELLS_PAIR_CELLS_H

#include <cstddef>
#include <cstdint>

#include "frame/forms.h"
#include "palette/cells/cell_table.h"
#include "palette/search/color_mix.h"
#include "palette/search/planes.h"

namespace mqx {

// Cell entries:
//   0                             not built yet
//   PAIR_CELL | darker | lighter << 8   every color of the cell has that pair
//   BLOCK_CELL | b                 block b holds the colors' pairs
//   UNCACHED_CELL                  no block was left: worked out every time
constexpr uint32_t PAIR_CELL = 1u << 16;
constexpr uint32_t BLOCK_CELL = 1u << 31;
constexpr uint32_t UNCACHED_CELL = 0xFFFFFFFFu;
// Blocks of 64 16-bit entries, one per color of a cell: 0 before the color
// is met, else its pair XOR the call's absent pair.
constexpr uint32_t PAIR_BLOCK_COLORS = 64;
// Blocks for half the cells (16 MiB): only a call that meets colors in more
// cells than that, each at most a few times, works some colors out per pixel.
constexpr uint32_t PAIR_BLOCK_CAPACITY = CELL_TABLE_CELLS / 2;

struct PairCells {
  CellTable* nearest;  // the call's cell table, for the nearest entries
  const PalettePlanes* planes;
  int32_t paletteLength;
  // A pair no color has: the darker entry of a pair is never brighter than
  // the lighter one, and this one's is. 0 in a block means "not met".
  uint16_t absent;
  uint32_t* cells;   // CELL_TABLE_CELLS entries
  uint16_t* blocks;  // PAIR_BLOCK_CAPACITY * PAIR_BLOCK_COLORS
  uint32_t blocksUsed;
  void* block;
};

// False when the palette has no absent pair (every entry equally bright)
// or when the heap refuses; *cells is then not to be used or released.
// planes must hold the squared magnitudes too.
bool ObtainPairCells(PairCells* cells, CellTable* nearest, const PalettePlanes* planes,
                     int32_t paletteLength, bool* noAbsentPair);
void ReleasePairCells(PairCells* cells);

// darker | lighter << 8 of rgb worked out from scratch, exactly as the
// plain ordered dither orders its nearest and partner entries.
uint32_t ColorPair(PairCells& cells, uint32_t rgb);

// The pair of rgb (0x00RRGGBB) when its cell entry is not a PAIR_CELL one.
uint32_t PairCellsMiss(PairCells& cells, uint32_t rgb);

// Whether a cell entry is a PAIR_CELL one, its pair in the low 16 bits.
inline bool IsPairCell(uint32_t entry) { return (entry >> 16) == 1; }

// darker | lighter << 8 of rgb (0x00RRGGBB).
inline uint32_t PairOf(PairCells& cells, uint32_t rgb) {
  const uint32_t entry = cells.cells[CellTableKey(rgb)];
  if (IsPairCell(entry)) return entry & 0xFFFF;
  return PairCellsMiss(cells, rgb);
}

// Whether entry j of the palette is strictly nearer than every other entry
// k (k != nearest, k on the pixel's side in brightness: Mk >= Mn when
// brighter, Mk <= Mn otherwise) to every color of the box lo .. hi (red,
// green, blue). Every form answers alike.
using PartnerHoldsForm = bool (*)(const PalettePlanes& planes, int32_t paletteLength,
                                  int32_t nearest, bool brighter, int32_t j, const int32_t* lo,
                                  const int32_t* hi);
bool PartnerHoldsOverBoxScalar(const PalettePlanes& planes, int32_t paletteLength, int32_t nearest,
                               bool brighter, int32_t j, const int32_t* lo, const int32_t* hi);
#if defined(MQX_HAVE_SSE2)
bool PartnerHoldsOverBoxSse2(const PalettePlanes& planes, int32_t paletteLength, int32_t nearest,
                             bool brighter, int32_t j, const int32_t* lo, const int32_t* hi);
#endif
extern const FormTable<PartnerHoldsForm> PARTNER_HOLDS_FORMS;

}  // namespace mqx

#endif
