// Color census exports: worked examples, failures, and randomized comparison
// with the plain models.
#include "reference/census.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mqxReduce.h"
#include "support/extreme_sizes.h"
#include "support/guarded.h"

namespace {

// Pixel arrays drawn from a seeded generator: `colors` distinct RgbValues
// (0 = any 32-bit value, -1 = runs of neighbouring colors), each pixel with an
// alpha from every possible byte.
struct Image {
  // Label passed to SCOPED_TRACE, so that a failure inside a loop over images tells which one it
  // was.
  const char* name;
  int32_t count;
  // Size of the color list that pixels are drawn from, hence an upper bound on the distinct
  // colors: list entries are drawn independently and may repeat, and a short image may miss some.
  int32_t colors;
};

std::vector<uint32_t> MakePixels(const Image& image, uint32_t seed) {
  std::mt19937 random(seed);
  if (image.colors < 0) {
    // Runs of three pixels of one color, the next color a step away in every
    // channel: hundreds of thousands of colors, neighbours alike, as in a
    // photograph.
    std::vector<uint32_t> pixels(image.count);
    for (size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] =
          (random() & 0xFF000000u) | ((static_cast<uint32_t>(i) / 3 * 0x010305u) & 0xFFFFFFu);
    }
    return pixels;
  }
  std::vector<uint32_t> palette(image.colors);
  for (uint32_t& c : palette) c = random() & 0xFFFFFFu;
  std::vector<uint32_t> pixels(image.count);
  for (uint32_t& p : pixels) {
    if (image.colors == 0) {
      p = random();
    } else {
      p = (random() & 0xFF000000u) | palette[random() % palette.size()];
    }
  }
  return pixels;
}

// The 255, 256 and 257 entries sit around the 256-color limit of mqxGetPalette; the same list also
// serves the CountRGB and SamplingRGB comparisons.
const Image kImages[] = {
    {"one pixel", 1, 1},          {"two colors", 1000, 2},    {"few colors", 5000, 17},
    {"255 colors", 20000, 255},   {"256 colors", 20000, 256}, {"257 colors", 20000, 257},
    {"1000 colors", 30000, 1000}, {"all random", 100000, 0},
};

TEST(CountRGB, WorkedExamples) {
  struct Case {
    const char* name;
    std::vector<uint32_t> pixels;
    int32_t expected;
  };
  // Only the low 24 bits make a color. In "extremes", 0x00FFFFFF and 0xFFFFFFFF are one color, and
  // 0x00000000 and 0x12000000 another, giving 2. "neighbouring keys" has values on both sides of
  // multiples of 64 (63 and 64, 127 and 128) and repeats 0x3F, so six pixels give 5.
  const Case cases[] = {
      {"alpha is ignored", {0x00FF0000u, 0xFFFF0000u}, 1},
      {"transparent black counts", {0x00000000u, 0x80000000u, 0x00000001u}, 2},
      {"extremes", {0x00FFFFFFu, 0x00000000u, 0xFFFFFFFFu, 0x12000000u}, 2},
      {"neighbouring keys", {0x3Fu, 0x40u, 0x41u, 0x3Fu, 0x7Fu, 0x80u}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied before the call, to show afterwards that counting leaves its input as it was.
    const std::vector<uint32_t> before = c.pixels;
    EXPECT_EQ(mqxCountRGB(c.pixels.data(), static_cast<int32_t>(c.pixels.size())), c.expected);
    EXPECT_EQ(c.pixels, before);
  }
}

TEST(CountRGB, EmptyOrNegativeCountIsZero) {
  const uint32_t pixel = 0xFF123456u;
  // INT32_MIN is included because it has no positive counterpart in 32 bits, so code that negates
  // the count would go wrong on it.
  for (int32_t count : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(mqxCountRGB(&pixel, count), 0);
  }
}

TEST(CountRGB, EveryColorOnce) {
  // All 2^24 keys, alpha varying: every bit of the seen set is set once.
  std::vector<uint32_t> pixels(1u << 24);
  // XOR with a constant maps the 24-bit numbers one to one onto themselves, so each color occurs
  // exactly once but not in ascending order. The shift keeps the low byte of i * 0x9D as alpha: i
  // = 0 gives 0x005A5A5A and i = 1 gives 0x9D5A5A5B.
  for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = ((i * 0x9Du) << 24) | (i ^ 0x5A5A5Au);
  EXPECT_EQ(mqxCountRGB(pixels.data(), static_cast<int32_t>(pixels.size())), 1 << 24);
}

TEST(CountRGB, MatchesReference) {
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name);
    const std::vector<uint32_t> pixels = MakePixels(image, 11);
    EXPECT_EQ(mqxCountRGB(pixels.data(), image.count),
              mqxref::CountRGB(pixels.data(), image.count));
  }
}

