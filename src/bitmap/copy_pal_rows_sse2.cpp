// The row of VRAMCopyPalMode through the cell table with the cell and the
// byte of four pixels worked out in one SSE2 step.
#include "bitmap/copy_pal_rows.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

namespace mqx {

// Pixels k = 0..3 of the 16 bytes at p are its bytes 3k..3k+2.
void CopyPalRowSse2(const uint8_t* in, uint8_t* out, int32_t width, CellTable& table) {
  const __m128i cellRed = _mm_set1_epi32(0x3F000), cellGreen = _mm_set1_epi32(0xFC0),
                cellBlue = _mm_set1_epi32(0x3F);
  const __m128i byteRed = _mm_set1_epi32(0x30), byteGreen = _mm_set1_epi32(0xC),
                byteBlue = _mm_set1_epi32(0x3);
  alignas(16) uint32_t cells[4], bytes[4];
  const uint8_t* p = in;
  int32_t x = 0;
  // The 16-byte read stays within the row's 3 * width bytes.
  for (; x + 6 <= width; x += 4, p += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i px =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                           _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
    const __m128i by6 = _mm_srli_epi32(px, 6);
    const __m128i cell = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(by6, cellRed), _mm_and_si128(_mm_srli_epi32(px, 4), cellGreen)),
        _mm_and_si128(_mm_srli_epi32(px, 2), cellBlue));
    const __m128i byte = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(px, 12), byteRed), _mm_and_si128(by6, byteGreen)),
        _mm_and_si128(px, byteBlue));
    _mm_store_si128(reinterpret_cast<__m128i*>(cells), cell);
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), byte);
    for (int32_t k = 0; k < 4; ++k) {
      const uint32_t entry = table.entries[cells[k]];
      out[x + k] = static_cast<uint8_t>(
          CellEntryHasBlock(entry) ? table.blocks[std::size_t{entry} * CELL_BLOCK_BYTES + bytes[k]]
                                   : CellTableMiss(table, DibPixelKey(p + 3 * k)));
    }
  }
  CopyPalRowWith(in, out, x, width, [&](uint32_t rgb) { return CellTableNearest(table, rgb); });
}

}  // namespace mqx

#endif
