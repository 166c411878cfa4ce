// Obtaining and releasing the NearestIndexCache: the direct table's block
// holds the index bytes, the bits of index 255, the candidate cells and the
// hash memo.
#include "palette/memo/nearest_cache.h"

#include <cstdint>

namespace mqx {

namespace {

constexpr std::size_t LAST_BYTES = RGB_KEYS / 8;

// One vector step of the plain search covers 16 entries; the cells pay off beyond.
inline bool CellsPayOff(int32_t paletteLength) { return paletteLength > 16; }

}  // namespace

std::size_t NearestIndexTable::Bytes() const {
  return RGB_KEYS + LAST_BYTES + (useCells ? CandidateCellsBytes() : 0) +
         ColorHashMemoBytes(HASH_MEMO_COLORS);
}

uint8_t* NearestIndexTable::Place(uint8_t* block) {
  index = block;
  last = reinterpret_cast<uint64_t*>(block + RGB_KEYS);
  uint8_t* after = block + RGB_KEYS + LAST_BYTES;
  if (useCells) {
    CandidateCellsPlace(after, planes, paletteLength, &cells);
    after += CandidateCellsBytes();
  }
  return after;
}

bool ObtainNearestIndexCache(NearestIndexCache* cache, const PalettePlanes* planes,
                             int64_t positions, int32_t paletteLength) {
  cache->planes = planes;
  cache->paletteLength = paletteLength;
  NearestIndexTable& table = cache->colors.table;
  table.index = nullptr;
  table.last = nullptr;
  table.paletteLength = paletteLength;
  table.planes = planes;
  // A small call searches too few colors for the cells to pay off.
  table.useCells = positions > HASH_MEMO_COLORS && CellsPayOff(paletteLength);
  return ObtainColorCache(&cache->colors, positions);
}

void ReleaseNearestIndexCache(NearestIndexCache* cache) {
  ReleaseColorCache(&cache->colors);
  cache->colors.table.index = nullptr;
  cache->colors.table.last = nullptr;
}

}  // namespace mqx
