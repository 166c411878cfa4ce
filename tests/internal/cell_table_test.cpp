// The cell table against the full scan: every color of many whole cells (and
// of every cell once) on random, tie-heavy, duplicated, gray, one-entry and
// 256-entry palettes, through the table and through each form of the block
// fill; and the keep test of the cell lists in every form.
#include "palette/cells/cell_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "forms/level_forms.h"
#include "palette/search/nearest.h"
#include "palette/search/planes.h"

namespace {

uint32_t Rgb(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Entries on a few levels around the cell borders, grays and repeated
// entries, so that ties, duplicates and entries on a border are common.
std::vector<uint32_t> TiePalette(std::mt19937& rng, int32_t length) {
  static const int32_t kLevels[] = {0, 1, 3, 4, 5, 15, 16, 17, 126, 127, 128, 129, 130, 254, 255};
  std::vector<uint32_t> palette(length);
  for (uint32_t& e : palette) {
    const int32_t r = kLevels[rng() % 15], g = kLevels[rng() % 15], b = kLevels[rng() % 15];
    e = rng() % 4 == 0 ? Rgb(r, r, r) : Rgb(r, g, b);
    if (rng() % 5 == 0) e = palette[rng() % length];
  }
  return palette;
}

struct PaletteCase {
  const char* name;
  std::vector<uint32_t> palette;
};

std::vector<PaletteCase> Palettes() {
  std::mt19937 rng(7);
  std::vector<uint32_t> random256(256), random16(16), close256(256);
  for (uint32_t& e : random256) e = rng() & 0xFFFFFF;
  for (uint32_t& e : random16) e = rng() & 0xFFFFFF;
  // Entries a few steps apart: cells with long lists and many records.
  for (uint32_t& e : close256) e = Rgb(100 + rng() % 24, 60 + rng() % 24, 30 + rng() % 24);
  std::vector<uint32_t> grays, rgb332, doubled;
  for (int32_t v = 0; v < 256; v += 5) grays.push_back(Rgb(v, v, v));
  for (int32_t i = 0; i < 256; ++i) {
    rgb332.push_back(Rgb((i >> 5) * 255 / 7, (i >> 2 & 7) * 255 / 7, (i & 3) * 255 / 3));
  }
  // Every entry twice, the copies far apart in index.
  for (int32_t i = 0; i < 128; ++i) doubled.push_back(random256[i]);
  for (int32_t i = 0; i < 128; ++i) doubled.push_back(random256[127 - i]);
  return {
      {"random 256", random256},
      {"random 16", random16},
      {"close 256", close256},
      {"tie-heavy 256", TiePalette(rng, 256)},
      {"tie-heavy 16", TiePalette(rng, 16)},
      {"tie-heavy 40", TiePalette(rng, 40)},
      {"grays", grays},
      {"3-3-2", rgb332},
      {"doubled 256", doubled},
      {"one entry", {Rgb(200, 30, 90)}},
      {"one entry twice", {Rgb(128, 128, 128), Rgb(128, 128, 128)}},
      {"two far corners", {Rgb(0, 0, 0), Rgb(255, 255, 255)}},
  };
}

struct Table {
  mqx::PalettePlanes planes;
  mqx::CellTable table;

  explicit Table(const std::vector<uint32_t>& palette,
                 int64_t positions = mqx::CELL_TABLE_ANY_CALL) {
    const int32_t n = static_cast<int32_t>(palette.size());
    // Stale entries past the length, as between calls.
    std::vector<uint32_t> stale(256);
    for (int32_t i = 0; i < 256; ++i) stale[i] = Rgb(i, 255 - i, (i * 7) & 0xFF);
    mqx::LoadPalettePlanes(&planes, stale.data(), 256);
    EXPECT_TRUE(mqx::ObtainCellTable(&table, &planes, n, positions));
    mqx::LoadPalettePlanes(&planes, palette.data(), n);
  }
  ~Table() { mqx::ReleaseCellTable(&table); }
};

// Checks every color of the cell of rgb, in a random order, twice (filling,
// then filled) through the table, and every form of the block fill on the
// cell's list against the plain one.
void CheckCell(Table& t, int32_t n, uint32_t rgb, std::mt19937& rng) {
  std::vector<uint32_t> colors;
  const uint32_t low = rgb & 0xFCFCFCu;
  for (uint32_t r = 0; r < 4; ++r) {
    for (uint32_t g = 0; g < 4; ++g) {
      for (uint32_t b = 0; b < 4; ++b) colors.push_back(low + (r << 16 | g << 8 | b));
    }
  }
  std::shuffle(colors.begin(), colors.end(), rng);
  for (int pass = 0; pass < 2; ++pass) {
    for (const uint32_t q : colors) {
      const int32_t expected =
          mqx::FindNearestColorScalar(t.planes, q >> 16, (q >> 8) & 0xFF, q & 0xFF, n);
      ASSERT_EQ(mqx::CellTableNearest(t.table, q), expected) << std::hex << q;
    }
  }
  // A table out of room for lists, or a list of one entry: no block to fill.
  const mqx::CellList list = mqx::CellListOf(t.table.lists, rgb);
  if (list.count < 2) return;
  uint8_t plain[mqx::CELL_BLOCK_BYTES];
  mqx::FillCellBlockScalar(t.planes, list, low, plain);
  for (const auto& form : mqxtest::LevelForms(mqx::FILL_CELL_BLOCK_FORMS, mqx::SIMD_SSE2)) {
    uint8_t block[mqx::CELL_BLOCK_BYTES];
    form.form(t.planes, list, low, block);
    for (int32_t k = 0; k < mqx::CELL_BLOCK_BYTES; ++k) {
      ASSERT_EQ(block[k], plain[k]) << form.name << ", byte " << k << std::hex << rgb;
    }
  }
}

TEST(CellTable, EveryColorOfManyCellsMatchesTheFullScan) {
  std::mt19937 rng(11);
  for (const PaletteCase& c : Palettes()) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.palette.size());
    Table t(c.palette);
    // Every gray, the cells around every entry, then random cells.
    for (int32_t v = 0; v < 256; v += 4) CheckCell(t, n, Rgb(v, v, v), rng);
    for (const uint32_t e : c.palette) {
      for (int32_t dr = -4; dr <= 4; dr += 4) {
        for (int32_t dg = -4; dg <= 4; dg += 4) {
          for (int32_t db = -4; db <= 4; db += 4) {
            const int32_t r = static_cast<int32_t>(e >> 16) + dr,
                          g = static_cast<int32_t>(e >> 8 & 0xFF) + dg,
                          b = static_cast<int32_t>(e & 0xFF) + db;
            if (r < 0 || g < 0 || b < 0 || r > 255 || g > 255 || b > 255) continue;
            CheckCell(t, n, Rgb(r, g, b), rng);
          }
        }
      }
    }
    for (int i = 0; i < 1500; ++i) CheckCell(t, n, rng() & 0xFFFFFF, rng);
    if (HasFatalFailure()) return;
  }
}

