// The palette searches (every form against the plain model), the dither
// share, and the remappers' behaviour when scratch memory is refused.
#include "reference/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "forms/palette_forms.h"
#include "frame/scratch.h"
#include "mqxReduce.h"
#include "palette/search/nearest.h"
#include "palette/search/partner.h"
#include "palette/search/planes.h"
#include "reference/bayer.h"
#include "reference/dither.h"
#include "remap/dither_share.h"

namespace {

// Packs the channels without masking them, so each must already lie in 0..255: 256 in blue would
// add one to green. The top byte stays zero, so colors built here compare equal as whole words.
uint32_t Rgb(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}
// The mask drops the top byte, so an entry tagged in bits 24 to 31 gives the same channel as an
// untagged one.
int32_t Red(uint32_t c) { return (c >> 16) & 0xFF; }
int32_t Green(uint32_t c) { return (c >> 8) & 0xFF; }
int32_t Blue(uint32_t c) { return c & 0xFF; }

// The planes the library's searches read here, as a remapping call holds its own.
mqx::PalettePlanes g_planes;

// Loads a palette into the library's planes and the model's store alike.
void LoadBoth(const std::vector<uint32_t>& palette) {
  const int32_t n = static_cast<int32_t>(palette.size());
  // The searches take g_planes rather than a palette, and that object is shared by the tests here,
  // so a palette has to be loaded again after each change and before any search.
  mqx::LoadPalettePlanesWithMagnitudes(&g_planes, palette.data(), n);
  mqxref::LoadPalettePlanes(palette.data(), n);
  // The model fills its magnitudes in a step of its own, whereas the library call above does both
  // at once. The partner search compares brightness, so neither side may be left with those of an
  // earlier palette.
  mqxref::LoadPaletteMagnitudes(palette.data(), n);
}

using NearestForm = mqxtest::NamedForm<mqx::NearestColorForm>;
using PartnerForm = mqxtest::NamedForm<mqx::PartnerColorForm>;

// Every form, the dispatcher last.
std::vector<NearestForm> NearestForms() {
  auto forms = mqxtest::NearestColorForms(mqx::SIMD_SCALAR);
  // The dispatching function joins the list as one more form, so the loops below hold it to the
  // same answers as the forms it stands beside.
  forms.push_back({"in use", mqx::FindNearestColor});
  return forms;
}
std::vector<PartnerForm> PartnerForms() {
  auto forms = mqxtest::PartnerColorForms(mqx::SIMD_SCALAR);
  forms.push_back({"in use", mqx::FindPartnerColor});
  return forms;
}
// Built at first use: the processor's level is known only once the library's
// own initializers have run.
const std::vector<NearestForm>& AllNearestForms() {
  // A function-local static is built once, on the first call; later calls return a reference to
  // the same list.
  static const std::vector<NearestForm> forms = NearestForms();
  return forms;
}
const std::vector<PartnerForm>& AllPartnerForms() {
  static const std::vector<PartnerForm> forms = PartnerForms();
  return forms;
}

// A tie-break case. With expectedIndex < 0 the winner is named by color and
// the case also runs with the last two entries swapped.
struct NearestCase {
  const char* name;
  uint32_t query;
  std::vector<uint32_t> palette;
  // Read only when expectedIndex is negative; the index cases put 0 here as a filler.
  uint32_t winner;
  // Duplicates share one color, so only an index can tell which of them won.
  int32_t expectedIndex;
};

TEST(FindNearestColor, TieBreakTableInEveryForm) {
  // In the cases that name a color, the last two entries are equally far from the query. For
  // (128,128,0), both (130,128,0) and (128,130,0) have squared distance 4, and the second wins
  // because it matches red exactly. At 129 the same layout is decided on green instead, so the
  // pair of cases pins the switch between 128 and 129.
  const NearestCase cases[] = {
      {"single entry", Rgb(200, 10, 90), {Rgb(0, 0, 0)}, 0, 0},
      {"exact match, lowest index",
       Rgb(10, 20, 30),
       {Rgb(0, 0, 0), Rgb(10, 20, 30), Rgb(10, 20, 30)},
       0,
       1},
      {"duplicates, not gray: earlier", Rgb(12, 20, 30), {Rgb(10, 20, 30), Rgb(10, 20, 30)}, 0, 0},
      {"duplicates, gray: later", Rgb(50, 50, 50), {Rgb(51, 50, 51), Rgb(51, 50, 51)}, 0, 1},
      {"r=g>b, 128 low: on red",
       Rgb(128, 128, 0),
       {Rgb(130, 128, 0), Rgb(128, 130, 0)},
       Rgb(128, 130, 0),
       -1},
      {"r=g>b, 129: on green",
       Rgb(129, 129, 0),
       {Rgb(131, 129, 0), Rgb(129, 131, 0)},
       Rgb(131, 129, 0),
       -1},
      {"r=b>g, 128: on blue",
       Rgb(128, 0, 128),
       {Rgb(130, 0, 128), Rgb(128, 0, 130)},
       Rgb(130, 0, 128),
       -1},
      {"r=b>g, 129: on red",
       Rgb(129, 0, 129),
       {Rgb(131, 0, 129), Rgb(129, 0, 131)},
       Rgb(129, 0, 131),
       -1},
      {"g=b>r, 128: on green",
       Rgb(0, 128, 128),
       {Rgb(0, 130, 128), Rgb(0, 128, 130)},
       Rgb(0, 128, 130),
       -1},
      {"g=b>r, 129: on blue",
       Rgb(0, 129, 129),
       {Rgb(0, 131, 129), Rgb(0, 129, 131)},
       Rgb(0, 131, 129),
       -1},
      {"dark gray 100",
       Rgb(100, 100, 100),
       {Rgb(101, 100, 100), Rgb(100, 100, 101)},
       Rgb(100, 100, 101),
       -1},
      {"dark gray 127",
       Rgb(127, 127, 127),
       {Rgb(127, 128, 127), Rgb(127, 127, 128)},
       Rgb(127, 127, 128),
       -1},
      {"light gray 200",
       Rgb(200, 200, 200),
       {Rgb(200, 201, 200), Rgb(200, 200, 201)},
       Rgb(200, 201, 200),
       -1},
      {"light gray 128",
       Rgb(128, 128, 128),
       {Rgb(128, 129, 128), Rgb(128, 128, 129)},
       Rgb(128, 129, 128),
       -1},
      {"single red dominant",
       Rgb(200, 10, 10),
       {Rgb(0, 0, 0), Rgb(202, 10, 10), Rgb(200, 12, 10)},
       Rgb(200, 12, 10),
       -1},
  };
  for (const NearestCase& c : cases) {
    // A color case runs in both orders, so its winner cannot come from position alone. An index
    // case runs once, since swapping would change which index is right.
    for (int swap = 0; swap < (c.expectedIndex < 0 ? 2 : 1); ++swap) {
      std::vector<uint32_t> palette = c.palette;
      // Only color cases get here, and each of them has at least two entries, so size() - 2 stays
      // in range.
      if (swap) std::swap(palette[palette.size() - 2], palette[palette.size() - 1]);
      LoadBoth(palette);
      const int32_t n = static_cast<int32_t>(palette.size());
      const int32_t r = Red(c.query), g = Green(c.query), b = Blue(c.query);
      for (const NearestForm& form : AllNearestForms()) {
        SCOPED_TRACE(testing::Message()
                     << c.name << (swap ? " (swapped)" : "") << ", " << form.name);
        const int32_t got = form.form(g_planes, r, g, b, n);
        if (c.expectedIndex >= 0) {
          EXPECT_EQ(got, c.expectedIndex);
        } else {
          // Stops the test before an index outside the palette is used to read from it.
          ASSERT_TRUE(got >= 0 && got < n);
          EXPECT_EQ(palette[got], c.winner);
        }
      }
      SCOPED_TRACE(c.name);
      // Compares indices even where the table names just a color, so the model and the scalar form
      // must agree on the very entry.
      EXPECT_EQ(mqxref::FindNearestColor(r, g, b, n),
                mqx::FindNearestColorScalar(g_planes, r, g, b, n));
    }
  }
}

struct PartnerCase {
  const char* name;
  uint32_t pixel;
  std::vector<uint32_t> palette;
  // An index into the palette, because two of the entries competing may have the same color, as in
  // the case with two exact mirrors.
  int32_t expected;
};

TEST(FindPartnerColor, FilterExclusionAndMixedTieBreakInEveryForm) {
  const uint32_t e0 = Rgb(100, 100, 100);
  // The partner is sought near the mirror of the nearest entry through the pixel. In the mixed
  // ties the pixel (100,60,60) and nearest (96,60,60) give the mirror (104,60,60); entries
  // (106,60,60) and (104,62,60) both lie at squared distance 4 from it, and the later one wins in
  // either order. Two exact mirrors go the other way: the lower index wins.
  const PartnerCase cases[] = {
      {"single entry gives nearest", Rgb(120, 100, 100), {e0}, 0},
      {"darker entry filtered out", Rgb(101, 100, 100), {e0, Rgb(98, 100, 100)}, 0},
      {"brighter entry chosen", Rgb(101, 100, 100), {e0, Rgb(98, 100, 100), Rgb(103, 100, 100)}, 2},
      {"two exact mirrors: lower",
       Rgb(101, 100, 100),
       {e0, Rgb(98, 100, 100), Rgb(102, 100, 100), Rgb(102, 100, 100)},
       2},
      {"mixed tie, order 1",
       Rgb(100, 60, 60),
       {Rgb(96, 60, 60), Rgb(106, 60, 60), Rgb(104, 62, 60)},
       2},
      {"mixed tie, order 2",
       Rgb(100, 60, 60),
       {Rgb(96, 60, 60), Rgb(104, 62, 60), Rgb(106, 60, 60)},
       2},
      // Pixel darker than its nearest entry: only entries no brighter than it.
      {"darker pixel", Rgb(99, 100, 100), {e0, Rgb(103, 100, 100), Rgb(97, 100, 100)}, 2},
      // An entry exactly as bright as the nearest one passes either way.
      {"equal magnitude passes", Rgb(99, 100, 100), {e0, Rgb(100, 100, 100)}, 1},
  };
  for (const PartnerCase& c : cases) {
    LoadBoth(c.palette);
    const int32_t n = static_cast<int32_t>(c.palette.size());
    const int32_t r = Red(c.pixel), g = Green(c.pixel), b = Blue(c.pixel);
    const int32_t nearest = mqxref::FindNearestColor(r, g, b, n);
    // Each case is laid out with entry 0 nearest. The mirror below is computed from palette[0] and
    // the expected indices assume it, so a case that breaks this stops here.
    ASSERT_EQ(nearest, 0) << c.name;
    // Twice the pixel minus the entry, held to a byte: pixel 101 with entry 100 gives 102.
    const int32_t mr = std::min(255, std::max(0, 2 * r - Red(c.palette[0])));
    const int32_t mg = std::min(255, std::max(0, 2 * g - Green(c.palette[0])));
    const int32_t mb = std::min(255, std::max(0, 2 * b - Blue(c.palette[0])));
    for (const PartnerForm& form : AllPartnerForms()) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << form.name);
      EXPECT_EQ(form.form(g_planes, mr, mg, mb, r, g, b, n, nearest), c.expected);
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mqxref::FindPartnerColor(mr, mg, mb, r, g, b, n, nearest), c.expected);
  }
}

