// The row step of ordered dithering in a large call: each pixel's mix from
// the mix blocks, the lighter entry where its level reaches the threshold.
// The plain form and an AVX2 twin of eight pixels a step.
#ifndef MQX_REMAP_BAYER_ROWS_H
#define MQX_REMAP_BAYER_ROWS_H

#include <cstdint>

#include "frame/forms.h"
#include "palette/cells/mix_blocks.h"

namespace mqx {

// Mix levels at which a pixel takes the lighter entry, by row mod 4 and
// column mod 4; each of 1 to 16 occurs once.
constexpr uint8_t DITHER_THRESHOLDS[4][4] = {
    {1, 10, 3, 11},
    {14, 5, 15, 7},
    {4, 12, 2, 9},
    {16, 8, 13, 6},
};

// Remaps columns firstColumn .. width - 1 of the row that starts at line,
// row number row. Every form writes the same pixels.
using Bayer4RowForm = void (*)(uint32_t* line, int32_t width, int32_t row, int32_t firstColumn,
                               const uint32_t* palette, MixBlocks& mixes);

void Bayer4RowScalar(uint32_t* line, int32_t width, int32_t row, int32_t firstColumn,
                     const uint32_t* palette, MixBlocks& mixes);
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 void Bayer4RowAvx2(uint32_t* line, int32_t width, int32_t row, int32_t firstColumn,
                                   const uint32_t* palette, MixBlocks& mixes);
#endif

// The form of each SimdLevel (the SSE2 level has no form of its own).
extern const FormTable<Bayer4RowForm> BAYER4_ROW_FORMS;

}  // namespace mqx

#endif
