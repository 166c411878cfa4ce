// mqxDitherImage: the worked examples, diffusion seen mid-pass, a randomized
// comparison with the plain model; and the argument checks and resumable
// returns that it shares with mqxBayer4Image.
#include "reference/dither.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mqxReduce.h"
#include "reference/bayer.h"
#include "support/extreme_sizes.h"
#include "support/guarded.h"

namespace {

constexpr int32_t kBudget = 4194304;

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}
uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b) { return Argb(255, r, g, b); }

struct DitherCase {
  const char* name;
  int32_t width, height;
  std::vector<uint32_t> pixels;
  std::vector<uint32_t> palette;
  int32_t start;
  std::vector<uint32_t> expected;
  int32_t result;
};

TEST(DitherImage, WorkedExamples) {
  const uint32_t gray = Opaque(128, 128, 128), white = Opaque(255, 255, 255),
                 black = Opaque(0, 0, 0);
  const uint32_t blue = Opaque(0, 0, 255), clear = 0x00123456;
  const DitherCase cases[] = {
      {"2x2 mid-gray onto black and white",
       2,
       2,
       {gray, gray, gray, gray},
       {0x000000, 0xFFFFFF},
       0,
       {white, black, black, white},
       4},
      // The blue neighbor lies farther than the error distance; the
      // transparent one is never touched.
      {"selective diffusion",
       2,
       2,
       {gray, blue, gray, clear},
       {0x000000, 0xFFFFFF, 0x0000FF},
       0,
       {white, blue, black, clear},
       4},
      // (0,0,60) takes black with error 60 in blue (D = 3600); (48,0,96) lies
      // at exactly 3600, takes +26 blue and crosses to the blue entry.
      {"neighbor at exactly D receives",
       2,
       1,
       {Opaque(0, 0, 60), Opaque(48, 0, 96)},
       {0x000000, 0x0000C8},
       0,
       {black, Opaque(0, 0, 200)},
       2},
      {"neighbor beyond D receives nothing",
       2,
       1,
       {Opaque(0, 0, 60), Opaque(49, 0, 96)},
       {0x000000, 0x0000C8},
       0,
       {black, black},
       2},
      // Column: -127 x 5/16 = -40 makes 88 (black), then +88 x 5/16 = +28 makes 156.
      {"one pixel wide",
       1,
       3,
       {gray, gray, gray},
       {0x000000, 0xFFFFFF},
       0,
       {white, black, white},
       3},
      // Row: -127 x 7/16 = -56 makes 72 (black), then +72 x 7/16 = +32 makes 160.
      {"one row", 3, 1, {gray, gray, gray}, {0x000000, 0xFFFFFF}, 0, {white, black, white}, 3},
      {"entry top byte ORed into alpha",
       3,
       1,
       {Argb(1, 9, 9, 9), Argb(0x80, 250, 250, 250), Argb(0, 1, 2, 3)},
       {0x7F000000, 0x02FFFFFF},
       0,
       {0x7F000000, 0x82FFFFFF, Argb(0, 1, 2, 3)},
       3},
      {"all transparent",
       3,
       2,
       {1, 2, 3, 0x00FFFFFF, 0, 5},
       {0xFFFFFF},
       0,
       {1, 2, 3, 0x00FFFFFF, 0, 5},
       6},
      {"start inside a row",
       4,
       3,
       std::vector<uint32_t>(12, Opaque(10, 10, 10)),
       {0x000000},
       5,
       {Opaque(10, 10, 10), Opaque(10, 10, 10), Opaque(10, 10, 10), Opaque(10, 10, 10),
        Opaque(10, 10, 10), black, black, black, black, black, black, black},
       12},
  };
  for (const DitherCase& c : cases) {
    SCOPED_TRACE(c.name);
    mqxtest::Guarded<uint32_t> pixels(c.pixels);
    EXPECT_EQ(mqxDitherImage(pixels.data(), c.width, c.height, c.palette.data(),
                             static_cast<int32_t>(c.palette.size()), c.start),
              c.result);
    EXPECT_EQ(pixels.values(), c.expected);
    EXPECT_TRUE(pixels.GuardsIntact());
  }
}

