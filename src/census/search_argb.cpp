// mqxSearchARGB: the first pixel, in raster order, whose signed value lies in a range.
#include "census/search_argb.h"

#include "frame/sizes.h"
#include "mqxReduce.h"

namespace mqx {

namespace {

// The packed result names rows 0..32767 (so that it stays non-negative) and
// columns 0..65535.
constexpr int64_t LAST_ROW = 32767;
constexpr int64_t LAST_COLUMN = 65535;

}  // namespace

// Shifting by low turns the signed range into one unsigned comparison.
int64_t FirstInRangeScalar(const uint32_t* pixels, int64_t limit, int32_t low, int32_t upper) {
  const uint32_t base = static_cast<uint32_t>(low);
  const uint32_t span = static_cast<uint32_t>(upper) - base;
  for (int64_t i = 0; i < limit; ++i) {
    if (pixels[i] - base <= span) return i;
  }
  return -1;
}

const FormTable<FirstInRangeForm> FIRST_IN_RANGE_FORMS =
    MakeForms<FirstInRangeForm>(FirstInRangeScalar, MQX_SSE2_FORM(FirstInRangeSse2), nullptr);

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxSearchARGB(const uint32_t* pixels, int32_t width,
                                                  int32_t height, int32_t low, int32_t high) {
  using namespace mqx;
  const int32_t count = PixelCount(width, height);
  if (count < 0) return -1;
  const int32_t upper = high >= low ? high : low;
  // A first match below row 32767 is all a result can name; past that the
  // answer is -1 whatever follows, so the scan need not go further.
  int64_t limit = (LAST_ROW + 1) * width;
  if (limit > count) limit = count;
  const int64_t found = FIRST_IN_RANGE_FORMS.Active()(pixels, limit, low, upper);
  if (found < 0) return -1;
  const int64_t row = found / width;
  const int64_t column = found % width;
  if (column > LAST_COLUMN) return -1;
  return static_cast<int32_t>((row << 16) | column);
}
