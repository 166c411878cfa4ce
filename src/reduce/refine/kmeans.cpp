// Weighted k-means of the opaque palette; the steps are in kmeans.h.
#include "reduce/refine/kmeans.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "frame/scratch_array.h"
#include "mqxReduce.h"
#include "reduce/refine/palette_sets.h"

namespace mqx {

namespace {

inline int32_t Channel(uint32_t color, int a) {
  return static_cast<int32_t>((color >> (16 - 8 * a)) & 0xFF);
}

inline int64_t SquaredDistance(uint32_t x, uint32_t y) {
  int64_t sum = 0;
  for (int a = 0; a < 3; ++a) {
    const int64_t d = Channel(x, a) - Channel(y, a);
    sum += d * d;
  }
  return sum;
}

struct ClusterSums {
  int64_t weight;
  int64_t sum[3];
};

// Census entries of one chunk of a round, at least, and chunks per member at
// most (a member that finishes early takes another).
constexpr int32_t ASSIGN_CHUNK_COLORS = 1 << 14;
constexpr int32_t CHUNKS_PER_MEMBER = 2;
constexpr int32_t CHUNKS_MOST = 64;

// A round on one thread: the nearest entries of the whole census from one
// VRAMCopyPalMode, then the sums. Each writes its own part of errors and its
// own sums, which add up exactly in any order.
struct Assignment {
  const uint32_t* colors;
  const int32_t* weights;
  const uint8_t* row24;
  int32_t n;
  uint8_t* assigned;
  int64_t* errors;
  const uint32_t* p;
  int32_t k;
  int32_t chunks;
  const int32_t* bounds;  // chunks + 1 census positions
  ClusterSums* sums;      // chunks * 256
  bool* failed;           // one per chunk
};

void SumRange(const Assignment& a, int32_t from, int32_t to, ClusterSums* sums) {
  std::memset(sums, 0, sizeof(ClusterSums) * 256);
  for (int32_t i = from; i < to; ++i) {
    ClusterSums& s = sums[a.assigned[i]];
    const int64_t w = a.weights[i];
    s.weight += w;
    for (int ch = 0; ch < 3; ++ch) s.sum[ch] += w * Channel(a.colors[i], ch);
    a.errors[i] = w * SquaredDistance(a.colors[i], a.p[a.assigned[i]]);
  }
}

// On a team, each chunk also finds its own nearest entries, in a
// VRAMCopyPalMode call of its own: the census is then in the order of its
// 8 x 8 x 8 cells (ColorChunks), cut between cells, so that no two chunks
// meet the same cell and each cell is filled once, as in one call.
void AssignChunk(void* context, int32_t c) {
  const Assignment& a = *static_cast<const Assignment*>(context);
  const int32_t from = a.bounds[c], to = a.bounds[c + 1];
  ClusterSums* sums = a.sums + static_cast<std::size_t>(c) * 256;
  if (to > from && !VRAMCopyPalMode(a.row24 + std::size_t{3} * static_cast<std::size_t>(from),
                                    a.assigned + from, to - from, 1, a.p, a.k)) {
    a.failed[c] = true;
    std::memset(sums, 0, sizeof(ClusterSums) * 256);
    return;
  }
  SumRange(a, from, to, sums);
}

// The census reordered by 8 x 8 x 8 cell (a counting sort, stable) and the
// chunk bounds, cut where a cell ends once a chunk holds its share.
constexpr int32_t LIST_CELLS = 1 << 15;

inline uint32_t ListCellOf(uint32_t color) {
  return (color >> 9 & 0x7C00u) | (color >> 6 & 0x3E0u) | (color >> 3 & 0x1Fu);
}

struct ColorChunks {
  ScratchArray<int32_t> census;  // the census index at each position
  ScratchArray<uint32_t> colors;
  ScratchArray<int32_t> weights;
  int32_t bounds[CHUNKS_MOST + 1];

