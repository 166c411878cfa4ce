// The palette stage in plain form: vectors, whole-list sorts and a linear
// nearest-color search per census color.
#include "reference/refine.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

#include "reference/dither.h"
#include "reference/palette.h"

namespace mqxref {
namespace {

// Channel 0 is red, 1 green and 2 blue. The 64-bit result makes the products with int32_t weights
// 64-bit too.
int64_t Channel(uint32_t color, int a) { return (color >> (16 - 8 * a)) & 0xFF; }

struct Stats {
  int64_t weight = 0;
  int64_t sum[3] = {0, 0, 0};
  // Rounds half up in integers: sum 5 over weight 2 gives 12 / 4 = 3. The weight must not be zero,
  // so callers pass non-empty sets or test the weight first.
  int64_t Mean(int a) const { return (2 * sum[a] + weight) / (2 * weight); }
  uint32_t Packed() const { return static_cast<uint32_t>(Mean(0) << 16 | Mean(1) << 8 | Mean(2)); }
};

Stats StatsOf(const std::vector<uint32_t>& colors, const std::vector<int32_t>& weights,
              const std::vector<int32_t>& members) {
  Stats s;
  for (int32_t i : members) {
    s.weight += weights[i];
    for (int a = 0; a < 3; ++a) s.sum[a] += weights[i] * Channel(colors[i], a);
  }
  return s;
}

// Weighted squared deviation from the rounded mean of one channel. With positive weights it is
// zero exactly when all members share the same value there, which SplitSeeds relies on to know
// when to stop.
int64_t Spread(const std::vector<uint32_t>& colors, const std::vector<int32_t>& weights,
               const std::vector<int32_t>& members, int a) {
  const int64_t m = StatsOf(colors, weights, members).Mean(a);
  int64_t v = 0;
  for (int32_t i : members)
    v += weights[i] * (Channel(colors[i], a) - m) * (Channel(colors[i], a) - m);
  return v;
}

}  // namespace

// Starts with one box of all color indexes and keeps splitting the box with the largest total
// spread. It returns one mean per box, so fewer than k seeds when the boxes run out of differing
// colors. The colors must not be empty, as a mean would then divide by zero.
std::vector<uint32_t> SplitSeeds(const std::vector<uint32_t>& colors,
                                 const std::vector<int32_t>& weights, int32_t k) {
  std::vector<std::vector<int32_t>> boxes(1);
  boxes[0].resize(colors.size());
  std::iota(boxes[0].begin(), boxes[0].end(), 0);
  while (static_cast<int32_t>(boxes.size()) < k) {
    size_t worst = 0;
    int64_t worstError = -1;
    for (size_t b = 0; b < boxes.size(); ++b) {
      int64_t e = 0;
      for (int a = 0; a < 3; ++a) e += Spread(colors, weights, boxes[b], a);
      // The strict comparison gives ties to the earliest box, which keeps the seed order
      // reproducible.
      if (e > worstError) {
        worstError = e;
        worst = b;
      }
    }
    if (worstError == 0) break;
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      if (Spread(colors, weights, boxes[worst], a) > Spread(colors, weights, boxes[worst], axis)) {
        axis = a;
      }
    }
    const Stats s = StatsOf(colors, weights, boxes[worst]);
    std::vector<int32_t> low, high;
    // Compares with the exact mean without dividing: values 10 (weight 3) and 20 (weight 1) have
    // sum 50 and weight 4, so 40 < 50 goes low and 80 goes high. Spread on this axis is above
    // zero, so neither half is empty.
    for (int32_t i : boxes[worst]) {
      (Channel(colors[i], axis) * s.weight < s.sum[axis] ? low : high).push_back(i);
    }
    boxes[worst] = low;
    boxes.push_back(high);
  }
  std::vector<uint32_t> seeds;
  for (const auto& box : boxes) seeds.push_back(StatsOf(colors, weights, box).Packed());
  return seeds;
}