// With rows of exactly PIXEL_BUDGET pixels the first call stops after row 0,
// so row 1 shows what it received before being remapped itself: the 5/16,
// 3/16 and 1/16 shares, clamping, the distance condition and transparency.
TEST(DitherImage, DiffusedErrorIsVisibleBetweenCalls) {
  const int32_t width = kBudget;
  std::vector<uint32_t> image(static_cast<size_t>(width) * 2, 0);
  uint32_t* row0 = image.data();
  uint32_t* row1 = image.data() + width;
  const std::vector<uint32_t> palette = {0x000000, 0xDA0000,
                                         0x642264};  // black, (218,0,0), (100,34,100)
  struct Spot {
    int32_t x;
    uint32_t pixel, belowLeft, below, belowRight;  // before
    uint32_t wantLeft, wantBelow, wantRight;       // row 1 after the first call
  };
  const Spot spots[] = {
      // Error +40 blue: shares 8, 13, 3.
      {10, Opaque(0, 0, 40), Opaque(0, 0, 40), Opaque(0, 0, 40), Opaque(0, 0, 40), Opaque(0, 0, 48),
       Opaque(0, 0, 53), Opaque(0, 0, 43)},
      // Error +32 red onto 250: clamped at 255; 240 lies within D and gets +2.
      {20, Opaque(250, 0, 0), Opaque(250, 0, 0), Opaque(250, 0, 0), Opaque(240, 0, 0),
       Opaque(255, 0, 0), Opaque(255, 0, 0), Opaque(242, 0, 0)},
      // Error -32 green onto 2: clamped at 0; alpha of the receiver kept.
      {30, Opaque(100, 2, 100), Argb(7, 100, 2, 100), Opaque(100, 2, 100), Opaque(100, 2, 100),
       Argb(7, 100, 0, 100), Opaque(100, 0, 100), Opaque(100, 0, 100)},
      // Error distance 1600: at 1600 receives, at 1681 and transparent not.
      {40, Opaque(0, 0, 40), Opaque(0, 0, 80), Opaque(0, 0, 81), Argb(0, 0, 0, 40),
       Opaque(0, 0, 88), Opaque(0, 0, 81), Argb(0, 0, 0, 40)},
      // A pixel of the last column passes nothing to the right or below-right.
      {width - 1, Opaque(0, 0, 40), Opaque(0, 0, 40), Opaque(0, 0, 40), 0, Opaque(0, 0, 48),
       Opaque(0, 0, 53), 0},
  };
  for (const Spot& s : spots) {
    row0[s.x] = s.pixel;
    row1[s.x - 1] = s.belowLeft;
    row1[s.x] = s.below;
    if (s.x + 1 < width) row1[s.x + 1] = s.belowRight;
  }
  ASSERT_EQ(mqxDitherImage(image.data(), width, 2, palette.data(), 3, 0), kBudget);
  for (const Spot& s : spots) {
    SCOPED_TRACE(testing::Message() << "column " << s.x);
    EXPECT_EQ(row1[s.x - 1], s.wantLeft);
    EXPECT_EQ(row1[s.x], s.wantBelow);
    if (s.x + 1 < width) {
      EXPECT_EQ(row1[s.x + 1], s.wantRight);
    }
  }
  EXPECT_EQ(row0[11], 0u);  // transparent right neighbor untouched
  EXPECT_EQ(mqxDitherImage(image.data(), width, 2, palette.data(), 3, kBudget), 2 * kBudget);
  EXPECT_EQ(row1[10], Opaque(0, 0, 0));
}

// Random images: few or many colors, every alpha (0 and 1 included), palettes
// with duplicates and non-zero top bytes, whole passes from random starts.
std::vector<uint32_t> RandomPalette(std::mt19937& rng, int32_t n) {
  std::vector<uint32_t> palette(n);
  for (uint32_t& e : palette) {
    e = rng() & 0xFFFFFF;
    if (rng() % 4 == 0) e = (rng() % 3) * 0x7F7F7F;  // grays, often repeated
    if (n > 1 && rng() % 6 == 0) e = palette[rng() % n];
    if (rng() % 5 == 0) e |= rng() << 24;
  }
  return palette;
}

std::vector<uint32_t> RandomImage(std::mt19937& rng, size_t count) {
  std::vector<uint32_t> seeds(1 + rng() % 6);
  for (uint32_t& s : seeds) s = rng();
  const bool fewColors = rng() % 2;
  std::vector<uint32_t> image(count);
  for (uint32_t& p : image) {
    uint32_t color = fewColors ? seeds[rng() % seeds.size()] : rng();
    const uint32_t alphaKind = rng() % 8;
    const uint32_t alpha = alphaKind == 0   ? 0
                           : alphaKind == 1 ? 1
                           : alphaKind < 5  ? 255
                                            : rng() & 0xFF;
    p = alpha << 24 | (color & 0xFFFFFF);
  }
  return image;
}