// Palettes that make ties likely: channels from a few close values, many
// duplicates, grays, and lengths that leave stale entries beyond the end.
std::vector<uint32_t> AdversarialPalette(std::mt19937& rng, int32_t length) {
  static const int32_t kLevels[] = {0, 1, 2, 3, 126, 127, 128, 129, 130, 253, 254, 255};
  std::vector<uint32_t> palette(length);
  // Style 0 draws free colors, style 1 draws channels from the few levels, and style 2 does the
  // same but turns about half of the entries gray.
  const int style = static_cast<int>(rng() % 3);
  for (uint32_t& e : palette) {
    if (style == 0) {
      e = rng() & 0xFFFFFF;
    } else {
      const int32_t r = kLevels[rng() % 12], g = kLevels[rng() % 12], b = kLevels[rng() % 12];
      e = (style == 2 && rng() % 2) ? Rgb(r, r, r) : Rgb(r, g, b);
    }
    // The slot copied may lie further on and not be filled yet; it then still holds zero, so the
    // copy is black. Either way duplicates become likely.
    if (length > 1 && rng() % 8 == 0) e = palette[rng() % length];
    e |= (rng() % 4 == 0) ? (rng() << 24) : 0;  // top bytes are ignored
  }
  return palette;
}

// Picks one of four kinds of query with equal chance: any color, a gray near an entry's red, an
// entry itself, or an entry with its channels shifted a little.
uint32_t QueryNear(std::mt19937& rng, const std::vector<uint32_t>& palette) {
  const uint32_t base = palette[rng() % palette.size()];
  auto jitter = [&](int32_t v) {
    // The remainder 0..6 becomes a shift of -3..3. It is cast to signed before the subtraction, as
    // an unsigned value would wrap below zero.
    return std::min(255, std::max(0, v + static_cast<int32_t>(rng() % 7) - 3));
  };
  switch (rng() % 4) {
    case 0:
      return rng() & 0xFFFFFF;
    case 1: {
      const int32_t v = jitter(Red(base));
      return Rgb(v, v, v);
    }
    case 2:
      // The entry may carry a top byte, which is cut off so that the query is a plain color at
      // distance 0 from it.
      return base & 0xFFFFFF;
    default:
      return Rgb(jitter(Red(base)), jitter(Green(base)), jitter(Blue(base)));
  }
}

