// VRAMCopyPalMode: 24-bit bitmap rows to 8-bit nearest-palette-index rows.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitmap/dib_rows.h"
#include "frame/cpu.h"
#include "mqxReduce.h"
#include "palette/cells/cell_table.h"
#include "palette/lookup.h"
#include "palette/memo/nearest_cache.h"
#include "palette/search/planes.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>
#endif

namespace mqx {

namespace {

// The four bytes at p; their low 24 bits are the key of the pixel at p.
inline uint32_t DibPixelWord(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

void CopyPalRows(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                 std::size_t srcStride, std::size_t dstStride, NearestIndexCache& cache) {
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* p = src + static_cast<std::size_t>(r) * srcStride;
    uint8_t* out = dst + static_cast<std::size_t>(r) * dstStride;
    // Every pixel is looked up, even one equal to the one before: a test for
    // that mispredicts on noisy images and costs more than the lookup. All
    // but the last pixel of the row are read as one 4-byte word, whose fourth
    // byte still lies within the row. The row padding of out is never written.
    int32_t x = 0;
    for (; x + 1 < width; ++x, p += 3) {
      out[x] = static_cast<uint8_t>(LookupNearestIndex(cache, DibPixelWord(p) & 0xFFFFFFu));
    }
    out[x] = static_cast<uint8_t>(LookupNearestIndex(cache, DibPixelKey(p)));
  }
}

// Rows of a large call: the cell table answers.
void CopyPalRowsCellsScalar(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                            std::size_t srcStride, std::size_t dstStride, CellTable& table) {
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* p = src + static_cast<std::size_t>(r) * srcStride;
    uint8_t* out = dst + static_cast<std::size_t>(r) * dstStride;
    int32_t x = 0;
    // The lookup ignores the fourth byte of each word.
    for (; x + 1 < width; ++x, p += 3) {
      out[x] = static_cast<uint8_t>(CellTableNearest(table, DibPixelWord(p)));
    }
    out[x] = static_cast<uint8_t>(CellTableNearest(table, DibPixelKey(p)));
  }
}

#if defined(MQX_HAVE_SSE2)
// The same with the cell and the byte of four pixels worked out in one
// vector step: pixels k = 0..3 of the 16 bytes at p are its bytes 3k..3k+2.
void CopyPalRowsCellsSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                          std::size_t srcStride, std::size_t dstStride, CellTable& table) {
  const __m128i cellRed = _mm_set1_epi32(0x3F000), cellGreen = _mm_set1_epi32(0xFC0),
                cellBlue = _mm_set1_epi32(0x3F);
  const __m128i byteRed = _mm_set1_epi32(0x30), byteGreen = _mm_set1_epi32(0xC),
                byteBlue = _mm_set1_epi32(0x3);
  alignas(16) uint32_t cells[4], bytes[4];
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* p = src + static_cast<std::size_t>(r) * srcStride;
    uint8_t* out = dst + static_cast<std::size_t>(r) * dstStride;
    int32_t x = 0;
    // The 16-byte read stays within the row's 3 * width bytes.
    for (; x + 6 <= width; x += 4, p += 12) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i px =
          _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                             _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
      const __m128i by6 = _mm_srli_epi32(px, 6);
      const __m128i cell =
          _mm_or_si128(_mm_or_si128(_mm_and_si128(by6, cellRed),
                                    _mm_and_si128(_mm_srli_epi32(px, 4), cellGreen)),
                       _mm_and_si128(_mm_srli_epi32(px, 2), cellBlue));
      const __m128i byte = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(px, 12), byteRed),
                                                     _mm_and_si128(by6, byteGreen)),
                                        _mm_and_si128(px, byteBlue));
      _mm_store_si128(reinterpret_cast<__m128i*>(cells), cell);
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes), byte);
      for (int32_t k = 0; k < 4; ++k) {
        const uint32_t entry = table.entries[cells[k]];
        const int32_t stored = table.blocks[std::size_t{entry} * CELL_BLOCK_BYTES + bytes[k]];
        out[x + k] = static_cast<uint8_t>(
            stored != 0 ? stored - 1 : CellTableMiss(table, DibPixelKey(p + 3 * k)));
      }
    }
    for (; x + 1 < width; ++x, p += 3) {
      out[x] = static_cast<uint8_t>(CellTableNearest(table, DibPixelWord(p)));
    }
    out[x] = static_cast<uint8_t>(CellTableNearest(table, DibPixelKey(p)));
  }
}
#endif

}  // namespace

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL VRAMCopyPalMode(const uint8_t* src, uint8_t* dst, int32_t width,
                                                    int32_t height, const uint32_t* palette,
                                                    int32_t paletteLength) {
  using namespace mqx;
  if (width <= 0 || height <= 0 || paletteLength <= 0 || paletteLength > 256) return 0;
  // The 24-bit rows are the larger ones: when they fit int32_t, the 8-bit rows
  // and the pixel count do too.
  const std::size_t srcStride = CheckedDibStride(width, height, 24);
  if (srcStride == 0) return 0;
  const std::size_t dstStride = static_cast<std::size_t>(DibStride(width, 8));

  // The call's own palette store: calls on other threads have theirs.
  PalettePlanes planes;
  LoadPalettePlanes(&planes, palette, paletteLength);
  const int64_t pixels = PixelCount(width, height);
  if (ChooseNearestLookup(pixels) == LOOKUP_CELL_TABLE) {
    CellTable table;
    if (!ObtainCellTable(&table, &planes, paletteLength)) return 0;
#if defined(MQX_HAVE_SSE2)
    if (ActiveLevel() >= SIMD_SSE2) {
      CopyPalRowsCellsSse2(src, dst, width, height, srcStride, dstStride, table);
    } else {
      CopyPalRowsCellsScalar(src, dst, width, height, srcStride, dstStride, table);
    }
#else
    CopyPalRowsCellsScalar(src, dst, width, height, srcStride, dstStride, table);
#endif
    ReleaseCellTable(&table);
    return 1;
  }
  NearestIndexCache cache;
  if (!ObtainNearestIndexCache(&cache, &planes, pixels, paletteLength)) return 0;
  CopyPalRows(src, dst, width, height, srcStride, dstStride, cache);
  ReleaseNearestIndexCache(&cache);
  return 1;
}
