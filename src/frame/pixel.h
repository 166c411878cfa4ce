// The parts of an ArgbPixel (0xAARRGGBB) that every stage takes apart: the
// alpha byte, the channels of its color, the clamp of a channel to a byte and
// the squared RGB distance.
#ifndef MQX_FRAME_PIXEL_H
#define MQX_FRAME_PIXEL_H

#include <cstdint>

namespace mqx {

constexpr uint32_t ALPHA_MASK = 0xFF000000u;
constexpr uint32_t RGB_MASK = 0x00FFFFFFu;

// The channels of a pixel or RgbValue; bits 24..31 are ignored.
inline int32_t RedOf(uint32_t rgb) { return static_cast<int32_t>(rgb >> 16 & 0xFF); }
inline int32_t GreenOf(uint32_t rgb) { return static_cast<int32_t>(rgb >> 8 & 0xFF); }
inline int32_t BlueOf(uint32_t rgb) { return static_cast<int32_t>(rgb & 0xFF); }

inline int32_t ClampByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int32_t Square(int32_t v) { return v * v; }

// red^2 + green^2 + blue^2: a color's squared distance from black, the
// brightness order of ordered dithering.
inline int32_t SquaredMagnitude(int32_t red, int32_t green, int32_t blue) {
  return Square(red) + Square(green) + Square(blue);
}

// The squared distance of two colors given channel by channel.
inline int32_t SquaredDistance(int32_t r0, int32_t g0, int32_t b0, int32_t r1, int32_t g1,
                               int32_t b1) {
  return Square(r0 - r1) + Square(g0 - g1) + Square(b0 - b1);
}

}  // namespace mqx

#endif
