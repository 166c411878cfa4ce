// mqxSamplingRGB: each distinct RgbValue once, in order of first occurrence,
// with the number of pixels of each.
#include <cstring>

#include "frame/scratch.h"
#include "mqxReduce.h"

namespace {
// One slot per RgbValue: 0 = not seen yet, s = listed at position s - 1.
constexpr std::size_t kSlotCount = std::size_t{1} << 24;
}  // namespace

extern "C" MQX_API int32_t MQX_CALL mqxSamplingRGB(const uint32_t* pixels, uint32_t* colors,
                                                   int32_t* counts, int32_t count) {
  if (count < 1) return 0;
  // Obtained before any output is written, so a refusal leaves both arrays as
  // they were. Zeroed pages come lazily: only the pages of present colors are touched.
  auto* slots = static_cast<int32_t*>(mqx::ScratchAllocateZeroed(kSlotCount * sizeof(int32_t)));
  if (slots == nullptr) return 0;
  std::memset(counts, 0, static_cast<std::size_t>(count) * sizeof(int32_t));
  int32_t listed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFFu;
    const int32_t slot = slots[key];
    if (slot == 0) {
      colors[listed] = key;
      counts[listed] = 1;
      slots[key] = ++listed;
    } else {
      ++counts[slot - 1];
    }
  }
  mqx::ScratchRelease(slots);
  return listed;
}
