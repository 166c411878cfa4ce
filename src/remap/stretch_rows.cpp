// Nearest-neighbour sampling in strips of destination columns, each strip's
// source columns computed once per call instead of once per pixel.
#include "remap/stretch_rows.h"

#include <cstring>

#include "frame/cpu.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>
#endif

namespace mqx {
namespace {

// count pixels of the source row at the precomputed columns.
void SampleColumns(const uint32_t* srcRow, const int32_t* columns, uint32_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = srcRow[columns[i]];
}

// Every destination row of one strip, count columns wide from column x0.
// Source rows never decrease with y, so each run of equal source rows is
// sampled once; a run's other rows are block copies of the sampled one.
void StretchStrip(const uint32_t* src, int32_t srcWidth, int32_t srcHeight, uint32_t* dst,
                  int32_t dstWidth, int32_t dstHeight, int32_t x0, int32_t count, bool streaming) {
  const double xFactor = static_cast<double>(srcWidth) / dstWidth;
  const double yFactor = static_cast<double>(srcHeight) / dstHeight;
  // Equal widths give the factor 1.0 exactly, and x * 1.0 is x: the sampled
  // row is the source row itself.
  const bool sameWidth = srcWidth == dstWidth;
  int32_t columns[STRETCH_STRIP_COLUMNS];
  if (!sameWidth) {
    for (int32_t i = 0; i < count; ++i) columns[i] = StretchSourceIndex(x0 + i, xFactor);
  }
  // Streaming: the sampled row is kept here, in cache, and streamed to each
  // row of its run (a streamed row would have to come back from memory).
  uint32_t sampled[STRETCH_STRIP_COLUMNS];

  const std::size_t rowBytes = static_cast<std::size_t>(count) * sizeof(uint32_t);
  int32_t runSourceRow = -1;
  const uint32_t* runRow = nullptr;  // the run's pixels, for its later rows
  for (int32_t y = 0; y < dstHeight; ++y) {
    uint32_t* dstRow = dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(dstWidth) + x0;
    const int32_t sy = StretchSourceIndex(y, yFactor);
    const bool newRun = sy != runSourceRow;
    if (newRun) {
      const uint32_t* srcRow =
          src + static_cast<std::size_t>(sy) * static_cast<std::size_t>(srcWidth);
      runSourceRow = sy;
      if (sameWidth) {
        runRow = srcRow + x0;
      } else {
        uint32_t* out = streaming ? sampled : dstRow;
        SampleColumns(srcRow, columns, out, count);
        runRow = out;
      }
    }
    if (streaming) {
      StreamPixels(dstRow, runRow, count);
    } else if (runRow != dstRow) {
      std::memcpy(dstRow, runRow, rowBytes);
      // Later rows of the run copy this row, now in cache, not the source.
      if (newRun) runRow = dstRow;
    }
  }
}

}  // namespace

void StreamPixels(uint32_t* dst, const uint32_t* src, int32_t count) {
#if defined(MQX_HAVE_SSE2)
  int32_t i = 0;
  while (i < count && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0) {
    dst[i] = src[i];
    ++i;
  }
  for (; i + 4 <= count; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), four);
  }
  for (; i < count; ++i) dst[i] = src[i];
#else
  std::memcpy(dst, src, static_cast<std::size_t>(count) * sizeof(uint32_t));
#endif
}

void StreamFence() {
#if defined(MQX_HAVE_SSE2)
  _mm_sfence();
#endif
}

void StretchPixels(const uint32_t* src, int32_t srcWidth, int32_t srcHeight, uint32_t* dst,
                   int32_t dstWidth, int32_t dstHeight, bool streaming) {
  // Streaming stores are SSE2 instructions; the plain level copies rows.
  streaming = streaming && ActiveLevel() >= SIMD_SSE2;
  // x0 never steps past dstWidth, which may lie within a strip of INT32_MAX.
  for (int32_t x0 = 0;; x0 += STRETCH_STRIP_COLUMNS) {
    const int32_t left = dstWidth - x0;
    const int32_t count = left < STRETCH_STRIP_COLUMNS ? left : STRETCH_STRIP_COLUMNS;
    StretchStrip(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, x0, count, streaming);
    if (left <= STRETCH_STRIP_COLUMNS) break;
  }
  if (streaming) StreamFence();
}

}  // namespace mqx
