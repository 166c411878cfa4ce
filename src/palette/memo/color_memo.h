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
  int32_t bits;  // log2(capacity)
};

// Bytes of zero-filled memory for a memo of `colors` distinct colors at half
// load at most, so that a probe always ends at an empty slot.
std::size_t ColorHashMemoBytes(int64_t colors);
// Lays the memo out in such memory.
void ColorHashMemoPlace(void* memory, int64_t colors, ColorHashMemo* memo);

// The value stored for rgb, or compute(), stored before it is returned.
template <typename Compute>
inline uint32_t ColorHashMemoGet(ColorHashMemo memo, uint32_t rgb, Compute&& compute) {
  const uint32_t tag = rgb | COLOR_TAG;
  const uint32_t at = ProbeColorSlots(rgb, memo.bits, [&](uint32_t slot) {
    const uint64_t held = memo.slots[slot];
    return held == 0 || static_cast<uint32_t>(held >> 32) == tag;
  });
  const uint64_t held = memo.slots[at];
  if (held != 0) return static_cast<uint32_t>(held);
  const uint32_t value = compute();
  memo.slots[at] = uint64_t{tag} << 32 | value;
  return value;
}

}  // namespace mqx

#endif
