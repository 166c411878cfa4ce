// Creation and release of the hash set of a small census.
#include "census/color_hash_set.h"

#include "frame/scratch.h"

namespace mqx {

bool ColorHashSetCreate(ColorHashSet& set, int64_t pixels) {
  set.bits = ColorHashBits(pixels);
  set.mask = (uint32_t{1} << set.bits) - 1;
  set.spare = ColorHashSpareProbes(pixels);
  set.exhausted = false;
  set.slots = static_cast<uint32_t*>(
      ScratchAllocateZeroed((std::size_t{1} << set.bits) * sizeof(uint32_t)));
  return set.slots != nullptr;
}

void ColorHashSetRelease(ColorHashSet& set) {
  ScratchRelease(set.slots);
  set.slots = nullptr;
}

}  // namespace mqx
