// The forms of mqxSearchARGB's range scan against the plain loop.
#include "census/search_argb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "forms/level_forms.h"

namespace {

TEST(FirstInRange, EveryFormFindsWhatThePlainLoopFinds) {
  std::mt19937 rng(20261222);
  // Ranges around the signed wrap, the extremes, single values and everything.
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -16777216,     -2,       -1, 0, 1,
                           5,         0xFFFFFF,      INT32_MAX - 1, INT32_MAX};
  for (int trial = 0; trial < 400; ++trial) {
    const int64_t length = std::uniform_int_distribution<int64_t>(0, 80)(rng);
    std::vector<uint32_t> pixels(static_cast<size_t>(length));
    // Few distinct values, taken from the edges and their neighbours, so matches are frequent.
    for (uint32_t& p : pixels) {
      p = static_cast<uint32_t>(edges[rng() % 11]) + static_cast<uint32_t>(rng() % 3) - 1u;
    }
    int32_t low = edges[rng() % 11], upper = edges[rng() % 11];
    if (upper < low) std::swap(low, upper);
    SCOPED_TRACE(::testing::Message() << "length " << length << ", range " << low << ".." << upper);
    for (const auto& form : mqxtest::LevelForms(mqx::FIRST_IN_RANGE_FORMS, mqx::SIMD_SSE2)) {
      EXPECT_EQ(form.form(pixels.data(), length, low, upper),
                mqx::FirstInRangeScalar(pixels.data(), length, low, upper))
          << form.name;
    }
  }
}

TEST(FirstInRange, MatchInEveryLaneOfABlock) {
  for (int64_t at = 0; at < 40; ++at) {
    std::vector<uint32_t> pixels(40, 7u);
    pixels[static_cast<size_t>(at)] = 0xFF000000u;
    SCOPED_TRACE(at);
    for (const auto& form : mqxtest::LevelForms(mqx::FIRST_IN_RANGE_FORMS, mqx::SIMD_SCALAR)) {
      EXPECT_EQ(form.form(pixels.data(), 40, -16777216, -1), at) << form.name;
      EXPECT_EQ(form.form(pixels.data(), at, -16777216, -1), -1) << form.name;
    }
  }
}

}  // namespace
