// Micro-benchmark of the cell table on the photograph: the share of pixels
// each kind of cell answers, the cost per pixel of a cold pass (cells filled
// on the way) and a warm one, and the latency of a chain of dependent
// lookups, which is what bounds error diffusion.
//
//   mqx_bench_cells --photo=PATH [--stages-only]
//
// Every time is the thread's CPU time (ThreadClock).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "frame/cpu.h"
#if defined(MQX_HAVE_AVX2)
#include <immintrin.h>
#endif

#include "bitmap/copy_pal_rows.h"
#include "frame/scratch.h"
#include "inputs.h"
#include "mqxReduce.h"
#include "palette/cells/cell_keys_avx2.h"
#include "palette/cells/cell_table.h"
#include "palette/cells/mix_blocks.h"
#include "palette/memo/nearest_cache.h"
#include "palette/search/planes.h"
#include "remap/bayer_rows.h"
#include "remap/dither_rows.h"

namespace {

// The CPU time of this thread: on a machine shared with other work, the
// time it waits preempted is left out, which a wall clock would count.
struct ThreadClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadClock>;
  static constexpr bool is_steady = true;
  static time_point now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec));
  }
};

double Seconds(ThreadClock::time_point since) {
  return std::chrono::duration<double>(ThreadClock::now() - since).count();
}

struct Shares {
  double uniform = 0, own = 0, other = 0;  // other: searched at every lookup
};

Shares Classify(const mqx::CellTable& table, const std::vector<uint32_t>& colors) {
  Shares s;
  for (const uint32_t c : colors) {
    const uint32_t entry = table.entries[mqx::CellTableKey(c)];
    if (entry >= 1 && entry <= mqx::CELL_UNIFORM_255)
      s.uniform += 1;
    else if (mqx::CellEntryHasBlock(entry))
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
  auto start = ThreadClock::now();
  for (const uint32_t c : colors) sink += static_cast<uint32_t>(mqx::CellTableNearest(table, c));
  const double cold = Seconds(start);
  start = ThreadClock::now();
  for (const uint32_t c : colors) sink += static_cast<uint32_t>(mqx::CellTableNearest(table, c));
  const double warm = Seconds(start);
  // Each query waits on the answer before: the index (below 256) shifted
  // right by 9 is 0, but the compiler cannot know it.
  start = ThreadClock::now();
  uint32_t carry = 0;
  for (const uint32_t c : colors) {
    carry = static_cast<uint32_t>(mqx::CellTableNearest(table, c ^ (carry >> 9)));
  }
  const double chain = Seconds(start);
  sink += carry;
  const Shares s = Classify(table, colors);
  std::printf(
      "%-8s uniform %5.1f%%  own block %5.1f%%  searched %4.1f%%  own %6u lists %6u B  "
      "cold %5.2f  warm %5.2f  chain %5.2f ns/px%s\n",
      name, 100 * s.uniform, 100 * s.own, 100 * s.other, table.ownUsed, table.lists.poolUsed,
      1e9 * cold / px, 1e9 * warm / px, 1e9 * chain / px, sink == 1 ? " " : "");
  mqx::ReleaseCellTable(&table);
}

// The colors error diffusion looks up on the photograph (every pixel opaque):
// the plain selective Floyd-Steinberg pass, its lookups through a table.
std::vector<uint32_t> DitherQueries(const std::vector<uint32_t>& palette,
                                    const mqxbench::Input& in) {
  const int32_t n = static_cast<int32_t>(palette.size());
  mqx::PalettePlanes planes;
  mqx::LoadPalettePlanes(&planes, palette.data(), n);
  mqx::CellTable table;
  std::vector<uint32_t> queries;
  if (!mqx::ObtainCellTable(&table, &planes, n)) return queries;
  std::vector<int32_t> px(in.argb.size() * 3);
  for (size_t k = 0; k < in.argb.size(); ++k) {
    px[3 * k] = in.argb[k] >> 16 & 0xFF;
    px[3 * k + 1] = in.argb[k] >> 8 & 0xFF;
    px[3 * k + 2] = in.argb[k] & 0xFF;
  }
  const int32_t w = in.width, h = in.height;
  auto share = [](int32_t e, int32_t weight) {
    const int32_t t = e * weight;
    return (t + 8 + (t >> 31)) >> 4;
  };
  auto clamp = [](int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t k = size_t(y) * w + x;
      const int32_t r = px[3 * k], g = px[3 * k + 1], b = px[3 * k + 2];
      const uint32_t c = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
      queries.push_back(c);
      const int32_t i = mqx::CellTableNearest(table, c);
      const int32_t eR = r - planes.red[i], eG = g - planes.green[i], eB = b - planes.blue[i];
      const int32_t d = eR * eR + eG * eG + eB * eB;
      if (d == 0) continue;
      auto pass = [&](size_t j, int32_t weight) {
        const int32_t dr = px[3 * j] - r, dg = px[3 * j + 1] - g, db = px[3 * j + 2] - b;
        if (dr * dr + dg * dg + db * db > d) return;
        px[3 * j] = clamp(px[3 * j] + share(eR, weight));
        px[3 * j + 1] = clamp(px[3 * j + 1] + share(eG, weight));
        px[3 * j + 2] = clamp(px[3 * j + 2] + share(eB, weight));
      };
      if (x < w - 1) pass(k + 1, 7);
      if (y < h - 1) {
        pass(k + w, 5);
        if (x > 0) pass(k + w - 1, 3);
        if (x < w - 1) pass(k + w + 1, 1);
      }
    }
  }
  mqx::ReleaseCellTable(&table);
  return queries;
}

