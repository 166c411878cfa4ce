// Creation and release of the one-bit-per-color seen set.
#include "census/color_set.h"

#include "frame/scratch.h"

namespace mqx {

bool ColorSetCreate(ColorSet& set, int64_t pixels) {
  const std::size_t bytes = COLOR_SET_WORDS * sizeof(uint64_t);
  // Both branches must return zeroed memory, since a set bit means seen; the default count of 0
  // takes the plain one.
  set.words =
      static_cast<uint64_t*>(pixels >= COLOR_SET_DENSE_COUNT ? ScratchAllocateZeroedHuge(bytes)
                                                             : ScratchAllocateZeroed(bytes));
  return set.words != nullptr;
}

void ColorSetRelease(ColorSet& set) {
  ScratchRelease(set.words);
  // ColorSetInsert doesn't check for null, so create the set again before reuse.
  set.words = nullptr;
}

}  // namespace mqx
