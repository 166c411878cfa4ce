// The block-skipping clustering pass and its vector kernels against their
// plain forms: every form this build and processor have, on randomized and
// adversarial lists (distances exactly at the bound, dead entries, tails,
// boxes at the edge of the saturated box test, lists of large blocks).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "forms/level_forms.h"
#include "reduce/absorb.h"
#include "reduce/cluster_pass.h"
#include "reduce/distance_bound.h"
#include "reduce/live_blocks.h"
#include "reduce/scan_forms.h"
#include "reference/reduce.h"

namespace {

using Form = mqxtest::NamedForm<const mqx::ScanForm*>;

// The forms this build has and this processor runs.
std::vector<Form> Forms() { return mqxtest::LevelForms(mqx::SCAN_FORMS, mqx::SIMD_SCALAR); }

uint32_t Channel(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

int32_t Distance2(uint32_t a, uint32_t b) {
  int32_t d2 = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t d =
        static_cast<int32_t>(Channel(a, shift)) - static_cast<int32_t>(Channel(b, shift));
    d2 += d * d;
  }
  return d2;
}

// A color near base: each channel moved by up to spread, clamped.
uint32_t Near(std::mt19937& random, uint32_t base, int spread) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int32_t c = static_cast<int32_t>(Channel(base, shift)) +
                static_cast<int32_t>(random() % (2 * spread + 1)) - spread;
    c = c < 0 ? 0 : c > 255 ? 255 : c;
    out |= static_cast<uint32_t>(c) << shift;
  }
  return out;
}

// A photograph's color list in miniature: a random walk through color space,
// so that neighbours in the list are near in color, with jumps; top bytes
// set at random (they are not looked at) and a share of dead entries.
void PhotoLikeList(std::mt19937& random, int32_t count, int deadPercent,
                   std::vector<uint32_t>* colors, std::vector<int32_t>* weights) {
  colors->resize(static_cast<size_t>(count));
  weights->resize(static_cast<size_t>(count));
  uint32_t walk = random() & 0xFFFFFFu;
  for (int32_t i = 0; i < count; ++i) {
    walk = random() % 97 == 0 ? random() & 0xFFFFFFu : Near(random, walk, 6);
    (*colors)[i] = walk | (random() % 3 == 0 ? random() & 0xFF000000u : 0u);
    (*weights)[i] = static_cast<int>(random() % 100) < deadPercent
                        ? 0
                        : 1 + static_cast<int32_t>(random() % 5000);
  }
}

TEST(ReduceKernels, AbsorbMatchesPlainScan) {
  std::mt19937 random(11);
  const std::vector<Form> forms = Forms();
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t count = 1 + static_cast<int32_t>(random() % 70);
    std::vector<uint32_t> colors;
    std::vector<int32_t> weights;
    PhotoLikeList(random, count, static_cast<int>(random() % 90), &colors, &weights);
    const uint32_t seed = Near(random, colors[random() % count] & 0xFFFFFFu, 10);
    // Bounds at the distance of an entry (absorbed) and one below it (not),
    // the extremes, and the edges of 16-bit arithmetic.
    const int32_t at = Distance2(seed, colors[random() % count]);
    const int32_t bounds[] = {at,
                              at > 0 ? at - 1 : 0,
                              0,
                              1,
                              mqx::MAX_DISTANCE2,
                              65534,
                              65535,
                              65536,
                              static_cast<int32_t>(random() % 3000)};
    const int32_t bound = bounds[trial % 9];
    const int32_t begin = static_cast<int32_t>(random() % count);
    const int32_t end = begin + static_cast<int32_t>(random() % (count - begin + 1));
    std::vector<int32_t> want = weights;
    mqx::ClusterSums wantSums = {1, 2, 3, 4};
    const bool wantAny =
        mqx::AbsorbRangeScalar(colors.data(), want.data(), begin, end, seed, bound, &wantSums);
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(form.name) + " trial " + std::to_string(trial));
      std::vector<int32_t> got = weights;
      mqx::ClusterSums sums = {1, 2, 3, 4};
      ASSERT_EQ(form.form->absorb(colors.data(), got.data(), begin, end, seed, bound, &sums),
                wantAny);
      ASSERT_EQ(got, want);
      ASSERT_EQ(sums.red, wantSums.red);
      ASSERT_EQ(sums.green, wantSums.green);
      ASSERT_EQ(sums.blue, wantSums.blue);
      ASSERT_EQ(sums.total, wantSums.total);
    }
  }
}