// Each round assigns every color to its nearest entry, moves entries to the mean of their colors
// and refills the slots left over. It needs at least as many distinct colors as palette entries,
// or the refill would run past the end of the list.
void RefineByKMeans(const std::vector<uint32_t>& colors, const std::vector<int32_t>& weights,
                    std::vector<uint32_t>* palette, int32_t rounds) {
  const int32_t n = static_cast<int32_t>(colors.size());
  const int32_t k = static_cast<int32_t>(palette->size());
  // A rounds value of 0 picks a count from the census size, held within 4 to 24: 1000000 colors
  // give 16777216 / 1000000 = 16 rounds.
  const int64_t fit = (int64_t{1} << 24) / n;
  if (rounds == 0) {
    rounds = static_cast<int32_t>(std::min<int64_t>(24, std::max<int64_t>(4, fit)));
  }
  std::vector<uint32_t> p = *palette;
  for (int32_t round = 0; round < rounds; ++round) {
    // FindNearestColor searches the shared planes, so they must be reloaded whenever p has
    // changed.
    LoadPalettePlanes(p.data(), k);
    std::vector<std::vector<int32_t>> sets(static_cast<size_t>(k));
    std::vector<int64_t> errors(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const int32_t j = FindNearestColor(static_cast<int32_t>(Channel(colors[i], 0)),
                                         static_cast<int32_t>(Channel(colors[i], 1)),
                                         static_cast<int32_t>(Channel(colors[i], 2)), k);
      sets[j].push_back(i);
      int64_t d = 0;
      for (int a = 0; a < 3; ++a)
        d +=
            (Channel(colors[i], a) - Channel(p[j], a)) * (Channel(colors[i], a) - Channel(p[j], a));
      errors[i] = weights[i] * d;
    }
    std::vector<uint32_t> q(static_cast<size_t>(k)), kept;
    std::vector<bool> keep(static_cast<size_t>(k), false);
    for (int32_t j = 0; j < k; ++j) {
      if (sets[j].empty()) continue;
      q[j] = StatsOf(colors, weights, sets[j]).Packed();
      // When two sets round to the same mean, the first keeps it and the later slot is refilled
      // like an empty one, so the entries stay distinct.
      if (std::find(kept.begin(), kept.end(), q[j]) != kept.end()) continue;
      keep[j] = true;
      kept.push_back(q[j]);
    }
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Largest weighted error first; the stable sort leaves equal errors in census order, so the
    // refill is deterministic.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t x, int32_t y) { return errors[x] > errors[y]; });
    std::vector<uint32_t> used = kept;
    size_t next = 0;
    for (int32_t j = 0; j < k; ++j) {
      if (keep[j]) continue;
      while (std::find(used.begin(), used.end(), colors[order[next]]) != used.end()) ++next;
      q[j] = colors[order[next++]];
      used.push_back(q[j]);
    }
    // A round depends only on p, so an unchanged palette would repeat itself.
    if (q == p) break;
    p = q;
  }
  *palette = p;
}

// Merges colors that agree in the top five bits of each channel, giving at most 32768 cells;
// 0x123456 has the parts 2, 6 and 10 and so key 2250. The map's key order fixes the output order.
// A mean stays inside its cell, so the resulting colors are distinct.
void CoarseCensus(const std::vector<uint32_t>& colors, const std::vector<int32_t>& weights,
                  std::vector<uint32_t>* cellColors, std::vector<int32_t>* cellWeights) {
  std::map<uint32_t, Stats> cells;
  for (size_t i = 0; i < colors.size(); ++i) {
    const uint32_t c = colors[i];
    Stats& s = cells[(c >> 19 & 0x1F) << 10 | (c >> 11 & 0x1F) << 5 | (c >> 3 & 0x1F)];
    s.weight += weights[i];
    for (int a = 0; a < 3; ++a) s.sum[a] += weights[i] * Channel(c, a);
  }
  cellColors->clear();
  cellWeights->clear();
  for (const auto& cell : cells) {
    cellColors->push_back(cell.second.Packed());
    cellWeights->push_back(static_cast<int32_t>(cell.second.weight));
  }
}