TEST(PaletteSearch, EveryFormMatchesTheModelOnAdversarialPalettes) {
  // The seed is fixed, so a failure reported by round and query comes up again on the next run of
  // the same build.
  std::mt19937 rng(12345);
  // Fill every plane entry first, so short palettes have stale entries after them.
  std::vector<uint32_t> full(256);
  for (uint32_t& e : full) e = rng() & 0xFFFFFF;
  mqx::LoadPalettePlanesWithMagnitudes(&g_planes, full.data(), 256);
  for (int round = 0; round < 600; ++round) {
    // A third of the rounds allow up to 256 entries; the others stay within 20, where ties in
    // short palettes and the leftovers behind them matter most.
    const int32_t n = 1 + static_cast<int32_t>(rng() % (round % 3 == 0 ? 256 : 20));
    const std::vector<uint32_t> palette = AdversarialPalette(rng, n);
    LoadBoth(palette);
    for (int q = 0; q < 200; ++q) {
      const uint32_t query = QueryNear(rng, palette);
      const int32_t r = Red(query), g = Green(query), b = Blue(query);
      // The model's nearest entry serves both as the expected answer and as the input to the
      // partner search, so a partner mismatch is not caused by a wrong nearest.
      const int32_t nearest = mqxref::FindNearestColor(r, g, b, n);
      for (const NearestForm& form : AllNearestForms()) {
        ASSERT_EQ(form.form(g_planes, r, g, b, n), nearest)
            << form.name << " round " << round << " query " << std::hex << query;
      }
      // Clamping matters near the ends of the range: a pixel at 250 whose nearest entry has 240
      // mirrors to 260, which becomes 255.
      const int32_t mr = std::min(255, std::max(0, 2 * r - mqxref::PalettePlanes.red[nearest]));
      const int32_t mg = std::min(255, std::max(0, 2 * g - mqxref::PalettePlanes.green[nearest]));
      const int32_t mb = std::min(255, std::max(0, 2 * b - mqxref::PalettePlanes.blue[nearest]));
      const int32_t partner = mqxref::FindPartnerColor(mr, mg, mb, r, g, b, n, nearest);
      for (const PartnerForm& form : AllPartnerForms()) {
        ASSERT_EQ(form.form(g_planes, mr, mg, mb, r, g, b, n, nearest), partner)
            << form.name << " round " << round << " query " << std::hex << query;
      }
    }
  }
}

