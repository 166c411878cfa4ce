// A fixed-size summary of a color list for color reduction: the list cut into
// at most 4096 blocks, and for each the bounding box of the colors of its
// entries of non-zero weight, so that a seed's scan skips every block that
// has no such entry or whose box lies beyond the distance bound.
#ifndef MQX_REDUCE_LIVE_BLOCKS_H
#define MQX_REDUCE_LIVE_BLOCKS_H

#include <cstdint>

namespace mqx {

constexpr int32_t LIVE_BLOCK_CAPACITY = 4096;
// Boxes are tested sixteen at a time; a group is sixteen consecutive blocks.
constexpr int32_t LIVE_BLOCK_GROUP = 16;

// About 25 KiB, kept on the stack of the call: channel planes of the boxes,
// red at 0, green at 1, blue at 2. A block without live entries has its live
// bit clear (its box is then not looked at).
struct LiveBlocks {
  int32_t size;   // entries per block, a multiple of 16
  int32_t count;  // blocks covering the list
  uint8_t low[3][LIVE_BLOCK_CAPACITY];
  uint8_t high[3][LIVE_BLOCK_CAPACITY];
  // Bit i of live[g] is set when block g * 16 + i has an entry of non-zero weight.
  uint16_t live[LIVE_BLOCK_CAPACITY / LIVE_BLOCK_GROUP];
};

// Sets the block size and count for a list of entryCount (at least 1)
// entries, and marks every block dead; the caller then stores each box.
void LiveBlocksInit(LiveBlocks* blocks, int32_t entryCount);

// List positions [begin, end) of a block; the end in 64 bits, since the end
// of the last block may lie past INT32_MAX.
inline int32_t LiveBlockBegin(const LiveBlocks& blocks, int32_t block) {
  return static_cast<int32_t>(int64_t{block} * blocks.size);
}
inline int32_t LiveBlockEnd(const LiveBlocks& blocks, int32_t entryCount, int32_t block) {
  const int64_t end = (int64_t{block} + 1) * blocks.size;
  return end < entryCount ? static_cast<int32_t>(end) : entryCount;
}

// Records a block's box (channel minima in low, maxima in high, packed as
// colors) when live, else marks it dead.
inline void LiveBlockStore(LiveBlocks* blocks, int32_t block, bool live, uint32_t low,
                           uint32_t high) {
  uint16_t& bits = blocks->live[block / LIVE_BLOCK_GROUP];
  const uint16_t bit = static_cast<uint16_t>(1u << (block % LIVE_BLOCK_GROUP));
  if (!live) {
    bits = static_cast<uint16_t>(bits & ~bit);
    return;
  }
  bits = static_cast<uint16_t>(bits | bit);
  for (int c = 0; c < 3; ++c) {
    const int shift = 16 - 8 * c;  // red, green, blue
    blocks->low[c][block] = static_cast<uint8_t>(low >> shift);
    blocks->high[c][block] = static_cast<uint8_t>(high >> shift);
  }
}

// The channel ranges of the entries of [begin, end) with non-zero weight,
// packed as colors: low holds the minima, high the maxima. False when there
// is no such entry (low and high are then not written). The plain form, the
// reference of the vector forms (ScanForm::liveBox).
bool LiveBoxScalar(const uint32_t* colors, const int32_t* weights, int32_t begin, int32_t end,
                   uint32_t* low, uint32_t* high);

// Bit i set when block first + i (first a multiple of 16) is live and its box
// lies within bound (0 to 3 * 255 * 255) of the seed (an RgbValue). The plain
// form, the reference of the vector forms (ScanForm::nearBlocks).
uint32_t NearBlocksScalar(const LiveBlocks& blocks, int32_t first, uint32_t seed, int32_t bound);

// The next entry after `after` with a non-zero weight, or -1: the rest of
// after's block entry by entry, then only blocks whose live bit is set.
int32_t NextLiveEntry(const LiveBlocks& blocks, const int32_t* weights, int32_t entryCount,
                      int32_t after);

}  // namespace mqx

#endif
