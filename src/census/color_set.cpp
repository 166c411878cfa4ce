// Creation and release of the one-bit-per-color seen set.
#include "census/color_set.h"

#include "frame/scratch.h"

namespace mqx {

bool ColorSetCreate(ColorSet& set) {
  set.words = static_cast<uint64_t*>(ScratchAllocateZeroed(COLOR_SET_WORDS * sizeof(uint64_t)));
  return set.words != nullptr;
}

void ColorSetRelease(ColorSet& set) {
  ScratchRelease(set.words);
  // ColorSetInsert doesn't check for null, so create the set again before reuse.
  set.words = nullptr;
}

}  // namespace mqx