// Every color of a coarse lattice that includes the channel values 127-129,
// against one tie-heavy palette of 256 entries.
TEST(PaletteSearch, VectorFormsMatchScalarOverAColorLattice) {
  std::mt19937 rng(777);
  const std::vector<uint32_t> palette = AdversarialPalette(rng, 256);
  LoadBoth(palette);
  std::vector<int32_t> levels;
  for (int32_t v = 0; v < 256; v += 5) levels.push_back(v);
  // Adds the values around the 128 switch and the top end that steps of 5 miss. 130 and 255 are in
  // the list already and are simply tried twice.
  for (int32_t v : {126, 127, 128, 129, 130, 254, 255}) levels.push_back(v);
  for (int32_t r : levels) {
    for (int32_t g : levels) {
      for (int32_t b : levels) {
        // The scalar form is the reference here rather than the model; the tests above tie those
        // two together.
        const int32_t expected = mqx::FindNearestColorScalar(g_planes, r, g, b, 256);
        for (const NearestForm& form : AllNearestForms()) {
          ASSERT_EQ(form.form(g_planes, r, g, b, 256), expected)
              << form.name << " " << r << "," << g << "," << b;
        }
      }
    }
  }
}

// Palettes of a few corner colors put every entry 256 or more away from many
// queries, past what a 16-bit lane holds: those searches must fall back to
// 32-bit lanes and still give the scalar answer, ties included.
TEST(PaletteSearch, SparsePalettesBeyondSixteenBitDistances) {
  // Two channels at full difference are needed to pass 16 bits: 255 squared is 65025 and still
  // fits, while white against black gives 195075.
  const std::vector<std::vector<uint32_t>> palettes = {
      {Rgb(0, 0, 0)},
      {Rgb(0, 0, 0), Rgb(0, 0, 0)},
      {Rgb(0, 0, 0), Rgb(255, 255, 255)},
      {Rgb(255, 0, 0), Rgb(0, 0, 255), Rgb(0, 255, 0)},
      {Rgb(255, 255, 0), Rgb(0, 255, 255), Rgb(255, 0, 255), Rgb(0, 0, 0)},
      {Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(0, 0, 0)},
  };
  const int32_t levels[] = {0, 1, 64, 127, 128, 129, 191, 254, 255};
  int32_t beyond = 0;
  for (const std::vector<uint32_t>& palette : palettes) {
    LoadBoth(palette);
    const int32_t n = static_cast<int32_t>(palette.size());
    for (int32_t r : levels) {
      for (int32_t g : levels) {
        for (int32_t b : levels) {
          SCOPED_TRACE(testing::Message()
                       << "palette of " << n << ", query " << r << "," << g << "," << b);
          const int32_t nearest = mqxref::FindNearestColor(r, g, b, n);
          const int32_t dR = r - Red(palette[nearest]), dG = g - Green(palette[nearest]),
                        dB = b - Blue(palette[nearest]);
          // Adds 1 when the comparison holds. Against black, (255,64,0) gives 65025 + 4096 = 69121
          // and counts; (255,0,0) gives 65025 and does not.
          beyond += dR * dR + dG * dG + dB * dB >= 65535;
          for (const NearestForm& form : AllNearestForms()) {
            ASSERT_EQ(form.form(g_planes, r, g, b, n), nearest) << form.name;
          }
          const int32_t mr = std::min(255, std::max(0, 2 * r - Red(palette[nearest])));
          const int32_t mg = std::min(255, std::max(0, 2 * g - Green(palette[nearest])));
          const int32_t mb = std::min(255, std::max(0, 2 * b - Blue(palette[nearest])));
          const int32_t partner = mqxref::FindPartnerColor(mr, mg, mb, r, g, b, n, nearest);
          for (const PartnerForm& form : AllPartnerForms()) {
            ASSERT_EQ(form.form(g_planes, mr, mg, mb, r, g, b, n, nearest), partner) << form.name;
          }
        }
      }
    }
  }
  // Guards the test itself: if the palettes or levels were changed so that few distances passed
  // the limit, the comparisons above would still succeed without exercising the wide case.
  EXPECT_GT(beyond, 100) << "too few queries beyond the 16-bit range";
}

