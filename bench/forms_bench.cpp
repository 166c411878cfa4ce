// The instruction-set forms of the palette searches, of the cell table's
// block fill and of error diffusion's cell rows side by side: every level this processor runs, read
// from the kernels' own tables of forms, on the same random queries (and the same image) against
// random palettes of 16 and 256 entries. Reports the time per search (per pixel).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frame/cpu.h"
#include "palette/cells/cell_table.h"
#include "palette/search/nearest.h"
#include "palette/search/partner.h"
#include "palette/search/planes.h"
#include "remap/dither_rows.h"

namespace {

// Compares the SIMD forms of three palette searches on equal terms. For each palette length main
// builds one Setup and registers the three searches once per level, and the runs start only after
// everything is registered. All levels read the same planes, queries and nearest entries. One
// iteration searches all the queries, so the reported time covers 4096 searches, while the item
// rate counts single ones.
constexpr int32_t QUERIES = 4096;

struct Setup {
  mqx::PalettePlanes planes;
  int32_t length;
  std::vector<uint32_t> queries;
  std::vector<int32_t> nearest;  // of each query, for the partner search
};

// The seed fixes both the palette and the queries, so every run of the program measures the same
// work. The registered benchmarks keep the pointer, so the object has to outlive main's loop.
Setup* MakeSetup(int32_t length, uint32_t seed) {
  auto* s = new Setup;
  std::mt19937 rng(seed);
  std::vector<uint32_t> palette(static_cast<std::size_t>(length));
  for (uint32_t& e : palette) e = rng() & 0xFFFFFF;
  mqx::LoadPalettePlanesWithMagnitudes(&s->planes, palette.data(), length);
  s->length = length;
  for (int32_t q = 0; q < QUERIES; ++q) {
    const uint32_t c = rng() & 0xFFFFFF;
    s->queries.push_back(c);
    // The scalar form supplies this index for all levels, so each partner search starts from the
    // same entry.
    s->nearest.push_back(
        mqx::FindNearestColorScalar(s->planes, c >> 16, (c >> 8) & 0xFF, c & 0xFF, length));
  }
  return s;
}

inline int32_t Clamp(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

void Nearest(benchmark::State& state, const Setup* s, mqx::NearestColorForm form) {
  int32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t c : s->queries)
      sum += form(s->planes, c >> 16, (c >> 8) & 0xFF, c & 0xFF, s->length);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * QUERIES);
}

void Partner(benchmark::State& state, const Setup* s, mqx::PartnerColorForm form) {
  int32_t sum = 0;
  for (auto _ : state) {
    for (int32_t q = 0; q < QUERIES; ++q) {
      const uint32_t c = s->queries[q];
      const int32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF, n = s->nearest[q];
      // The target mirrors the query's color across its nearest entry. With red 100 and an entry
      // of 90 it is 110, and the two average to 100; with 250 and 240 it would be 260, which Clamp
      // brings down to 255.
      sum += form(s->planes, Clamp(2 * r - s->planes.red[n]), Clamp(2 * g - s->planes.green[n]),
                  Clamp(2 * b - s->planes.blue[n]), r, g, b, s->length, n);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * QUERIES);
}

// The cell table's block fill, each level's form, over the cells of the
// queries whose lists have more than one entry (made beforehand); reports
// the time per block.
void FillBlocks(benchmark::State& state, const Setup* s, mqx::FillCellBlockForm form) {
  mqx::CellTable table;
  if (!mqx::ObtainCellTable(&table, &s->planes, s->length)) {
    state.SkipWithError("no memory for the cell table");
    return;
  }
  std::vector<mqx::CellList> lists;
  std::vector<uint32_t> lows;
  for (const uint32_t c : s->queries) {
    const mqx::CellList list = mqx::CellListOf(table.lists, c);
    if (list.count < 2) continue;
    lists.push_back(list);
    lows.push_back(c & 0xFCFCFCu);
  }
  uint8_t block[mqx::CELL_BLOCK_BYTES];
  for (auto _ : state) {
    for (std::size_t k = 0; k < lists.size(); ++k) {
      form(s->planes, lists[k], lows[k], block);
      benchmark::DoNotOptimize(block);
    }
  }
  mqx::ReleaseCellTable(&table);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lists.size()));
}