  bool Build(const uint32_t* allColors, const int32_t* allWeights, int32_t n, int32_t chunks) {
    const std::size_t count = static_cast<std::size_t>(n);
    ScratchArray<int32_t> starts;
    if (!census.Obtain(count) || !colors.Obtain(count) || !weights.Obtain(count) ||
        !starts.Obtain(LIST_CELLS + 1, true)) {
      return false;
    }
    for (int32_t i = 0; i < n; ++i) ++starts[ListCellOf(allColors[i]) + 1];
    int32_t next = 1;
    bounds[0] = 0;
    for (int32_t cell = 0; cell < LIST_CELLS; ++cell) {
      starts[cell + 1] += starts[cell];
      for (; next < chunks && starts[cell + 1] >= int64_t{n} * next / chunks; ++next) {
        bounds[next] = starts[cell + 1];
      }
    }
    for (; next <= chunks; ++next) bounds[next] = n;
    for (int32_t i = 0; i < n; ++i) {
      const std::size_t at = static_cast<std::size_t>(starts[ListCellOf(allColors[i])]++);
      census[at] = i;
      colors[at] = allColors[i];
      weights[at] = allWeights[i];
    }
    return true;
  }
};

}  // namespace

int32_t RefineRounds(int32_t n) {
  const int64_t fit = REFINE_ROUND_BUDGET / std::max<int64_t>(n, 1);
  return static_cast<int32_t>(
      std::min<int64_t>(REFINE_MAX_ROUNDS, std::max<int64_t>(REFINE_MIN_ROUNDS, fit)));
}

void SortByErrorDescending(const int64_t* errors, int32_t* order, int32_t n) {
  for (int32_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order, order + n, [errors](int32_t x, int32_t y) {
    return errors[x] != errors[y] ? errors[x] > errors[y] : x < y;
  });
}

void MoveDroppedEntries(const bool* keep, int32_t k, KeptColors& kept, const uint32_t* colors,
                        const int32_t* order, uint32_t* q) {
  kept.Sort();
  KeptColors taken;
  int32_t next = 0;
  for (int32_t j = 0; j < k; ++j) {
    if (keep[j]) continue;
    for (;; ++next) {
      const uint32_t c = colors[order[next]];
      if (kept.SortedContains(c) || taken.Contains(c)) continue;
      q[j] = c;
      taken.Add(c);
      ++next;
      break;
    }
  }
}

bool RefineByKMeans(const uint32_t* colors, const int32_t* weights, int32_t n, uint32_t* palette,
                    int32_t k, const Team& team, int32_t rounds) {
  const std::size_t count = static_cast<std::size_t>(n);
  const int32_t chunks = team.members > 1
                             ? std::max(1, std::min({team.members * CHUNKS_PER_MEMBER, CHUNKS_MOST,
                                                     n / ASSIGN_CHUNK_COLORS}))
                             : 1;
  // On a team the rounds work on the census in cell order; errors, which
  // the keep-or-move walk orders by census index, go back to census order
  // when it needs them.
  ColorChunks byCell;
  if (chunks > 1 && !byCell.Build(colors, weights, n, chunks)) return false;
  const uint32_t* roundColors = chunks > 1 ? byCell.colors.data() : colors;
  const int32_t* roundWeights = chunks > 1 ? byCell.weights.data() : weights;
  int32_t oneChunk[2] = {0, n};
  const int32_t* bounds = chunks > 1 ? byCell.bounds : oneChunk;
  // The census as one row of 24-bit pixels (blue, green, red), what
  // VRAMCopyPalMode takes; its 8-bit row of indexes is the assignment.
  ScratchArray<uint8_t> row24, assigned;
  ScratchArray<int64_t> errors, censusErrors;
  ScratchArray<int32_t> order;
  ScratchArray<ClusterSums> chunkSums;
  if (!row24.Obtain(count * 3 + 4) || !assigned.Obtain(count + 4) || !errors.Obtain(count) ||
      !order.Obtain(count) || !chunkSums.Obtain(static_cast<std::size_t>(chunks) * 256) ||
      (chunks > 1 && !censusErrors.Obtain(count))) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    row24[3 * i] = static_cast<uint8_t>(roundColors[i]);
    row24[3 * i + 1] = static_cast<uint8_t>(roundColors[i] >> 8);
    row24[3 * i + 2] = static_cast<uint8_t>(roundColors[i] >> 16);
  }
  uint32_t p[256], q[256];
  std::memcpy(p, palette, sizeof(uint32_t) * static_cast<std::size_t>(k));
  ClusterSums clusters[256];
  bool keep[256];
  bool failed[CHUNKS_MOST] = {};
  if (rounds == 0) rounds = RefineRounds(n);
  Assignment assignment;
  assignment.colors = roundColors;
  assignment.weights = roundWeights;
  assignment.row24 = row24.data();
  assignment.n = n;
  assignment.assigned = assigned.data();
  assignment.errors = errors.data();
  assignment.p = p;  // the entries of each round, as they are when it starts
  assignment.k = k;
  assignment.chunks = chunks;
  assignment.bounds = bounds;
  assignment.sums = chunkSums.data();
  assignment.failed = failed;
  for (int32_t round = 0; round < rounds; ++round) {
    TeamProgress(team, round, rounds);  // a settled palette skips the rest
    if (chunks > 1) {
      TeamRun(TeamStage(team, round, round + 1, rounds), chunks, AssignChunk, &assignment);
      for (int32_t c = 0; c < chunks; ++c) {
        if (failed[c]) return false;
      }
    } else {
      if (!VRAMCopyPalMode(row24.data(), assigned.data(), n, 1, p, k)) return false;
      SumRange(assignment, 0, n, chunkSums.data());
    }
    std::memset(clusters, 0, sizeof clusters);
    for (int32_t c = 0; c < chunks; ++c) {
      const ClusterSums* sums = chunkSums.data() + static_cast<std::size_t>(c) * 256;
      for (int32_t j = 0; j < k; ++j) {
        clusters[j].weight += sums[j].weight;
        for (int a = 0; a < 3; ++a) clusters[j].sum[a] += sums[j].sum[a];
      }
    }
    KeptColors kept;
    int32_t needed = 0;
    for (int32_t j = 0; j < k; ++j) {
      const ClusterSums& c = clusters[j];
      keep[j] = false;
      if (c.weight == 0) {
        ++needed;
        continue;
      }
      uint32_t mean = 0;
      for (int a = 0; a < 3; ++a) {
        mean |= static_cast<uint32_t>((2 * c.sum[a] + c.weight) / (2 * c.weight)) << (16 - 8 * a);
      }
      q[j] = mean;
      if (kept.Contains(mean)) {
        ++needed;
        continue;
      }
      keep[j] = true;
      kept.Add(mean);
    }
    if (needed > 0) {
      const int64_t* byCensus = errors.data();
      if (chunks > 1) {
        for (std::size_t i = 0; i < count; ++i) censusErrors[byCell.census[i]] = errors[i];
        byCensus = censusErrors.data();
      }
      SortByErrorDescending(byCensus, order.data(), n);
      MoveDroppedEntries(keep, k, kept, colors, order.data(), q);
    }
    if (std::memcmp(p, q, sizeof(uint32_t) * static_cast<std::size_t>(k)) == 0) break;
    std::memcpy(p, q, sizeof(uint32_t) * static_cast<std::size_t>(k));
  }
  std::memcpy(palette, p, sizeof(uint32_t) * static_cast<std::size_t>(k));
  return true;
}

}  // namespace mqx