TEST(ErrorShare, RoundsHalfAwayFromZeroLikeTheDoubleForm) {
  struct Row {
    int32_t e, weight, share;
  };
  // Each share is e * weight / 16. The exact halves show the rounding: 8/16 gives 1, -8/16 gives
  // -1, and 40/16 = 2.5 gives 3 where rounding to even would give 2. 255 * 7 / 16 = 111.5625 gives
  // 112.
  const Row table[] = {{8, 1, 1},  {-8, 1, -1}, {7, 1, 0}, {24, 1, 2},    {40, 1, 3},
                       {-2, 3, 0}, {3, 5, 1},   {2, 7, 1}, {255, 7, 112}, {-255, 7, -112}};
  for (const Row& row : table) {
    SCOPED_TRACE(testing::Message() << row.e << " x " << row.weight << "/16");
    EXPECT_EQ(mqx::ErrorShare(row.e, row.weight), row.share);
  }
  for (int32_t weight : {1, 3, 5, 7}) {
    for (int32_t e = -255; e <= 255; ++e) {
      // A sixteenth is a power of two, so the product is exact in a double and the halves are true
      // halves.
      const double product = e * weight * 0.0625;
      // The cast truncates toward zero, so 0.5 is added with the sign of the error to round halves
      // away from zero.
      const int32_t expected = static_cast<int32_t>(e >= 0 ? product + 0.5 : product - 0.5);
      ASSERT_EQ(mqx::ErrorShare(e, weight), expected) << e << " x " << weight;
    }
  }
}

