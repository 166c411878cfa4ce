// mqxBayer4Image: the worked examples on 8x8 images (two 4x4 blocks each
// way), passes split at different starts, and a randomized comparison with
// the plain model.
#include "reference/bayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mqxReduce.h"
#include "support/guarded.h"

namespace {

uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// Cells of a 4x4 block given as rows of '#' (lighter entry) and '.' (darker).
struct BayerCase {
  const char* name;
  std::vector<uint32_t> palette;
  uint32_t pixel;
  uint32_t darker, lighter;  // expected output values
  const char* block[4];
};

TEST(Bayer4Image, WorkedExamples) {
  const uint32_t black = 0x000000, lightGray = 0xF0F0F0;
  const BayerCase cases[] = {
      {"mix level 1: lighter at (0,0) only",
       {black, lightGray},
       Opaque(16, 16, 16),
       Opaque(0, 0, 0),
       Opaque(240, 240, 240),
       {"#...", "....", "....", "...."}},
      {"mix level 16: lighter everywhere",
       {black, lightGray},
       Opaque(239, 240, 240),
       Opaque(0, 0, 0),
       Opaque(240, 240, 240),
       {"####", "####", "####", "####"}},
      {"mix level 16, palette order swapped",
       {lightGray, black},
       Opaque(239, 240, 240),
       Opaque(0, 0, 0),
       Opaque(240, 240, 240),
       {"####", "####", "####", "####"}},
      // Equal magnitudes: red, the nearest entry, counts as the darker one.
      {"red and blue, mix level 4",
       {0xFF0000, 0x0000FF},
       Opaque(192, 0, 64),
       Opaque(255, 0, 0),
       Opaque(0, 0, 255),
       {"#.#.", "....", "#.#.", "...."}},
      // (100,100,100) lies midway between black and (200,200,200): level 8.
      {"midway checkerboard",
       {black, 0xC8C8C8},
       Opaque(100, 100, 100),
       Opaque(0, 0, 0),
       Opaque(200, 200, 200),
       {"#.#.", ".#.#", "#.#.", ".#.#"}},
      // Grays 75 and 105 between black and white give levels 5 and 7 exactly
      // in double precision; extended-precision arithmetic lands one lower.
      {"gray 75: mix level exactly 5",
       {black, 0xFFFFFF},
       Opaque(75, 75, 75),
       Opaque(0, 0, 0),
       Opaque(255, 255, 255),
       {"#.#.", ".#..", "#.#.", "...."}},
      {"gray 105: mix level exactly 7",
       {black, 0xFFFFFF},
       Opaque(105, 105, 105),
       Opaque(0, 0, 0),
       Opaque(255, 255, 255),
       {"#.#.", ".#.#", "#.#.", "...#"}},
      {"pixel on a palette color",
       {black, 0x336699, lightGray},
       Opaque(0x33, 0x66, 0x99),
       Opaque(0x33, 0x66, 0x99),
       0,
       {"....", "....", "....", "...."}},
      {"single entry",
       {0x123456},
       Opaque(200, 1, 99),
       Opaque(0x12, 0x34, 0x56),
       0,
       {"....", "....", "....", "...."}},
      {"alpha 1 kept, top byte ORed",
       {0x80000000, 0x02F0F0F0},
       0x01101010,
       0x81000000,
       0x03F0F0F0,
       {"#...", "....", "....", "...."}},
  };
  for (const BayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    mqxtest::Guarded<uint32_t> pixels(std::vector<uint32_t>(64, c.pixel));
    ASSERT_EQ(mqxBayer4Image(pixels.data(), 8, 8, c.palette.data(),
                             static_cast<int32_t>(c.palette.size()), 0),
              64);
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        const uint32_t want = c.block[y % 4][x % 4] == '#' ? c.lighter : c.darker;
        EXPECT_EQ(pixels[y * 8 + x], want) << "at x " << x << ", y " << y;
      }
    }
    EXPECT_TRUE(pixels.GuardsIntact());
  }
}

TEST(Bayer4Image, TransparentPixelsKeepEveryBit) {
  const uint32_t palette[] = {0x000000, 0xFFFFFF};
  mqxtest::Guarded<uint32_t> pixels(
      std::vector<uint32_t>{0x00FFFFFF, 0x00123456, 0, Opaque(250, 250, 250)});
  EXPECT_EQ(mqxBayer4Image(pixels.data(), 2, 2, palette, 2, 0), 4);
  EXPECT_EQ(pixels.values(), (std::vector<uint32_t>{0x00FFFFFF, 0x00123456, 0, 0xFFFFFFFF}));
}

