// Variance split and k-means in premultiplied color and alpha; the steps are
// in soft_kmeans.h.
#include "reduce/refine/soft_kmeans.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "frame/scratch_array.h"
#include "mqxReduce.h"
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

inline int64_t ChannelOf(uint32_t color, int c) { return (color >> (16 - 8 * c)) & 0xFF; }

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
  int64_t alpha;         // sum w * a
  int64_t color[3];      // sum w * a * c
  int64_t opaqueWeight;  // sum w over the colors of alpha 255
  int64_t over[3];       // sum w * (2 * a * c + 255 * (255 - a))
};

int32_t SoftRounds(int32_t n) {
  const int64_t fit = SOFT_ROUND_BUDGET / std::max<int64_t>(n, 1);
  return static_cast<int32_t>(
      std::max<int64_t>(REFINE_MIN_ROUNDS, std::min<int64_t>(REFINE_MAX_ROUNDS, fit)));
}

// The census as the rounds see it, and their scratch.
struct SoftInputs {
  const uint32_t* colors;
  const int32_t* weights;
  int32_t n;
  const PremultipliedPoint* points;
  int64_t* errors;
  int32_t* order;
  int32_t* assigned;
  // The census colors of alpha 255 as one row of 24-bit pixels (blue, green,
  // red) and their census positions; row8 receives their indexes.
  const uint8_t* row24;
  const int32_t* opaqueAt;
  int32_t opaqueCount;
  uint8_t* row8;
};

// Assigns every census color to its entry of p: a color of alpha 255 to its
// nearest entry of alpha 255 by the fourteen exports' search (as remapping
// matches it), every other color, and all of them when no entry is opaque,
// to the nearest entry in premultiplied color and alpha. False when the heap
// refuses.
bool Assign(const SoftInputs& in, const uint32_t* p, int32_t k) {
  uint32_t opaqueColors[256];
  uint8_t opaqueIndex[256];
  int32_t opaque = 0;
  for (int32_t j = 0; j < k; ++j) {
    if ((p[j] >> 24) != 255) continue;
    opaqueColors[opaque] = p[j] & 0xFFFFFFu;
    opaqueIndex[opaque++] = static_cast<uint8_t>(j);
  }
  PremultipliedPalette all;
  LoadPremultipliedPalette(p, k, nullptr, &all);
  const bool byColor = opaque > 0;
  for (int32_t i = 0; i < in.n; ++i) {
    if (byColor && (in.colors[i] >> 24) == 255) continue;
    in.assigned[i] = NearestPremultiplied(all, in.points[i]);
  }
  if (byColor && in.opaqueCount > 0) {
    if (!VRAMCopyPalMode(in.row24, in.row8, in.opaqueCount, 1, opaqueColors, opaque)) return false;
    for (int32_t m = 0; m < in.opaqueCount; ++m)
      in.assigned[in.opaqueAt[m]] = opaqueIndex[in.row8[m]];
  }
  return true;
}

// The weighted error of census color i against entry j.
inline int64_t ErrorOf(const SoftInputs& in, int32_t i, uint32_t entry) {
  return int64_t{in.weights[i]} * PremultipliedDistance(in.points[i], ToPremultiplied(entry));
}

// The entry of a cluster: the rounded mean in premultiplied color and alpha,
// which minimizes the composited error; or, for a cluster that opaque
// colors were assigned to, the opaque entry that minimizes it (so that it
// stays one they may take).
uint32_t ClusterEntry(const SoftSums& s) {
  int32_t c[3] = {0, 0, 0};
  if (s.opaqueWeight > 0) {
    const int64_t unit = 510 * s.weight;
    for (int ch = 0; ch < 3; ++ch) c[ch] = ClampByte((2 * s.over[ch] + unit) / (2 * unit));
    return PackArgb(255, c);
  }
  const int32_t a = static_cast<int32_t>((2 * s.alpha + s.weight) / (2 * s.weight));
  if (s.alpha > 0) {
    for (int ch = 0; ch < 3; ++ch) {
      c[ch] = static_cast<int32_t>((2 * s.color[ch] + s.alpha) / (2 * s.alpha));
    }
  }
  return PackArgb(a, c);
}

