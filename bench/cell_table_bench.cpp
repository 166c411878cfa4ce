// Micro-benchmark of the cell table on the photograph: the share of pixels
// each kind of cell answers, the cost per pixel of a cold pass (cells filled
// on the way) and a warm one, and the latency of a chain of dependent
// lookups, which is what bounds error diffusion.
//
//   mqx_bench_cells --photo=PATH
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/scratch.h"
#include "inputs.h"
#include "palette/cell_table.h"
#include "palette/nearest_cache.h"
#include "palette/planes.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Shares {
  double uniform = 0, own = 0, other = 0;
};

Shares Classify(const mqx::CellTable& table, const std::vector<uint32_t>& colors) {
  Shares s;
  for (const uint32_t c : colors) {
    const uint32_t entry = table.entries[mqx::CellTableKey(c)];
    if (entry >= 1 && entry <= mqx::CELL_UNIFORM_255)
      s.uniform += 1;
    else if (entry >= mqx::CELL_OWN_FIRST && entry < mqx::CELL_RECORD_FIRST)
      s.own += 1;
    else
      s.other += 1;
  }
  const double n = static_cast<double>(colors.size());
  s.uniform /= n;
  s.own /= n;
  s.other /= n;
  return s;
}

void Run(const char* name, const std::vector<uint32_t>& palette,
         const std::vector<uint32_t>& colors) {
  const int32_t n = static_cast<int32_t>(palette.size());
  mqx::PalettePlanes planes;
  mqx::LoadPalettePlanes(&planes, palette.data(), n);
  mqx::CellTable table;
  if (!mqx::ObtainCellTable(&table, &planes, n)) return;
  const double px = static_cast<double>(colors.size());
  uint32_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (const uint32_t c : colors) sink += static_cast<uint32_t>(mqx::CellTableNearest(table, c));
  const double cold = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (const uint32_t c : colors) sink += static_cast<uint32_t>(mqx::CellTableNearest(table, c));
  const double warm = Seconds(start);
  // Each query waits on the answer before: the index (below 256) shifted
  // right by 9 is 0, but the compiler cannot know it.
  start = std::chrono::steady_clock::now();
  uint32_t carry = 0;
  for (const uint32_t c : colors) {
    carry = static_cast<uint32_t>(mqx::CellTableNearest(table, c ^ (carry >> 9)));
  }
  const double chain = Seconds(start);
  sink += carry;
  const Shares s = Classify(table, colors);
  std::printf(
      "%-8s uniform %5.1f%%  own block %5.1f%%  other %5.1f%%  own %6u records %5d  "
      "cold %5.2f  warm %5.2f  chain %5.2f ns/px%s\n",
      name, 100 * s.uniform, 100 * s.own, 100 * s.other, table.ownUsed, table.recordsUsed,
      1e9 * cold / px, 1e9 * warm / px, 1e9 * chain / px, sink == 1 ? " " : "");
  mqx::ReleaseCellTable(&table);
}

std::vector<uint32_t> Palette332() {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < 256; ++i) {
    p.push_back(((i >> 5) * 255 / 7) << 16 | ((i >> 2 & 7) * 255 / 7) << 8 | (i & 3) * 255 / 3);
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::string photo;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--photo=", 8) == 0) photo = argv[i] + 8;
  }
  if (photo.empty()) {
    std::fprintf(stderr, "usage: %s --photo=PATH\n", argv[0]);
    return 64;
  }
  mqxbench::Input in, synth;
  std::string error;
  if (!mqxbench::LoadPhoto(photo, &in, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  mqxbench::MakeSynthetic256(&synth);
  std::vector<uint32_t> colors, synthColors;
  for (const uint32_t p : in.argb) colors.push_back(p & 0xFFFFFF);
  for (const uint32_t p : synth.argb) synthColors.push_back(p & 0xFFFFFF);
  std::printf("nearest colors of the photograph's pixels (%zu):\n", colors.size());
  Run("pal332", Palette332(), colors);
  Run("pal256", in.palette256, colors);
  Run("pal16", in.palette16, colors);
  std::printf("synth256:\n");
  Run("pal256", synth.palette256, synthColors);
  return 0;
}