TEST(ReduceKernels, LiveBoxMatchesPlainBox) {
  std::mt19937 random(12);
  const std::vector<Form> forms = Forms();
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t count = 1 + static_cast<int32_t>(random() % 70);
    std::vector<uint32_t> colors;
    std::vector<int32_t> weights;
    // Up to every entry dead, so that empty ranges and lone survivors occur.
    PhotoLikeList(random, count, static_cast<int>(random() % 101), &colors, &weights);
    if (trial % 7 == 0) colors[random() % count] = 0xFFFFFFFFu;  // white with a top byte
    if (trial % 11 == 0) colors[random() % count] = 0;
    const int32_t begin = static_cast<int32_t>(random() % count);
    const int32_t end = begin + static_cast<int32_t>(random() % (count - begin + 1));
    uint32_t wantLow = 0x5A5A5A5A, wantHigh = 0x5A5A5A5A;
    const bool wantLive =
        mqx::LiveBoxScalar(colors.data(), weights.data(), begin, end, &wantLow, &wantHigh);
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(form.name) + " trial " + std::to_string(trial));
      uint32_t low = 0x5A5A5A5A, high = 0x5A5A5A5A;
      ASSERT_EQ(form.form->liveBox(colors.data(), weights.data(), begin, end, &low, &high),
                wantLive);
      EXPECT_EQ(low, wantLow);
      EXPECT_EQ(high, wantHigh);
    }
  }
}

TEST(ReduceKernels, BoxTestMatchesPlainTest) {
  const std::vector<Form> forms = Forms();
  std::mt19937 random(13);
  mqx::LiveBlocks blocks;
  mqx::LiveBlocksInit(&blocks, 16 * 16 * 32);  // 512 blocks of 16
  for (int trial = 0; trial < 4000; ++trial) {
    const int32_t first = static_cast<int32_t>(random() % 32) * 16;
    for (int32_t b = first; b < first + 16; ++b) {
      for (int c = 0; c < 3; ++c) {
        const uint8_t x = static_cast<uint8_t>(random()), y = static_cast<uint8_t>(random());
        blocks.low[c][b] = x < y ? x : y;
        blocks.high[c][b] = trial % 5 == 0 ? blocks.low[c][b] : (x < y ? y : x);  // points too
      }
    }
    blocks.live[first / 16] = static_cast<uint16_t>(trial % 3 == 0 ? 0xFFFF : random());
    // Seeds on box edges and at the channel extremes, bounds around the
    // saturation of the 16-bit sums.
    uint32_t seed = random() & 0xFFFFFFu;
    if (trial % 4 == 1) seed = trial % 8 == 1 ? 0 : 0xFFFFFF;
    const int32_t b = first + static_cast<int32_t>(random() % 16);
    if (trial % 4 == 2) {
      seed = (uint32_t{blocks.low[0][b]} << 16) | (uint32_t{blocks.high[1][b]} << 8) |
             blocks.low[2][b];
    }
    const int32_t bounds[] = {0,
                              1,
                              65533,
                              65534,
                              65535,
                              65536,
                              mqx::MAX_DISTANCE2,
                              static_cast<int32_t>(random() % 20000),
                              static_cast<int32_t>(random() % 200)};
    const int32_t bound = bounds[trial % 9];
    const uint32_t want = mqx::NearBlocksScalar(blocks, first, seed, bound);
    for (const Form& form : forms) {
      SCOPED_TRACE(form.name + " trial " + std::to_string(trial) + " bound " +
                   std::to_string(bound));
      ASSERT_EQ(form.form->nearBlocks(blocks, first, seed, bound), want);
    }
  }
}

