// The rounded share of a quantization error that one Floyd-Steinberg
// neighbor receives.
#ifndef MQX_REMAP_DITHER_SHARE_H
#define MQX_REMAP_DITHER_SHARE_H

#include <cstdint>

namespace mqx {

// e * weight / 16 rounded half away from zero, for |e| <= 255 and weight <= 16:
// (|e| * weight + 8) div 16 with the sign of e, which equals the double form
// e * weight * 0.0625 +- 0.5 truncated toward zero.
inline int32_t ErrorShare(int32_t e, int32_t weight) {
  return e >= 0 ? (e * weight + 8) >> 4 : -((-e * weight + 8) >> 4);
}

}  // namespace mqx

#endif