// Ordered dithering of the photograph through the mix blocks: the blocks
// and the cost per pixel of a cold pass (blocks filled on the way) and a
// warm one.
void RunPairs(const char* name, const std::vector<uint32_t>& palette, const mqxbench::Input& in) {
  const int32_t n = static_cast<int32_t>(palette.size());
  mqx::PalettePlanes planes;
  mqx::LoadPalettePlanesWithMagnitudes(&planes, palette.data(), n);
  mqx::CellTable table;
  if (!mqx::ObtainCellTable(&table, &planes, n)) return;
  mqx::MixBlocks mixes;
  if (!mqx::ObtainMixBlocks(&mixes, &table, &planes, n, mqx::CELL_TABLE_ANY_CALL)) return;
  const mqx::Bayer4RowForm row = mqx::BAYER4_ROW_FORMS[mqx::CpuLevel()];
  double seconds[2];
  for (double& pass : seconds) {
    std::vector<uint32_t> image = in.argb;
    const auto start = ThreadClock::now();
    for (int32_t y = 0; y < in.height; ++y) {
      row(image.data() + static_cast<size_t>(y) * in.width, in.width, y, 0, palette.data(), mixes);
    }
    pass = Seconds(start);
  }
  const double px = static_cast<double>(in.argb.size());
  std::printf("%-8s blocks %6u  cold %5.2f  warm %5.2f ns/px\n", name, mixes.blocksUsed,
              1e9 * seconds[0] / px, 1e9 * seconds[1] / px);
  mqx::ReleaseMixBlocks(&mixes);
  mqx::ReleaseCellTable(&table);
}

// The least of STAGE_REPEATS timings of a stage: on a shared machine a run
// that is preempted only ever takes longer.
constexpr int STAGE_REPEATS = 7;

