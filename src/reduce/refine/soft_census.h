// The census of an image with partial alpha: each distinct 0xAARRGGBB value
// once, in order of first occurrence, with its number of pixels; every pixel
// of alpha 0 counts as 0x00000000.
#ifndef MQX_REDUCE_REFINE_SOFT_CENSUS_H
#define MQX_REDUCE_REFINE_SOFT_CENSUS_H

#include <cstdint>

#include "frame/scratch_array.h"

namespace mqx {

struct SoftCensus {
  ScratchArray<uint32_t> colors;
  ScratchArray<int32_t> weights;
  int32_t count = 0;
};

// Returns false when the heap refuses.
bool TakeSoftCensus(const uint32_t* pixels, int32_t count, SoftCensus* census);

}  // namespace mqx

#endif
