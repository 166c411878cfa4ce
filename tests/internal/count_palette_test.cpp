// The lane histograms of VRAMCountPalette against the plain loop: every tail
// width, padding bytes that must not count, one index throughout, noise.
#include "bitmap/count_palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(CountIndexBytes, MatchesThePlainLoop) {
  enum Fill { kNoise, kOneIndex, kRuns };
  std::mt19937 rng(31337);
  for (const Fill fill : {kNoise, kOneIndex, kRuns}) {
    for (int32_t width = 1; width <= 40; ++width) {
      const int32_t height = 1 + static_cast<int32_t>(rng() % 5);
      const std::size_t stride = static_cast<std::size_t>((width + 3) / 4 * 4);
      SCOPED_TRACE(::testing::Message() << "fill " << fill << ", " << width << "x" << height);
      // Padding is 0xFF throughout: a fast form reading past a row's last
      // pixel would count it.
      std::vector<uint8_t> rows(stride * height, 0xFF);
      uint8_t run = 0;
      for (int32_t r = 0; r < height; ++r) {
        for (int32_t x = 0; x < width; ++x) {
          if (fill == kRuns && rng() % 7 == 0) run = static_cast<uint8_t>(rng() % 255);
          rows[r * stride + x] = fill == kNoise  ? static_cast<uint8_t>(rng() % 255)
                                 : fill == kRuns ? run
                                                 : 42;
        }
      }
      std::vector<uint32_t> fast(256, 7), plain(256, 7);  // both add to what is there
      mqx::CountIndexBytes(rows.data(), width, height, stride, fast.data());
      mqx::CountIndexBytesScalar(rows.data(), width, height, stride, plain.data());
      EXPECT_EQ(fast, plain);
      EXPECT_EQ(fast[255], 7u);
    }
  }
}

}  // namespace
