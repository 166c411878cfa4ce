// The rows of VRAMCopyPalMode: each 24-bit pixel to the index byte of its
// nearest palette entry, through the per-call memo of a small call or the
// cell table of a large one.
#ifndef MQX_BITMAP_COPY_PAL_ROWS_H
#define MQX_BITMAP_COPY_PAL_ROWS_H

#include <cstdint>

#include "bitmap/dib_rows.h"
#include "frame/forms.h"
#include "palette/cells/cell_table.h"

namespace mqx {

// Pixels firstColumn .. width - 1 of the 24-bit row `in` into `out`, nearest(rgb)
// giving each index. All but the last pixel are read as one 4-byte word,
// whose fourth byte still lies within the row; the row padding of out is
// never written. Every pixel is looked up, even one equal to the one
// before: a test for that mispredicts on noisy images and costs more than
// the lookup.
template <typename Nearest>
inline void CopyPalRowWith(const uint8_t* in, uint8_t* out, int32_t firstColumn, int32_t width,
                           Nearest&& nearest) {
  const uint8_t* p = in + 3 * static_cast<std::size_t>(firstColumn);
  int32_t x = firstColumn;
  for (; x + 1 < width; ++x, p += 3) {
    out[x] = static_cast<uint8_t>(nearest(DibPixelWord(p) & 0xFFFFFFu));
  }
  out[x] = static_cast<uint8_t>(nearest(DibPixelKey(p)));
}

// One row of a large call through the cell table. Every form writes the
// same bytes.
using CopyPalRowForm = void (*)(const uint8_t* in, uint8_t* out, int32_t width, CellTable& table);
void CopyPalRowScalar(const uint8_t* in, uint8_t* out, int32_t width, CellTable& table);
// The cell and byte of four pixels worked out in one vector step.
void CopyPalRowSse2(const uint8_t* in, uint8_t* out, int32_t width, CellTable& table);
// Of eight pixels.
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 void CopyPalRowAvx2(const uint8_t* in, uint8_t* out, int32_t width,
                                    CellTable& table);
#endif
extern const FormTable<CopyPalRowForm> COPY_PAL_ROW_FORMS;

}  // namespace mqx

#endif
