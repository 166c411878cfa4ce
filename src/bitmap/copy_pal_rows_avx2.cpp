// The row of VRAMCopyPalMode through the cell table with the cell and the
// byte of eight pixels worked out in one AVX2 step, compiled for AVX2 here
// alone and called only where the processor has it.
#include "bitmap/copy_pal_rows.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include "palette/cells/cell_keys_avx2.h"

namespace mqx {

// Pixels 0..3 of the 24 bytes at p are bytes 3k..3k+2 of the 16 at p, pixels
// 4..7 bytes 4 + 3k.. of the 16 at p + 8: the two loads end with the eighth
// pixel, so nothing past it is read. Each pixel's cell (bits 0..17) and its
// byte in the block (bits 26..31) share one 32-bit lane.
MQX_TARGET_AVX2 void CopyPalRowAvx2(const uint8_t* in, uint8_t* out, int32_t width,
                                    CellTable& table) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4,
                                          5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const uint16_t* entries = table.entries;
  const uint8_t* blocks = table.blocks;
  alignas(32) uint32_t lanes[8];
  const uint8_t* p = in;
  int32_t x = 0;
  for (; x + 8 <= width; x += 8, p += 24) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    const __m256i rgb = _mm256_shuffle_epi8(bytes, spread);
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(lanes),
        _mm256_or_si256(CellTableKeysAvx2(rgb), _mm256_slli_epi32(CellTableBytesAvx2(rgb), 26)));
    for (int32_t k = 0; k < 8; ++k) {
      const uint32_t lane = lanes[k];
      const uint32_t entry = entries[lane & 0x3FFFFu];
      out[x + k] = static_cast<uint8_t>(
          CellEntryHasBlock(entry) ? blocks[std::size_t{entry} * CELL_BLOCK_BYTES + (lane >> 26)]
                                   : CellTableMiss(table, DibPixelKey(p + 3 * k)));
    }
  }
  if (x < width) {
    CopyPalRowWith(in, out, x, width, [&](uint32_t rgb) { return CellTableNearest(table, rgb); });
  }
}

}  // namespace mqx

#endif
