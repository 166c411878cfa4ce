// Differential fuzzer for the library's internal fast paths: each check runs a
// fast form and its plain twin (and, for the palette searches, the plain
// model) on the same fuzzed arguments and demands identical answers. A new
// fast path gets one more entry in kChecks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bitmap/bmp_pack.h"
#include "census/color_set.h"
#include "census/small_palette.h"
#include "forms/palette_forms.h"
#include "palette/cells/cell_table.h"
#include "palette/cells/mix_blocks.h"
#include "palette/memo/nearest_cache.h"
#include "palette/search/nearest.h"
#include "palette/search/partner.h"
#include "palette/search/partner_sorted.h"
#include "palette/search/planes.h"
#include "reduce/distance_bound.h"
#include "reference/bayer.h"
#include "reference/palette.h"
#include "remap/bayer_rows.h"
#include "remap/dither_rows.h"
#include "remap/dither_share.h"
#include "support/fuzz_buffers.h"
#include "support/fuzz_input.h"
#include "support/fuzz_level.h"
#include "support/fuzz_pixels.h"

using mqxfuzz::Buffer;
using mqxfuzz::FuzzInput;

namespace {

int32_t Channel(uint32_t c, int shift) { return static_cast<int32_t>((c >> shift) & 0xFF); }
int32_t Clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// A palette of 1 to 256 entries, either fuzzed freely or clustered within a
// few steps of a center color, where equal distances and the tie-break rules
// decide; the same palette is loaded into the library's and the model's store.
// The planes the library's searches read, as a remapping call holds its own.
mqx::PalettePlanes g_planes;

int32_t LoadFuzzedPalette(FuzzInput& in, std::vector<uint32_t>& palette, uint32_t& center) {
  const int32_t length = in.Bit() ? in.Range(1, 20) : in.Range(1, 256);
  palette.resize(length);
  center = in.U32() & 0xFFFFFFu;
  const uint8_t mode = in.Byte();
  if (mode & 1) {
    const int spread = 1 + (mode >> 1) % 4;
    for (int32_t i = 0; i < length; ++i) {
      uint32_t entry = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t d = in.Range(-spread, spread);
        entry |= static_cast<uint32_t>(Clamp255(Channel(center, shift) + d)) << shift;
      }
      palette[i] = entry | (uint32_t{in.Byte()} << 24 & 0x01000000u);
    }
  } else {
    mqxfuzz::FillPalette(in, palette.data(), length);
  }
  mqx::LoadPalettePlanesWithMagnitudes(&g_planes, palette.data(), length);
  mqxref::LoadPalettePlanes(palette.data(), length);
  mqxref::LoadPaletteMagnitudes(palette.data(), length);
  return length;
}

// A query color: the center or a step or two from it, its opposite, a palette
// entry, a gray, or anything.
uint32_t Query(FuzzInput& in, const std::vector<uint32_t>& palette, uint32_t center) {
  const uint8_t kind = in.Byte();
  uint32_t c;
  switch (kind % 6) {
    case 0:
      c = center;
      break;
    case 5:  // far from a clustered palette: distances past 16 bits
      c = center ^ 0xFFFFFFu;
      break;
    case 1:
      c = palette[in.Byte() % palette.size()];
      break;
    case 2: {
      const int32_t v = in.Byte();
      c = static_cast<uint32_t>(v * 0x010101);
      break;
    }
    case 3:
      c = in.U32();
      break;
    default:
      c = center;
      for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t v = Clamp255(Channel(center, shift) + in.Range(-2, 2));
        c = (c & ~(0xFFu << shift)) | static_cast<uint32_t>(v) << shift;
      }
      break;
  }
  return c & 0xFFFFFFu;
}

// Every fast form of the two searches must give the scalar scan's index,
// tie-break included. Built at first use: the processor's level is known only
// once the library's own initializers have run.
const auto& FastNearestForms() {
  static const auto forms = mqxtest::NearestColorForms(mqx::SIMD_SSE2);
  return forms;
}
const auto& FastPartnerForms() {
  static const auto forms = mqxtest::PartnerColorForms(mqx::SIMD_SSE2);
  return forms;
}