TEST(SamplingRGB, WorkedExample) {
  const std::vector<uint32_t> pixels = {5, 7, 5, 5};
  mqxtest::Guarded<uint32_t> colors(4);
  mqxtest::Guarded<int32_t> counts(4);
  // Colors are listed in order of first occurrence: 5 is met first and counted three times, then 7
  // once, so the result is 2.
  EXPECT_EQ(mqxSamplingRGB(pixels.data(), colors.data(), counts.data(), 4), 2);
  EXPECT_EQ(colors[0], 5u);
  EXPECT_EQ(colors[1], 7u);
  EXPECT_EQ(colors[2], 0x5A5A5A5Au);  // beyond the result: untouched
  EXPECT_EQ(colors[3], 0x5A5A5A5Au);
  // Unlike colors, counts must read 0 past the result, up to the pixel count.
  EXPECT_EQ(counts.values(), (std::vector<int32_t>{3, 1, 0, 0}));
  EXPECT_TRUE(colors.GuardsIntact());
  EXPECT_TRUE(counts.GuardsIntact());
}

TEST(SamplingRGB, AlphaIgnoredAndTopByteCleared) {
  const std::vector<uint32_t> pixels = {0xFF102030u, 0x00102030u, 0x80000000u, 0x7F102030u};
  mqxtest::Guarded<uint32_t> colors(4);
  mqxtest::Guarded<int32_t> counts(4);
  EXPECT_EQ(mqxSamplingRGB(pixels.data(), colors.data(), counts.data(), 4), 2);
  EXPECT_EQ(colors[0], 0x102030u);
  // Black is stored as a real entry here; an unwritten position would still hold 0x5A5A5A5A.
  EXPECT_EQ(colors[1], 0u);
  EXPECT_EQ(counts.values(), (std::vector<int32_t>{3, 1, 0, 0}));
}

TEST(SamplingRGB, BadCountWritesNothing) {
  const uint32_t pixel = 0xFF123456u;
  for (int32_t count : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    mqxtest::Guarded<uint32_t> colors(1);
    mqxtest::Guarded<int32_t> counts(1);
    // Snapshots taken before the call. For a refused count even the zeroing of counts seen in the
    // worked example must not happen.
    const auto colorsBefore = colors.raw();
    const auto countsBefore = counts.raw();
    EXPECT_EQ(mqxSamplingRGB(&pixel, colors.data(), counts.data(), count), 0);
    EXPECT_EQ(colors.raw(), colorsBefore);
    EXPECT_EQ(counts.raw(), countsBefore);
  }
}

TEST(SamplingRGB, MatchesReference) {
  // Images past two million pixels are listed through the full-size slot
  // table (its slots in color order for noise, channels interleaved for the
  // others), smaller ones through a hash table that grows with the colors
  // found, from 8192 slots to twice the pixel count.
  std::vector<Image> images(std::begin(kImages), std::end(kImages));
  images.push_back({"the largest for the hash, all random", 1 << 21, 0});
  images.push_back({"large, few colors", (1 << 21) + 1, 300});
  images.push_back({"large, neighbours alike", (1 << 21) + 1000, -1});
  images.push_back({"large, all random", (1 << 21) + 4097, 0});
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    const std::vector<uint32_t> pixels = MakePixels(image, 23);
    mqxtest::Guarded<uint32_t> colors(image.count), refColors(image.count);
    mqxtest::Guarded<int32_t> counts(image.count), refCounts(image.count);
    const int32_t n = mqxSamplingRGB(pixels.data(), colors.data(), counts.data(), image.count);
    EXPECT_EQ(n,
              mqxref::SamplingRGB(pixels.data(), refColors.data(), refCounts.data(), image.count));
    EXPECT_EQ(colors.raw(), refColors.raw());
    EXPECT_EQ(counts.raw(), refCounts.raw());
  }
}