// Error diffusion of the photograph through the cell table, stage by stage:
// the table's pages faulted in (one write a page), the cells filled on the
// way (a cold pass on prefaulted pages less a warm one), and the rows alone
// (a warm pass: every cell the image meets is filled already), each the least
// of STAGE_REPEATS runs.
void RunDitherStages(const char* name, const std::vector<uint32_t>& palette,
                     const mqxbench::Input& in) {
  const int32_t n = static_cast<int32_t>(palette.size());
  mqx::PalettePlanes planes;
  mqx::LoadPalettePlanes(&planes, palette.data(), n);
  const int32_t total = in.width * in.height;
  const double px = static_cast<double>(total);
  std::vector<uint32_t> image;
  auto pass = [&](mqx::CellTable& table) {
    image = in.argb;
    const auto start = ThreadClock::now();
    mqx::DitherCellRows(image.data(), in.width, in.height, 0, total, palette.data(), table);
    return Seconds(start);
  };
  std::vector<double> stage[4];  // whole, faults, cold pass, warm pass
  for (int repeat = 0; repeat < STAGE_REPEATS; ++repeat) {
    mqx::CellTable table;
    image = in.argb;
    auto start = ThreadClock::now();
    if (!mqx::ObtainCellTable(&table, &planes, n)) return;
    mqx::DitherCellRows(image.data(), in.width, in.height, 0, total, palette.data(), table);
    mqx::ReleaseCellTable(&table);
    stage[0].push_back(Seconds(start));
    start = ThreadClock::now();
    if (!mqx::ObtainCellTable(&table, &planes, n)) return;
    // The entries and the blocks (the lists fill as they are met): write
    // one byte a page.
    volatile uint8_t* bytes = reinterpret_cast<uint8_t*>(table.entries);
    for (std::size_t at = 0; at < std::size_t{mqx::CELL_TABLE_CELLS} * 2; at += 4096) {
      bytes[at] = bytes[at];
    }
    volatile uint8_t* blocks = table.blocks;
    const std::size_t span =
        (std::size_t{mqx::CELL_OWN_FIRST} + table.ownCapacity) * mqx::CELL_BLOCK_BYTES;
    for (std::size_t at = 0; at < span; at += 4096) blocks[at] = blocks[at];
    const double faults = Seconds(start);
    const double cold = pass(table);
    const double warm = pass(table);
    mqx::ReleaseCellTable(&table);
    stage[1].push_back(faults);
    stage[2].push_back(cold);
    stage[3].push_back(warm);
  }
  double least[4];
  for (int k = 0; k < 4; ++k) {
    least[k] = 1e9 * *std::min_element(stage[k].begin(), stage[k].end()) / px;
  }
  least[2] -= least[3];  // the fills: the least cold pass less the least warm one
  std::printf("%-8s whole %5.2f = faults %5.2f + fills %5.2f  rows %5.2f ns/px (least of %d)\n",
              name, least[0], least[1], least[2], least[3], STAGE_REPEATS);
}

// Nearest (VRAMCopyPalMode's rows) and ordered dithering (mqxBayer4Image's)
// of an image, stage by stage, each stage the least of STAGE_REPEATS runs:
// the set-up (the tables obtained, cleared and released), the fills (a cold
// pass less a warm one, each the least of its runs: cells met for the first
// time) and the lookups (a warm pass, every cell filled), beside the export's
// whole call.
void RunRemapStages(const char* name, const std::vector<uint32_t>& palette,
                    const mqxbench::Input& in) {
  const int32_t n = static_cast<int32_t>(palette.size());
  const int64_t positions = in.pixels();
  const double px = static_cast<double>(positions);
  const std::size_t inStride = static_cast<std::size_t>(mqxbench::Stride(in.width, 24));
  const std::size_t outStride = static_cast<std::size_t>(mqxbench::Stride(in.width, 8));
  std::vector<uint8_t> indexes(outStride * static_cast<std::size_t>(in.height));
  std::vector<uint32_t> image;
  auto nearestPass = [&](mqx::CellTable& table) {
    const mqx::CopyPalRowForm row = mqx::COPY_PAL_ROW_FORMS.Active();
    const auto start = ThreadClock::now();
    for (int32_t y = 0; y < in.height; ++y) {
      row(in.dib24.data() + inStride * static_cast<std::size_t>(y),
          indexes.data() + outStride * static_cast<std::size_t>(y), in.width, table);
    }
    return Seconds(start);
  };
  auto orderedPass = [&](mqx::MixBlocks& mixes) {
    const mqx::Bayer4RowForm row = mqx::BAYER4_ROW_FORMS.Active();
    image = in.argb;
    const auto start = ThreadClock::now();
    for (int32_t y = 0; y < in.height; ++y) {
      row(image.data() + static_cast<std::size_t>(y) * in.width, in.width, y, 0, palette.data(),
          mixes);
    }
    return Seconds(start);
  };
  // set-up, cold pass, warm pass, whole call; for nearest, then ordered.
  double least[2][4];
  for (auto& stages : least) {
    for (double& t : stages) t = 1e30;
  }
  auto keep = [](double& into, double t) { into = std::min(into, t); };
  mqx::PalettePlanes planes;
  mqx::LoadPalettePlanesWithMagnitudes(&planes, palette.data(), n);
  for (int repeat = 0; repeat < STAGE_REPEATS; ++repeat) {
    mqx::CellTable table;
    auto start = ThreadClock::now();
    if (!mqx::ObtainCellTable(&table, &planes, n, positions)) return;
    keep(least[0][0], Seconds(start));
    keep(least[0][1], nearestPass(table));
    keep(least[0][2], nearestPass(table));
    mqx::ReleaseCellTable(&table);

    start = ThreadClock::now();
    mqx::MixBlocks mixes;
    if (!mqx::ObtainCellTable(&table, &planes, n, positions)) return;
    if (!mqx::ObtainMixBlocks(&mixes, &table, &planes, n, positions)) return;
    keep(least[1][0], Seconds(start));
    keep(least[1][1], orderedPass(mixes));
    keep(least[1][2], orderedPass(mixes));
    mqx::ReleaseMixBlocks(&mixes);
    mqx::ReleaseCellTable(&table);

    start = ThreadClock::now();
    if (VRAMCopyPalMode(in.dib24.data(), indexes.data(), in.width, in.height, palette.data(), n) !=
        1) {
      return;
    }
    keep(least[0][3], Seconds(start));
    image = in.argb;
    start = ThreadClock::now();
    if (mqxBayer4Image(image.data(), in.width, in.height, palette.data(), n, 0) != in.pixels()) {
      return;
    }
    keep(least[1][3], Seconds(start));
  }
  const char* kinds[2] = {"nearest", "ordered"};
  for (int k = 0; k < 2; ++k) {
    std::printf(
        "%-8s %-7s set-up %5.2f  fills %5.2f  lookups %5.2f  whole call %5.2f ns/px (least of "
        "%d)\n",
        name, kinds[k], 1e9 * least[k][0] / px, 1e9 * (least[k][1] - least[k][2]) / px,
        1e9 * least[k][2] / px, 1e9 * least[k][3] / px, STAGE_REPEATS);
  }
}