void CheckNearest(FuzzInput& in) {
  std::vector<uint32_t> palette;
  uint32_t center;
  const int32_t length = LoadFuzzedPalette(in, palette, center);
  for (int q = 0; q < 16; ++q) {
    const uint32_t c = Query(in, palette, center);
    const int32_t r = Channel(c, 16), g = Channel(c, 8), b = Channel(c, 0);
    const int32_t scalar = mqx::FindNearestColorScalar(g_planes, r, g, b, length);
    const int32_t model = mqxref::FindNearestColor(r, g, b, length);
    FUZZ_CHECK(scalar == model, "FindNearestColorScalar(%06x, %d) = %d, model %d", c, length,
               scalar, model);
    for (const auto& form : FastNearestForms()) {
      const int32_t fast = form.form(g_planes, r, g, b, length);
      FUZZ_CHECK(fast == scalar, "FindNearestColor %s(%06x, %d) = %d, scalar %d", form.name.c_str(),
                 c, length, fast, scalar);
    }
  }
}

void CheckPartner(FuzzInput& in) {
  std::vector<uint32_t> palette;
  uint32_t center;
  const int32_t length = LoadFuzzedPalette(in, palette, center);
  // The search of many partners at every level, each prepared as a call would.
  const auto many = mqxtest::LevelForms(mqx::MANY_PARTNERS_FORMS, mqx::SIMD_SCALAR);
  std::vector<mqx::SortedPartnerPlanes> sorted(many.size());
  for (std::size_t f = 0; f < many.size(); ++f)
    many[f].form->prepare(&sorted[f], &g_planes, length);
  for (int q = 0; q < 16; ++q) {
    const uint32_t c = Query(in, palette, center);
    const int32_t r = Channel(c, 16), g = Channel(c, 8), b = Channel(c, 0);
    const int32_t nearest = mqxref::FindNearestColor(r, g, b, length);
    // The mirrored color through the nearest entry, as ordered dithering forms it.
    const int32_t mR = Clamp255(2 * r - mqxref::PalettePlanes.red[nearest]);
    const int32_t mG = Clamp255(2 * g - mqxref::PalettePlanes.green[nearest]);
    const int32_t mB = Clamp255(2 * b - mqxref::PalettePlanes.blue[nearest]);
    if (mR == r && mG == g && mB == b) continue;  // never searched
    const int32_t model = mqxref::FindPartnerColor(mR, mG, mB, r, g, b, length, nearest);
    const int32_t scalar =
        mqx::FindPartnerColorScalar(g_planes, mR, mG, mB, r, g, b, length, nearest);
    FUZZ_CHECK(scalar == model, "FindPartnerColorScalar(%06x, nearest %d, %d) = %d, model %d", c,
               nearest, length, scalar, model);
    for (const auto& form : FastPartnerForms()) {
      const int32_t fast = form.form(g_planes, mR, mG, mB, r, g, b, length, nearest);
      FUZZ_CHECK(fast == scalar, "FindPartnerColor %s(%06x, nearest %d, %d) = %d, scalar %d",
                 form.name.c_str(), c, nearest, length, fast, scalar);
    }
    for (std::size_t f = 0; f < many.size(); ++f) {
      const int32_t fast = many[f].form->find(sorted[f], mR, mG, mB, r, g, b, nearest);
      FUZZ_CHECK(fast == scalar, "many partners %s(%06x, nearest %d, %d) = %d, scalar %d",
                 many[f].name.c_str(), c, nearest, length, fast, scalar);
    }
  }
}