TEST(GetPalette, WorkedExamples) {
  std::vector<uint32_t> many(300);
  // The multiplier is odd, so all 300 products differ in their low 24 bits. From i = 255 on the
  // product exceeds 24 bits (0x010100FD), but the carry lands in the alpha byte, which is already
  // all ones.
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = 0xFF000000u | (i * 0x010203u);
  std::vector<uint32_t> first256(many.begin(), many.begin() + 256);
  // Palette entries are expected with a zero top byte, so the alpha is removed from the expected
  // colors.
  for (uint32_t& c : first256) c &= 0xFFFFFFu;
  struct Case {
    const char* name;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> expected;  // the palette positions written
  };
  // Only alpha 0 excludes a pixel: 0x01000000 still contributes black, while 0x00FF0000
  // contributes nothing. The last case offers 300 colors and expects 256, with no sign in the
  // result that more existed.
  const Case cases[] = {
      {"all transparent", {0x00FF0000u, 0x00000000u, 0x00FFFFFFu}, {}},
      {"transparent skipped",
       {0x00FF0000u, 0x01000000u, 0xFF00FF00u, 0x00000001u},
       {0x000000u, 0x00FF00u}},
      {"same color any alpha", {0x80123456u, 0xFF123456u, 0x01123456u, 0x80123456u}, {0x123456u}},
      {"black and white", {0xFF000000u, 0xFFFFFFFFu, 0xFF000000u}, {0x000000u, 0xFFFFFFu}},
      {"first occurrence order",
       {0xFF000003u, 0xFF000001u, 0xFF000003u, 0xFF000002u},
       {3u, 1u, 2u}},
      {"stops at the 256th color", many, first256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The palette has 256 places whatever the pixel count, because the export receives no palette
    // length.
    mqxtest::Guarded<uint32_t> palette(256);
    EXPECT_EQ(mqxGetPalette(c.pixels.data(), static_cast<int32_t>(c.pixels.size()), palette.data()),
              static_cast<int32_t>(c.expected.size()));
    for (size_t j = 0; j < 256; ++j) {
      // Places beyond the returned count must keep the fill value; they are not cleared.
      EXPECT_EQ(palette[j], j < c.expected.size() ? c.expected[j] : 0x5A5A5A5Au)
          << "position " << j;
    }
    EXPECT_TRUE(palette.GuardsIntact());
  }
}

TEST(GetPalette, BadCountWritesNothing) {
  const uint32_t pixel = 0xFF123456u;
  for (int32_t count : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    mqxtest::Guarded<uint32_t> palette(256);
    const auto before = palette.raw();
    EXPECT_EQ(mqxGetPalette(&pixel, count, palette.data()), 0);
    EXPECT_EQ(palette.raw(), before);
  }
}

TEST(GetPalette, MatchesReference) {
  // Many seeds: 256 colors in the hash table make long probe runs and wrap
  // around its end; runs of one color and dense sets of keys are both covered.
  for (const Image& image : kImages) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
      SCOPED_TRACE(std::string(image.name) + " seed " + std::to_string(seed));
      std::vector<uint32_t> pixels = MakePixels(image, 1000 + seed);
      // Seeds 0 and 3 modulo 4 use the pixels as drawn. Here each odd pixel repeats the color
      // before it with seven alpha bits flipped, so 0x7F123456 is followed by 0x00123456: the same
      // color, now transparent and to be skipped.
      if (seed % 4 == 1) {
        for (size_t i = 1; i < pixels.size(); i += 2) pixels[i] = pixels[i - 1] ^ 0x7F000000u;
      } else if (seed % 4 == 2) {
        // Colors become 0 to 299 in a repeating cycle with the drawn alphas kept, so longer images
        // offer more than 256 adjacent keys.
        for (size_t i = 0; i < pixels.size(); ++i)
          pixels[i] = (pixels[i] & 0xFF000000u) | (i % 300);
      }
      mqxtest::Guarded<uint32_t> palette(256), refPalette(256);
      EXPECT_EQ(mqxGetPalette(pixels.data(), image.count, palette.data()),
                mqxref::GetPalette(pixels.data(), image.count, refPalette.data()));
      EXPECT_EQ(palette.raw(), refPalette.raw());
    }
  }
}