TEST(CellTable, EveryColorMatchesOnAPaletteOf256) {
  // All 2^24 colors once, in cell order, so that every cell is filled, with
  // entries crowded into part of the space so that many cells hold records.
  std::mt19937 rng(5);
  std::vector<uint32_t> palette(256);
  for (uint32_t& e : palette) e = Rgb(rng() % 256, rng() % 128, rng() % 64);
  Table t(palette);
  int32_t uniform = 0;
  for (uint32_t key = 0; key < static_cast<uint32_t>(mqx::CELL_TABLE_CELLS); ++key) {
    const uint32_t low = (key >> 12) << 18 | (key >> 6 & 63) << 10 | (key & 63) << 2;
    for (uint32_t k = 0; k < 64; ++k) {
      const uint32_t q = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
      const int32_t expected =
          mqx::FindNearestColor(t.planes, q >> 16, (q >> 8) & 0xFF, q & 0xFF, 256);
      ASSERT_EQ(mqx::CellTableNearest(t.table, q), expected) << std::hex << q;
    }
    const uint32_t entry = t.table.entries[key];
    uniform += entry >= 1 && entry <= mqx::CELL_UNIFORM_255;
  }
  EXPECT_GT(uniform, mqx::CELL_TABLE_CELLS / 2);
}

TEST(CellTable, ATableSizedForFewPositionsAnswersEveryCellItMeets) {
  // Sized for 3 positions: the fourth cell with colors of several indexes
  // finds no block left, and the second list no room: such cells are
  // answered by a search at every lookup.
  std::mt19937 rng(13);
  std::vector<uint32_t> palette(64);
  for (uint32_t& e : palette) e = rng() & 0xFFFFFF;
  Table t(palette, 3);
  for (int i = 0; i < 400; ++i) CheckCell(t, 64, rng() & 0xFFFFFF, rng);
  EXPECT_LE(t.table.ownUsed, 3u);
}

TEST(CellTable, EveryFormKeepsTheSameEntries) {
  // Parent lists of the whole palette and of random stretches of it, as
  // blocks; every cell of a few regions and random cells.
  const auto keepForms = mqxtest::LevelForms(mqx::KEEP_CELL_CANDIDATES_FORMS, mqx::SIMD_SSE2);
  std::mt19937 rng(23);
  for (const PaletteCase& c : Palettes()) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.palette.size());
    std::vector<mqx::CandidateBlock> blocks(16);
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && rng() % 4 == 0) continue;  // a parent list holds some entries
      mqx::CandidateBlock& block = blocks[count >> 4];
      block.red[count & 15] = static_cast<int16_t>(c.palette[i] >> 16 & 0xFF);
      block.green[count & 15] = static_cast<int16_t>(c.palette[i] >> 8 & 0xFF);
      block.blue[count & 15] = static_cast<int16_t>(c.palette[i] & 0xFF);
      block.index[count & 15] = static_cast<uint8_t>(i);
      ++count;
    }
    std::vector<uint32_t> cells;
    for (uint32_t k = 0; k < 64; ++k)
      cells.push_back(0x404040 + ((k >> 4) << 19 | (k >> 2 & 3) << 11 | (k & 3) << 3));
    for (const uint32_t e : c.palette) cells.push_back(e);
    for (int i = 0; i < 2000; ++i) cells.push_back(rng() & 0xFFFFFF);
    for (const uint32_t rgb : cells) {
      for (const int32_t sideBits : {mqx::CELL_LIST_SIDE_BITS, mqx::PARENT_LIST_SIDE_BITS}) {
        uint8_t plain[256];
        int32_t plainNearest;
        const int32_t plainCount = mqx::KeepCellCandidatesScalar(blocks.data(), count, rgb,
                                                                 sideBits, plain, &plainNearest);
        ASSERT_GE(plainCount, 1);
        for (const auto& form : keepForms) {
          uint8_t listed[256];
          int32_t nearest;
          ASSERT_EQ(form.form(blocks.data(), count, rgb, sideBits, listed, &nearest), plainCount)
              << form.name << std::hex << rgb;
          EXPECT_EQ(nearest, plainNearest) << std::hex << rgb;
          for (int32_t k = 0; k < plainCount; ++k)
            ASSERT_EQ(listed[k], plain[k]) << std::hex << rgb;
        }
      }
    }
  }
}

}  // namespace