void RefineForDiffusion(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                        std::vector<uint32_t>* palette) {
  // A large image: every n-th band of 16 rows, each closed by a transparent row.
  const int64_t count = int64_t{width} * height, sample = int64_t{1} << 21;
  const int64_t bands = (height + 15) / 16, every = (count + sample - 1) / sample;
  // Sampling needs at least two bands to keep. At 2048 by 1536, every is 2 and bands is 96, so 48
  // bands remain, which with 47 separator rows make 815 rows.
  if (every > 1 && bands >= 2 * every) {
    std::vector<uint32_t> rows;
    for (int64_t b = 0; b < bands; b += every) {
      for (int64_t y = 16 * b; y < std::min<int64_t>(16 * b + 16, height); ++y) {
        rows.insert(rows.end(), pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
      }
      // Transparent pixels neither take nor pass on error, so this row stops one band's error from
      // reaching the next, which was not its neighbor in the image.
      rows.insert(rows.end(), static_cast<size_t>(width), 0u);
    }
    rows.resize(rows.size() - static_cast<size_t>(width));
    RefineForDiffusion(rows, width, static_cast<int32_t>(rows.size() / width), palette);
    return;
  }
  std::vector<uint32_t>& p = *palette;
  const int32_t k = static_cast<int32_t>(p.size());
  for (int round = 0; round < 2; ++round) {
    // The sinks: one opaque pixel in five, at x + 2y a multiple of 5, takes
    // its nearest entry and is transparent to the diffusion.
    std::vector<uint32_t> work = pixels, carried(pixels.size(), 0);
    std::vector<int32_t> sinkEntry(pixels.size(), -1);
    LoadPalettePlanes(p.data(), k);
    for (size_t i = 0; i < work.size(); ++i) {
      const int32_t x = static_cast<int32_t>(i % width), y = static_cast<int32_t>(i / width);
      // The pattern shifts from row to row: columns 0, 5, ... in row 0, then 3, 8, ... in row 1
      // and 1, 6, ... in row 2.
      if ((work[i] >> 24) == 0 || (x + 2 * y) % 5 != 0) continue;
      const uint32_t c = work[i];
      sinkEntry[i] = FindNearestColor(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, k);
      work[i] &= 0xFFFFFF;
    }
    // One call may stop before the end of a large image, so this resumes at the returned position.
    // The palette must hold 1 to 256 entries, since otherwise the call returns 0 and at never
    // advances.
    for (int32_t at = 0; at != width * height;) {
      at = DitherImageCarried(work.data(), width, height, p.data(), k, at, carried.data());
    }
    std::vector<Stats> sums(static_cast<size_t>(k));
    for (size_t i = 0; i < work.size(); ++i) {
      if ((pixels[i] >> 24) == 0) continue;
      uint32_t color;
      int32_t j;
      if (sinkEntry[i] >= 0) {
        color = pixels[i];
        j = sinkEntry[i];
      } else {
        // Averages the color with its received error, not the source color, so the entry moves
        // toward what the diffusion asked of it.
        color = carried[i];
        // Recovers the index from the written color, which needs distinct entries with a zero high
        // byte. Sinks are handled apart because their work value is still the source color.
        j = static_cast<int32_t>(std::find(p.begin(), p.end(), work[i] & 0xFFFFFF) - p.begin());
      }
      sums[j].weight += 1;
      for (int a = 0; a < 3; ++a) sums[j].sum[a] += Channel(color, a);
    }
    // In order; an entry that meets one placed before keeps its place, or
    // takes the next free blue value.
    std::vector<uint32_t> placed;
    for (int32_t j = 0; j < k; ++j) {
      // An entry that no pixel used keeps its old color, as an empty sum has no mean.
      uint32_t c = sums[j].weight > 0 ? sums[j].Packed() : p[j];
      auto taken = [&](uint32_t v) {
        return std::find(placed.begin(), placed.end(), v) != placed.end();
      };
      if (taken(c)) c = p[j];
      while (taken(c)) c = (c & 0xFFFF00) | ((c + 1) & 0xFF);
      placed.push_back(c);
    }
    p = placed;
  }
}

std::vector<uint32_t> MakePalette(const std::vector<uint32_t>& pixels, int32_t maxColors) {
  return MakePalette(pixels, static_cast<int32_t>(pixels.size()), 1, maxColors, false);
}

// Counts the opaque colors in first-seen order, and returns them unchanged if they fit the budget.
// Otherwise they are split into seeds and refined. An image with no opaque pixel gives the single
// entry 0.
std::vector<uint32_t> MakePalette(const std::vector<uint32_t>& pixels, int32_t width,
                                  int32_t height, int32_t maxColors, bool diffusion) {
  std::vector<uint32_t> colors;
  std::vector<int32_t> weights;
  std::unordered_map<uint32_t, size_t> seen;
  bool transparent = false;
  for (uint32_t p : pixels) {
    if ((p >> 24) == 0) {
      transparent = true;
      continue;
    }
    const uint32_t c = p & 0xFFFFFF;
    auto it = seen.find(c);
    if (it == seen.end()) {
      seen[c] = colors.size();
      colors.push_back(c);
      weights.push_back(1);
    } else {
      ++weights[it->second];
    }
  }
  std::vector<uint32_t> out;
  if (colors.empty()) return {0u};
  // Transparency costs one entry, placed first: with maxColors 16, 15 remain for opaque colors.
  // With maxColors 1, the only entry goes to an opaque color.
  const bool reserve = transparent && maxColors >= 2;
  const int32_t budget = maxColors - (reserve ? 1 : 0);
  std::vector<uint32_t> opaque = colors;
  // Above 2097152 distinct colors, the seeds and the 12 rounds work on the merged cells, and the
  // diffusion stage is not run.
  if (colors.size() > (size_t{1} << 21)) {
    std::vector<uint32_t> cellColors;
    std::vector<int32_t> cellWeights;
    CoarseCensus(colors, weights, &cellColors, &cellWeights);
    opaque = SplitSeeds(cellColors, cellWeights, budget);
    RefineByKMeans(cellColors, cellWeights, &opaque, 12);
  } else if (static_cast<int32_t>(colors.size()) > budget) {
    opaque = SplitSeeds(colors, weights, budget);
    RefineByKMeans(colors, weights, &opaque);
    if (diffusion) RefineForDiffusion(pixels, width, height, &opaque);
  }
  if (reserve) out.push_back(0);
  for (uint32_t c : opaque) out.push_back(0xFF000000u | c);
  return out;
}

}  // namespace mqxref
