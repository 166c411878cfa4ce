// Ordered dithering over one row of a large call in AVX2: the pairs of eight
// pixels from the cell entries and their mix levels decided in 32-bit lanes.
#include "remap/bayer_rows.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include "palette/cells/cell_keys_avx2.h"
#include "palette/search/color_mix.h"

namespace mqx {

namespace {

// Squared distances of eight colors from eight entries, both as 0x??RRGGBB
// words: byte differences without sign, the top byte dropped, then b^2 + r^2
// and g^2 from two pmaddwd.
MQX_TARGET_AVX2 inline __m256i SquaredDistances8(__m256i colors, __m256i entries) {
  const __m256i diff = _mm256_and_si256(
      _mm256_sub_epi8(_mm256_max_epu8(colors, entries), _mm256_min_epu8(colors, entries)),
      _mm256_set1_epi32(0xFFFFFF));
  const __m256i blueRed = _mm256_and_si256(diff, _mm256_set1_epi32(0x00FF00FF));
  const __m256i green = _mm256_srli_epi16(diff, 8);
  return _mm256_add_epi32(_mm256_madd_epi16(blueRed, blueRed), _mm256_madd_epi16(green, green));
}

}  // namespace

// Eight pixels a step. Lanes whose cell holds no pair of its own take their
// pair from the plain lookup; transparent lanes are written back as read
// (their pair is 0, a valid entry that nothing uses).
MQX_TARGET_AVX2 void Bayer4RowAvx2(uint32_t* line, int32_t width, int32_t row, int32_t firstColumn,
                                   const uint32_t* palette, PairCells& cells) {
  // (17 - T)^2 and T^2 of the thresholds T of columns x .. x + 7, from (x & 3) on.
  alignas(32) int32_t darkWeight[12], lightWeight[12];
  for (int32_t k = 0; k < 12; ++k) {
    const int32_t t = DITHER_THRESHOLDS[row & 3][k & 3];
    darkWeight[k] = (17 - t) * (17 - t);
    lightWeight[k] = t * t;
  }
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = firstColumn;
  for (; x + 8 <= width; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
    const __m256i key = mqx::CellTableKeysAvx2(v);
    const __m256i byte = mqx::CellTableBytesAvx2(v);
    const __m256i transparent = _mm256_cmpeq_epi32(_mm256_srli_epi32(v, 24), zero);
    alignas(32) uint32_t keys[8], bytes[8], pairs[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys), key);
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), byte);
    // Plain loads beat gathers here. A lane reads its block entry whatever
    // its cell (block 0's when it has no block), so that no branch depends
    // on the kind of cell.
    const uint32_t clear =
        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(transparent)));
    uint32_t missing = 0;
    for (int32_t k = 0; k < 8; ++k) {
      const uint32_t entry = cells.cells[keys[k]];
      const uint32_t paired = IsPairCell(entry);
      const uint32_t inBlock = (entry >> 31) & (entry != UNCACHED_CELL);
      const uint32_t slot = ((entry & ~BLOCK_CELL) * PAIR_BLOCK_COLORS + bytes[k]) & (0u - inBlock);
      const uint32_t code = cells.blocks[slot];
      const uint32_t pair = paired != 0 ? entry : code ^ cells.absent;
      // A transparent lane takes pair 0, valid entries it never writes.
      const uint32_t opaque = (clear >> k & 1) ^ 1;
      pairs[k] = pair & 0xFFFF & (0u - opaque);
      missing |= (((paired | (inBlock & (code != 0))) ^ 1) & opaque) << k;
    }
    if (missing != 0) {
      for (int32_t k = 0; k < 8; ++k) {
        if (missing >> k & 1) pairs[k] = PairCellsMiss(cells, line[x + k] & 0xFFFFFFu);
      }
    }
    // Eight loads each: cheaper here than two gathers.
    const __m256i dark = _mm256_setr_epi32(static_cast<int32_t>(palette[pairs[0] & 0xFF]),
                                           static_cast<int32_t>(palette[pairs[1] & 0xFF]),
                                           static_cast<int32_t>(palette[pairs[2] & 0xFF]),
                                           static_cast<int32_t>(palette[pairs[3] & 0xFF]),
                                           static_cast<int32_t>(palette[pairs[4] & 0xFF]),
                                           static_cast<int32_t>(palette[pairs[5] & 0xFF]),
                                           static_cast<int32_t>(palette[pairs[6] & 0xFF]),
                                           static_cast<int32_t>(palette[pairs[7] & 0xFF]));
    const __m256i light = _mm256_setr_epi32(
        static_cast<int32_t>(palette[pairs[0] >> 8]), static_cast<int32_t>(palette[pairs[1] >> 8]),
        static_cast<int32_t>(palette[pairs[2] >> 8]), static_cast<int32_t>(palette[pairs[3] >> 8]),
        static_cast<int32_t>(palette[pairs[4] >> 8]), static_cast<int32_t>(palette[pairs[5] >> 8]),
        static_cast<int32_t>(palette[pairs[6] >> 8]), static_cast<int32_t>(palette[pairs[7] >> 8]));
    const __m256i darker2 = SquaredDistances8(v, dark);
    const __m256i lighter2 = SquaredDistances8(v, light);
    // The lighter entry when level >= T, T the threshold: for T >= 1 the
    // truncated level q reaches T exactly when q >= T, and q = 17 a / (a + b)
    // (a, b the distances) lies on the side of T that
    // f = (17 - T)^2 A - T^2 B (A, B the squared distances) gives, whenever
    // f != 0: then |q - T| = |f| / ((a + b)((17 - T) a + T b)) > 5e-8, far
    // beyond the rounding of the double operations (below 1e-14). f = 0 (q = T, or A = B = 0)
    // takes the double operations, in the plain form.
    const __m256i dark2 = _mm256_mullo_epi32(
        darker2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(darkWeight + (x & 3))));
    const __m256i light2 = _mm256_mullo_epi32(
        lighter2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lightWeight + (x & 3))));
    __m256i toLighter = _mm256_cmpgt_epi32(dark2, light2);
    const int32_t even = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(dark2, light2)));
    if (even != 0) {
      alignas(32) int32_t a2[8], b2[8], lighter[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(a2), darker2);
      _mm256_store_si256(reinterpret_cast<__m256i*>(b2), lighter2);
      _mm256_store_si256(reinterpret_cast<__m256i*>(lighter), toLighter);
      for (int32_t k = 0; k < 8; ++k) {
        if (even >> k & 1) {
          lighter[k] = MixLevel(a2[k], b2[k]) >= DITHER_THRESHOLDS[row & 3][(x + k) & 3] ? -1 : 0;
        }
      }
      toLighter = _mm256_load_si256(reinterpret_cast<const __m256i*>(lighter));
    }
    const __m256i chosen = _mm256_blendv_epi8(dark, light, toLighter);
    const __m256i written = _mm256_or_si256(
        _mm256_and_si256(v, _mm256_set1_epi32(static_cast<int32_t>(ALPHA_MASK))), chosen);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x),
                        _mm256_blendv_epi8(written, v, transparent));
  }
  Bayer4RowScalar(line, width, row, x, palette, cells);
}

}  // namespace mqx

#endif
