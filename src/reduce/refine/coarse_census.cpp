// From the pixels, two passes that stay in cache: the colors sorted into 32
// slabs by the cell's red (one write stream per slab), then each slab on its
// own, its distinct colors counted in a 64 KiB bit set and its 1024 cells
// summed in 32 KiB, instead of millions of scattered updates over a 2 MiB
// bit set. From a census list, one pass over all the cells.
#include "reduce/refine/coarse_census.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "frame/scratch_array.h"

namespace mqx {

namespace {

constexpr int32_t SLABS = 32;             // red >> 3
constexpr int32_t SLAB_CELLS = 32 * 32;   // green >> 3, blue >> 3
constexpr int32_t SLAB_COLORS = 1 << 19;  // red & 7, green, blue

struct CellSums {
  int64_t weight;
  int64_t sum[3];

  void Add(uint32_t color, int64_t w) {
    weight += w;
    sum[0] += w * (color >> 16);
    sum[1] += w * (color >> 8 & 0xFF);
    sum[2] += w * (color & 0xFF);
  }
};

inline uint32_t CellOf(uint32_t color) {
  return (color >> 9 & 0x7C00u) | (color >> 6 & 0x3E0u) | (color >> 3 & 0x1Fu);
}

// Appends the occupied cells of cells[0, n) as entries at colors[out],
// weights[out]; returns the new out.
int32_t WriteCells(const CellSums* cells, int32_t n, uint32_t* colors, int32_t* weights,
                   int32_t out) {
  for (int32_t j = 0; j < n; ++j) {
    const CellSums& cell = cells[j];
    if (cell.weight == 0) continue;
    uint32_t mean = 0;
    for (int a = 0; a < 3; ++a) {
      mean |= static_cast<uint32_t>((2 * cell.sum[a] + cell.weight) / (2 * cell.weight))
              << (16 - 8 * a);
    }
    colors[out] = mean;
    weights[out] = static_cast<int32_t>(cell.weight);
    ++out;
  }
  return out;
}

// Whether the count is worth making from the pixels: more than 31/32 of
// PROBE_PIXELS pixels spread evenly over the image are distinct colors, as
// in noise (4095 of them on the noise image). A photograph, whose colors
// repeat (at most 3825 on the quality table), is left to the census list.
constexpr int32_t PROBE_PIXELS = 4096;

bool MostlyDistinct(const uint32_t* pixels, int32_t count) {
  uint32_t probe[PROBE_PIXELS];
  for (int32_t i = 0; i < PROBE_PIXELS; ++i) {
    probe[i] = pixels[int64_t{count} * i / PROBE_PIXELS] & 0xFFFFFFu;
  }
  std::sort(probe, probe + PROBE_PIXELS);
  return std::unique(probe, probe + PROBE_PIXELS) - probe > PROBE_PIXELS / 32 * 31;
}

}  // namespace

int32_t CoarseCensus(const uint32_t* pixels, int32_t count, uint32_t* colors, int32_t* weights) {
  if (count <= COARSE_CENSUS_ABOVE || !MostlyDistinct(pixels, count)) return 0;
  ScratchArray<uint64_t> seen;
  ScratchArray<CellSums> cells;
  if (!seen.Obtain(SLAB_COLORS / 64) || !cells.Obtain(SLAB_CELLS)) return -1;
  // Slab sizes counted in four sets, so that runs of one slab do not wait
  // on their own increments.
  int32_t sizes[4][SLABS] = {};
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int32_t u = 0; u < 4; ++u) ++sizes[u][pixels[i + u] >> 19 & 0x1F];
  }
  for (; i < count; ++i) ++sizes[0][pixels[i] >> 19 & 0x1F];
  int32_t start[SLABS + 1], at[SLABS];
  start[0] = 0;
  for (int32_t s = 0; s < SLABS; ++s) {
    start[s + 1] = start[s] + sizes[0][s] + sizes[1][s] + sizes[2][s] + sizes[3][s];
    at[s] = start[s];
  }
  for (i = 0; i < count; ++i) {
    const uint32_t c = pixels[i] & 0xFFFFFFu;
    colors[at[c >> 19]++] = c;
  }
  // A slab's cells are written over the colors of the slabs done, never
  // past its own end: a slab has no more cells than colors.
  int64_t distinct = 0;
  int32_t out = 0;
  for (int32_t s = 0; s < SLABS; ++s) {
    std::memset(seen.data(), 0, SLAB_COLORS / 8);
    std::memset(cells.data(), 0, SLAB_CELLS * sizeof(CellSums));
    for (int32_t j = start[s]; j < start[s + 1]; ++j) {
      const uint32_t c = colors[j];
      const uint32_t key = c & (SLAB_COLORS - 1);
      const uint64_t bit = uint64_t{1} << (key & 63);
      uint64_t& word = seen[key >> 6];
      distinct += (word & bit) == 0;
      word |= bit;
      cells[CellOf(c) & (SLAB_CELLS - 1)].Add(c, 1);
    }
    out = WriteCells(cells.data(), SLAB_CELLS, colors, weights, out);
  }
  return distinct > COARSE_CENSUS_ABOVE ? out : 0;
}

int32_t CoarsenCensus(uint32_t* colors, int32_t* weights, int32_t n) {
  ScratchArray<CellSums> cells;
  if (!cells.Obtain(std::size_t{1} << 15, true)) return 0;
  for (int32_t i = 0; i < n; ++i) cells[CellOf(colors[i])].Add(colors[i], weights[i]);
  return WriteCells(cells.data(), 1 << 15, colors, weights, 0);
}

}  // namespace mqx