// Rounds of assignment and update on p (soft_kmeans.h). False when the heap
// refuses.
bool SoftLloyd(const SoftInputs& in, uint32_t* p, int32_t k, int32_t rounds) {
  const std::size_t count = static_cast<std::size_t>(in.n);
  uint32_t q[256];
  SoftSums clusters[256];
  bool keep[256];
  for (int32_t round = 0; round < rounds; ++round) {
    if (!Assign(in, p, k)) return false;
    std::memset(clusters, 0, sizeof clusters);
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t color = in.colors[i];
      const int32_t j = in.assigned[i];
      const int64_t w = in.weights[i];
      const int64_t a = color >> 24;
      SoftSums& s = clusters[j];
      s.weight += w;
      s.alpha += w * a;
      for (int c = 0; c < 3; ++c) {
        s.color[c] += w * a * ChannelOf(color, c);
        s.over[c] += w * (2 * a * ChannelOf(color, c) + 255 * (255 - a));
      }
      if (a == 255) s.opaqueWeight += w;
      in.errors[i] = ErrorOf(in, static_cast<int32_t>(i), p[j]);
    }
    KeptColors kept;
    int32_t needed = 0;
    for (int32_t j = 0; j < k; ++j) {
      keep[j] = false;
      if (clusters[j].weight == 0) {
        ++needed;
        continue;
      }
      q[j] = ClusterEntry(clusters[j]);
      if (kept.Contains(q[j])) {
        ++needed;
        continue;
      }
      keep[j] = true;
      kept.Add(q[j]);
    }
    if (needed > 0) {
      SortByErrorDescending(in.errors, in.order, in.n);
      MoveDroppedEntries(keep, k, kept, in.colors, in.order, q);
    }
    if (std::memcmp(p, q, sizeof(uint32_t) * static_cast<std::size_t>(k)) == 0) break;
    std::memcpy(p, q, sizeof(uint32_t) * static_cast<std::size_t>(k));
  }
  return true;
}

// The total weighted error of p's assignment, or -1 when the heap refuses.
int64_t SoftError(const SoftInputs& in, const uint32_t* p, int32_t k) {
  if (!Assign(in, p, k)) return -1;
  int64_t total = 0;
  for (int32_t i = 0; i < in.n; ++i) total += ErrorOf(in, i, p[in.assigned[i]]);
  return total;
}

// Moves of one entry out of a local optimum of the rounds (their clusters
// only ever move when one empties). The census color of the largest weighted
// error takes the place of one of the SWAP_TRIES entries whose removal costs
// least (the weighted distance of their colors to the second entry, less that
// to their own), and SWAP_ROUNDS rounds follow; the first move that lowers
// the total error is kept, and the moves stop at the first that none does.
constexpr int32_t SWAP_TRIES = 3;
constexpr int32_t SWAP_ROUNDS = 8;
constexpr int32_t SWAP_MOVES = 16;
// Census colors times entries, times the scan and the tries of a move, over
// all moves at most: a long palette of many colors gets few moves.
constexpr int64_t SWAP_BUDGET = int64_t{1} << 25;