// Error diffusion of a large call through the cell table, each level's rows
// over the same gradient with noise (the table warmed by a first pass);
// reports the time per pixel.
constexpr int32_t DITHER_WIDTH = 1024, DITHER_HEIGHT = 256;

std::vector<uint32_t> DitherImage() {
  std::mt19937 rng(99);
  std::vector<uint32_t> image(static_cast<std::size_t>(DITHER_WIDTH) * DITHER_HEIGHT);
  for (int32_t y = 0; y < DITHER_HEIGHT; ++y) {
    for (int32_t x = 0; x < DITHER_WIDTH; ++x) {
      const uint32_t r = static_cast<uint32_t>(x * 255 / DITHER_WIDTH + rng() % 8) & 0xFF;
      const uint32_t g = static_cast<uint32_t>(y * 255 / DITHER_HEIGHT + rng() % 8) & 0xFF;
      const uint32_t b = static_cast<uint32_t>((x + y) / 5 + rng() % 8) & 0xFF;
      image[static_cast<std::size_t>(y) * DITHER_WIDTH + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return image;
}

void DitherRows(benchmark::State& state, const Setup* s, mqx::DitherCellRowsForm form) {
  const std::vector<uint32_t> source = DitherImage();
  std::vector<uint32_t> palette(static_cast<std::size_t>(s->length));
  for (int32_t i = 0; i < s->length; ++i) {
    palette[i] = static_cast<uint32_t>(s->planes.red[i]) << 16 |
                 static_cast<uint32_t>(s->planes.green[i]) << 8 | s->planes.blue[i];
  }
  const int32_t total = DITHER_WIDTH * DITHER_HEIGHT;
  mqx::CellTable table;
  if (!mqx::ObtainCellTable(&table, &s->planes, s->length)) {
    state.SkipWithError("no memory for the cell table");
    return;
  }
  std::vector<uint32_t> image = source;
  form(image.data(), DITHER_WIDTH, DITHER_HEIGHT, 0, total, palette.data(), table);
  for (auto _ : state) {
    state.PauseTiming();
    image = source;
    state.ResumeTiming();
    form(image.data(), DITHER_WIDTH, DITHER_HEIGHT, 0, total, palette.data(), table);
    benchmark::ClobberMemory();
  }
  mqx::ReleaseCellTable(&table);
  state.SetItemsProcessed(state.iterations() * total);
}

}  // namespace

int main(int argc, char** argv) {
  for (const int32_t length : {16, 256}) {
    const Setup* s = MakeSetup(length, static_cast<uint32_t>(length));
    const std::string pal = "/pal" + std::to_string(length) + "/";
    for (int32_t level = 0; level <= mqx::CpuLevel(); ++level) {
      const std::string name = mqx::SimdLevelName(static_cast<mqx::SimdLevel>(level));
      benchmark::RegisterBenchmark(("FindNearestColor" + pal + name).c_str(), Nearest, s,
                                   mqx::NEAREST_COLOR_FORMS[level]);
      benchmark::RegisterBenchmark(("FindPartnerColor" + pal + name).c_str(), Partner, s,
                                   mqx::PARTNER_COLOR_FORMS[level]);
      benchmark::RegisterBenchmark(("FillCellBlock" + pal + name).c_str(), FillBlocks, s,
                                   mqx::FILL_CELL_BLOCK_FORMS[level]);
      benchmark::RegisterBenchmark(("DitherCellRows" + pal + name).c_str(), DitherRows, s,
                                   mqx::DITHER_CELL_ROWS_FORMS[level]);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