// The squared-distance bound of color reduction against sqrt(d2) > threshold.
void CheckDistanceBound(FuzzInput& in) {
  double threshold;
  const uint8_t kind = in.Byte();
  const double exact = std::sqrt(static_cast<double>(in.Range(0, mqx::MAX_DISTANCE2)));
  switch (kind % 6) {
    case 0:
      threshold = exact;
      break;
    case 1:
      threshold = std::nextafter(exact, 0.0);
      break;
    case 2:
      threshold = std::nextafter(exact, 1e9);
      break;
    case 3:
      threshold = -exact;
      break;
    case 4: {
      static const double kSpecial[] = {0.0,
                                        -0.0,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::denorm_min(),
                                        1e300,
                                        -1e300};
      threshold = kSpecial[in.Byte() % 8];
      break;
    }
    default:
      threshold = in.Double();
      break;
  }
  const int32_t bound = mqx::DistanceBound(threshold);
  FUZZ_CHECK(bound >= -1 && bound <= mqx::MAX_DISTANCE2, "DistanceBound(%.17g) = %d", threshold,
             bound);
  int32_t probes[24] = {0, 1, mqx::MAX_DISTANCE2, mqx::MAX_DISTANCE2 - 1};
  for (int i = 0; i < 10; ++i) probes[4 + i] = bound - 5 + i + (i >= 5);
  for (int i = 14; i < 24; ++i) probes[i] = in.Range(0, mqx::MAX_DISTANCE2);
  for (int32_t d2 : probes) {
    if (d2 < 0 || d2 > mqx::MAX_DISTANCE2) continue;
    const bool inDouble = !(std::sqrt(static_cast<double>(d2)) > threshold);
    FUZZ_CHECK(mqx::DistanceAbsorbs(d2, threshold) == inDouble, "DistanceAbsorbs(%d, %.17g)", d2,
               threshold);
    FUZZ_CHECK((d2 <= bound) == inDouble, "DistanceBound(%.17g) = %d disagrees at %d", threshold,
               bound, d2);
  }
}

// The integer error share against the double form it replaces.
void CheckErrorShare(FuzzInput& in) {
  static const int32_t kWeights[] = {1, 3, 5, 7};
  for (int i = 0; i < 32; ++i) {
    const int32_t e = in.Range(-255, 255), weight = kWeights[in.Byte() % 4];
    const double scaled = e * weight * 0.0625;
    const int32_t inDouble = static_cast<int32_t>(e >= 0 ? scaled + 0.5 : scaled - 0.5);
    FUZZ_CHECK(mqx::ErrorShare(e, weight) == inDouble, "ErrorShare(%d, %d) = %d, double form %d", e,
               weight, mqx::ErrorShare(e, weight), inDouble);
  }
}

// Packing of BMP rows against the byte-by-byte accumulator.
void CheckBmpPacking(FuzzInput& in) {
  static const int32_t kDepths[] = {1, 4, 8};
  const int32_t width = in.Range(1, 70), height = in.Range(1, 6);
  const int32_t depth = kDepths[in.Byte() % 3];
  mqx::BmpLayout layout;
  FUZZ_CHECK(mqx::PlanBmp(width, height, depth, &layout), "PlanBmp(%d, %d, %d) refused", width,
             height, depth);
  Buffer<uint8_t> src(static_cast<std::size_t>(layout.inputStride) * height);
  in.Fill(src.data(), src.size());
  if (in.Bit() && depth < 8) {
    for (std::size_t i = 0; i < src.size(); ++i) src[i] &= (1 << depth) - 1;
  }
  Buffer<uint8_t> fast(layout.imageSize, 0xCC), plain(layout.imageSize, 0x33);
  mqx::PackBmpRows(src.data(), layout, fast.data());
  mqx::PackBmpRowsScalar(src.data(), layout, plain.data());
  FUZZ_CHECK_GUARDS(fast, "PackBmpRows");
  FUZZ_CHECK_GUARDS(plain, "PackBmpRowsScalar");
  FUZZ_CHECK(fast.Equals(plain), "PackBmpRows (%d x %d, depth %d) differs at byte %zu", width,
             height, depth, fast.FirstDifference(plain));
}

// The color bitset and the small-palette hash set against linear membership.
void CheckColorSets(FuzzInput& in) {
  const int32_t count = in.Range(1, 300);
  std::vector<uint32_t> pixels(count);
  mqxfuzz::FillPixels(in, pixels.data(), pixels.size());
  std::vector<uint32_t> seen;
  mqx::ColorSet set;
  FUZZ_CHECK(mqx::ColorSetCreate(set), "ColorSetCreate failed");
  mqx::SmallPalette small;
  mqx::SmallPaletteClear(small);
  for (uint32_t p : pixels) {
    const uint32_t key = p & 0xFFFFFFu;
    bool present = false;
    for (uint32_t s : seen) present = present || s == key;
    if (!present) seen.push_back(key);
    FUZZ_CHECK(mqx::ColorSetInsert(set, p) == (present ? 0u : 1u), "ColorSetInsert(%08x)", p);
    if (small.count < mqx::SMALL_PALETTE_CAPACITY) {
      FUZZ_CHECK(mqx::SmallPaletteInsert(small, key) == !present, "SmallPaletteInsert(%06x)", key);
    }
  }
  FUZZ_CHECK(small.count == static_cast<int32_t>(seen.size() < 256 ? seen.size() : 256),
             "SmallPalette holds %d of %zu colors", small.count, seen.size());
  mqx::ColorSetRelease(set);
}

