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
                    int32_t k) {
  const std::size_t count = static_cast<std::size_t>(n);
  // The census as one row of 24-bit pixels (blue, green, red), what
  // VRAMCopyPalMode takes; its 8-bit row of indexes is the assignment.
  ScratchArray<uint8_t> row24, assigned;
  ScratchArray<int64_t> errors;
  ScratchArray<int32_t> order;
  if (!row24.Obtain(count * 3 + 4) || !assigned.Obtain(count + 4) || !errors.Obtain(count) ||
      !order.Obtain(count)) {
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
    std::memset(clusters, 0, sizeof clusters);
    for (std::size_t i = 0; i < count; ++i) {
      ClusterSums& c = clusters[assigned[i]];
      const int64_t w = weights[i];
      c.weight += w;
      for (int a = 0; a < 3; ++a) c.sum[a] += w * Channel(colors[i], a);
      errors[i] = w * SquaredDistance(colors[i], p[assigned[i]]);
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
