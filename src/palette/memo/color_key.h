// The order in which the direct color tables store their entries: the channel
// bits interleaved, so that colors close in all three channels (neighboring
// pixels, colors moved by diffused error) share cache lines and pages.
#ifndef MQX_PALETTE_MEMO_COLOR_KEY_H
#define MQX_PALETTE_MEMO_COLOR_KEY_H

#include <cstdint>

namespace mqx {

// Bit i of a channel value moved to bit 3i.
struct SpreadTable {
  uint32_t bits[256];
  constexpr SpreadTable() : bits() {
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t spread = 0;
      for (uint32_t i = 0; i < 8; ++i) spread |= ((v >> i) & 1u) << (3 * i);
      bits[v] = spread;
    }
  }
};
inline constexpr SpreadTable CHANNEL_SPREAD{};

// A bijection of the 2^24 RgbValues onto 0 .. 2^24-1: red, green, blue bits
// interleaved from the top, so that a 4 x 4 x 4 cube of colors is 64
// consecutive keys. Any bijection would do: a table indexed by it is only a
// memo of a search that depends on the color alone.
inline uint32_t ColorKey(uint32_t rgb) {
  return CHANNEL_SPREAD.bits[(rgb >> 16) & 0xFF] << 2 |
         CHANNEL_SPREAD.bits[(rgb >> 8) & 0xFF] << 1 | CHANNEL_SPREAD.bits[rgb & 0xFF];
}

}  // namespace mqx

#endif