// The cell table against the full scan, and its lists and block fills in
// every form against the plain ones: the keep test at both cell sizes from
// the whole palette, the fill of the block of each color met.
void CheckCellTable(FuzzInput& in) {
  std::vector<uint32_t> palette;
  uint32_t center;
  const int32_t length = LoadFuzzedPalette(in, palette, center);
  mqx::CellTable table;
  FUZZ_CHECK(mqx::ObtainCellTable(&table, &g_planes, length), "no memory for the table");
  std::vector<mqx::CandidateBlock> whole(16);
  for (int32_t i = 0; i < length; ++i) {
    mqx::CandidateBlock& block = whole[i >> 4];
    block.red[i & 15] = g_planes.red[i];
    block.green[i & 15] = g_planes.green[i];
    block.blue[i & 15] = g_planes.blue[i];
    block.index[i & 15] = static_cast<uint8_t>(i);
  }
  for (int q = 0; q < 16; ++q) {
    const uint32_t c = Query(in, palette, center);
    const int32_t scalar =
        mqx::FindNearestColorScalar(g_planes, Channel(c, 16), Channel(c, 8), Channel(c, 0), length);
    // Twice: the first lookup fills the cell.
    for (int pass = 0; pass < 2; ++pass) {
      const int32_t fromTable = mqx::CellTableNearest(table, c);
      FUZZ_CHECK(fromTable == scalar, "CellTableNearest(%06x, %d) = %d, scalar %d", c, length,
                 fromTable, scalar);
    }
    for (const int32_t sideBits : {mqx::CELL_LIST_SIDE_BITS, mqx::PARENT_LIST_SIDE_BITS}) {
      uint8_t plain[256];
      int32_t plainNearest;
      const int32_t count =
          mqx::KeepCellCandidatesScalar(whole.data(), length, c, sideBits, plain, &plainNearest);
      static const auto keepForms =
          mqxtest::LevelForms(mqx::KEEP_CELL_CANDIDATES_FORMS, mqx::SIMD_SSE2);
      for (const auto& form : keepForms) {
        uint8_t kept[256];
        int32_t nearest;
        FUZZ_CHECK(form.form(whole.data(), length, c, sideBits, kept, &nearest) == count &&
                       nearest == plainNearest &&
                       std::memcmp(plain, kept, static_cast<std::size_t>(count)) == 0,
                   "KeepCellCandidates %s (%06x, side %d, %d) differs from the plain one",
                   form.name.c_str(), c, 1 << sideBits, length);
      }
    }
    const mqx::CellList list = mqx::CellListOf(table.lists, c);
    if (list.count < 2) continue;
    uint8_t plain[mqx::CELL_BLOCK_BYTES];
    mqx::FillCellBlockScalar(g_planes, list, c & 0xFCFCFCu, plain);
    static const auto fillForms = mqxtest::LevelForms(mqx::FILL_CELL_BLOCK_FORMS, mqx::SIMD_SSE2);
    for (const auto& form : fillForms) {
      uint8_t block[mqx::CELL_BLOCK_BYTES];
      form.form(g_planes, list, c & 0xFCFCFCu, block);
      FUZZ_CHECK(std::memcmp(plain, block, sizeof block) == 0,
                 "FillCellBlock %s (%06x, %d) differs from the plain one", form.name.c_str(), c,
                 length);
    }
  }
  mqx::ReleaseCellTable(&table);
}

