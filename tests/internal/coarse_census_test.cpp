// The coarse census: taken only past 2^21 distinct colors, counted exactly
// across the slabs, the plain model's cells in cell order, from the pixels
// and from the census list alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "reduce/refine/coarse_census.h"
#include "reference/refine.h"

namespace {

TEST(CoarseCensus, TakenPastTwoToTheTwentyFirstColorsWithThePlainModelsCells) {
  // Distinct colors spread over the cube (a multiplier odd and coprime to
  // 2^24 permutes it), some pixels repeated, in shuffled order.
  const int32_t limit = mqx::COARSE_CENSUS_ABOVE;
  std::vector<uint32_t> px;
  for (int32_t i = 0; i <= limit; ++i) px.push_back(static_cast<uint32_t>(i) * 40503u & 0xFFFFFFu);
  for (int32_t i = 0; i < 50000; ++i) px.push_back(px[static_cast<size_t>(i) * 37]);
  std::mt19937 rng(5);
  std::shuffle(px.begin(), px.end(), rng);
  for (uint32_t& p : px) p |= 0xFF000000u;
  const int32_t count = static_cast<int32_t>(px.size());
  std::vector<uint32_t> colors(px.size());
  std::vector<int32_t> weights(px.size());

  // limit + 1 colors: the cells of the plain model.
  std::vector<uint32_t> sorted = px;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> listed;
  std::vector<int32_t> counts;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i] != sorted[i - 1]) {
      listed.push_back(sorted[i] & 0xFFFFFFu);
      counts.push_back(0);
    }
    ++counts.back();
  }
  std::vector<uint32_t> wantColors;
  std::vector<int32_t> wantWeights;
  mqxref::CoarseCensus(listed, counts, &wantColors, &wantWeights);
  const int32_t n = mqx::CoarseCensus(px.data(), count, colors.data(), weights.data());
  ASSERT_EQ(n, static_cast<int32_t>(wantColors.size()));
  EXPECT_EQ(std::vector<uint32_t>(colors.begin(), colors.begin() + n), wantColors);
  EXPECT_EQ(std::vector<int32_t>(weights.begin(), weights.begin() + n), wantWeights);
  // The same cells from the census list.
  std::vector<uint32_t> listColors = listed;
  std::vector<int32_t> listWeights = counts;
  const int32_t m = mqx::CoarsenCensus(listColors.data(), listWeights.data(),
                                       static_cast<int32_t>(listed.size()));
  ASSERT_EQ(m, n);
  EXPECT_EQ(std::vector<uint32_t>(listColors.begin(), listColors.begin() + m), wantColors);
  EXPECT_EQ(std::vector<int32_t>(listWeights.begin(), listWeights.begin() + m), wantWeights);

  // One color fewer (the extra color made a repeat): the census stays exact.
  const uint32_t dropped = px[0];
  std::replace(px.begin(), px.end(), dropped, px[1]);
  EXPECT_EQ(mqx::CoarseCensus(px.data(), count, colors.data(), weights.data()), 0);
  // An image of no more pixels than the limit is never looked at, nor one
  // whose sample of pixels repeats colors (left to the census list).
  EXPECT_EQ(mqx::CoarseCensus(px.data(), limit, colors.data(), weights.data()), 0);
  std::vector<uint32_t> repeated = px;
  for (size_t i = 0; i < repeated.size(); i += 3) repeated[i] = 0xFF000000u;
  EXPECT_EQ(mqx::CoarseCensus(repeated.data(), count, colors.data(), weights.data()), 0);
}

}  // namespace
