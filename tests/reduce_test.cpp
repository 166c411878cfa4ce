// mqxReduceColor: worked examples, the too-many-clusters protocol, failures,
// and randomized comparison with the plain model on adversarial thresholds.
#include "reference/reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mqxReduce.h"
#include "support/extreme_sizes.h"
#include "support/guarded.h"

namespace {

// Channels must lie in 0..255: nothing is masked, so a larger value would spill into the channel
// above. The top byte stays 0.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

const uint32_t kBlack = Rgb(0, 0, 0);
const uint32_t kGray = Rgb(128, 128, 128);
const uint32_t kWhite = Rgb(255, 255, 255);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A marker rather than a real count, which leaves 0 and negative numbers free for cases that pass
// them on as they are.
constexpr int32_t kWholeList = INT32_MAX;  // entry count = size of the list

// One call with its full expected outcome. The two "after" lists cover the whole input, including
// entries that the call must leave alone, so stale colors behind the last cluster are spelled out
// as well.
struct ReduceCase {
  const char* name;
  std::vector<uint32_t> colors;
  std::vector<int32_t> weights;
  int32_t maxColors;
  double threshold;
  // The number of clusters on success, maxColors + 1 when there are too many, and 0 when there is
  // nothing to do or the arguments are refused.
  int32_t expected;
  // On success the cluster means are packed at the front in seed order, and the slots behind them
  // keep their old colors.
  std::vector<uint32_t> colorsAfter;
  // Weights are not packed like the colors: a seed keeps its own weight at its own index, not the
  // cluster's total, and an absorbed entry drops to 0.
  std::vector<int32_t> weightsAfter;
  // Last and with a default, so that most cases can leave it out of their initializer.
  int32_t entryCount = kWholeList;
};

// Each case works on fresh guarded copies, so cases do not depend on each other's order. The
// checks are EXPECTs, so one failing case does not hide the later ones.
void RunCases(const std::vector<ReduceCase>& cases) {
  for (const ReduceCase& c : cases) {
    SCOPED_TRACE(c.name);
    mqxtest::Guarded<uint32_t> colors(c.colors);
    mqxtest::Guarded<int32_t> weights(c.weights);
    const int32_t count =
        c.entryCount != kWholeList ? c.entryCount : static_cast<int32_t>(c.colors.size());
    EXPECT_EQ(mqxReduceColor(colors.data(), weights.data(), c.maxColors, c.threshold, count),
              c.expected);
    EXPECT_EQ(colors.values(), c.colorsAfter);
    EXPECT_EQ(weights.values(), c.weightsAfter);
    EXPECT_TRUE(colors.GuardsIntact());
    EXPECT_TRUE(weights.GuardsIntact());
  }
}

TEST(ReduceColor, WorkedExamples) {
  // The channel differences are 3, 4 and 0, and 9 + 16 = 25. Joined with equal weights, red is
  // 17.5 and rounds up to 18, and green is 34. The last two cases below need exact wide
  // arithmetic: 255 times a weight near INT32_MAX does not fit 32 bits, and the mean 1073741823 /
  // 2147483647 is just under one half and must give 0, while single-precision floats would round
  // it to 0.5.
  const uint32_t a = Rgb(16, 32, 48), b = Rgb(19, 36, 48);  // exactly 5 apart
  // clang-format off
  RunCases({
      {"distance equal to the threshold is absorbed", {a, b}, {1, 1}, 256, 5.0, 1,
       {Rgb(18, 34, 48), b}, {1, 0}},
      {"just below 5", {a, b}, {1, 1}, 256, std::nextafter(5.0, 0.0), 2, {a, b}, {1, 1}},
      {"4.99", {a, b}, {1, 1}, 256, 4.99, 2, {a, b}, {1, 1}},
      {"half rounds up", {Rgb(10, 0, 0), Rgb(11, 0, 0)}, {1, 1}, 256, 2.0, 1,
       {Rgb(11, 0, 0), Rgb(11, 0, 0)}, {1, 0}},
      {"weighted mean 32 / 3", {Rgb(10, 0, 0), Rgb(11, 0, 0)}, {1, 2}, 256, 2.0, 1,
       {Rgb(11, 0, 0), Rgb(11, 0, 0)}, {1, 0}},
      {"distance from the seed, not the mean", {Rgb(0, 0, 0), Rgb(8, 0, 0), Rgb(16, 0, 0)},
       {1, 1, 1}, 256, 10.0, 2, {Rgb(4, 0, 0), Rgb(16, 0, 0), Rgb(16, 0, 0)}, {1, 0, 1}},
      {"entry beyond the count is neither read nor written",
       {Rgb(0, 0, 0), Rgb(5, 0, 0), Rgb(128, 0, 0), Rgb(1, 0, 0)}, {2, 3, 4, 7}, 256, 10.0, 2,
       {Rgb(3, 0, 0), Rgb(128, 0, 0), Rgb(128, 0, 0), Rgb(1, 0, 0)}, {2, 0, 4, 7}, 3},
      {"top bytes ignored and cleared", {0xFF000000u | a, 0x12000000u}, {1, 1}, 256, 0.0, 2,
       {a, kBlack}, {1, 1}},
      {"negative threshold absorbs nothing", {a, a}, {1, 1}, 256, -1.0, 2, {a, a}, {1, 1}},
      {"zero threshold absorbs identical colors", {a, b, a}, {1, 1, 1}, 256, 0.0, 2,
       {a, b, a}, {1, 1, 0}},
      {"minus zero is zero", {a, a}, {1, 1}, 256, -0.0, 1, {a, a}, {1, 0}},
      {"442 joins black and white", {kBlack, kWhite}, {3, 1}, 256, 442.0, 1,
       {Rgb(64, 64, 64), kWhite}, {3, 0}},
      {"441 does not", {kBlack, kWhite}, {3, 1}, 256, 441.0, 2, {kBlack, kWhite}, {3, 1}},
      {"255 * sqrt(3) joins black and white", {kBlack, kWhite}, {1, 1}, 256,
       std::sqrt(195075.0), 1, {Rgb(128, 128, 128), kWhite}, {1, 0}},
      {"just below 255 * sqrt(3)", {kBlack, kWhite}, {1, 1}, 256,
       std::nextafter(std::sqrt(195075.0), 0.0), 2, {kBlack, kWhite}, {1, 1}},
      {"NaN absorbs everything (no distance is greater)", {kBlack, kGray, kWhite}, {1, 1, 2}, 1,
       kNaN, 1, {Rgb(160, 160, 160), kGray, kWhite}, {1, 0, 0}},
      {"infinity absorbs everything", {kBlack, kWhite}, {1, 1}, 1, kInf, 1,
       {Rgb(128, 128, 128), kWhite}, {1, 0}},
      {"minus infinity absorbs nothing", {a, a}, {1, 1}, 256, -kInf, 2, {a, a}, {1, 1}},
      {"zero weights take no part", {kWhite, kBlack, Rgb(2, 0, 0), kBlack}, {0, 1, 0, 1}, 256,
       3.0, 1, {kBlack, kBlack, Rgb(2, 0, 0), kBlack}, {0, 1, 0, 0}},
      {"large weight", {kWhite}, {16777216}, 1, 0.0, 1, {kWhite}, {16777216}},
      {"total weight at the 32-bit limit", {kWhite, Rgb(254, 255, 255)}, {INT32_MAX - 1, 1}, 1,
       1.0, 1, {kWhite, Rgb(254, 255, 255)}, {INT32_MAX - 1, 0}},
      {"mean just below one half", {Rgb(0, 0, 0), Rgb(1, 0, 0)}, {INT32_MAX / 2 + 1, INT32_MAX / 2},
       1, 1.0, 1, {Rgb(0, 0, 0), Rgb(1, 0, 0)}, {INT32_MAX / 2 + 1, 0}},
  });
  // clang-format on
}

// When one cluster too many is found, the colors stay as they were and weights[0] receives the
// index of the seed that went over the limit. With seeds at 0, 2 and 4 and two colors allowed,
// that is 4. The stopping seed still absorbs its neighbours first: in the third case white at
// index 1 stops the run, yet the near-white entry at index 4 ends with weight 0.
TEST(ReduceColor, TooManyClustersLeavesColors) {
  std::vector<uint32_t> apart(300);
  // Points of a 7 x 7 x 7 grid with step 40. Its 343 places hold the 300 colors without repeats,
  // and the nearest two are 40 apart, so a threshold of 39 joins none of them.
  for (uint32_t i = 0; i < apart.size(); ++i)
    apart[i] = Rgb(i % 7 * 40, i / 7 % 7 * 40, i / 49 * 40);
  std::vector<int32_t> apartWeights(300, 2), apartAfter(300, 2);
  // Every entry is its own seed here, so the 257th cluster starts at index 256.
  apartAfter[0] = 256;
  // clang-format off
  RunCases({
      {"three clusters, two allowed", {kBlack, kGray, kWhite}, {5, 5, 5}, 2, 10.0, 3,
       {kBlack, kGray, kWhite}, {2, 5, 5}},
      {"absorbed entries already zero",
       {kBlack, Rgb(1, 1, 1), kGray, Rgb(129, 129, 129), kWhite}, {5, 3, 5, 1, 5}, 2, 10.0, 3,
       {kBlack, Rgb(1, 1, 1), kGray, Rgb(129, 129, 129), kWhite}, {4, 0, 5, 0, 5}},
      {"entries after the stopping seed keep their weights",
       {kBlack, kWhite, kGray, Rgb(1, 1, 1), Rgb(254, 254, 254)}, {1, 2, 3, 4, 5}, 1, 10.0, 2,
       {kBlack, kWhite, kGray, Rgb(1, 1, 1), Rgb(254, 254, 254)}, {1, 2, 3, 0, 0}},
      {"one color allowed, zero-weight lead", {kWhite, kBlack, kWhite}, {0, 1, 1}, 1, 1.0, 2,
       {kWhite, kBlack, kWhite}, {2, 1, 1}},
      {"300 colors, 256 allowed", apart, apartWeights, 256, 39.0, 257, apart, apartAfter},
  });
  // clang-format on
}

// The last case has valid arguments but no entry with weight, so there is no seed and the result
// is 0 as well.
TEST(ReduceColor, BadArgumentsWriteNothing) {
  const std::vector<uint32_t> colors = {kBlack, kWhite};
  // clang-format off
  RunCases({
      {"entry count 0", colors, {1, 1}, 256, 10.0, 0, colors, {1, 1}, 0},
      {"entry count -1", colors, {1, 1}, 256, 10.0, 0, colors, {1, 1}, -1},
      {"maximum 0", colors, {1, 1}, 0, 10.0, 0, colors, {1, 1}},
      {"maximum -5", colors, {1, 1}, -5, 10.0, 0, colors, {1, 1}},
      {"maximum 257", colors, {1, 1}, 257, 10.0, 0, colors, {1, 1}},
      {"every weight 0", colors, {0, 0}, 256, 1000.0, 0, colors, {0, 0}},
  });
  // clang-format on
}

// Lists the way a census of an image makes them, or denser; the thresholds
// include the square roots of distances actually present and their
// neighbouring doubles, where an inexact integer bound would differ.
TEST(ReduceColor, MatchesReference) {
  // The fixed seed makes a failing trial repeatable. All draws come from this one generator, so
  // adding or moving one changes every later trial.
  std::mt19937 random(77);
  for (int trial = 0; trial < 600; ++trial) {
    // Every third trial has at most 8 entries, the others up to 500.
    const uint32_t size = 1 + random() % (trial % 3 == 0 ? 8 : 500);
    const int32_t count = static_cast<int32_t>(size);
    std::vector<uint32_t> colors(size);
    std::vector<int32_t> weights(size);
    const bool clustered = trial % 2 == 0;
    std::vector<uint32_t> centers(1 + random() % 12);
    for (uint32_t& c : centers) c = random() & 0xFFFFFFu;
    // Keeps the sum of all weights within 32 bits: no weight exceeds the cap, and count times
    // INT32_MAX / count is at most INT32_MAX. For 500 entries the cap is 4294967.
    const int32_t weightCap = trial % 5 == 0 ? INT32_MAX / count : 1000;
    for (int32_t i = 0; i < count; ++i) {
      uint32_t c = random() & 0xFFFFFFu;
      if (clustered) {
        const uint32_t base = centers[random() % centers.size()];
        uint32_t out = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
          // The remainder 0..16 less 8 moves the channel by -8..8 around its center, so that
          // clustered trials have many entries close together.
          const int32_t channel = static_cast<int32_t>((base >> shift) & 0xFF) +
                                  static_cast<int32_t>(random() % 17) - 8;
          // Without the clamp, a channel below 0 or above 255 would set bits that belong to its
          // neighbours once it is shifted.
          out |= static_cast<uint32_t>(channel < 0 ? 0 : channel > 255 ? 255 : channel) << shift;
        }
        c = out;
      }
      // About a quarter of the entries get a random top byte, which must not influence distances
      // or means.
      colors[i] = c | (random() % 4 == 0 ? random() & 0xFF000000u : 0u);
      // About a quarter of the weights are 0, so that entries taking no part occur anywhere in the
      // list, also at its start.
      weights[i] = random() % 4 == 0 ? 0 : 1 + static_cast<int32_t>(random() % weightCap);
    }
    // A threshold from a real pair of entries, nudged to either side of it.
    const uint32_t p = colors[random() % count], q = colors[random() % count];
    // Sums the three color channels only. It can be 0, since both picks may be the same entry, and
    // then the nudge downward below gives a negative threshold.
    int32_t d2 = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int32_t d =
          static_cast<int32_t>((p >> shift) & 0xFF) - static_cast<int32_t>((q >> shift) & 0xFF);
      d2 += d * d;
    }
    const double root = std::sqrt(static_cast<double>(d2));
    // The fifth value runs from -5.0 to 444.9, past both ends of the possible distances 0 to about
    // 441.67. Both random entries are drawn in every trial, whichever threshold is picked.
    const double thresholds[] = {root,
                                 std::nextafter(root, -kInf),
                                 std::nextafter(root, kInf),
                                 static_cast<double>(random() % 60),
                                 static_cast<double>(random() % 4500) / 10.0 - 5.0,
                                 std::floor(root) + 0.5,
                                 kNaN,
                                 -0.0,
                                 std::nextafter(0.0, -kInf),
                                 std::nextafter(0.0, kInf),
                                 1e300};
    const double threshold = thresholds[random() % (sizeof thresholds / sizeof thresholds[0])];
    // A quarter of the trials allow the full 256 colors. The others take a limit from 1 to 256, so
    // that runs with too many clusters are compared too.
    const int32_t maxColors = trial % 4 == 0 ? 256 : 1 + static_cast<int32_t>(random() % 256);
    SCOPED_TRACE("trial " + std::to_string(trial) + " count " + std::to_string(count) +
                 " threshold " + std::to_string(threshold) + " max " + std::to_string(maxColors));
    mqxtest::Guarded<uint32_t> gotColors(size), refColors(size);
    mqxtest::Guarded<int32_t> gotWeights(size), refWeights(size);
    for (uint32_t i = 0; i < size; ++i) {
      // Both sides start from the same contents but in separate buffers, because each call
      // rewrites its lists in place.
      gotColors[i] = refColors[i] = colors[i];
      gotWeights[i] = refWeights[i] = weights[i];
    }
    // The order in which the two calls run is not fixed by the language, which is harmless as they
    // share no buffer.
    EXPECT_EQ(
        mqxReduceColor(gotColors.data(), gotWeights.data(), maxColors, threshold, count),
        mqxref::ReduceColor(refColors.data(), refWeights.data(), maxColors, threshold, count));
    EXPECT_EQ(gotColors.raw(), refColors.raw());
    EXPECT_EQ(gotWeights.raw(), refWeights.raw());
  }
}

