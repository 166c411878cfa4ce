// Obtaining and releasing the NearestIndexCache: one block holding the hash
// memo and, for a large call, the direct table and the candidate cells.
#include "palette/nearest_cache.h"

#include <cstdint>

#include "frame/scratch.h"

namespace mqx {

namespace {

constexpr std::size_t LAST_BYTES = RGB_KEYS / 8;

// One vector step of the plain search covers 16 entries; the cells pay off beyond.
inline bool CellsPayOff(int32_t paletteLength) { return paletteLength > 16; }

}  // namespace

bool ObtainNearestIndexCache(NearestIndexCache* cache, const PalettePlanes* planes,
                             int64_t positions, int32_t paletteLength) {
  cache->planes = planes;
  cache->paletteLength = paletteLength;
  cache->direct = false;
  cache->index = nullptr;
  cache->last = nullptr;
  cache->useCells = false;
  if (positions <= HASH_MEMO_COLORS) {
    // At most one new color per position: the memo never fills.
    const std::size_t bytes = ColorHashMemoBytes(positions);
    cache->block = ScratchAllocateZeroed(bytes);
    if (cache->block == nullptr) return false;
    ColorHashMemoPlace(cache->block, positions, &cache->memo);
    cache->memoRoom = INT32_MAX;
    // Searches in the memo are too few for the cells to pay off.
    cache->useCells = false;
    return true;
  }
  const bool useCells = CellsPayOff(paletteLength);
  const std::size_t memoBytes = ColorHashMemoBytes(HASH_MEMO_COLORS);
  const std::size_t cellBytes = useCells ? CandidateCellsBytes() : 0;
  uint8_t* block = static_cast<uint8_t*>(
      ScratchAllocateZeroedHuge(RGB_KEYS + LAST_BYTES + cellBytes + memoBytes));
  cache->block = block;
  if (block == nullptr) return false;
  cache->index = block;
  cache->last = reinterpret_cast<uint64_t*>(block + RGB_KEYS);
  cache->useCells = useCells;
  if (useCells)
    CandidateCellsPlace(block + RGB_KEYS + LAST_BYTES, planes, paletteLength, &cache->cells);
  ColorHashMemoPlace(block + RGB_KEYS + LAST_BYTES + cellBytes, HASH_MEMO_COLORS, &cache->memo);
  cache->memoRoom = HASH_MEMO_COLORS;
  return true;
}

void ReleaseNearestIndexCache(NearestIndexCache* cache) {
  ScratchRelease(cache->block);
  cache->block = nullptr;
  cache->index = nullptr;
  cache->last = nullptr;
}

}  // namespace mqx
