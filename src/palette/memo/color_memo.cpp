// Sizing and placing a ColorHashMemo.
#include "palette/memo/color_memo.h"

namespace mqx {

std::size_t ColorHashMemoBytes(int64_t colors) {
  return (std::size_t{1} << ColorHashBits(colors)) * sizeof(uint64_t);
}

void ColorHashMemoPlace(void* memory, int64_t colors, ColorHashMemo* memo) {
  // Pass the same colors as to ColorHashMemoBytes: a larger count could give a mask that reaches
  // past the end of the memory.
  const int32_t bits = ColorHashBits(colors);
  memo->slots = static_cast<uint64_t*>(memory);
  memo->mask = (uint32_t{1} << bits) - 1;
  memo->bits = bits;
}

}  // namespace mqx
