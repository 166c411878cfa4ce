// The plain row of VRAMCopyPalMode through the cell table, and the table of
// forms.
#include "bitmap/copy_pal_rows.h"

namespace mqx {

void CopyPalRowScalar(const uint8_t* in, uint8_t* out, int32_t width, CellTable& table) {
  // The lookup ignores the fourth byte of each word.
  CopyPalRowWith(in, out, 0, width, [&](uint32_t rgb) { return CellTableNearest(table, rgb); });
}

const FormTable<CopyPalRowForm> COPY_PAL_ROW_FORMS = MakeForms<CopyPalRowForm>(
    CopyPalRowScalar, MQX_SSE2_FORM(CopyPalRowSse2), MQX_AVX2_FORM(CopyPalRowAvx2));

}  // namespace mqx
