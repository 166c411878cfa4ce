// The rounded share of a quantization error that one Floyd-Steinberg
// neighbor receives.
#ifndef MQX_REMAP_DITHER_SHARE_H
#define MQX_REMAP_DITHER_SHARE_H

#include <cstdint>

namespace mqx {

// e * weight / 16 rounded half away from zero, for |e| <= 255 and weight <= 16:
// (|e| * weight + 8) div 16 with the sign of e, which equals the double form
// e * weight * 0.0625 +- 0.5 truncated toward zero.
// Without a branch: for t = e * weight < 0, -((-t + 8) div 16) equals
// floor((t + 7) / 16), an arithmetic shift of t + 7.
inline int32_t ErrorShare(int32_t e, int32_t weight) {
  const int32_t t = e * weight;
  return (t + 8 + (t >> 31)) >> 4;
}

}  // namespace mqx

#endif