std::vector<uint32_t> RandomImage(std::mt19937& rng, size_t count, bool fewColors) {
  std::vector<uint32_t> seeds(1 + rng() % 5);
  for (uint32_t& s : seeds) s = rng();
  std::vector<uint32_t> image(count);
  for (uint32_t& p : image) {
    const uint32_t color = (fewColors ? seeds[rng() % seeds.size()] : rng()) & 0xFFFFFF;
    const uint32_t kind = rng() % 8;
    const uint32_t alpha = kind == 0 ? 0 : kind == 1 ? 1 : kind < 5 ? 255 : rng() & 0xFF;
    p = alpha << 24 | color;
  }
  return image;
}

std::vector<uint32_t> RandomPalette(std::mt19937& rng) {
  const uint32_t kind = rng() % 4;
  const int32_t n = kind == 0   ? 1 + rng() % 3
                    : kind == 1 ? 1 + rng() % 16
                    : kind == 2 ? 200 + rng() % 57
                                : 1 + rng() % 256;
  std::vector<uint32_t> palette(n);
  for (uint32_t& e : palette) {
    e = rng() & 0xFFFFFF;
    if (rng() % 4 == 0) e = (rng() % 5) * 0x3F3F3F;  // grays and equal magnitudes
    if (rng() % 8 == 0) e = (rng() % 2) ? 0xFF0000 : (rng() % 2 ? 0x00FF00 : 0x0000FF);
    if (n > 1 && rng() % 6 == 0) e = palette[rng() % n];
    if (rng() % 5 == 0) e |= rng() << 24;
  }
  return palette;
}

TEST(Bayer4Image, MatchesThePlainModelOnRandomImages) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 60; ++round) {
    const int32_t width = 1 + rng() % 40, height = 1 + rng() % 40;
    const std::vector<uint32_t> image =
        RandomImage(rng, static_cast<size_t>(width) * height, rng() % 2);
    const std::vector<uint32_t> palette = RandomPalette(rng);
    const int32_t n = static_cast<int32_t>(palette.size());
    const int32_t start = rng() % 3 == 0 ? static_cast<int32_t>(rng() % (width * height)) : 0;
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << width << "x" << height << ", "
                                    << n << " colors, start " << start);
    std::vector<uint32_t> want = image;
    const int32_t wantEnd =
        mqxref::Bayer4Image(want.data(), width, height, palette.data(), n, start);
    mqxtest::Guarded<uint32_t> got(image);
    EXPECT_EQ(mqxBayer4Image(got.data(), width, height, palette.data(), n, start), wantEnd);
    EXPECT_TRUE(got.values() == want) << "pixels differ from the model";
    EXPECT_TRUE(got.GuardsIntact());
  }
}

// A pixel's result depends on its color, position and the palette alone, so a
// call from any start writes what one whole call writes there, and nothing
// before it.
TEST(Bayer4Image, AnyStartWritesWhatOneWholeCallWrites) {
  std::mt19937 rng(99);
  const int32_t width = 5, height = 6;
  const std::vector<uint32_t> image = RandomImage(rng, 30, false);
  const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF, 0xFF0000,
                                         0x00FF00, 0x0000FF, 0x808080};
  std::vector<uint32_t> whole = image;
  ASSERT_EQ(mqxBayer4Image(whole.data(), width, height, palette.data(), 6, 0), 30);
  for (int32_t start : {13, 1, 4, 5, 29}) {
    SCOPED_TRACE(testing::Message() << "start " << start);
    std::vector<uint32_t> part = image;
    EXPECT_EQ(mqxBayer4Image(part.data(), width, height, palette.data(), 6, start), 30);
    for (int32_t k = 0; k < 30; ++k)
      EXPECT_EQ(part[k], k < start ? image[k] : whole[k]) << "at " << k;
  }
}

TEST(Bayer4Image, PassOverTheBudgetMatchesTheModel) {
  std::mt19937 rng(5);
  const int32_t width = 2053, height = 2049;  // two calls
  const std::vector<uint32_t> image = RandomImage(rng, static_cast<size_t>(width) * height, true);
  const std::vector<uint32_t> palette = RandomPalette(rng);
  const int32_t n = static_cast<int32_t>(palette.size());
  std::vector<uint32_t> want = image, got = image;
  std::vector<int32_t> wantSteps, gotSteps;
  for (int32_t pos = 0;;) {
    wantSteps.push_back(
        pos = mqxref::Bayer4Image(want.data(), width, height, palette.data(), n, pos));
    if (pos == 0 || pos == width * height) break;
  }
  for (int32_t pos = 0;;) {
    gotSteps.push_back(pos = mqxBayer4Image(got.data(), width, height, palette.data(), n, pos));
    if (pos == 0 || pos == width * height) break;
  }
  EXPECT_EQ(gotSteps, (std::vector<int32_t>{2053 * 2044, width * height}));
  EXPECT_EQ(gotSteps, wantSteps);
  EXPECT_TRUE(got == want);
}

