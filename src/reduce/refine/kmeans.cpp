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

// Census entries of one chunk of a round's sums, at least.
constexpr int32_t ASSIGN_CHUNK_COLORS = 1 << 14;

// One round's sums over chunks of the census, once the nearest entries are
// known: each chunk writes its own part of errors and its own sums, which
// add up exactly in any order. (The nearest entries themselves come from one
// VRAMCopyPalMode over the whole census: its cells are filled as they are
// met, so chunks of their own would fill most cells once per chunk.)
struct Assignment {
  const uint32_t* colors;
  const int32_t* weights;
  int32_t n;
  const uint8_t* assigned;
  int64_t* errors;
  const uint32_t* p;
  int32_t chunks;
  ClusterSums* sums;  // chunks * 256
};

void SumChunk(void* context, int32_t c) {
  const Assignment& a = *static_cast<const Assignment*>(context);
  const int32_t from = static_cast<int32_t>(int64_t{a.n} * c / a.chunks);
  const int32_t to = static_cast<int32_t>(int64_t{a.n} * (c + 1) / a.chunks);
  ClusterSums* sums = a.sums + static_cast<std::size_t>(c) * 256;
  std::memset(sums, 0, sizeof(ClusterSums) * 256);
  for (int32_t i = from; i < to; ++i) {
    ClusterSums& s = sums[a.assigned[i]];
    const int64_t w = a.weights[i];
    s.weight += w;
    for (int ch = 0; ch < 3; ++ch) s.sum[ch] += w * Channel(a.colors[i], ch);
    a.errors[i] = w * SquaredDistance(a.colors[i], a.p[a.assigned[i]]);
  }
}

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

bool RefineByKMeans(const uint32_t* colors, const int32_t* weights, int32_t n, uint32_t* palette,
                    int32_t k, const Team& team) {
  const std::size_t count = static_cast<std::size_t>(n);
  // The census as one row of 24-bit pixels (blue, green, red), what
  // VRAMCopyPalMode takes; its 8-bit row of indexes is the assignment.
  ScratchArray<uint8_t> row24, assigned;
  ScratchArray<int64_t> errors;
  ScratchArray<int32_t> order;
  const int32_t chunks =
      team.members > 1 ? std::max(1, std::min(team.members, n / ASSIGN_CHUNK_COLORS)) : 1;
  ScratchArray<ClusterSums> chunkSums;
  if (!row24.Obtain(count * 3 + 4) || !assigned.Obtain(count + 4) || !errors.Obtain(count) ||
      !order.Obtain(count) || !chunkSums.Obtain(static_cast<std::size_t>(chunks) * 256)) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    row24[3 * i] = static_cast<uint8_t>(colors[i]);
    row24[3 * i + 1] = static_cast<uint8_t>(colors[i] >> 8);
    row24[3 * i + 2] = static_cast<uint8_t>(colors[i] >> 16);
  }
  uint32_t p[256], q[256];
  std::memcpy(p, palette, sizeof(uint32_t) * static_cast<std::size_t>(k));
  ClusterSums clusters[256];
  bool keep[256];
  const int32_t rounds = RefineRounds(n);
  for (int32_t round = 0; round < rounds; ++round) {
    if (!VRAMCopyPalMode(row24.data(), assigned.data(), n, 1, p, k)) return false;
    Assignment assignment{colors,        weights, n,      assigned.data(),
                          errors.data(), p,       chunks, chunkSums.data()};
    TeamRun(team, chunks, SumChunk, &assignment);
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
      SortByErrorDescending(errors.data(), order.data(), n);
      kept.Sort();
      KeptColors taken;
      int32_t next = 0;
      for (int32_t j = 0; j < k; ++j) {
        if (keep[j]) continue;
        for (;; ++next) {  // n > k colors: one is always left
          const uint32_t c = colors[order[next]];
          if (kept.SortedContains(c) || taken.Contains(c)) continue;
          q[j] = c;
          taken.Add(c);
          ++next;
          break;
        }
      }
    }
    if (std::memcmp(p, q, sizeof(uint32_t) * static_cast<std::size_t>(k)) == 0) break;
    std::memcpy(p, q, sizeof(uint32_t) * static_cast<std::size_t>(k));
  }
  std::memcpy(palette, p, sizeof(uint32_t) * static_cast<std::size_t>(k));
  return true;
}

}  // namespace mqx
