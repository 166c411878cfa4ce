// The remapping exports through every lookup their calls choose (a hash memo
// for small calls; for large ones the cell table and, in ordered dithering, a
// memo first, then pair cells or mix cells once many colors have been met),
// against the plain models on tie-heavy palettes and every alpha value.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mqxReduce.h"
#include "palette/lookup.h"
#include "reference/bayer.h"
#include "reference/bitmap.h"
#include "reference/dither.h"
#include "remap/resumable.h"

namespace {

uint32_t Rgb(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Entries on a few close levels, grays and duplicates, some with a top byte.
std::vector<uint32_t> TiePalette(std::mt19937& rng, int32_t length) {
  static const int32_t kLevels[] = {0, 2, 16, 64, 126, 127, 128, 129, 130, 192, 253, 255};
  std::vector<uint32_t> palette(length);
  for (uint32_t& e : palette) {
    const int32_t r = kLevels[rng() % 12], g = kLevels[rng() % 12], b = kLevels[rng() % 12];
    e = rng() % 3 == 0 ? Rgb(r, r, r) : Rgb(r, g, b);
    if (length > 1 && rng() % 6 == 0) e = palette[rng() % length];
    if (rng() % 8 == 0) e |= 0x01000000u;
  }
  // Index 255 has no byte of its own in the cell table's blocks: make it win often.
  if (length == 256) palette[255] = Rgb(1, 254, 3);
  return palette;
}

// Smooth gradients with noise near the palette's levels, runs of equal
// pixels, and every alpha value from 0 to 255 in turn; with `colors` > 0 every
// pixel takes one of that many colors instead.
std::vector<uint32_t> TieImage(std::mt19937& rng, int32_t width, int32_t height,
                               const std::vector<uint32_t>& palette, int32_t colors = 0) {
  std::vector<uint32_t> few(colors > 0 ? colors : 0);
  for (uint32_t& c : few) c = rng() & 0xFFFFFF;
  std::vector<uint32_t> image(static_cast<std::size_t>(width) * height);
  uint32_t previous = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const std::size_t k = static_cast<std::size_t>(y) * width + x;
      uint32_t color;
      switch (rng() % 6) {
        case 0:
          color = previous;
          break;
        case 1:
          color = palette[rng() % palette.size()];
          break;
        case 2: {
          const int32_t v = static_cast<int32_t>(rng() % 256);
          color = Rgb(v, v, v);
          break;
        }
        case 3:
          color = rng();
          break;
        default:
          color = Rgb((x * 255 / width + static_cast<int32_t>(rng() % 5)) & 0xFF,
                      (y * 255 / height) & 0xFF, ((x + y) & 0xFF));
          break;
      }
      if (colors > 0) color = few[rng() % few.size()];
      previous = color;
      image[k] = static_cast<uint32_t>(k % 256) << 24 | (color & 0xFFFFFF);
    }
  }
  return image;
}

using RemapFn = int32_t(MQX_CALL*)(uint32_t*, int32_t, int32_t, const uint32_t*, int32_t, int32_t);
using RemapModel = int32_t (*)(uint32_t*, int32_t, int32_t, const uint32_t*, int32_t, int32_t);

struct RemapCase {
  const char* name;
  RemapFn remap;
  RemapModel model;
};
const RemapCase kRemaps[] = {{"dither", mqxDitherImage, mqxref::DitherImage},
                             {"bayer", mqxBayer4Image, mqxref::Bayer4Image}};

struct ShapeCase {
  const char* name;
  int32_t width, height, start;
  int32_t colors;  // 0: many
};
const ShapeCase kShapes[] = {
    {"small call", 61, 47, 0, 0},
    {"large call, many colors", 600, 500, 0, 0},
    {"large call, few colors", 600, 500, 0, 300},
    {"large image, small call from a late start", 600, 500, 600 * 480 + 17, 0},
};

