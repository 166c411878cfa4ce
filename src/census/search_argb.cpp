// mqxSearchARGB: the first pixel, in raster order, whose signed value lies in a range.
#include "frame/sizes.h"
#include "mqxReduce.h"

namespace {

// The packed result names rows 0..32767 (so that it stays non-negative) and
// columns 0..65535.
constexpr int64_t kLastRow = 32767;
constexpr int64_t kLastColumn = 65535;
constexpr int64_t kBlock = 16;

// First position below limit whose value v has low <= v <= upper (signed), or
// -1. Shifting by low turns the signed range into one unsigned comparison;
// blocks are tested without an early exit so that the compiler can vectorize them.
int64_t FirstInRange(const uint32_t* pixels, int64_t limit, int32_t low, int32_t upper) {
  const uint32_t base = static_cast<uint32_t>(low);
  const uint32_t span = static_cast<uint32_t>(upper) - base;
  int64_t i = 0;
  for (; i + kBlock <= limit; i += kBlock) {
    uint32_t any = 0;
    for (int64_t k = 0; k < kBlock; ++k) any |= (pixels[i + k] - base <= span) ? 1u : 0u;
    if (any) break;
  }
  for (; i < limit; ++i) {
    if (pixels[i] - base <= span) return i;
  }
  return -1;
}

}  // namespace

extern "C" MQX_API int32_t MQX_CALL mqxSearchARGB(const uint32_t* pixels, int32_t width,
                                                  int32_t height, int32_t low, int32_t high) {
  const int32_t count = mqx::PixelCount(width, height);
  if (count < 0) return -1;
  const int32_t upper = high >= low ? high : low;
  // A first match below row 32767 is all a result can name; past that the
  // answer is -1 whatever follows, so the scan need not go further.
  int64_t limit = (kLastRow + 1) * width;
  if (limit > count) limit = count;
  const int64_t found = FirstInRange(pixels, limit, low, upper);
  if (found < 0) return -1;
  const int64_t row = found / width;
  const int64_t column = found % width;
  if (column > kLastColumn) return -1;
  return static_cast<int32_t>((row << 16) | column);
}
