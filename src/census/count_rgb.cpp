// mqxCountRGB: the number of distinct RgbValues among a pixel array.
#include "census/color_set.h"
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL mqxCountRGB(const uint32_t* pixels, int32_t count) {
  if (count < 1) return 0;
  mqx::ColorSet seen;
  if (!mqx::ColorSetCreate(seen, count)) return 0;
  uint32_t distinct = 0;  // at most count, so it fits the result
  for (int32_t i = 0; i < count; ++i) distinct += mqx::ColorSetInsert(seen, pixels[i]);
  mqx::ColorSetRelease(seen);
  return static_cast<int32_t>(distinct);
}
