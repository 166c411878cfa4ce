// One seed's scan of the rest of the list, over the block summary: the body
// shared by every instruction-set form, stamped out once per kernel set so
// that the kernels inline into it.
//
// A kernel set K provides, as static inline functions:
//   bool Absorb(colors, weights, begin, end, seed, bound, sums)   (as AbsorbRangeScalar)
//   bool LiveBox(colors, weights, begin, end, &low, &high)        (as LiveBoxScalar)
//   uint32_t Near(blocks, first, seed, bound)                     (as NearBlocksScalar)
// KernelSet makes one of three functions; ScanFormOf gives the form of a set.
// The file that includes this header defines MQX_SCAN_TARGET as the target
// attribute of its kernels (or empty).
#ifndef MQX_REDUCE_SEED_SCAN_H
#define MQX_REDUCE_SEED_SCAN_H

#include <cstdint>

#include "reduce/absorb.h"
#include "reduce/live_blocks.h"
#include "reduce/scan_forms.h"

namespace mqx {

// Fills the summary for a list of entryCount (at least 1) entries.
template <class K>
MQX_SCAN_TARGET void BuildLiveBlocksWith(LiveBlocks* blocks, const uint32_t* colors,
                                         const int32_t* weights, int32_t entryCount) {
  LiveBlocksInit(blocks, entryCount);
  for (int32_t b = 0; b < blocks->count; ++b) {
    uint32_t low = 0, high = 0;
    const bool live = K::LiveBox(colors, weights, LiveBlockBegin(*blocks, b),
                                 LiveBlockEnd(*blocks, entryCount, b), &low, &high);
    LiveBlockStore(blocks, b, live, low, high);
  }
}

// Absorbs from [begin, end of block) and, when weights changed, shrinks the
// block's box to what is still live: later seeds then skip it more often.
template <class K>
MQX_SCAN_TARGET inline void AbsorbBlockWith(LiveBlocks* blocks, const uint32_t* colors,
                                            int32_t* weights, int32_t entryCount, int32_t block,
                                            int32_t begin, uint32_t seed, int32_t bound,
                                            ClusterSums* sums) {
  const int32_t end = LiveBlockEnd(*blocks, entryCount, block);
  if (!K::Absorb(colors, weights, begin, end, seed, bound, sums)) return;
  uint32_t low = 0, high = 0;
  const bool live = K::LiveBox(colors, weights, LiveBlockBegin(*blocks, block), end, &low, &high);
  LiveBlockStore(blocks, block, live, low, high);
}

// Absorbs into sums every live entry after position seedAt within bound
// (0 to 3 * 255 * 255) of the seed's color, keeping the summary up to date.
template <class K>
MQX_SCAN_TARGET void ScanSeedWith(LiveBlocks* blocks, const uint32_t* colors, int32_t* weights,
                                  int32_t entryCount, int32_t seedAt, int32_t bound,
                                  ClusterSums* sums) {
  const uint32_t seed = colors[seedAt] & 0xFFFFFFu;
  // The rest of the seed's own block: its box also holds the entries before
  // the seed, so it says nothing about the ones after it.
  const int32_t own = seedAt / blocks->size;
  AbsorbBlockWith<K>(blocks, colors, weights, entryCount, own, seedAt + 1, seed, bound, sums);
  // Then every later block whose box is within reach, sixteen boxes a test.
  for (int32_t first = (own + 1) / LIVE_BLOCK_GROUP * LIVE_BLOCK_GROUP; first < blocks->count;
       first += LIVE_BLOCK_GROUP) {
    uint32_t reach = K::Near(*blocks, first, seed, bound);
    if (first <= own) reach &= ~((2u << (own - first)) - 1);  // blocks up to own
    for (; reach != 0; reach &= reach - 1) {
      const int32_t block = first + __builtin_ctz(reach);
      AbsorbBlockWith<K>(blocks, colors, weights, entryCount, block, LiveBlockBegin(*blocks, block),
                         seed, bound, sums);
    }
  }
}

// The kernel set of three functions that need no target attribute of their
// own: calls through these constants are direct calls, and inline.
template <decltype(&AbsorbRangeScalar) absorb, decltype(&LiveBoxScalar) liveBox,
          decltype(&NearBlocksScalar) nearBlocks>
struct KernelSet {
  static constexpr auto Absorb = absorb;
  static constexpr auto LiveBox = liveBox;
  static constexpr auto Near = nearBlocks;
};

// The form of kernel set K: the pass stamped for it, and its kernels.
template <class K>
constexpr ScanForm ScanFormOf() {
  return {BuildLiveBlocksWith<K>, ScanSeedWith<K>, K::Absorb, K::LiveBox, K::Near};
}

}  // namespace mqx

#endif