int32_t RandomPaletteLength(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return 1 + static_cast<int32_t>(rng() % 3);
    case 1:
      return 1 + static_cast<int32_t>(rng() % 16);
    case 2:
      return 200 + static_cast<int32_t>(rng() % 57);
    default:
      return 1 + static_cast<int32_t>(rng() % 256);
  }
}

using RemapFn = int32_t(MQX_CALL*)(uint32_t*, int32_t, int32_t, const uint32_t*, int32_t, int32_t);
using RemapModel = int32_t (*)(uint32_t*, int32_t, int32_t, const uint32_t*, int32_t, int32_t);

// Runs a pass from start until done, with the library and with the model.
void ExpectPassMatchesModel(RemapFn remap, RemapModel model, std::mt19937& rng, int32_t width,
                            int32_t height) {
  const std::vector<uint32_t> image = RandomImage(rng, static_cast<size_t>(width) * height);
  const int32_t n = RandomPaletteLength(rng);
  const std::vector<uint32_t> palette = RandomPalette(rng, n);
  const int32_t total = width * height;
  const int32_t start = rng() % 3 == 0 ? static_cast<int32_t>(rng() % total) : 0;
  std::vector<uint32_t> want = image;
  std::vector<int32_t> wantSteps, gotSteps;
  for (int32_t pos = start;;) {
    wantSteps.push_back(pos = model(want.data(), width, height, palette.data(), n, pos));
    if (pos == 0 || pos == total) break;
  }
  mqxtest::Guarded<uint32_t> got(image);
  for (int32_t pos = start;;) {
    gotSteps.push_back(pos = remap(got.data(), width, height, palette.data(), n, pos));
    if (pos == 0 || pos == total) break;
  }
  SCOPED_TRACE(testing::Message() << width << "x" << height << ", " << n << " colors, start "
                                  << start);
  EXPECT_EQ(gotSteps, wantSteps);
  EXPECT_TRUE(got.values() == want) << "pixels differ from the model";
  EXPECT_TRUE(got.GuardsIntact());
}

TEST(DitherImage, MatchesThePlainModelOnRandomImages) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    ExpectPassMatchesModel(mqxDitherImage, mqxref::DitherImage, rng,
                           1 + static_cast<int32_t>(rng() % 40),
                           1 + static_cast<int32_t>(rng() % 40));
  }
}

TEST(DitherImage, MatchesThePlainModelAcrossCalls) {
  std::mt19937 rng(31337);
  // Slightly over the budget: the pass takes two calls and error crosses between them.
  ExpectPassMatchesModel(mqxDitherImage, mqxref::DitherImage, rng, 2053, 2049);
}

// ---- Shared by both remapping exports ----

struct RemapExport {
  const char* name;
  RemapFn remap;
};
const RemapExport kRemapExports[] = {{"dither", mqxDitherImage}, {"bayer", mqxBayer4Image}};

TEST(RemapArguments, FailuresReturnZeroAndWriteNothing) {
  struct Case {
    const char* name;
    int32_t width, height, paletteLength, start;
  };
  const Case cases[] = {
      {"width 0", 0, 4, 2, 0},
      {"width negative", -3, 4, 2, 0},
      {"height 0", 4, 0, 2, 0},
      {"start negative", 4, 4, 2, -1},
      {"start at width x height", 4, 4, 2, 16},
      {"palette length 0", 4, 4, 0, 0},
      {"palette length 257", 4, 4, 257, 0},
      {"palette length negative", 4, 4, -1, 0},
      // Pixel counts that do not fit 32 bits, including ones whose 32-bit
      // product would wrap to a small positive count (65537^2 -> 131073).
      {"65537 x 65537", 65537, 65537, 2, 0},
      {"65536 x 65536", 65536, 65536, 2, 0},
      {"46341 x 46341", 46341, 46341, 2, 0},
      {"INT32_MAX x 2", INT32_MAX, 2, 2, 0},
  };
  const std::vector<uint32_t> palette(257, 0x00808080);
  for (const RemapExport& e : kRemapExports) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << e.name << ": " << c.name);
      mqxtest::Guarded<uint32_t> pixels(64, 0x77);
      const std::vector<uint8_t> before = pixels.raw();
      EXPECT_EQ(e.remap(pixels.data(), c.width, c.height, palette.data(), c.paletteLength, c.start),
                0);
      EXPECT_TRUE(pixels.raw() == before);
    }
  }
}