bool SoftSwaps(const SoftInputs& in, uint32_t* p, int32_t k) {
  const int64_t perMove = int64_t{in.n} * k * (1 + SWAP_TRIES);
  const int64_t moves = std::min<int64_t>(SWAP_MOVES, SWAP_BUDGET / perMove);
  int64_t best = SoftError(in, p, k);
  if (best < 0) return false;
  for (int64_t move = 0; move < moves; ++move) {
    int64_t removal[256] = {};
    int64_t worstError = -1;
    int32_t worst = 0;
    bool opaque[256];
    bool anyOpaque = false;
    PremultipliedPoint entry[256];
    for (int32_t j = 0; j < k; ++j) {
      opaque[j] = (p[j] >> 24) == 255;
      anyOpaque = anyOpaque || opaque[j];
      entry[j] = ToPremultiplied(p[j]);
    }
    for (int32_t i = 0; i < in.n; ++i) {
      const bool among = anyOpaque && (in.colors[i] >> 24) == 255;
      int32_t d1 = INT32_MAX, d2 = INT32_MAX, j1 = 0;
      for (int32_t j = 0; j < k; ++j) {
        if (among && !opaque[j]) continue;
        const int32_t d = PremultipliedDistance(in.points[i], entry[j]);
        if (d < d1) {
          d2 = d1;
          d1 = d;
          j1 = j;
        } else if (d < d2) {
          d2 = d;
        }
      }
      const int64_t w = in.weights[i];
      if (d2 != INT32_MAX) removal[j1] += w * (int64_t{d2} - d1);
      if (w * d1 > worstError) {
        worstError = w * d1;
        worst = i;
      }
    }
    int32_t cheapest[256];
    for (int32_t j = 0; j < k; ++j) cheapest[j] = j;
    // Ties by index: the order of a stable sort, without its heap buffer.
    std::sort(cheapest, cheapest + k, [&](int32_t x, int32_t y) {
      return removal[x] != removal[y] ? removal[x] < removal[y] : x < y;
    });
    uint32_t trial[256];
    bool moved = false;
    for (int32_t t = 0; t < SWAP_TRIES && t < k && !moved; ++t) {
      std::memcpy(trial, p, sizeof(uint32_t) * static_cast<std::size_t>(k));
      trial[cheapest[t]] = in.colors[worst];
      if (!SoftLloyd(in, trial, k, SWAP_ROUNDS)) return false;
      const int64_t error = SoftError(in, trial, k);
      if (error < 0) return false;
      if (error < best) {
        best = error;
        moved = true;
        std::memcpy(p, trial, sizeof(uint32_t) * static_cast<std::size_t>(k));
      }
    }
    if (!moved) break;
  }
  return true;
}

}  // namespace

bool SoftRefinedPalette(const uint32_t* colors, const int32_t* weights, int32_t n, int32_t k,
                        uint32_t* palette) {
  const std::size_t count = static_cast<std::size_t>(n);
  int32_t opaqueCount = 0;
  for (int32_t i = 0; i < n; ++i) opaqueCount += (colors[i] >> 24) == 255;
  const std::size_t opaque = static_cast<std::size_t>(opaqueCount);
  ScratchArray<SplitEntry<4>> entries;
  ScratchArray<PremultipliedPoint> points;
  ScratchArray<int64_t> errors;
  ScratchArray<int32_t> order, assigned, opaqueAt;
  ScratchArray<uint8_t> row24, row8;  // one bitmap row, padded to 32 bits
  if (!entries.Obtain(count) || !points.Obtain(count) || !errors.Obtain(count) ||
      !order.Obtain(count) || !assigned.Obtain(count) || !opaqueAt.Obtain(opaque) ||
      !row24.Obtain(3 * opaque + 4) || !row8.Obtain(opaque + 4)) {
    return false;
  }
  int32_t m = 0;
  for (std::size_t i = 0; i < count; ++i) {
    points[i] = ToPremultiplied(colors[i]);
    for (int c = 0; c < 4; ++c) entries[i].value[c] = points[i].v[c];
    entries[i].weight = weights[i];
    if ((colors[i] >> 24) != 255) continue;
    opaqueAt[static_cast<std::size_t>(m)] = static_cast<int32_t>(i);
    for (int c = 0; c < 3; ++c) {
      row24[3 * static_cast<std::size_t>(m) + static_cast<std::size_t>(c)] =
          static_cast<uint8_t>(colors[i] >> (8 * c));
    }
    ++m;
  }
  SplitMean<4> means[256];
  const int32_t boxes = SplitSeeds<4>(entries.data(), n, k, means);
  if (boxes == 0) return false;
  entries.Obtain(0);
  uint32_t p[256];
  // Seeds past the boxes (points that coincide) repeat the first; they draw
  // no colors and take new ones in the first round.
  for (int32_t j = 0; j < k; ++j) p[j] = EntryOfPoint(means[j < boxes ? j : 0]);
  const SoftInputs in{colors,          weights,       n,
                      points.data(),   errors.data(), order.data(),
                      assigned.data(), row24.data(),  opaqueAt.data(),
                      opaqueCount,     row8.data()};
  if (!SoftLloyd(in, p, k, SoftRounds(n)) || !SoftSwaps(in, p, k)) return false;
  std::memcpy(palette, p, sizeof(uint32_t) * static_cast<std::size_t>(k));
  return true;
}

}  // namespace mqx
