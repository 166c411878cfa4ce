// Ordered dithering over one row of a large call in AVX2: the cells and bytes
// of eight pixels in one step, their codes and pairs read per lane, the
// alpha and the transparent lanes in 32-bit lanes.
#include "remap/bayer_rows.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include "palette/cells/cell_keys_avx2.h"
#include "palette/search/color_mix.h"

namespace mqx {

// Eight pixels a step. A lane whose code is unknown takes its mix from
// MixBlocksMiss; a transparent lane is written back as read.
MQX_TARGET_AVX2 void Bayer4RowAvx2(uint32_t* line, int32_t width, int32_t row, int32_t firstColumn,
                                   const uint32_t* palette, MixBlocks& mixes) {
  // The thresholds of columns x .. x + 7, from (x & 3) on.
  uint32_t thresholds[12];
  for (int32_t k = 0; k < 12; ++k) thresholds[k] = DITHER_THRESHOLDS[row & 3][k & 3];
  const uint32_t* entries = mixes.entries;
  const uint8_t* codes = mixes.codes;
  const uint16_t* pairs = mixes.pairs;
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = firstColumn;
  for (; x + 8 <= width; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
    alignas(32) uint32_t keys[8], bytes[8], chosen[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys), CellTableKeysAvx2(v));
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), CellTableBytesAvx2(v));
    const uint32_t* t = thresholds + (x & 3);
    uint32_t blocks[8];
    for (int32_t k = 0; k < 8; ++k) {
      blocks[k] = entries[keys[k]];
      // The line of a block's pairs follows from the block alone: asked for
      // beside its code, not after it.
      __builtin_prefetch(pairs + std::size_t{blocks[k]} * MIX_BLOCK_PAIRS);
    }
    for (int32_t k = 0; k < 8; ++k) {
      const uint32_t block = blocks[k];
      const uint32_t code = codes[std::size_t{block} * MIX_BLOCK_BYTES + bytes[k]];
      // An unknown code reads slot 7 and level 31: replaced below when opaque.
      const uint32_t pair = pairs[std::size_t{block} * MIX_BLOCK_PAIRS + (code & MIX_SLOT_MASK)];
      const uint32_t entry = (code >> MIX_LEVEL_SHIFT) >= t[k] ? pair >> 8 : pair & 0xFF;
      chosen[k] = palette[entry];
      if (code == MIX_CODE_UNKNOWN && (line[x + k] & ALPHA_MASK) != 0) {
        chosen[k] = palette[MixEntry(MixBlocksMiss(mixes, line[x + k] & RGB_MASK), t[k])];
      }
    }
    const __m256i transparent = _mm256_cmpeq_epi32(_mm256_srli_epi32(v, 24), zero);
    const __m256i written =
        _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(static_cast<int32_t>(ALPHA_MASK))),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(chosen)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x),
                        _mm256_blendv_epi8(written, v, transparent));
  }
  Bayer4RowScalar(line, width, row, x, palette, mixes);
}

}  // namespace mqx

#endif
