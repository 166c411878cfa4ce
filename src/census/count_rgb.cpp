// mqxCountRGB: the number of distinct RgbValues among a pixel array.
#include "census/count_distinct.h"
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL mqxCountRGB(const uint32_t* pixels, int32_t count) {
  if (count < 1) return 0;
  const int32_t distinct = mqx::CountDistinctColors(count, [&](auto&& insert) {
    uint32_t added = 0;  // at most count, so it fits the result
    for (int32_t i = 0; i < count; ++i) added += insert(pixels[i]);
    return added;
  });
  return distinct < 0 ? 0 : distinct;
}
