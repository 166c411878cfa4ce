// The row steps of error diffusion against the plain one, through the memo
// and through the cell table: whole images row by row, narrow widths where every pixel is an edge,
// transparent and half-transparent neighbors, distances at the selection limit, clamping.
#include "remap/dither_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "forms/level_forms.h"
#include "palette/memo/nearest_cache.h"
#include "palette/search/planes.h"

namespace {

// Every row from firstColumn of the first one, as a call would.
std::vector<uint32_t> DitherWith(mqx::DitherRowForm form, std::vector<uint32_t> image,
                                 int32_t width, int32_t height, int32_t start,
                                 const std::vector<uint32_t>& palette) {
  const int32_t length = static_cast<int32_t>(palette.size());
  mqx::PalettePlanes planes;
  mqx::LoadPalettePlanes(&planes, palette.data(), length);
  mqx::NearestIndexCache cache;
  EXPECT_TRUE(mqx::ObtainNearestIndexCache(&cache, &planes, int64_t{width} * height, length));
  for (int32_t row = start / width, column = start % width; row < height; ++row, column = 0) {
    form(image.data(), width, height, row, column, palette.data(), cache);
  }
  mqx::ReleaseNearestIndexCache(&cache);
  return image;
}

TEST(DitherRows, EveryFormMatchesThePlainStep) {
  std::mt19937 rng(5150);
  for (int round = 0; round < 400; ++round) {
    const int32_t width = round < 40 ? 1 + round % 8 : 1 + static_cast<int32_t>(rng() % 60);
    const int32_t height = 1 + static_cast<int32_t>(rng() % 7);
    const int32_t total = width * height;
    const int32_t start = rng() % 4 == 0 ? static_cast<int32_t>(rng() % total) : 0;
    // Few palette entries and colors close to each other: neighbors often lie
    // exactly at the error distance, and errors near +-255 push channels
    // past 0 and 255.
    std::vector<uint32_t> palette(1 + rng() % 6);
    for (uint32_t& e : palette) e = rng() % 3 == 0 ? (rng() % 2) * 0xFFFFFF : rng() & 0xFFFFFF;
    const uint32_t base = rng() & 0xFFFFFF;
    std::vector<uint32_t> image(static_cast<std::size_t>(total));
    for (uint32_t& p : image) {
      uint32_t color;
      switch (rng() % 4) {
        case 0:
          color = base ^ (rng() & 0x030303);
          break;
        case 1:
          color = rng() % 2 ? 0x000000 : 0xFFFFFF;
          break;
        default:
          color = rng() & 0xFFFFFF;
          break;
      }
      const uint32_t alpha = rng() % 5 == 0 ? 0 : (rng() % 3 == 0 ? rng() & 0xFF : 0xFF);
      p = alpha << 24 | color;
    }
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": " << width << " x " << height << " from " << start);
    const std::vector<uint32_t> plain =
        DitherWith(mqx::DitherRowScalar, image, width, height, start, palette);
    for (const auto& form : mqxtest::LevelForms(mqx::DITHER_ROW_FORMS, mqx::SIMD_SSE2)) {
      const std::vector<uint32_t> fast =
          DitherWith(form.form, image, width, height, start, palette);
      for (int32_t k = 0; k < total; ++k) ASSERT_EQ(fast[k], plain[k]) << form.name << " at " << k;
    }
    // The row range a call walks, from the same start.
    std::vector<uint32_t> ranged = image;
    {
      const int32_t length = static_cast<int32_t>(palette.size());
      mqx::PalettePlanes planes;
      mqx::LoadPalettePlanes(&planes, palette.data(), length);
      mqx::NearestIndexCache cache;
      ASSERT_TRUE(mqx::ObtainNearestIndexCache(&cache, &planes, total, length));
      ASSERT_EQ(
          mqx::DitherMemoRows(ranged.data(), width, height, start, total, palette.data(), cache),
          total);
      mqx::ReleaseNearestIndexCache(&cache);
    }
    for (int32_t k = 0; k < total; ++k) ASSERT_EQ(ranged[k], plain[k]) << "range, at " << k;
    // The rows of a large call: through the cell table, several rows at
    // once in the vector forms.
    for (const auto& form : mqxtest::LevelForms(mqx::DITHER_CELL_ROWS_FORMS, mqx::SIMD_SCALAR)) {
      std::vector<uint32_t> waved = image;
      mqx::CellTable table;
      const int32_t length = static_cast<int32_t>(palette.size());
      mqx::PalettePlanes planes;
      mqx::LoadPalettePlanes(&planes, palette.data(), length);
      ASSERT_TRUE(mqx::ObtainCellTable(&table, &planes, length));
      ASSERT_EQ(form.form(waved.data(), width, height, start, total, palette.data(), table), total);
      mqx::ReleaseCellTable(&table);
      for (int32_t k = 0; k < total; ++k) {
        ASSERT_EQ(waved[k], plain[k]) << "cells, " << form.name << ", at " << k;
      }
    }
  }
}

}  // namespace
