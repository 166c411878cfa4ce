// The block summary of a color list: layout, the plain box and box test, and
// the walk to the next live entry.
#include "reduce/live_blocks.h"

#include "frame/pixel.h"

#include <cstddef>
#include <cstring>

namespace mqx {

namespace {

// Squared distance from value to the range [low, high] of one channel.
int32_t Gap2(int32_t value, int32_t low, int32_t high) {
  const int32_t gap = value < low ? low - value : (value > high ? value - high : 0);
  return gap * gap;
}

}  // namespace

void LiveBlocksInit(LiveBlocks* blocks, int32_t entryCount) {
  // The smallest multiple of 16 that covers the list with at most the capacity of blocks.
  const int64_t perBlock = (int64_t{entryCount} + LIVE_BLOCK_CAPACITY - 1) / LIVE_BLOCK_CAPACITY;
  blocks->size = static_cast<int32_t>((perBlock + 15) / 16 * 16);
  blocks->count = static_cast<int32_t>((entryCount + int64_t{blocks->size} - 1) / blocks->size);
  // The box tests read whole groups: blocks past the last are dead, with
  // defined (empty) boxes.
  const int32_t groups = (blocks->count + LIVE_BLOCK_GROUP - 1) / LIVE_BLOCK_GROUP;
  std::memset(blocks->live, 0, sizeof blocks->live[0] * static_cast<std::size_t>(groups));
  const std::size_t padded = static_cast<std::size_t>(groups) * LIVE_BLOCK_GROUP;
  for (int c = 0; c < 3; ++c) {
    std::memset(blocks->low[c], 0xFF, padded);
    std::memset(blocks->high[c], 0, padded);
  }
}

bool LiveBoxScalar(const uint32_t* colors, const int32_t* weights, int32_t begin, int32_t end,
                   uint32_t* low, uint32_t* high) {
  uint32_t lowR = 255, lowG = 255, lowB = 255, highR = 0, highG = 0, highB = 0;
  bool live = false;
  for (int32_t m = begin; m < end; ++m) {
    if (weights[m] == 0) continue;
    live = true;
    const uint32_t c = colors[m];
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    lowR = r < lowR ? r : lowR;
    lowG = g < lowG ? g : lowG;
    lowB = b < lowB ? b : lowB;
    highR = r > highR ? r : highR;
    highG = g > highG ? g : highG;
    highB = b > highB ? b : highB;
  }
  if (!live) return false;
  *low = (lowR << 16) | (lowG << 8) | lowB;
  *high = (highR << 16) | (highG << 8) | highB;
  return true;
}

uint32_t NearBlocksScalar(const LiveBlocks& blocks, int32_t first, uint32_t seed, int32_t bound) {
  const int32_t sR = RedOf(seed), sG = GreenOf(seed), sB = BlueOf(seed);
  const uint32_t live = blocks.live[first / LIVE_BLOCK_GROUP];
  uint32_t within = 0;
  for (int32_t i = 0; i < LIVE_BLOCK_GROUP; ++i) {
    if (!(live >> i & 1u)) continue;
    const int32_t b = first + i;
    const int32_t d2 = Gap2(sR, blocks.low[0][b], blocks.high[0][b]) +
                       Gap2(sG, blocks.low[1][b], blocks.high[1][b]) +
                       Gap2(sB, blocks.low[2][b], blocks.high[2][b]);
    if (d2 <= bound) within |= 1u << i;
  }
  return within;
}

int32_t NextLiveEntry(const LiveBlocks& blocks, const int32_t* weights, int32_t entryCount,
                      int32_t after) {
  int32_t m = after + 1;
  int32_t block = m / blocks.size;
  while (block < blocks.count) {
    const int32_t end = LiveBlockEnd(blocks, entryCount, block);
    for (; m < end; ++m) {
      if (weights[m] != 0) return m;
    }
    ++block;
    int32_t group = block / LIVE_BLOCK_GROUP;
    uint32_t bits = block < blocks.count ? blocks.live[group] >> (block % LIVE_BLOCK_GROUP) : 0;
    while (bits == 0) {
      ++group;
      block = group * LIVE_BLOCK_GROUP;
      if (block >= blocks.count) return -1;
      bits = blocks.live[group];
    }
    block += __builtin_ctz(bits);
    m = LiveBlockBegin(blocks, block);
  }
  return -1;
}

}  // namespace mqx