// Builds the expected search result: row in the upper 16 bits, column in the lower 16. Row 2,
// column 5 gives 0x00020005. The column must stay below 65536 or it would spill into the row.
uint32_t Packed(int32_t row, int32_t column) {
  return (static_cast<uint32_t>(row) << 16) | static_cast<uint32_t>(column);
}

TEST(SearchARGB, WorkedExamples) {
  // A 7 x 4 image of translucent pixels with a few fixed values.
  std::vector<uint32_t> image(28, 0x7F123456u);
  image[9] = 0;             // row 1, column 2
  image[19] = 0xFF000001u;  // row 2, column 5
  image[20] = 0xFF000000u;  // row 2, column 6
  image[27] = 0x80000000u;  // row 3, column 6
  struct Case {
    const char* name;
    // Inclusive bounds, compared as signed numbers: alpha 0x80 and above makes a pixel negative,
    // so the fully opaque ones run from -16777216 to -1. If high is below low, only pixels equal
    // to low match.
    int32_t low, high;
    int32_t expected;
  };
  const Case cases[] = {
      {"low 0, high -1: only the value 0", 0, -1, static_cast<int32_t>(Packed(1, 2))},
      {"first fully opaque", static_cast<int32_t>(0xFF000000u), -1,
       static_cast<int32_t>(Packed(2, 5))},
      {"single value", static_cast<int32_t>(0xFF000000u), static_cast<int32_t>(0xFF000000u),
       static_cast<int32_t>(Packed(2, 6))},
      {"most negative value", INT32_MIN, INT32_MIN, static_cast<int32_t>(Packed(3, 6))},
      {"everything", INT32_MIN, INT32_MAX, 0},
      {"positive range", 1, INT32_MAX, 0},
      {"nothing", 0x7F123457, INT32_MAX, -1},
      {"reversed range is low alone", 0x7F123456, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mqxSearchARGB(image.data(), 7, 4, c.low, c.high), c.expected);
  }
}

TEST(SearchARGB, BadSizesReturnMinusOne) {
  struct Sizes {
    int32_t width, height;
  };
  // Too large for a 32-bit pixel count: refused before a pixel is read (the
  // buffer holds one pixel).
  const Sizes cases[] = {{0, 1},         {1, 0},         {-1, 5},       {5, INT32_MIN},
                         {65536, 32768}, {INT32_MAX, 2}, {46341, 46341}};
  // The search range below covers every value, so a search that read this pixel would report a
  // match at 0 instead of -1.
  const uint32_t pixel = 0;
  for (const Sizes& s : cases) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    EXPECT_EQ(mqxSearchARGB(&pixel, s.width, s.height, INT32_MIN, INT32_MAX), -1);
  }
}