// The shared table's pairs as (maximum colors, entry count): every pair with an
// entry count below 1 or a maximum outside 1..256 is refused on a list of four
// entries, without a byte of it read or written.
TEST(ReduceExtremeSizes, RefusedWithoutTouchingAnything) {
  // Only four entries exist, so a call that trusted a huge entry count would run far past them.
  mqxtest::Guarded<uint32_t> colors(std::vector<uint32_t>{kBlack, kGray, kWhite, kGray});
  mqxtest::Guarded<int32_t> weights(std::vector<int32_t>{1, 2, 3, 4});
  const auto colorsBefore = colors.raw();
  const auto weightsBefore = weights.raw();
  int refused = 0;
  for (const mqxtest::SizePair& s : mqxtest::ExtremeSizes()) {
    const int32_t maxColors = s.width, entryCount = s.height;
    // Pairs that the function accepts are left out: their entry count may be larger than this
    // list, and the call would then read beyond it.
    if (entryCount >= 1 && maxColors >= 1 && maxColors <= 256) continue;
    SCOPED_TRACE(std::to_string(maxColors) + " colors of " + std::to_string(entryCount));
    // The threshold of 1000 is above every possible distance, so a call that went ahead over these
    // four entries would join them all, return 1 and change the first color to gray 153. A result
    // of 0 therefore means refusal.
    EXPECT_EQ(mqxReduceColor(colors.data(), weights.data(), maxColors, 1000.0, entryCount), 0);
    ++refused;
  }
  // Guards against a table or filter that leaves almost nothing to test, in which case the loop
  // would pass without proving much.
  EXPECT_GT(refused, 100);
  // One comparison after the loop is enough, since the buffers are never reset and a write by any
  // of the calls would remain visible.
  EXPECT_EQ(colors.raw(), colorsBefore);
  EXPECT_EQ(weights.raw(), weightsBefore);
}

}  // namespace
