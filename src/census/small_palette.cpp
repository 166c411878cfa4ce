// Reset of the small palette hash set.
#include "census/small_palette.h"

#include <cstring>

namespace mqx {

void SmallPaletteClear(SmallPalette& set) {
  std::memset(set.slots, 0, sizeof set.slots);
  set.count = 0;
}

}  // namespace mqx
