// Ordered dithering through the pair cells against the plain model: whole
// cells of colors (random cells, the cells around every palette entry, the
// gray diagonal, the borders of RGB space) in rows at every threshold row,
// through each form of the row step; and the box test's forms against its
// plain form.
#include "palette/cells/pair_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "forms/level_forms.h"
#include "reference/bayer.h"
#include "remap/bayer_rows.h"

namespace {

uint32_t Rgb(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

struct PaletteCase {
  const char* name;
  std::vector<uint32_t> palette;
};

std::vector<PaletteCase> Palettes() {
  std::mt19937 rng(11);
  std::vector<uint32_t> random256(256), random16(16), close64(64), ties(256);
  for (uint32_t& e : random256) e = rng() & 0xFFFFFF;
  for (uint32_t& e : random16) e = rng() & 0xFFFFFF;
  // Entries a few steps apart: boxes that meet many bisecting planes.
  for (uint32_t& e : close64) e = Rgb(100 + rng() % 16, 60 + rng() % 16, 30 + rng() % 16);
  static const int32_t kLevels[] = {0, 1, 3, 4, 7, 8, 126, 127, 128, 129, 252, 254, 255};
  for (uint32_t& e : ties) {
    const int32_t r = kLevels[rng() % 13], g = kLevels[rng() % 13], b = kLevels[rng() % 13];
    e = rng() % 4 == 0 ? Rgb(r, r, r) : Rgb(r, g, b);
  }
  for (int32_t i = 0; i < 256; i += 7) ties[i] = ties[(i * 13) % 256];  // duplicates
  std::vector<uint32_t> grays, rgb332;
  for (int32_t v = 0; v < 256; v += 5) grays.push_back(Rgb(v, v, v));
  for (int32_t i = 0; i < 256; ++i) {
    rgb332.push_back(Rgb((i >> 5) * 255 / 7, (i >> 2 & 7) * 255 / 7, (i & 3) * 255 / 3));
  }
  // Top bytes set: written into the pixels, ignored by the distances.
  std::vector<uint32_t> tagged = random16;
  for (uint32_t& e : tagged) e |= 0x5A000000;
  return {
      {"random 256", random256},
      {"random 16", random16},
      {"close 64", close64},
      {"tie-heavy 256", ties},
      {"grays", grays},
      {"3-3-2", rgb332},
      {"top bytes", tagged},
      {"two far corners", {Rgb(0, 0, 0), Rgb(255, 255, 255)}},
      {"one entry and a brighter copy", {Rgb(10, 20, 30), Rgb(10, 20, 31), Rgb(10, 20, 30)}},
  };
}

// Every color of the cells of the given colors, cell after cell.
std::vector<uint32_t> CellColors(const std::vector<uint32_t>& seeds) {
  std::vector<uint32_t> colors;
  for (const uint32_t seed : seeds) {
    const uint32_t low = seed & 0xFCFCFCu;
    for (uint32_t k = 0; k < 64; ++k)
      colors.push_back(low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3)));
  }
  return colors;
}

std::vector<uint32_t> Seeds(const std::vector<uint32_t>& palette, std::mt19937& rng) {
  std::vector<uint32_t> seeds;
  for (const uint32_t e : palette) {
    // The entry's cell and its neighbors, where pairs change.
    for (int32_t d = -4; d <= 4; d += 4) {
      const int32_t r = std::clamp(static_cast<int32_t>(e >> 16 & 0xFF) + d, 0, 255);
      const int32_t g = std::clamp(static_cast<int32_t>(e >> 8 & 0xFF) - d, 0, 255);
      const int32_t b = std::clamp(static_cast<int32_t>(e & 0xFF) + d, 0, 255);
      seeds.push_back(Rgb(r, g, b));
    }
  }
  for (int32_t v = 0; v < 256; v += 4) seeds.push_back(Rgb(v, v, v));
  for (int32_t k = 0; k < 64; ++k) {
    seeds.push_back(Rgb(rng() % 2 * 255, rng() % 256, rng() % 2 * 255));
    seeds.push_back(rng() & 0xFFFFFF);
  }
  return seeds;
}

