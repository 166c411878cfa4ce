// Variance-split seeds and weighted k-means over the color census; the steps
// are spelled out in palette_refine.h.
#include "palette_refine.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "mqxReduce.h"

namespace mqxtool {
namespace {

int32_t Channel(uint32_t color, int a) {
  return static_cast<int32_t>((color >> (16 - 8 * a)) & 0xFF);
}

uint32_t Pack(const int64_t m[3]) {
  return static_cast<uint32_t>(m[0]) << 16 | static_cast<uint32_t>(m[1]) << 8 |
         static_cast<uint32_t>(m[2]);
}

int64_t SquaredDistance(uint32_t x, uint32_t y) {
  int64_t sum = 0;
  for (int a = 0; a < 3; ++a) {
    const int64_t d = Channel(x, a) - Channel(y, a);
    sum += d * d;
  }
  return sum;
}

// W, S_a, the rounded mean and the spreads of a set of census entries.
struct Moments {
  int64_t weight = 0;
  int64_t sum[3] = {0, 0, 0};
  int64_t mean[3] = {0, 0, 0};
  int64_t spread[3] = {0, 0, 0};
  int64_t error = 0;
};

void RoundMean(Moments* m) {
  for (int a = 0; a < 3; ++a) m->mean[a] = (2 * m->sum[a] + m->weight) / (2 * m->weight);
}

// Sums of w, w * c and w * c^2 per channel: all a set's moments follow, as
// V_a = sum w * (c - m)^2 = Q_a - 2 * m * S_a + m^2 * W, exactly in integers
// (Q_a < 2^31 * 255^2).
struct Sums {
  int64_t weight = 0;
  int64_t sum[3] = {0, 0, 0};
  int64_t squares[3] = {0, 0, 0};

  void Add(uint32_t color, int64_t w) {
    weight += w;
    for (int a = 0; a < 3; ++a) {
      const int64_t c = Channel(color, a);
      sum[a] += w * c;
      squares[a] += w * c * c;
    }
  }
  Sums Minus(const Sums& part) const {
    Sums rest;
    rest.weight = weight - part.weight;
    for (int a = 0; a < 3; ++a) {
      rest.sum[a] = sum[a] - part.sum[a];
      rest.squares[a] = squares[a] - part.squares[a];
    }
    return rest;
  }
  Moments ToMoments() const {
    Moments m;
    m.weight = weight;
    for (int a = 0; a < 3; ++a) m.sum[a] = sum[a];
    RoundMean(&m);
    for (int a = 0; a < 3; ++a) {
      m.spread[a] = squares[a] - 2 * m.mean[a] * sum[a] + m.mean[a] * m.mean[a] * weight;
    }
    m.error = m.spread[0] + m.spread[1] + m.spread[2];
    return m;
  }
};

// A census entry, moved along with its box so that every pass over a box
// reads memory in order.
struct Entry {
  uint32_t color;
  int32_t weight;
};

struct Box {
  int32_t begin, end;  // range of the entries in box order
  Sums sums;
  Moments moments;
};

}  // namespace

std::vector<uint32_t> SplitSeeds(const uint32_t* colors, const int32_t* weights, int32_t n,
                                 int32_t k) {
  std::vector<Entry> entries(static_cast<size_t>(n));
  Box all{0, n, Sums(), Moments()};
  for (int32_t i = 0; i < n; ++i) {
    entries[static_cast<size_t>(i)] = {colors[i], weights[i]};
    all.sums.Add(colors[i], weights[i]);
  }
  all.moments = all.sums.ToMoments();
  std::vector<Entry> high(static_cast<size_t>(n));
  std::vector<Box> boxes;
  boxes.reserve(static_cast<size_t>(k));
  boxes.push_back(all);
  while (static_cast<int32_t>(boxes.size()) < k) {
    size_t worst = 0;
    for (size_t b = 1; b < boxes.size(); ++b) {
      if (boxes[b].moments.error > boxes[worst].moments.error) worst = b;
    }
    Box& box = boxes[worst];
    if (box.moments.error == 0) break;  // only single colors left
    const Moments& m = box.moments;
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      if (m.spread[a] > m.spread[axis]) axis = a;
    }
    // Stable partition: the entries below the exact mean stay in front, in
    // their order; the others go through high, in theirs, to the back.
    Entry* low = entries.data() + box.begin;
    Entry* up = high.data();
    Sums lowSums;
    for (Entry* e = entries.data() + box.begin; e != entries.data() + box.end; ++e) {
      if (Channel(e->color, axis) * m.weight < m.sum[axis]) {
        lowSums.Add(e->color, e->weight);
        *low++ = *e;
      } else {
        *up++ = *e;
      }
    }
    std::copy(high.data(), up, low);
    const int32_t split = static_cast<int32_t>(low - entries.data());
    Box upper{split, box.end, box.sums.Minus(lowSums), Moments()};
    upper.moments = upper.sums.ToMoments();
    box.end = split;
    box.sums = lowSums;
    box.moments = lowSums.ToMoments();
    boxes.push_back(upper);
  }
  std::vector<uint32_t> seeds;
  seeds.reserve(boxes.size());
  for (const Box& box : boxes) seeds.push_back(Pack(box.moments.mean));
  return seeds;
}