// The vector row step of error diffusion against the plain one, over the
// rows of a call from a fuzzed start.
void CheckDitherRows(FuzzInput& in) {
  std::vector<uint32_t> palette;
  uint32_t center;
  const int32_t length = LoadFuzzedPalette(in, palette, center);
  const int32_t width = in.Range(1, 40), height = in.Range(1, 5);
  const int32_t total = width * height;
  const int32_t start = in.Bit() ? in.Range(0, total - 1) : 0;
  std::vector<uint32_t> image(static_cast<std::size_t>(total));
  mqxfuzz::FillPixels(in, image.data(), image.size());
  std::vector<uint32_t> plain = image, fast = image;
  mqx::NearestIndexCache cache;
  FUZZ_CHECK(mqx::ObtainNearestIndexCache(&cache, &g_planes, total, length),
             "no memory for the cache");
  for (int32_t row = start / width, column = start % width; row < height; ++row, column = 0) {
    mqx::DitherRowScalar(plain.data(), width, height, row, column, palette.data(), cache);
  }
  mqx::DitherMemoRows(fast.data(), width, height, start, total, palette.data(), cache);
  mqx::ReleaseNearestIndexCache(&cache);
  for (int32_t k = 0; k < total; ++k) {
    FUZZ_CHECK(fast[k] == plain[k], "DitherMemoRows (%d x %d from %d, %d entries) differs at %d",
               width, height, start, length, k);
  }
  // The rows of a large call through the cell table, in every form (the
  // vector ones several rows at once).
  for (const auto& form : mqxtest::LevelForms(mqx::DITHER_CELL_ROWS_FORMS, mqx::SIMD_SCALAR)) {
    std::vector<uint32_t> waved = image;
    mqx::CellTable table;
    FUZZ_CHECK(mqx::ObtainCellTable(&table, &g_planes, length), "no memory for the table");
    form.form(waved.data(), width, height, start, total, palette.data(), table);
    mqx::ReleaseCellTable(&table);
    for (int32_t k = 0; k < total; ++k) {
      FUZZ_CHECK(waved[k] == plain[k],
                 "dither rows %s, cells (%d x %d from %d, %d entries) differs at %d",
                 form.name.c_str(), width, height, start, length, k);
    }
  }
}

// The row step of ordered dithering in a large call (pair cells, levels per
// pixel) against the plain model, on colors spread freely or packed around
// the palette's center, where cells hold ties and straddle brightness.
void CheckBayerRows(FuzzInput& in) {
  std::vector<uint32_t> palette;
  uint32_t center;
  const int32_t length = LoadFuzzedPalette(in, palette, center);
  const int32_t width = in.Range(1, 64), height = in.Range(1, 4);
  const int32_t total = width * height;
  std::vector<uint32_t> image(static_cast<std::size_t>(total));
  mqxfuzz::FillPixels(in, image.data(), image.size());
  if (in.Bit()) {
    for (uint32_t& p : image) {
      uint32_t color = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        color |= static_cast<uint32_t>(Clamp255(Channel(center, shift) + in.Range(-6, 6))) << shift;
      }
      p = (p & 0xFF000000u) | color;
    }
  }
  std::vector<uint32_t> plain = image, fast = image;
  FUZZ_CHECK(mqxref::Bayer4Image(plain.data(), width, height, palette.data(), length, 0) == total,
             "the model did not finish");
  mqx::CellTable table;
  FUZZ_CHECK(mqx::ObtainCellTable(&table, &g_planes, length), "no memory for the table");
  mqx::MixBlocks mixes;
  // Blocks for every cell, or for a fuzzed few.
  const int64_t positions = in.Bit() ? total : in.Range(1, 8);
  FUZZ_CHECK(mqx::ObtainMixBlocks(&mixes, &table, &g_planes, length, positions),
             "no memory for the mix blocks");
  for (int32_t row = 0; row < height; ++row) {
    mqx::BAYER4_ROW_FORMS.Active()(fast.data() + static_cast<std::size_t>(row) * width, width, row,
                                   0, palette.data(), mixes);
  }
  mqx::ReleaseMixBlocks(&mixes);
  for (int32_t k = 0; k < total; ++k) {
    FUZZ_CHECK(fast[k] == plain[k], "Bayer4Row (%d x %d, %d entries) differs at %d", width, height,
               length, k);
  }
  mqx::ReleaseCellTable(&table);
}

using Check = void (*)(FuzzInput&);
const Check kChecks[] = {CheckNearest,    CheckPartner,    CheckDistanceBound,
                         CheckErrorShare, CheckBmpPacking, CheckColorSets,
                         CheckCellTable,  CheckDitherRows, CheckBayerRows};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mqxfuzz::ForceLevelFor(size);
  FuzzInput in(data, size);
  kChecks[in.Byte() % (sizeof kChecks / sizeof kChecks[0])](in);
  return 0;
}
