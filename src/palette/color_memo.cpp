// Sizing and placing a ColorHashMemo.
#include "palette/color_memo.h"

namespace mqx {

namespace {

int32_t CapacityBits(int64_t colors) {
  // Capacity starts at 16 slots and doubles until it is at least twice the colors: 8 colors stay
  // at 16, 9 take 32, so half the slots stay empty.
  int32_t bits = 4;
  while ((int64_t{1} << bits) < 2 * colors) ++bits;
  return bits;
}

}  // namespace

std::size_t ColorHashMemoBytes(int64_t colors) {
  return (std::size_t{1} << CapacityBits(colors)) * sizeof(uint64_t);
}

void ColorHashMemoPlace(void* memory, int64_t colors, ColorHashMemo* memo) {
  const int32_t bits = CapacityBits(colors);
  memo->slots = static_cast<uint64_t*>(memory);
  memo->mask = (uint32_t{1} << bits) - 1;
  memo->shift = 32 - bits;
}

}  // namespace mqx