// Every form of the blocked pass against the plain pass and the plain model.
TEST(ReducePass, BlockedFormsMatchPlainPass) {
  struct Case {
    const char* name;
    int32_t count;
    int deadPercent;
    int32_t maxColors;
    int trials;
  };
  const Case cases[] = {
      {"tiny lists", 40, 30, 8, 200},
      {"one group of blocks and a bit", 300, 20, 256, 60},
      {"lists of 16-entry blocks", 5000, 25, 256, 12},
      {"blocks of 32 entries", 70000, 10, 256, 2},
      {"blocks of 32 entries, few colors", 70000, 40, 16, 2},
  };
  std::mt19937 random(14);
  const std::vector<Form> forms = Forms();
  for (const Case& c : cases) {
    for (int trial = 0; trial < c.trials; ++trial) {
      std::vector<uint32_t> colors;
      std::vector<int32_t> weights;
      PhotoLikeList(random, c.count, c.deadPercent, &colors, &weights);
      // Thresholds at a real distance of the list and just below it, and
      // the special ones.
      const int32_t d2 = Distance2(colors[random() % c.count], colors[random() % c.count]);
      const double root = std::sqrt(static_cast<double>(d2));
      const double thresholds[] = {root,  std::nextafter(root, 0.0),
                                   -1.0,  0.0,
                                   1e300, static_cast<double>(random() % 400) / 10.0};
      const double threshold = thresholds[trial % 6];
      const int32_t bound = mqx::DistanceBound(threshold);
      SCOPED_TRACE(std::string(c.name) + " trial " + std::to_string(trial) + " threshold " +
                   std::to_string(threshold));
      std::vector<uint32_t> wantColors = colors;
      std::vector<int32_t> wantWeights = weights;
      const int32_t want = mqxref::ReduceColor(wantColors.data(), wantWeights.data(), c.maxColors,
                                               threshold, c.count);
      std::vector<uint32_t> plainColors = colors;
      std::vector<int32_t> plainWeights = weights;
      ASSERT_EQ(mqx::ClusterPassScalar(plainColors.data(), plainWeights.data(), c.maxColors, bound,
                                       c.count),
                want);
      ASSERT_EQ(plainColors, wantColors);
      ASSERT_EQ(plainWeights, wantWeights);
      for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::vector<uint32_t> gotColors = colors;
        std::vector<int32_t> gotWeights = weights;
        ASSERT_EQ(mqx::ClusterPassBlocked(gotColors.data(), gotWeights.data(), c.maxColors, bound,
                                          c.count, *form.form),
                  want);
        ASSERT_EQ(gotColors, wantColors);
        ASSERT_EQ(gotWeights, wantWeights);
      }
    }
  }
}

// Live entries only at the ends of the list and at block boundaries: the
// walks from seed to seed and over the blocks at their limits.
TEST(ReducePass, BlockWalkAtItsLimits) {
  struct Case {
    const char* name;
    std::vector<int32_t> liveAt;  // positions with a non-zero weight
    int32_t count;
  };
  const Case cases[] = {
      {"only the last entry", {69999}, 70000},
      {"only the first entry", {0}, 70000},
      {"first and last", {0, 69999}, 70000},
      {"one per block boundary", {31, 32, 63, 64, 65535, 65536}, 70000},
      {"a list of one", {0}, 1},
  };
  for (const Form& form : Forms()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(form.name) + " " + c.name);
      std::vector<uint32_t> colors(static_cast<size_t>(c.count), 0x123456u);
      std::vector<int32_t> weights(static_cast<size_t>(c.count), 0);
      for (int32_t at : c.liveAt) weights[at] = 1 + at % 7;
      for (const int32_t bound : {-1, 0}) {
        std::vector<uint32_t> wantColors = colors, gotColors = colors;
        std::vector<int32_t> wantWeights = weights, gotWeights = weights;
        ASSERT_EQ(
            mqx::ClusterPassBlocked(gotColors.data(), gotWeights.data(), 256, bound, c.count,
                                    *form.form),
            mqx::ClusterPassScalar(wantColors.data(), wantWeights.data(), 256, bound, c.count));
        EXPECT_EQ(gotColors, wantColors);
        EXPECT_EQ(gotWeights, wantWeights);
      }
    }
  }
}

}  // namespace
