// Ordered dithering over one row of a large call: the plain form and the
// table of forms.
#include "remap/bayer_rows.h"

#include "palette/search/color_mix.h"

namespace mqx {

void Bayer4RowScalar(uint32_t* line, int32_t width, int32_t row, int32_t firstColumn,
                     const uint32_t* palette, MixBlocks& mixes) {
  const uint8_t* thresholds = DITHER_THRESHOLDS[row & 3];
  for (int32_t x = firstColumn; x < width; ++x) {
    const uint32_t v = line[x];
    if ((v & ALPHA_MASK) == 0) continue;
    line[x] = (v & ALPHA_MASK) | palette[MixEntry(MixOf(mixes, v & RGB_MASK), thresholds[x & 3])];
  }
}

const FormTable<Bayer4RowForm> BAYER4_ROW_FORMS =
    MakeForms<Bayer4RowForm>(Bayer4RowScalar, nullptr, MQX_AVX2_FORM(Bayer4RowAvx2));

}  // namespace mqx
