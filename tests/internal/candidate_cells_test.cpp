// Candidate cells against the full scan: the vector listing against the plain
// one for every cell, and every scan of a cell's list against
// FindNearestColorScalar, on tie-heavy and short palettes.
#include "palette/cells/candidate_cells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "forms/level_forms.h"
#include "palette/search/nearest.h"
#include "palette/search/planes.h"

namespace {

// Each channel must lie in 0..255: nothing is masked, so a larger value would spill into the
// channel above it. The top byte stays zero.
uint32_t Rgb(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Entries clustered on a few levels around the cell edges (15/16, 127/128 ...)
// so that equal distances and entries on a cell's border are common.
std::vector<uint32_t> TiePalette(std::mt19937& rng, int32_t length) {
  // The modulus 14 in the draws below is the length of this list and has to change with it.
  static const int32_t kLevels[] = {0, 1, 15, 16, 17, 31, 32, 126, 127, 128, 129, 239, 240, 255};
  std::vector<uint32_t> palette(length);
  for (uint32_t& e : palette) {
    const int32_t r = kLevels[rng() % 14], g = kLevels[rng() % 14], b = kLevels[rng() % 14];
    e = rng() % 4 == 0 ? Rgb(r, r, r) : Rgb(r, g, b);
    // Copies an arbitrary slot, which gives equal entries at different indexes. A slot not yet
    // reached still holds 0, so black turns up as well.
    if (rng() % 6 == 0) e = palette[rng() % length];
  }
  return palette;
}

struct PaletteCase {
  const char* name;
  std::vector<uint32_t> palette;
};

std::vector<PaletteCase> Palettes() {
  // The fixed seed gives both tests the same palettes. The braced list below is evaluated in
  // order, so a new TiePalette case placed before another one changes the later palette.
  std::mt19937 rng(2024);
  std::vector<uint32_t> random256(256);
  for (uint32_t& e : random256) e = rng() & 0xFFFFFF;
  std::vector<uint32_t> grays;
  for (int32_t v = 0; v < 256; v += 4) grays.push_back(Rgb(v, v, v));
  return {
      {"random 256", random256},
      {"tie-heavy 256", TiePalette(rng, 256)},
      {"tie-heavy 37", TiePalette(rng, 37)},
      {"tie-heavy 17", TiePalette(rng, 17)},
      {"grays 64", grays},
      {"one entry", {Rgb(200, 30, 90)}},
      {"two far corners", {Rgb(0, 0, 0), Rgb(255, 255, 255)}},
  };
}

// Shared by both tests, so each palette goes through Load before anything is listed or searched.
mqx::PalettePlanes g_planes;

// Loads the palette over planes full of other colors, so that entries past
// the length hold what a search must never read.
void Load(const std::vector<uint32_t>& palette) {
  std::vector<uint32_t> stale(256);
  // Entry 40, for example, becomes (40, 215, 24), since 280 & 0xFF is 24.
  for (int32_t i = 0; i < 256; ++i) stale[i] = Rgb(i, 255 - i, (i * 7) & 0xFF);
  mqx::LoadPalettePlanes(&g_planes, stale.data(), 256);
  mqx::LoadPalettePlanes(&g_planes, palette.data(), static_cast<int32_t>(palette.size()));
}

TEST(CandidateCells, EveryListingFormMatchesThePlainOneInEveryCell) {
  const auto listForms = mqxtest::LevelForms(mqx::LIST_CANDIDATES_FORMS, mqx::SIMD_SSE2);
  for (const PaletteCase& c : Palettes()) {
    SCOPED_TRACE(c.name);
    Load(c.palette);
    const int32_t n = static_cast<int32_t>(c.palette.size());
    for (int32_t cell = 0; cell < mqx::CANDIDATE_CELL_COUNT; ++cell) {
      // Room for 256 indexes is enough even when every palette entry is a candidate.
      uint8_t plain[256];
      const int32_t count = mqx::ListCellCandidatesScalar(g_planes, cell, n, plain);
      ASSERT_GE(count, 1) << "cell " << cell;
      for (const auto& form : listForms) {
        uint8_t listed[256];
        // The counts are compared first, so the loop below reads only bytes that both lists should
        // have filled.
        ASSERT_EQ(form.form(g_planes, cell, n, listed), count)
            << "cell " << cell << ", " << form.name;
        for (int32_t k = 0; k < count; ++k) ASSERT_EQ(listed[k], plain[k]) << "cell " << cell;
      }
    }
  }
}

TEST(CandidateCells, EverySearchFormGivesTheFullScansIndex) {
  const auto forms = mqxtest::LevelForms(mqx::SEARCH_CANDIDATES_FORMS, mqx::SIMD_SCALAR);
  std::vector<uint8_t> memory(mqx::CandidateCellsBytes());
  std::mt19937 rng(99);
  for (const PaletteCase& c : Palettes()) {
    SCOPED_TRACE(c.name);
    Load(c.palette);
    const int32_t n = static_cast<int32_t>(c.palette.size());
    // The memory is reused from palette to palette. Clearing it keeps lists of the previous
    // palette from being taken for this one's.
    std::fill(memory.begin(), memory.end(), 0);
    mqx::CandidateCells cells;
    mqx::CandidateCellsPlace(memory.data(), &g_planes, n, &cells);
    // A lattice through the cell borders, then random colors.
    std::vector<uint32_t> queries;
    // 52 reds, 86 greens and 7 blues give 31304 colors; the grays and random colors bring the
    // total to 51560.
    for (int32_t r = 0; r < 256; r += 5) {
      for (int32_t g = 0; g < 256; g += 3) {
        for (int32_t b : {0, 15, 16, 127, 128, 200, 255}) queries.push_back(Rgb(r, g, b));
      }
    }
    for (int32_t v = 0; v < 256; ++v) queries.push_back(Rgb(v, v, v));
    for (int i = 0; i < 20000; ++i) queries.push_back(rng() & 0xFFFFFF);
    for (uint32_t q : queries) {
      // Red needs no mask because every query has a zero top byte.
      const int32_t r = q >> 16, g = (q >> 8) & 0xFF, b = q & 0xFF;
      const int32_t expected = mqx::FindNearestColorScalar(g_planes, r, g, b, n);
      // Indexes are compared, not distances, so a tie must go to the same entry as in the full
      // scan. This lookup also comes before the directory read below, which expects the color's
      // cell to have a nonzero entry by then.
      ASSERT_EQ(mqx::FindNearestInCells(&cells, r, g, b), expected) << std::hex << q;
      const uint32_t entry = cells.directory[mqx::CandidateCellOf(r, g, b)];
      ASSERT_NE(entry, 0u);
      const mqx::CandidateBlock* blocks = cells.blocks + mqx::CellEntryFirstBlock(entry);
      const int32_t count = mqx::CellEntryCount(entry);
      for (const auto& form : forms) {
        // Runs each form directly on the list the lookup used, so forms that the lookup itself did
        // not pick are checked too.
        ASSERT_EQ(form.form(g_planes, blocks, count, r, g, b, n), expected)
            << form.name << std::hex << q;
      }
    }
    // A list of at most 256 entries fills at most 16 blocks of 16, so the bound holds as long as
    // no cell is listed twice.
    EXPECT_LE(cells.blocksUsed, mqx::CANDIDATE_CELL_COUNT * 16);
  }
}

}  // namespace
