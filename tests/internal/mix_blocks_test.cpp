// Ordered dithering through the mix blocks against the plain model: whole
// cells of colors (random cells, the cells around every palette entry, the
// gray diagonal, the borders of RGB space) in rows at every threshold row,
// through each form of the row step, with blocks enough and too few; every
// form of the block fill against the plain one; and the partner search
// through the cell lists against the full scan, on both of its ways.
#include "palette/cells/mix_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "forms/level_forms.h"
#include "palette/search/partner.h"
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
  std::vector<uint32_t> random256(256), random16(16), close64(64), crowded(256), ties(256);
  for (uint32_t& e : random256) e = rng() & 0xFFFFFF;
  for (uint32_t& e : random16) e = rng() & 0xFFFFFF;
  // Entries a few steps apart: boxes that meet many bisecting planes.
  for (uint32_t& e : close64) e = Rgb(100 + rng() % 16, 60 + rng() % 16, 30 + rng() % 16);
  // So close that cells hold more pairs than a record.
  for (uint32_t& e : crowded) e = Rgb(120 + rng() % 10, 120 + rng() % 10, 120 + rng() % 10);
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
      {"crowded 256", crowded},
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

// A palette's planes, its cell table and its mix blocks sized for
// `positions`, released when it goes.
struct MixTables {
  mqx::PalettePlanes planes;
  mqx::CellTable table;
  mqx::MixBlocks mixes;
  bool haveTable = false, haveMixes = false;

  MixTables(const std::vector<uint32_t>& palette, int64_t positions) {
    const int32_t n = static_cast<int32_t>(palette.size());
    mqx::LoadPalettePlanesWithMagnitudes(&planes, palette.data(), n);
    haveTable = mqx::ObtainCellTable(&table, &planes, n);
    haveMixes = haveTable && mqx::ObtainMixBlocks(&mixes, &table, &planes, n, positions);
  }
  MixTables(const MixTables&) = delete;
  MixTables& operator=(const MixTables&) = delete;
  ~MixTables() {
    if (haveMixes) mqx::ReleaseMixBlocks(&mixes);
    if (haveTable) mqx::ReleaseCellTable(&table);
  }
  bool Ready() const { return haveMixes; }
};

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

TEST(MixBlocks, EveryFormWritesWhatThePlainModelWrites) {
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
    // Blocks for every cell, and for a few (the others answered per pixel).
    for (const int64_t positions : {int64_t{width} * height, int64_t{40}}) {
      for (const auto& form : forms) {
        SCOPED_TRACE(testing::Message() << form.name << ", sized for " << positions);
        MixTables tables(c.palette, positions);
        ASSERT_TRUE(tables.Ready());
        mqx::MixBlocks& mixes = tables.mixes;
        std::vector<uint32_t> got = image;
        for (int32_t y = 0; y < height; ++y) {
          form.form(got.data() + static_cast<size_t>(y) * width, width, y, y, c.palette.data(),
                    mixes);
          // The first y pixels of the row are left to the second pass, filled.
          form.form(got.data() + static_cast<size_t>(y) * width, y, y, 0, c.palette.data(), mixes);
        }
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST(MixBlocks, EveryFormOfTheFillWritesThePlainBlock) {
  const auto forms = mqxtest::LevelForms(mqx::FILL_MIX_BLOCK_FORMS, mqx::SIMD_SSE2);
  std::mt19937 rng(17);
  int32_t filled = 0, refused = 0;
  for (const PaletteCase& c : Palettes()) {
    SCOPED_TRACE(c.name);
    MixTables tables(c.palette, mqx::CELL_TABLE_ANY_CALL);
    ASSERT_TRUE(tables.Ready());
    mqx::MixBlocks& mixes = tables.mixes;
    for (const uint32_t seed : Seeds(c.palette, rng)) {
      const uint32_t low = seed & 0xFCFCFCu;
      uint8_t plainCodes[mqx::MIX_BLOCK_BYTES];
      uint16_t plainPairs[mqx::MIX_BLOCK_PAIRS];
      const bool plain = mqx::FillMixBlockScalar(mixes, low, plainCodes, plainPairs);
      (plain ? filled : refused) += 1;
      for (const auto& form : forms) {
        uint8_t codes[mqx::MIX_BLOCK_BYTES];
        uint16_t pairs[mqx::MIX_BLOCK_PAIRS];
        ASSERT_EQ(form.form(mixes, low, codes, pairs), plain) << form.name << std::hex << low;
        if (!plain) continue;
        for (uint32_t k = 0; k < mqx::MIX_BLOCK_BYTES; ++k) {
          ASSERT_EQ(codes[k], plainCodes[k]) << form.name << ", byte " << k << std::hex << low;
        }
        for (uint32_t k = 0; k < mqx::MIX_BLOCK_PAIRS; ++k) {
          ASSERT_EQ(pairs[k], plainPairs[k]) << form.name << ", slot " << k << std::hex << low;
        }
      }
    }
  }
  // Cells of more pairs than a block holds occur too (the crowded palette).
  EXPECT_GT(filled, 0);
  EXPECT_GT(refused, 0);
}

TEST(MixBlocks, PartnersThroughTheListsMatchTheFullScan) {
  std::mt19937 rng(9);
  int64_t throughLists = 0, throughSearch = 0;
  for (const PaletteCase& c : Palettes()) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.palette.size());
    MixTables tables(c.palette, mqx::CELL_TABLE_ANY_CALL);
    ASSERT_TRUE(tables.Ready());
    mqx::PalettePlanes& planes = tables.planes;
    mqx::CellTable& table = tables.table;
    mqx::MixBlocks& mixes = tables.mixes;
    for (const uint32_t rgb : CellColors(Seeds(c.palette, rng))) {
      const int32_t r = rgb >> 16, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
      const int32_t nearest = mqx::CellTableNearest(table, rgb);
      const int32_t mR = mqx::ClampByte(2 * r - planes.red[nearest]);
      const int32_t mG = mqx::ClampByte(2 * g - planes.green[nearest]);
      const int32_t mB = mqx::ClampByte(2 * b - planes.blue[nearest]);
      const uint32_t m = Rgb(mR, mG, mB);
      if (m == rgb) continue;
      ASSERT_EQ(mqx::ListedPartner(mixes, m, rgb, nearest),
                mqx::FindPartnerColorScalar(planes, mR, mG, mB, r, g, b, n, nearest))
          << std::hex << rgb;
      // Which way it went.
      const mqx::CellList list = mqx::CellListOf(table.lists, m);
      const int32_t mn = planes.magnitude[nearest];
      const bool brighter = r * r + g * g + b * b > mn;
      const auto kept = [&](int32_t i) {
        return i != nearest && (brighter ? planes.magnitude[i] >= mn : planes.magnitude[i] <= mn);
      };
      (kept(list.nearest) && kept(list.parentNearest) ? throughLists : throughSearch) += 1;
    }
  }
  EXPECT_GT(throughLists, 0);
  EXPECT_GT(throughSearch, 0);
}

}  // namespace