TEST(RemapCacheShapes, EveryShapeMatchesTheModels) {
  static_assert(61 * 47 <= mqx::HASH_MEMO_COLORS, "a small call takes the memo alone");
  static_assert(600 * 500 / 6 > 2 * mqx::HASH_MEMO_COLORS, "many colors fill the memo");
  static_assert(600 * 20 < mqx::HASH_MEMO_COLORS, "the late start is a small call");
  std::mt19937 rng(71);
  for (const int32_t length : {3, 16, 17, 256}) {
    const std::vector<uint32_t> palette = TiePalette(rng, length);
    for (const ShapeCase& shape : kShapes) {
      const std::vector<uint32_t> image =
          TieImage(rng, shape.width, shape.height, palette, shape.colors);
      const int32_t total = shape.width * shape.height;
      for (const RemapCase& remap : kRemaps) {
        SCOPED_TRACE(testing::Message()
                     << remap.name << ", " << shape.name << ", " << length << " entries");
        std::vector<uint32_t> got = image, want = image;
        ASSERT_EQ(
            remap.remap(got.data(), shape.width, shape.height, palette.data(), length, shape.start),
            total);
        ASSERT_EQ(remap.model(want.data(), shape.width, shape.height, palette.data(), length,
                              shape.start),
                  total);
        ASSERT_TRUE(got == want) << "pixels differ from the model";
      }
    }
  }
}

TEST(RemapCacheShapes, BudgetedEndIsWhereTheRowLoopStops) {
  const struct {
    int32_t width, height, start;
  } cases[] = {{1, 1, 0},
               {4, 3, 5},
               {1024, 4097, 0},
               {1000, 5000, 999},
               {1000, 5000, 4194000},
               {4194305, 1, 0},
               {2053, 2049, 2053 * 2044},
               {46340, 46340, 46340 * 46339 + 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " from " << c.start);
    const int32_t end =
        mqx::ForEachBudgetedRow(c.width, c.height, c.start, [](int32_t, int32_t) {});
    EXPECT_EQ(mqx::BudgetedEnd(c.width, c.height, c.start), end);
  }
}

// 24-bit rows with many colors, so that the cell table and its candidate
// cells see thousands of searches, and row padding that must stay untouched.
TEST(RemapCacheShapes, CopyPalModeMatchesTheModelInBothShapes) {
  std::mt19937 rng(72);
  // Narrow large bitmaps too, whose rows end before a four-pixel step fits.
  const struct { int32_t width, height; } sizes[] = {{37, 11}, {601, 500}, {5, 4000}, {7, 3000}};
  static_assert(601 * 500 / 6 > 2 * mqx::HASH_MEMO_COLORS, "many colors fill the memo");
  for (const int32_t length : {1, 16, 40, 256}) {
    const std::vector<uint32_t> palette = TiePalette(rng, length);
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message()
                   << size.width << " x " << size.height << ", " << length << " entries");
      const std::size_t srcStride = (static_cast<std::size_t>(size.width) * 3 + 3) / 4 * 4;
      const std::size_t dstStride = (static_cast<std::size_t>(size.width) + 3) / 4 * 4;
      std::vector<uint8_t> src(srcStride * size.height);
      const std::vector<uint32_t> colors = TieImage(rng, size.width, size.height, palette);
      for (int32_t y = 0; y < size.height; ++y) {
        for (int32_t x = 0; x < size.width; ++x) {
          const uint32_t c = colors[static_cast<std::size_t>(y) * size.width + x];
          uint8_t* p = &src[y * srcStride + 3 * x];
          p[0] = c & 0xFF;
          p[1] = (c >> 8) & 0xFF;
          p[2] = (c >> 16) & 0xFF;
        }
      }
      std::vector<uint8_t> got(dstStride * size.height, 0x77), want = got;
      ASSERT_EQ(
          VRAMCopyPalMode(src.data(), got.data(), size.width, size.height, palette.data(), length),
          1);
      ASSERT_EQ(mqxref::CopyPalMode(src.data(), want.data(), size.width, size.height,
                                    palette.data(), length),
                1);
      ASSERT_TRUE(got == want) << "index rows differ from the model";
    }
  }
}

}  // namespace