TEST(SearchARGB, MatchBeyondWhatTheResultCanName) {
  struct Case {
    const char* name;
    int32_t width, height;
    int64_t match;  // positions of the only matches, in raster order
    int64_t second;
    int32_t expected;
  };
  // Rows end at 32767, which keeps results from turning negative, and columns at 65535. The first
  // match alone decides: with matches at columns 65536 of row 0 and 0 of row 1, the answer is -1,
  // though the second could be named.
  const Case cases[] = {
      {"last nameable row", 1, 32769, 32767, -1, static_cast<int32_t>(Packed(32767, 0))},
      {"row 32768", 1, 32769, 32768, -1, -1},
      {"row 32768 of a wide image", 3, 40000, 32768 * 3 + 2, -1, -1},
      {"last nameable column", 65537, 2, 65535, -1, static_cast<int32_t>(Packed(0, 65535))},
      {"column 65536", 65537, 1, 65536, -1, -1},
      {"column 65536 before a nameable match", 65537, 2, 65536, 65537, -1},
      {"column 0 of row 1 in a wide image", 65537, 2, 65537, -1,
       static_cast<int32_t>(Packed(1, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The background value 1 lies outside the searched range, so only the planted positions can
    // match.
    std::vector<uint32_t> image(static_cast<size_t>(int64_t{c.width} * c.height), 1u);
    image[c.match] = 0xFF00FF00u;
    if (c.second >= 0) image[c.second] = 0xFF00FF00u;
    EXPECT_EQ(mqxSearchARGB(image.data(), c.width, c.height, static_cast<int32_t>(0xFF00FF00u),
                            static_cast<int32_t>(0xFF00FF00u)),
              c.expected);
  }
}

TEST(SearchARGB, MatchesReference) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t width = 1 + static_cast<int32_t>(random() % 40);
    const int32_t height = 1 + static_cast<int32_t>(random() % 40);
    std::vector<uint32_t> image(static_cast<size_t>(width) * height);
    // The forced bit 30 keeps 0, 0x00ABCDEF and 0x80000000 out of the background, so these values
    // occur only where planted.
    for (uint32_t& p : image) p = random() | 0x40000000u;  // alpha 0x40..0x7F or 0xC0..0xFF
    // A few planted values at random places, so that first matches fall at
    // every offset within a scan block.
    const uint32_t planted[] = {0u, 0x00ABCDEFu, 0x80000000u, 0xFFFFFFFFu};
    for (int k = 0; k < 3; ++k) image[random() % image.size()] = planted[random() % 4];
    const int32_t bounds[] = {0,
                              -1,
                              0x00ABCDEF,
                              INT32_MIN,
                              INT32_MAX,
                              0x40000000,
                              static_cast<int32_t>(random()),
                              static_cast<int32_t>(random())};
    // Both bounds are picked independently, so reversed and single-value ranges occur as well as
    // ordinary ones.
    const int32_t low = bounds[random() % 8];
    const int32_t high = bounds[random() % 8];
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " low " +
                 std::to_string(low) + " high " + std::to_string(high));
    EXPECT_EQ(mqxSearchARGB(image.data(), width, height, low, high),
              mqxref::SearchARGB(image.data(), width, height, low, high));
  }
}

// Every count and size of the shared table that the census exports must refuse,
// on buffers of four pixels: the failure value, and not a byte read or written
// (the guards are poisoned under AddressSanitizer).
TEST(CensusExtremeSizes, RefusedWithoutTouchingAnything) {
  mqxtest::Guarded<uint32_t> pixels(4, 0x33), colors(4, 0x44), palette(4, 0x55);
  mqxtest::Guarded<int32_t> counts(4, 0x66);
  const auto colorsBefore = colors.raw(), paletteBefore = palette.raw();
  const auto countsBefore = counts.raw();
  int refused = 0;
  for (const mqxtest::SizePair& s : mqxtest::ExtremeSizes()) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    // A positive count is the caller's promise of that many pixels.
    for (const int32_t count : {s.width, s.height}) {
      // Positive counts are skipped because the buffer really holds only four pixels.
      if (count >= 1) continue;
      EXPECT_EQ(mqxCountRGB(pixels.data(), count), 0);
      EXPECT_EQ(mqxSamplingRGB(pixels.data(), colors.data(), counts.data(), count), 0);
      EXPECT_EQ(mqxGetPalette(pixels.data(), count, palette.data()), 0);
    }
    // Sizes whose pixel count fits are left out for the same reason: the search would be entitled
    // to read that many pixels.
    if (!mqxtest::PixelsFit(s.width, s.height)) {
      EXPECT_EQ(mqxSearchARGB(pixels.data(), s.width, s.height, INT32_MIN, INT32_MAX), -1);
      ++refused;
    }
  }
  // Guards against a table or filter that leaves the loop with little to check, which would let
  // the test pass without testing much.
  EXPECT_GT(refused, 100);
  EXPECT_EQ(colors.raw(), colorsBefore);
  EXPECT_EQ(palette.raw(), paletteBefore);
  EXPECT_EQ(counts.raw(), countsBefore);
  EXPECT_TRUE(pixels.GuardsIntact());
}

}  // namespace
