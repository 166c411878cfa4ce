// ColorHashMemo: a small open-addressing memo from RgbValue to a 32-bit value,
// for calls (or the start of calls) that meet too few colors to pay for the
// pages of a larger table.
#ifndef MQX_PALETTE_MEMO_COLOR_MEMO_H
#define MQX_PALETTE_MEMO_COLOR_MEMO_H

#include <cstddef>
#include <cstdint>

#include "frame/color_hash.h"

namespace mqx {

// Slot 0 is empty; otherwise the high half holds the color with COLOR_TAG
// set and the low half the value.
struct ColorHashMemo {
  uint64_t* slots;
  uint32_t mask;  // capacity - 1
  int32_t bits;   // log2(capacity)
};

// Bytes of zero-filled memory for a memo of `colors` distinct colors at half
// load at most, so that a probe always ends at an empty slot.
std::size_t ColorHashMemoBytes(int64_t colors);
// Lays the memo out in such memory.
void ColorHashMemoPlace(void* memory, int64_t colors, ColorHashMemo* memo);

// The value stored for rgb, or compute(), stored before it is returned.
// Its own probe loop, not ProbeColorSlots: through the shared walk ordered
// dithering of a 256-color image ran 0.88x (mqx_bench
// mqxBayer4Image/synth256/pal16, which the memo serves alone).
template <typename Compute>
inline uint32_t ColorHashMemoGet(ColorHashMemo memo, uint32_t rgb, Compute&& compute) {
  const uint32_t tag = rgb | COLOR_TAG;
  uint32_t at = ColorHash(rgb, memo.bits);
  for (;;) {
    const uint64_t slot = memo.slots[at];
    if (static_cast<uint32_t>(slot >> 32) == tag) return static_cast<uint32_t>(slot);
    if (slot == 0) break;
    at = (at + 1) & memo.mask;
  }
  const uint32_t value = compute();
  memo.slots[at] = uint64_t{tag} << 32 | value;
  return value;
}

}  // namespace mqx

#endif