TEST(PairCells, EveryFormWritesWhatThePlainModelWrites) {
  const auto forms = mqxtest::LevelForms(mqx::BAYER4_ROW_FORMS, mqx::SIMD_SCALAR);
  std::mt19937 rng(5);
  for (const PaletteCase& c : Palettes()) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.palette.size());
    std::vector<uint32_t> colors = CellColors(Seeds(c.palette, rng));
    // The same colors in a shuffled order too, cells met a color at a time.
    std::vector<uint32_t> shuffled = colors;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    colors.insert(colors.end(), shuffled.begin(), shuffled.end());
    // Four rows, one per threshold row, each starting at another column
    // offset; a few transparent pixels and alphas.
    const int32_t width = static_cast<int32_t>(colors.size()) + 3, height = 4;
    std::vector<uint32_t> image(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t alpha = rng() % 50 == 0 ? 0 : (rng() % 3 == 0 ? rng() & 0xFF : 0xFF);
        image[static_cast<size_t>(y) * width + x] = alpha << 24 | colors[(x + y) % colors.size()];
      }
    }
    std::vector<uint32_t> want = image;
    ASSERT_EQ(mqxref::Bayer4Image(want.data(), width, height, c.palette.data(), n, 0),
              width * height);
    for (const auto& form : forms) {
      SCOPED_TRACE(form.name);
      mqx::PalettePlanes planes;
      mqx::LoadPalettePlanesWithMagnitudes(&planes, c.palette.data(), n);
      mqx::CellTable table;
      ASSERT_TRUE(mqx::ObtainCellTable(&table, &planes, n));
      mqx::PairCells cells;
      bool unusable;
      ASSERT_TRUE(mqx::ObtainPairCells(&cells, &table, &planes, n, &unusable));
      std::vector<uint32_t> got = image;
      for (int32_t y = 0; y < height; ++y) {
        form.form(got.data() + static_cast<size_t>(y) * width, width, y, y, c.palette.data(),
                  cells);
        // The first y pixels of the row are left to the second pass, filled.
        form.form(got.data() + static_cast<size_t>(y) * width, y, y, 0, c.palette.data(), cells);
      }
      EXPECT_EQ(got, want);
      mqx::ReleasePairCells(&cells);
      mqx::ReleaseCellTable(&table);
    }
  }
}

TEST(PairCells, PalettesOfOneBrightnessHaveNoAbsentPair) {
  const std::vector<uint32_t> palette = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255),
                                         Rgb(0, 255, 0)};
  mqx::PalettePlanes planes;
  mqx::LoadPalettePlanesWithMagnitudes(&planes, palette.data(), 4);
  mqx::CellTable table;
  ASSERT_TRUE(mqx::ObtainCellTable(&table, &planes, 4));
  mqx::PairCells cells;
  bool unusable;
  EXPECT_FALSE(mqx::ObtainPairCells(&cells, &table, &planes, 4, &unusable));
  EXPECT_TRUE(unusable);
  mqx::ReleaseCellTable(&table);
}

TEST(PairCells, BoxTestFormsAgree) {
  const auto forms = mqxtest::LevelForms(mqx::PARTNER_HOLDS_FORMS, mqx::SIMD_SSE2);
  std::mt19937 rng(9);
  int32_t held = 0, broken = 0;
  for (const PaletteCase& c : Palettes()) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.palette.size());
    mqx::PalettePlanes planes;
    mqx::LoadPalettePlanesWithMagnitudes(&planes, c.palette.data(), n);
    for (int32_t round = 0; round < 2000; ++round) {
      int32_t lo[3], hi[3];
      for (int32_t ch = 0; ch < 3; ++ch) {
        lo[ch] = static_cast<int32_t>(rng() % 256);
        hi[ch] = std::min(255, lo[ch] + static_cast<int32_t>(rng() % 8));
      }
      const int32_t nearest = static_cast<int32_t>(rng() % n), j = static_cast<int32_t>(rng() % n);
      const bool brighter = rng() % 2 == 0;
      const bool want = mqx::PartnerHoldsOverBoxScalar(planes, n, nearest, brighter, j, lo, hi);
      held += want;
      broken += !want;
      for (const auto& form : forms) {
        ASSERT_EQ(form.form(planes, n, nearest, brighter, j, lo, hi), want) << form.name;
      }
    }
  }
  // Both answers occur.
  EXPECT_GT(held, 0);
  EXPECT_GT(broken, 0);
}

}  // namespace
