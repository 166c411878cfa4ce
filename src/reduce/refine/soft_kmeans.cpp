// Variance split and k-means in premultiplied color and alpha; the steps are
// in soft_kmeans.h.
#include "reduce/refine/soft_kmeans.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "frame/scratch_array.h"
#include "reduce/refine/kmeans.h"
#include "reduce/refine/palette_sets.h"
#include "reduce/refine/premultiplied.h"
#include "reduce/refine/split_seeds.h"

namespace mqx {

namespace {

constexpr int64_t SOFT_ROUND_BUDGET = int64_t{1} << 22;

inline int32_t ClampByte(int64_t v) {
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int32_t>(v));
}

inline uint32_t PackArgb(int32_t a, const int32_t c[3]) {
  if (a == 0) return 0;
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(c[0]) << 16 |
         static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]);
}

// A split box's mean point back to a straight entry.
uint32_t EntryOfPoint(const SplitMean<4>& m) {
  const int32_t a = ClampByte((m.value[0] + PREMULTIPLIED_ONE / 2) / PREMULTIPLIED_ONE);
  int32_t c[3] = {0, 0, 0};
  if (a > 0) {
    const int64_t unit = int64_t{PREMULTIPLIED_ONE} * a;
    for (int j = 0; j < 3; ++j) c[j] = ClampByte((2 * m.value[j + 1] * 255 + unit) / (2 * unit));
  }
  return PackArgb(a, c);
}

struct SoftSums {
  int64_t weight;
  int64_t alpha;     // sum w * a
  int64_t color[3];  // sum w * a * c
};

int32_t SoftRounds(int32_t n) {
  const int64_t fit = SOFT_ROUND_BUDGET / std::max<int64_t>(n, 1);
  return static_cast<int32_t>(
      std::max<int64_t>(REFINE_MIN_ROUNDS, std::min<int64_t>(REFINE_MAX_ROUNDS, fit)));
}

}  // namespace

bool SoftRefinedPalette(const uint32_t* colors, const int32_t* weights, int32_t n, int32_t k,
                        uint32_t* palette) {
  const std::size_t count = static_cast<std::size_t>(n);
  ScratchArray<SplitEntry<4>> entries;
  ScratchArray<PremultipliedPoint> points;
  ScratchArray<int64_t> errors;
  ScratchArray<int32_t> order;
  if (!entries.Obtain(count) || !points.Obtain(count) || !errors.Obtain(count) ||
      !order.Obtain(count)) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    points[i] = ToPremultiplied(colors[i]);
    for (int c = 0; c < 4; ++c) entries[i].value[c] = points[i].v[c];
    entries[i].weight = weights[i];
  }
  SplitMean<4> means[256];
  const int32_t boxes = SplitSeeds<4>(entries.data(), n, k, means);
  if (boxes == 0) return false;
  uint32_t p[256], q[256];
  // Seeds past the boxes (points that coincide) repeat the first; they draw
  // no colors and take new ones in the first round.
  for (int32_t j = 0; j < k; ++j) p[j] = EntryOfPoint(means[j < boxes ? j : 0]);

  SoftSums clusters[256];
  bool keep[256], opaque[256];
  PremultipliedPalette all, opaqueOnly;
  const int32_t rounds = SoftRounds(n);
  for (int32_t round = 0; round < rounds; ++round) {
    for (int32_t j = 0; j < k; ++j) opaque[j] = (p[j] >> 24) == 255;
    LoadPremultipliedPalette(p, k, nullptr, &all);
    LoadPremultipliedPalette(p, k, opaque, &opaqueOnly);
    const PremultipliedPalette& forOpaque = opaqueOnly.count > 0 ? opaqueOnly : all;
    std::memset(clusters, 0, sizeof clusters);
    for (std::size_t i = 0; i < count; ++i) {
      const bool isOpaque = (colors[i] >> 24) == 255;
      const int32_t j = NearestPremultiplied(isOpaque ? forOpaque : all, points[i]);
      const int64_t w = weights[i];
      const int64_t a = colors[i] >> 24;
      SoftSums& s = clusters[j];
      s.weight += w;
      s.alpha += w * a;
      for (int c = 0; c < 3; ++c) s.color[c] += w * a * ((colors[i] >> (16 - 8 * c)) & 0xFF);
      errors[i] = w * PremultipliedDistance(points[i], ToPremultiplied(p[j]));
    }
    KeptColors kept;
    int32_t needed = 0;
    for (int32_t j = 0; j < k; ++j) {
      const SoftSums& s = clusters[j];
      keep[j] = false;
      if (s.weight == 0) {
        ++needed;
        continue;
      }
      const int32_t a = static_cast<int32_t>((2 * s.alpha + s.weight) / (2 * s.weight));
      int32_t c[3] = {0, 0, 0};
      if (s.alpha > 0) {
        for (int ch = 0; ch < 3; ++ch) {
          c[ch] = static_cast<int32_t>((2 * s.color[ch] + s.alpha) / (2 * s.alpha));
        }
      }
      q[j] = PackArgb(a, c);
      if (kept.Contains(q[j])) {
        ++needed;
        continue;
      }
      keep[j] = true;
      kept.Add(q[j]);
    }
    if (needed > 0) {
      SortByErrorDescending(errors.data(), order.data(), n);
      kept.Sort();
      KeptColors taken;
      int32_t next = 0;
      for (int32_t j = 0; j < k; ++j) {
        if (keep[j]) continue;
        for (;; ++next) {  // n > k distinct colors: one is always left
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
