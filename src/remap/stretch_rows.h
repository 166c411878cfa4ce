// The sampling core of mqxStretch: column tables per strip, run copies of
// repeated rows, and streaming stores for destinations too large to cache.
#ifndef MQX_REMAP_STRETCH_ROWS_H
#define MQX_REMAP_STRETCH_ROWS_H

#include <cstddef>
#include <cstdint>

#include "frame/forms.h"

namespace mqx {

// Destination columns handled per strip: the column table (and, when
// streaming, the sampled row) of one strip live on the stack, 8 KiB each.
constexpr int32_t STRETCH_STRIP_COLUMNS = 2048;

// Destinations of at least this many bytes are written with streaming
// stores: far beyond one core's share of the cache, their rows would be
// evicted before anyone reads them, and bypassing the cache saves reading
// every destination line in before it is overwritten.
constexpr std::size_t STRETCH_STREAM_BYTES = std::size_t{2} << 20;

// Source index of destination index i under a rounded double scale factor.
// The product uses the rounded quotient, not the exact fraction, and is
// truncated toward zero; for factor = size / count and i < count it stays
// below size.
inline int32_t StretchSourceIndex(int32_t i, double factor) {
  return static_cast<int32_t>(static_cast<double>(i) * factor);
}

// Fills dstWidth x dstHeight pixels of dst from srcWidth x srcHeight pixels
// of src by nearest-neighbour sampling; all sizes at least 1 and both pixel
// counts within int32_t. With streaming set, a form that has streaming stores
// writes the destination with them; the pixels are the same.
using StretchForm = void (*)(const uint32_t* src, int32_t srcWidth, int32_t srcHeight,
                             uint32_t* dst, int32_t dstWidth, int32_t dstHeight, bool streaming);
// The plain form copies rows by memcpy and never streams; the SSE2 form
// streams.
extern const FormTable<StretchForm> STRETCH_FORMS;

// The form of the level in use.
inline void StretchPixels(const uint32_t* src, int32_t srcWidth, int32_t srcHeight, uint32_t* dst,
                          int32_t dstWidth, int32_t dstHeight, bool streaming) {
  STRETCH_FORMS.Active()(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, streaming);
}

// count pixels through streaming stores where the destination is 16-byte
// aligned; StreamFenceSse2 orders them before the pixels are read.
void StreamPixelsSse2(uint32_t* dst, const uint32_t* src, int32_t count);
void StreamFenceSse2();

}  // namespace mqx

#endif
