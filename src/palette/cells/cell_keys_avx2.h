// CellTableKey and CellTableByte of eight pixels at once, for the files
// compiled with AVX2: the cell of each color and its byte in the cell's block.
#ifndef MQX_PALETTE_CELLS_CELL_KEYS_AVX2_H
#define MQX_PALETTE_CELLS_CELL_KEYS_AVX2_H

#include "frame/cpu.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

namespace mqx {

MQX_TARGET_AVX2 inline __m256i CellTableKeysAvx2(__m256i rgb) {
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(rgb, 6), _mm256_set1_epi32(0x3F000)),
                      _mm256_and_si256(_mm256_srli_epi32(rgb, 4), _mm256_set1_epi32(0xFC0))),
      _mm256_and_si256(_mm256_srli_epi32(rgb, 2), _mm256_set1_epi32(0x3F)));
}

MQX_TARGET_AVX2 inline __m256i CellTableBytesAvx2(__m256i rgb) {
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(rgb, 12), _mm256_set1_epi32(0x30)),
                      _mm256_and_si256(_mm256_srli_epi32(rgb, 6), _mm256_set1_epi32(0xC))),
      _mm256_and_si256(rgb, _mm256_set1_epi32(0x3)));
}

}  // namespace mqx

#endif  // MQX_HAVE_AVX2

#endif  // MQX_PALETTE_CELLS_CELL_KEYS_AVX2_H