using RemapFn = int32_t(MQX_CALL*)(uint32_t*, int32_t, int32_t, const uint32_t*, int32_t, int32_t);
using RemapModel = int32_t (*)(uint32_t*, int32_t, int32_t, const uint32_t*, int32_t, int32_t);

struct OutOfMemoryCase {
  const char* name;
  RemapFn remap;
  RemapModel model;
  int32_t width, height;  // small calls take a hash memo, large ones the cell table
};

TEST(RemapOutOfMemory, ChangesNoPixelAndLeaksNothing) {
  const OutOfMemoryCase cases[] = {
      {"dither, small call", mqxDitherImage, mqxref::DitherImage, 8, 5},
      {"dither, large call", mqxDitherImage, mqxref::DitherImage, 640, 420},
      {"bayer, small call", mqxBayer4Image, mqxref::Bayer4Image, 8, 5},
      {"bayer, large call", mqxBayer4Image, mqxref::Bayer4Image, 640, 420},
  };
  // A complete call with this palette comes before the refused one, which uses another palette, so
  // neither the refusal nor the call after it can be met with results kept for these colors.
  const std::vector<uint32_t> first = {0x000000, 0xFFFFFF, 0x808080, 0xFF0000};
  std::vector<uint32_t> second = {0x102030, 0x405060, 0x0000FF};
  // Longer than one vector step, so that large dither calls use candidate cells.
  for (uint32_t i = 0; i < 40; ++i) second.push_back(i * 0x050607);
  std::mt19937 rng(9);
  for (const OutOfMemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t total = c.width * c.height;
    const int32_t length = static_cast<int32_t>(second.size());
    std::vector<uint32_t> image(static_cast<std::size_t>(total));
    for (uint32_t& p : image) p = 0xFF000000u | (rng() & 0xFFFFFF);
    // The first call writes into a copy, since image is needed unchanged as the input of the later
    // calls and as the yardstick for the refused one.
    std::vector<uint32_t> scratch = image;
    ASSERT_EQ(c.remap(scratch.data(), c.width, c.height, first.data(), 4, 0), total);
    std::vector<uint32_t> pixels = image;
    // From here to the reset the checks are EXPECT, which do not leave the test, so a failed one
    // cannot leave the refusal switched on for later tests.
    mqx::testing::FailAllocationsAfter(0);
    EXPECT_EQ(c.remap(pixels.data(), c.width, c.height, second.data(), length, 0), 0);
    // One attempt means the call gave up at its first refusal instead of asking again. The count
    // is read before the refusal is lifted.
    EXPECT_EQ(mqx::testing::ScratchAttempts(), 1);
    mqx::testing::FailAllocationsAfter(-1);
    EXPECT_EQ(mqx::testing::LiveScratchBlocks(), 0);
    // The remapper works in place, so a refused call must give up before it writes its first
    // pixel.
    EXPECT_EQ(pixels, image);

    // The next call is whole.
    std::vector<uint32_t> expected = image;
    ASSERT_EQ(c.model(expected.data(), c.width, c.height, second.data(), length, 0), total);
    // Runs on the buffer of the refused call, which still equals image if the check above held;
    // the model started from image, so the two results are comparable.
    EXPECT_EQ(c.remap(pixels.data(), c.width, c.height, second.data(), length, 0), total);
    EXPECT_EQ(pixels, expected);
    EXPECT_EQ(mqx::testing::LiveScratchBlocks(), 0);
  }
}

}  // namespace