// Every pixel already has the palette color (no error to spread) but a
// different alpha, so the processed range shows exactly which positions a call
// covered.
TEST(RemapProtocol, ReturnsTheEndOfTheRowThatPassesTheBudget) {
  struct Case {
    const char* name;
    int32_t width, height, start, result;
  };
  const Case cases[] = {
      {"width divides the budget", 1024, 4097, 0, kBudget},
      {"width does not divide it", 1000, 4200, 0, 4195000},
      {"start inside a row", 1000, 4200, 500, 4195000},
      {"the rest fits in one call", 1000, 4200, 4195000, 4200000},
      {"one row wider than the budget", 4194305 + 999, 1, 0, 4194305 + 999},
      {"start at the last pixel", 4194305 + 999, 1, 4194305 + 998, 4194305 + 999},
      {"small image from inside a row", 4, 3, 5, 12},
      {"1 x 1", 1, 1, 0, 1},
  };
  const uint32_t palette[] = {0x01ABCDEF};
  for (const RemapExport& e : kRemapExports) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << e.name << ": " << c.name);
      const size_t total = static_cast<size_t>(c.width) * c.height;
      std::vector<uint32_t> pixels(total, 0x80ABCDEF);
      ASSERT_EQ(e.remap(pixels.data(), c.width, c.height, palette, 1, c.start), c.result);
      size_t wrong = 0;
      for (size_t k = 0; k < total; ++k) {
        const bool covered = k >= static_cast<size_t>(c.start) && k < static_cast<size_t>(c.result);
        wrong += pixels[k] != (covered ? 0x81ABCDEFu : 0x80ABCDEFu);
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

// Near the top of the position range start + PIXEL_BUDGET passes INT32_MAX;
// the call must still run to the end of the image. Only the pixels from start
// on exist, so the array is addressed through an offset base (64-bit only).
TEST(RemapProtocol, BudgetLimitBeyondInt32Max) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
  const int32_t width = 1000000, height = 2147;  // 2,147,000,000 pixels
  const int32_t start = 2145000000 + 500000;     // row 2145, column 500000
  const int32_t total = width * height;
  const uint32_t palette[] = {0x01ABCDEF};
  for (const RemapExport& e : kRemapExports) {
    SCOPED_TRACE(e.name);
    std::vector<uint32_t> tail(static_cast<size_t>(total - start), 0x80ABCDEF);
    uint32_t* base = reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(tail.data()) -
                                                 static_cast<uintptr_t>(start) * sizeof(uint32_t));
    EXPECT_EQ(e.remap(base, width, height, palette, 1, start), total);
    size_t wrong = 0;
    for (uint32_t p : tail) wrong += p != 0x81ABCDEFu;
    EXPECT_EQ(wrong, 0u);
  }
}

// Every size pair of the shared table whose pixel count does not fit int32_t,
// and every extreme start on a 2 x 2 image, is refused on a buffer of four
// pixels without a byte of it read or written.
TEST(RemapExtremeSizes, RefusedWithoutTouchingAnything) {
  const std::vector<uint32_t> palette(2, 0x00808080);
  for (const RemapExport& e : kRemapExports) {
    SCOPED_TRACE(e.name);
    mqxtest::Guarded<uint32_t> pixels(4, 0x77);
    const std::vector<uint8_t> before = pixels.raw();
    int refused = 0;
    for (const mqxtest::SizePair& s : mqxtest::ExtremeSizes()) {
      if (mqxtest::PixelsFit(s.width, s.height)) continue;
      SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
      EXPECT_EQ(e.remap(pixels.data(), s.width, s.height, palette.data(), 2, 0), 0);
      ++refused;
    }
    for (const int32_t start : mqxtest::kExtremeValues) {
      if (start >= 0 && start < 4) continue;
      SCOPED_TRACE(testing::Message() << "start " << start);
      EXPECT_EQ(e.remap(pixels.data(), 2, 2, palette.data(), 2, start), 0);
      ++refused;
    }
    EXPECT_GT(refused, 100);
    EXPECT_TRUE(pixels.raw() == before);
  }
}

}  // namespace