// Calls large and colorful enough to move from the memo to the color cells
// (in the middle of a row): smooth gradients with noise, so that cells are met
// by many colors, plus grays, palette colors and transparent pixels, on
// palettes of every kind, from a start inside a row.
TEST(Bayer4Image, ManyColoredCallsMatchTheModel) {
  std::mt19937 rng(17);
  const int32_t width = 331, height = 97;
  std::vector<uint32_t> rgb332(256), flat = {0xFF0000, 0x00FF00, 0x0000FF};
  for (int32_t i = 0; i < 256; ++i) {
    rgb332[i] = static_cast<uint32_t>((i >> 5) * 255 / 7) << 16 |
                static_cast<uint32_t>((i >> 2 & 7) * 255 / 7) << 8 |
                static_cast<uint32_t>((i & 3) * 255 / 3);
  }
  std::vector<std::vector<uint32_t>> palettes = {rgb332, flat, {0x808080}, {0, 0xFFFFFF}};
  for (int32_t k = 0; k < 6; ++k) palettes.push_back(RandomPalette(rng));
  for (const std::vector<uint32_t>& palette : palettes) {
    const int32_t n = static_cast<int32_t>(palette.size());
    std::vector<uint32_t> image(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const int32_t noise = static_cast<int32_t>(rng() % 9) - 4;
        const int32_t r = std::clamp(x * 255 / width + noise, 0, 255);
        const int32_t g = std::clamp(y * 255 / height - noise, 0, 255);
        const int32_t b = std::clamp((x + 2 * y) % 256 + noise, 0, 255);
        uint32_t color = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                         static_cast<uint32_t>(b);
        const uint32_t kind = rng() % 40;
        if (kind == 0) color = palette[rng() % n] & 0xFFFFFF;
        if (kind == 1) color = static_cast<uint32_t>(r) * 0x010101u;
        const uint32_t alpha = kind == 2 ? 0 : (kind == 3 ? 0x01 : 0xFF);
        image[static_cast<size_t>(y) * width + x] = alpha << 24 | color;
      }
    }
    const int32_t start = static_cast<int32_t>(rng() % width);
    std::vector<uint32_t> want = image, got = image;
    SCOPED_TRACE(testing::Message() << n << " entries, start " << start);
    ASSERT_EQ(mqxref::Bayer4Image(want.data(), width, height, palette.data(), n, start),
              width * height);
    EXPECT_EQ(mqxBayer4Image(got.data(), width, height, palette.data(), n, start), width * height);
    EXPECT_TRUE(got == want);
  }
}

}  // namespace

namespace {

// A call that meets colors in every 4 x 4 x 4 cell of RGB space, more than
// the call keeps per-color blocks for, each color twice: the cells left
// without a block are worked out at every pixel and must write the same.
TEST(Bayer4Image, ColorsInEveryCellMatchTheModel) {
  const int32_t width = 1024, height = 512;  // 2 x 2^18 pixels, one call
  std::vector<uint32_t> image(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < image.size(); ++i) {
    const uint32_t cell = static_cast<uint32_t>(i) & 0x3FFFF;
    // The cell's bits 7..2 of each channel, and low bits from the position.
    const uint32_t low = (cell >> 12 & 0x3F) << 18 | (cell >> 6 & 0x3F) << 10 | (cell & 0x3F) << 2;
    image[i] = 0xFF000000u | low | ((cell * 0x9E3779B1u) >> 8 & 0x030303u);
  }
  std::vector<uint32_t> palette(256);
  std::mt19937 rng(41);
  for (uint32_t& e : palette) e = rng() & 0xFFFFFF;
  std::vector<uint32_t> want = image, got = image;
  ASSERT_EQ(mqxref::Bayer4Image(want.data(), width, height, palette.data(), 256, 0),
            width * height);
  EXPECT_EQ(mqxBayer4Image(got.data(), width, height, palette.data(), 256, 0), width * height);
  EXPECT_TRUE(got == want);
}

}  // namespace
