// Remapped pixels back to palette indexes through the hash, against the
// plain search: palettes of every size with repeated colors, transparent
// pixels, and a color the palette lacks.
#include "reduce/palette_index.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(PaletteIndex, MatchesThePlainSearch) {
  std::mt19937 rng(7);
  for (size_t size : {1, 2, 3, 16, 100, 255, 256}) {
    SCOPED_TRACE(size);
    std::vector<uint32_t> colors(size);
    std::vector<uint8_t> indexes(size);
    for (size_t i = 0; i < size; ++i) {
      // Every fifth entry repeats an earlier color: the last one keeps it.
      colors[i] = i % 5 == 4 ? colors[rng() % i] : (rng() & 0xFFFFFFu);
      indexes[i] = static_cast<uint8_t>(255 - i);
    }
    std::vector<uint32_t> pixels(5000);
    for (uint32_t& p : pixels) {
      const uint32_t alpha = rng() % 7 == 0 ? 0u : 0xFF000000u;
      p = alpha | colors[rng() % size];
    }
    const mqxtool::PaletteIndex index(colors, indexes);
    std::vector<uint8_t> plain(pixels.size()), fast(pixels.size());
    ASSERT_TRUE(mqxtool::PaletteIndex::ConvertScalar(colors, indexes, pixels.data(), pixels.size(),
                                                     9, plain.data()));
    ASSERT_TRUE(index.Convert(pixels.data(), pixels.size(), 9, fast.data()));
    EXPECT_EQ(plain, fast);

    // A color outside the palette is reported, opaque only.
    uint32_t stranger = 0x123456u;
    while (std::find(colors.begin(), colors.end(), stranger) != colors.end()) ++stranger;
    pixels[1234] = stranger;
    EXPECT_TRUE(index.Convert(pixels.data(), pixels.size(), 9, fast.data()));
    pixels[1234] |= 0xFF000000u;
    EXPECT_FALSE(index.Convert(pixels.data(), pixels.size(), 9, fast.data()));
    EXPECT_FALSE(mqxtool::PaletteIndex::ConvertScalar(colors, indexes, pixels.data(), pixels.size(),
                                                      9, plain.data()));
  }
}

}  // namespace
