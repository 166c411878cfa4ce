// The streaming stores of mqxStretch's large destinations.
#include "remap/stretch_rows.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

namespace mqx {

// Ordinary stores copy up to three pixels until dst reaches the 16-byte boundary that
// _mm_stream_si128 requires, groups of four are then streamed from a possibly unaligned src, and
// ordinary stores finish the remainder.
void StreamPixelsSse2(uint32_t* dst, const uint32_t* src, int32_t count) {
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
}

void StreamFenceSse2() { _mm_sfence(); }

}  // namespace mqx

#endif
