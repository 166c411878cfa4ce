// Nearest-neighbour sampling in strips of destination columns, each strip's
// source columns computed once per call instead of once per pixel.
#include "remap/stretch_rows.h"

#include <cstring>

namespace mqx {
namespace {

// count pixels of the source row at the precomputed columns.
void SampleColumns(const uint32_t* srcRow, const int32_t* columns, uint32_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = srcRow[columns[i]];
}

// Plain rows: no streaming stores.
struct NoStream {
  static constexpr bool CAN_STREAM = false;
  static void Copy(uint32_t* dst, const uint32_t* src, int32_t count) {
    std::memcpy(dst, src, static_cast<std::size_t>(count) * sizeof(uint32_t));
  }
  static void Fence() {}
};

// Streaming stores (their forms are compiled only where SSE2 is).
#if defined(MQX_HAVE_SSE2)
struct StreamSse2 {
  static constexpr bool CAN_STREAM = true;
  static void Copy(uint32_t* dst, const uint32_t* src, int32_t count) {
    StreamPixelsSse2(dst, src, count);
  }
  static void Fence() { StreamFenceSse2(); }
};
#endif

// Every destination row of one strip, count columns wide from column x0.
// Source rows never decrease with y, so each run of equal source rows is
// sampled once; a run's other rows are block copies of the sampled one.
template <class Stream>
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
      Stream::Copy(dstRow, runRow, count);
    } else if (runRow != dstRow) {
      std::memcpy(dstRow, runRow, rowBytes);
      // Later rows of the run copy this row, now in cache, not the source.
      if (newRun) runRow = dstRow;
    }
  }
}

template <class Stream>
void StretchPixelsWith(const uint32_t* src, int32_t srcWidth, int32_t srcHeight, uint32_t* dst,
                       int32_t dstWidth, int32_t dstHeight, bool streaming) {
  streaming = streaming && Stream::CAN_STREAM;
  // x0 never steps past dstWidth, which may lie within a strip of INT32_MAX.
  for (int32_t x0 = 0;; x0 += STRETCH_STRIP_COLUMNS) {
    const int32_t left = dstWidth - x0;
    const int32_t count = left < STRETCH_STRIP_COLUMNS ? left : STRETCH_STRIP_COLUMNS;
    StretchStrip<Stream>(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, x0, count, streaming);
    if (left <= STRETCH_STRIP_COLUMNS) break;
  }
  if (streaming) Stream::Fence();
}

}  // namespace

const FormTable<StretchForm> STRETCH_FORMS = MakeForms<StretchForm>(
    StretchPixelsWith<NoStream>, MQX_SSE2_FORM(StretchPixelsWith<StreamSse2>), nullptr);

}  // namespace mqx