int32_t MaxRounds(int32_t n) {
  const int64_t fit = kRoundBudget / std::max<int64_t>(n, 1);
  return static_cast<int32_t>(
      std::min<int64_t>(kMaxIterations, std::max<int64_t>(kMinIterations, fit)));
}

bool RefineByKMeans(const uint32_t* colors, const int32_t* weights, int32_t n,
                    std::vector<uint32_t>* palette, RefineReport* report) {
  *report = RefineReport();
  const size_t count = static_cast<size_t>(n);
  const int32_t k = static_cast<int32_t>(palette->size());
  // The census as one row of 24-bit pixels (blue, green, red), what
  // VRAMCopyPalMode takes; its 8-bit row of indexes is the assignment.
  std::vector<uint8_t> row24(count * 3 + 4);
  for (size_t i = 0; i < count; ++i) {
    row24[3 * i] = static_cast<uint8_t>(colors[i]);
    row24[3 * i + 1] = static_cast<uint8_t>(colors[i] >> 8);
    row24[3 * i + 2] = static_cast<uint8_t>(colors[i] >> 16);
  }
  std::vector<uint8_t> assigned(count + 4);
  std::vector<int64_t> errors(count);
  std::vector<Moments> clusters(static_cast<size_t>(k));
  std::vector<uint32_t> p = *palette, q(static_cast<size_t>(k));
  std::vector<uint8_t> keep(static_cast<size_t>(k));
  std::vector<uint32_t> kept;
  std::vector<int32_t> candidates;
  const int32_t rounds = MaxRounds(n);
  for (int32_t round = 0; round < rounds; ++round) {
    if (!VRAMCopyPalMode(row24.data(), assigned.data(), n, 1, p.data(), k)) return false;
    std::fill(clusters.begin(), clusters.end(), Moments());
    int64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
      Moments& c = clusters[assigned[i]];
      const int64_t w = weights[i];
      c.weight += w;
      for (int a = 0; a < 3; ++a) c.sum[a] += w * Channel(colors[i], a);
      errors[i] = w * SquaredDistance(colors[i], p[assigned[i]]);
      total += errors[i];
    }
    report->rounds = round + 1;
    report->error = total;

    kept.clear();
    int32_t needed = 0;
    for (int32_t j = 0; j < k; ++j) {
      Moments& c = clusters[static_cast<size_t>(j)];
      keep[static_cast<size_t>(j)] = 0;
      if (c.weight == 0) {
        ++needed;
        continue;
      }
      RoundMean(&c);
      q[static_cast<size_t>(j)] = Pack(c.mean);
      if (std::find(kept.begin(), kept.end(), q[static_cast<size_t>(j)]) != kept.end()) {
        ++needed;
        continue;
      }
      keep[static_cast<size_t>(j)] = 1;
      kept.push_back(q[static_cast<size_t>(j)]);
    }
    if (needed > 0) {
      candidates.resize(count);
      std::iota(candidates.begin(), candidates.end(), 0);
      std::sort(candidates.begin(), candidates.end(), [&](int32_t x, int32_t y) {
        return errors[static_cast<size_t>(x)] != errors[static_cast<size_t>(y)]
                   ? errors[static_cast<size_t>(x)] > errors[static_cast<size_t>(y)]
                   : x < y;
      });
      std::sort(kept.begin(), kept.end());
      std::vector<uint32_t> taken;
      size_t next = 0;
      for (int32_t j = 0; j < k; ++j) {
        if (keep[static_cast<size_t>(j)]) continue;
        for (;; ++next) {  // n > k colors: one is always left
          const uint32_t c = colors[candidates[next]];
          if (std::binary_search(kept.begin(), kept.end(), c)) continue;
          if (std::find(taken.begin(), taken.end(), c) != taken.end()) continue;
          q[static_cast<size_t>(j)] = c;
          taken.push_back(c);
          ++next;
          break;
        }
        ++report->moved;
      }
    }
    if (q == p) {
      report->converged = true;
      break;
    }
    p.swap(q);
  }
  *palette = p;
  return true;
}

bool RefinedPalette(const uint32_t* colors, const int32_t* weights, int32_t n, int32_t k,
                    std::vector<uint32_t>* palette, RefineReport* report) {
  *palette = SplitSeeds(colors, weights, n, k);
  if (!RefineByKMeans(colors, weights, n, palette, report)) {
    palette->clear();
    return false;
  }
  return true;
}

}  // namespace mqxtool
