// The nearest-index pass with the cell, the byte and the alpha test of eight
// pixels worked out in one AVX2 step, compiled for AVX2 here alone and
// called only where the processor has it.
#include "remap/indexes/nearest_indexes.h"

#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>

#include <climits>
#include <cstddef>

#include "mqxReduce.h"
#include "palette/cells/cell_keys_avx2.h"

namespace mqx {

namespace {

// The cells and bytes of eight colors (0x??RRGGBB lanes), one per lane.
MQX_TARGET_AVX2 inline void CellLanes(__m256i rgb, uint32_t* lanes) {
  _mm256_store_si256(
      reinterpret_cast<__m256i*>(lanes),
      _mm256_or_si256(CellTableKeysAvx2(rgb), _mm256_slli_epi32(CellTableBytesAvx2(rgb), 26)));
}

// full[nearest] of the color of one lane; rgb(j) gives the color on a miss.
template <typename Color>
inline uint8_t LaneIndex(uint32_t lane, const uint16_t* entries, const uint8_t* blocks,
                         const uint8_t* full, CellTable& table, Color&& rgb) {
  const uint32_t entry = entries[lane & 0x3FFFFu];
  return full[CellEntryHasBlock(entry)
                  ? blocks[std::size_t{entry} * CELL_BLOCK_BYTES + (lane >> 26)]
                  : CellTableMiss(table, rgb())];
}

inline uint32_t RgbAt(const uint8_t* p) {
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

}  // namespace

// Each pixel's cell (bits 0..17) and its byte in the block (bits 26..31)
// share one 32-bit lane; the lanes of unmatched pixels are skipped.
MQX_TARGET_AVX2 bool NearestIndexesAvx2(const uint32_t* pixels, int32_t count, bool anyAlpha,
                                        const uint8_t* full, CellTable& table, uint8_t* indexes) {
  const uint16_t* entries = table.entries;
  const uint8_t* blocks = table.blocks;
  // Matched lanes compare unequal to 0 (anyAlpha) or equal to 255.
  const __m256i alphaOf = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m256i wanted = anyAlpha ? _mm256_setzero_si256() : alphaOf;
  const int32_t allMatched = anyAlpha ? 0 : 0xFF;
  alignas(32) uint32_t lanes[8];
  bool others = false;
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256i rgb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + k));
    const int32_t equal = _mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(rgb, alphaOf), wanted)));
    CellLanes(rgb, lanes);
    int32_t matched = 0xFF;
    if (equal != allMatched) {
      matched = anyAlpha ? ~equal : equal;
      others = true;
    }
    for (int32_t j = 0; j < 8; ++j) {
      if (matched >> j & 1) {
        indexes[k + j] = LaneIndex(lanes[j], entries, blocks, full, table,
                                   [&] { return pixels[k + j] & 0xFFFFFFu; });
      }
    }
  }
  return NearestIndexesScalar(pixels + k, count - k, anyAlpha, full, table, indexes + k) || others;
}

// RGBX rows as eight 4-byte pixels a step; RGB rows as pixels 0..3 from the
// 16 bytes at p and 4..7 from the 16 at p + 8, so that nothing past the
// eighth pixel is read. The shuffles put each pixel's red, green, blue into
// the bytes 2, 1, 0 of its lane.
MQX_TARGET_AVX2 void NearestBytesRowAvx2(const uint8_t* row, int32_t width, int32_t format,
                                         const uint8_t* full, CellTable& table, uint32_t* scratch,
                                         uint8_t* indexes) {
  if (format != MQX_BYTES_RGBX && format != MQX_BYTES_RGB) {
    mqxPixelsFromBytes(row, width, 1, INT32_MAX, format, -1, 0, scratch);
    NearestIndexesAvx2(scratch, width, true, full, table, indexes);
    return;
  }
  const uint16_t* entries = table.entries;
  const uint8_t* blocks = table.blocks;
  const bool words = format == MQX_BYTES_RGBX;
  const int32_t step = words ? 4 : 3;
  const __m256i order =
      words ? _mm256_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1, 2, 1, 0, -1,
                               6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1)
            : _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 6, 5, 4, -1, 9,
                               8, 7, -1, 12, 11, 10, -1, 15, 14, 13, -1);
  alignas(32) uint32_t lanes[8];
  const uint8_t* p = row;
  int32_t x = 0;
  for (; x + 8 <= width; x += 8, p += 8 * step) {
    const __m256i bytes =
        words ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
              : _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    CellLanes(_mm256_shuffle_epi8(bytes, order), lanes);
    for (int32_t j = 0; j < 8; ++j) {
      indexes[x + j] =
          LaneIndex(lanes[j], entries, blocks, full, table, [&] { return RgbAt(p + step * j); });
    }
  }
  for (; x < width; ++x, p += step) indexes[x] = full[CellTableNearest(table, RgbAt(p))];
}

}  // namespace mqx

#endif