#if defined(MQX_HAVE_AVX2)
// What bounds the vector forms on this processor: warm lookups of the
// photograph's colors by plain loads against the same two table reads as
// AVX2 gathers, and the mix level of eight pixels in double lanes (sqrt,
// divide) against the integer threshold test the ordered dither uses.
MQX_TARGET_AVX2 void RunLimits(const std::vector<uint32_t>& palette,
                               const std::vector<uint32_t>& colors) {
  const int32_t n = static_cast<int32_t>(palette.size());
  mqx::PalettePlanes planes;
  mqx::LoadPalettePlanes(&planes, palette.data(), n);
  mqx::CellTable table;
  if (!mqx::ObtainCellTable(&table, &planes, n)) return;
  uint32_t sink = 0;
  for (const uint32_t c : colors) sink += static_cast<uint32_t>(mqx::CellTableNearest(table, c));
  const size_t count = colors.size() / 8 * 8;
  const double px = static_cast<double>(count);
  auto start = ThreadClock::now();
  for (size_t k = 0; k < count; ++k) {
    const uint32_t c = colors[k];
    sink += table.blocks[std::size_t{table.entries[mqx::CellTableKey(c)]} * mqx::CELL_BLOCK_BYTES +
                         mqx::CellTableByte(c)];
  }
  const double loads = Seconds(start);
  const int* entries = reinterpret_cast<const int*>(table.entries);
  const int* blocks = reinterpret_cast<const int*>(table.blocks);
  __m256i acc = _mm256_setzero_si256();
  start = ThreadClock::now();
  for (size_t k = 0; k < count; k += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colors.data() + k));
    const __m256i cell = mqx::CellTableKeysAvx2(v);
    const __m256i byte = mqx::CellTableBytesAvx2(v);
    const __m256i entry =
        _mm256_and_si256(_mm256_i32gather_epi32(entries, cell, 2), _mm256_set1_epi32(0xFFFF));
    const __m256i at = _mm256_add_epi32(_mm256_slli_epi32(entry, 6), byte);
    acc = _mm256_add_epi32(
        acc, _mm256_and_si256(_mm256_i32gather_epi32(blocks, at, 1), _mm256_set1_epi32(0xFF)));
  }
  const double gathers = Seconds(start);
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  for (const uint32_t l : lanes) sink += l;
  // Squared distances of the photograph's colors from two fixed entries.
  std::vector<int32_t> a2(count), b2(count);
  for (size_t k = 0; k < count; ++k) {
    const int32_t r = colors[k] >> 16 & 0xFF, g = colors[k] >> 8 & 0xFF, b = colors[k] & 0xFF;
    a2[k] = r * r + g * g + b * b;
    b2[k] = (255 - r) * (255 - r) + (255 - g) * (255 - g) + (255 - b) * (255 - b);
  }
  start = ThreadClock::now();
  for (size_t k = 0; k < count; k += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a2.data() + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b2.data() + k));
    const __m256d dA = _mm256_sqrt_pd(_mm256_cvtepi32_pd(a)),
                  dB = _mm256_sqrt_pd(_mm256_cvtepi32_pd(b));
    const __m128i level = _mm256_cvttpd_epi32(
        _mm256_mul_pd(_mm256_div_pd(dA, _mm256_add_pd(dA, dB)), _mm256_set1_pd(17.0)));
    acc = _mm256_add_epi32(acc, _mm256_castsi128_si256(level));
  }
  const double doubles = Seconds(start);
  start = ThreadClock::now();
  const __m256i w1 = _mm256_setr_epi32(256, 49, 196, 36, 256, 49, 196, 36);
  const __m256i w2 = _mm256_setr_epi32(1, 100, 9, 121, 1, 100, 9, 121);
  for (size_t k = 0; k < count; k += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a2.data() + k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b2.data() + k));
    acc = _mm256_sub_epi32(
        acc, _mm256_cmpgt_epi32(_mm256_mullo_epi32(a, w1), _mm256_mullo_epi32(b, w2)));
  }
  const double integers = Seconds(start);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  for (const uint32_t l : lanes) sink += l;
  std::printf(
      "warm lookups: plain loads %5.2f, AVX2 gathers %5.2f ns/px; mix level: double lanes %5.2f, "
      "integer test %5.2f ns/px%s\n",
      1e9 * loads / px, 1e9 * gathers / px, 1e9 * doubles / px, 1e9 * integers / px,
      sink == 1 ? " " : "");
  mqx::ReleaseCellTable(&table);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string photo;
  bool stagesOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--photo=", 8) == 0) photo = argv[i] + 8;
    if (std::strcmp(argv[i], "--stages-only") == 0) stagesOnly = true;
  }
  if (photo.empty()) {
    std::fprintf(stderr, "usage: %s --photo=PATH [--stages-only]\n", argv[0]);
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
  if (stagesOnly) {
    std::printf("nearest and ordered dithering of %s, stage by stage:\n", photo.c_str());
    RunRemapStages("pal332", in.palette332, in);
    RunRemapStages("pal256", in.palette256, in);
    RunRemapStages("pal16", in.palette16, in);
    std::printf("error diffusion of %s, stage by stage:\n", photo.c_str());
    RunDitherStages("pal332", mqxbench::Palette332(), in);
    RunDitherStages("pal256", in.palette256, in);
    RunDitherStages("pal16", in.palette16, in);
    return 0;
  }
  std::printf("nearest colors of the photograph's pixels (%zu):\n", colors.size());
  Run("pal332", mqxbench::Palette332(), colors);
  Run("pal256", in.palette256, colors);
  Run("pal16", in.palette16, colors);
  std::printf("the colors error diffusion looks up on the photograph:\n");
  Run("pal332", mqxbench::Palette332(), DitherQueries(mqxbench::Palette332(), in));
  Run("pal256", in.palette256, DitherQueries(in.palette256, in));
  Run("pal16", in.palette16, DitherQueries(in.palette16, in));
  std::printf("error diffusion of the photograph, stage by stage:\n");
  RunDitherStages("pal332", mqxbench::Palette332(), in);
  RunDitherStages("pal256", in.palette256, in);
  RunDitherStages("pal16", in.palette16, in);
  std::printf("ordered dithering of the photograph through the mix blocks:\n");
  RunPairs("pal332", mqxbench::Palette332(), in);
  RunPairs("pal256", in.palette256, in);
  RunPairs("pal16", in.palette16, in);
#if defined(MQX_HAVE_AVX2)
  if (mqx::CpuLevel() >= mqx::SIMD_AVX2) {
    std::printf("limits of the vector forms (pal256, the photograph's colors):\n");
    RunLimits(in.palette256, colors);
  }
#endif
  std::printf("synth256:\n");
  Run("pal256", synth.palette256, synthColors);
  return 0;
}
