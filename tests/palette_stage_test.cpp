// mqxMakePalette and mqxRemapIndexes: the argument checks, the palette
// against its plain model, the indexes against the fourteen exports'
// remappers, resumed slices, and partial alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "mqxReduce.h"
#include "reference/refine.h"
#include "support/guarded.h"

namespace {

using mqxtest::Guarded;

// A smooth picture with noise: many colors, of which a few dominate.
std::vector<uint32_t> Picture(int32_t w, int32_t h, uint32_t seed, int noise) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // One draw per pixel, from -noise to noise, goes to all three channels alike, so the noise
      // moves a pixel's brightness rather than scattering its channels. The generator is seeded by
      // the caller, so the same arguments give the same picture again.
      const int n = noise > 0 ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0;
      // The clamp keeps each channel within its byte. Without it a value such as 0 - 12 at the
      // left edge would turn into a large unsigned number and spill into the other channels once
      // shifted.
      auto ch = [&](int v) { return static_cast<uint32_t>(std::clamp(v + n, 0, 255)); };
      px[static_cast<size_t>(y) * w + x] =
          0xFF000000u | ch(x * 255 / w) << 16 | ch(y * 255 / h) << 8 | ch((x + y) * 127 / (w + h));
    }
  }
  return px;
}

// Remaps the whole image by calling again from the position the last call returned, until that
// position is w * h. The pixels come by value, so the caller's image stays as it was and can be
// compared or remapped again.
std::vector<uint8_t> RemapAll(std::vector<uint32_t> pixels, int32_t w, int32_t h,
                              const std::vector<uint32_t>& palette, int32_t mode, int32_t budget) {
  // The palettes passed here have far fewer than 0xEE (238) entries, so an index that no call
  // wrote cannot pass for a real one.
  std::vector<uint8_t> indexes(pixels.size(), 0xEE);
  int32_t pos = 0, calls = 0;
  while (pos != w * h) {
    const int32_t next =
        mqxRemapIndexes(pixels.data(), w, h, palette.data(), static_cast<int32_t>(palette.size()),
                        mode, indexes.data(), pos, budget);
    // A refused call returns 0 and would leave the loop running forever, so a position that does
    // not advance is reported and ends it. ASSERT_GT cannot be used, since it needs a function
    // that returns void.
    EXPECT_GT(next, pos);
    if (next <= pos) break;
    pos = next;
    ++calls;
  }
  return indexes;
}

// Each case spoils one argument of an otherwise good call; the result must be 0 and the palette
// untouched. In the last case 65536 x 65536 is 2^32, which becomes 0 in 32-bit arithmetic, and px
// holds only 64 pixels, so the size has to be refused before the pixels are read.
TEST(MakePalette, RefusesBadArguments) {
  const std::vector<uint32_t> px = Picture(8, 8, 1, 20);
  struct Case {
    int32_t w, h, maxColors, flags;
  } cases[] = {{0, 8, 16, 0}, {8, 0, 16, 0},  {8, 8, 0, 0},         {8, 8, 257, 0},
               {8, 8, 16, 4}, {8, 8, 16, -1}, {65536, 65536, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.w << "x" << c.h << " n=" << c.maxColors << " f=" << c.flags);
    // The buffer has room for 256 entries whatever maxColors says, and the guards show a write
    // outside it. Comparing the values before and after shows a write inside it.
    Guarded<uint32_t> palette(256);
    const std::vector<uint32_t> before = palette.values();
    EXPECT_EQ(mqxMakePalette(px.data(), c.w, c.h, c.maxColors, c.flags, palette.data()), 0);
    EXPECT_EQ(palette.values(), before);
    EXPECT_TRUE(palette.GuardsIntact());
  }
}

// Images with no more colors than the palette may hold: the entries are the image's own colors.
// Without the soft alpha flag a pixel of alpha 0x80 counts as opaque, so blue comes out as
// 0xFF0000FF, and any alpha 0 pixel puts entry 0 in front. With a single entry allowed, the opaque
// color wins over the transparent one. With soft alpha, blue keeps its 0x80 and goes before red,
// although red occurs first.
TEST(MakePalette, ExactColorsInOrderOfFirstOccurrence) {
  const uint32_t red = 0xFFFF0000u, blue = 0x800000FFu, clear = 0x00123456u;
  struct Case {
    const char* name;
    std::vector<uint32_t> pixels;
    int32_t maxColors, flags;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"opaque", {blue, red, blue}, 16, 0, {0xFF0000FFu, 0xFFFF0000u}},
      {"transparent first", {red, clear, blue}, 3, 0, {0, 0xFFFF0000u, 0xFF0000FFu}},
      {"only transparent", {clear, 0}, 4, 0, {0}},
      {"one entry: opaque", {red, clear}, 1, 0, {0xFFFF0000u}},
      {"soft alpha",
       {red, clear, blue, blue},
       3,
       MQX_PALETTE_SOFT_ALPHA,
       {0, 0x800000FFu, 0xFFFF0000u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t flags = c.flags;
    // The buffer is exactly maxColors long, so an entry written beyond the limit lands in the
    // guards.
    Guarded<uint32_t> palette(static_cast<size_t>(c.maxColors));
    // The pixels are passed as one row, which makes the order of first occurrence the order of the
    // list.
    const int32_t k = mqxMakePalette(c.pixels.data(), static_cast<int32_t>(c.pixels.size()), 1,
                                     c.maxColors, flags, palette.data());
    ASSERT_EQ(k, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(std::vector<uint32_t>(palette.data(), palette.data() + k), c.expected);
    EXPECT_TRUE(palette.GuardsIntact());
  }
}

// Images with more colors than entries, where the palette has to be computed. The expected entries
// come from the reference model, one palette for the plain run and one tuned for diffusion, and
// must match bit for bit and in order.
TEST(MakePalette, RefinedPaletteMatchesThePlainModel) {
  struct Case {
    int32_t w, h, maxColors, noise;
    bool transparent;
  } cases[] = {{64, 48, 16, 12, false},
               {64, 48, 2, 30, false},
               {40, 40, 255, 9, false},
               {40, 40, 256, 9, false},
               {64, 48, 16, 12, true},
               {33, 17, 1, 40, false},
               {80, 60, 64, 3, true},
               // Past 2^21 pixels the rounds for diffusion follow bands of rows.
               {2100, 1000, 6, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n=" << c.maxColors
                                    << (c.transparent ? " with alpha 0" : ""));
    std::vector<uint32_t> px = Picture(c.w, c.h, 7u + static_cast<uint32_t>(c.maxColors), c.noise);
    // Every fifth pixel gets alpha 0 but keeps its color bits, so a census that counted those
    // colors would differ from the model.
    if (c.transparent) {
      for (size_t i = 0; i < px.size(); i += 5) px[i] &= 0x00FFFFFFu;
    }
    for (bool diffusion : {false, true}) {
      SCOPED_TRACE(diffusion ? "tuned for diffusion" : "plain");
      const std::vector<uint32_t> expected =
          mqxref::MakePalette(px, c.w, c.h, c.maxColors, diffusion);
      // The model must fill the palette to the limit, or the case would test an image with too few
      // colors instead of the refinement.
      ASSERT_EQ(static_cast<int32_t>(expected.size()), c.maxColors);  // N asked, N given
      std::vector<uint32_t> palette(256, 0xDEADBEEF);
      const int32_t tuned = diffusion ? MQX_PALETTE_DITHER : 0;
      for (int32_t flags : {0, MQX_PALETTE_SOFT_ALPHA}) {  // no partial alpha: the same either way
        const int32_t k =
            mqxMakePalette(px.data(), c.w, c.h, c.maxColors, flags | tuned, palette.data());
        ASSERT_EQ(k, c.maxColors);
        // The buffer always holds 256 entries, so only the first k are compared.
        EXPECT_EQ(std::vector<uint32_t>(palette.begin(), palette.begin() + k), expected);
      }
    }
  }
}

// VRAMCopyPalMode's index of every pixel's color among colors.
std::vector<uint8_t> NearestIndexes(const std::vector<uint32_t>& px, int32_t w, int32_t h,
                                    const std::vector<uint32_t>& colors) {
  // Rows of both bitmaps are padded to a multiple of 4 bytes. For w = 97 a 24-bit row takes 291
  // bytes and has a stride of 292, and an index row takes 97 and has a stride of 100.
  const int32_t stride24 = MQX_DIB_STRIDE(w, 24), stride8 = MQX_DIB_STRIDE(w, 8);
  std::vector<uint8_t> rows24(static_cast<size_t>(stride24) * h),
      rows8(static_cast<size_t>(stride8) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = px[static_cast<size_t>(y) * w + x];
      uint8_t* p = rows24.data() + y * stride24 + 3 * x;
      // The bytes go blue, green, red, from the low end of the pixel up. Alpha is dropped, so a
      // transparent pixel is matched by its color bits like any other.
      p[0] = v & 0xFF;
      p[1] = v >> 8 & 0xFF;
      p[2] = v >> 16 & 0xFF;
    }
  }
  EXPECT_EQ(VRAMCopyPalMode(rows24.data(), rows8.data(), w, h, colors.data(),
                            static_cast<int32_t>(colors.size())),
            1);
  // The result has one byte per pixel without the row padding, so that it compares directly with
  // what mqxRemapIndexes writes.
  std::vector<uint8_t> indexes(px.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x)
      indexes[static_cast<size_t>(y) * w + x] = rows8[y * stride8 + x];
  }
  return indexes;
}

// The lattice of damped diffusion: pixels kept out of it, each taking its
// nearest entry.
bool IsSink(size_t position, int32_t w) {
  // With x + 2y divisible by 5, one pixel in five is a sink: x = 0, 5, 10 in row 0, x = 3, 8 in
  // row 1, x = 1, 6 in row 2. A step to any of the eight neighbors changes the sum by 1, 2 or 3,
  // so no two sinks touch, not even diagonally.
  return (static_cast<int32_t>(position % w) + 2 * static_cast<int32_t>(position / w)) % 5 == 0;
}

// Damped diffusion through the fourteen exports: mqxDitherImage with the
// sinks and every pixel that `alone` leaves out transparent, the sinks the
// nearest color. Indexes into colors.
std::vector<uint8_t> DampedIndexes(const std::vector<uint32_t>& px, int32_t w, int32_t h,
                                   const std::vector<uint32_t>& colors,
                                   bool (*diffused)(uint32_t)) {
  std::vector<uint32_t> alone = px;
  for (size_t i = 0; i < alone.size(); ++i) {
    // Clearing only the top byte keeps the color bits. The sinks and the pixels left out become
    // transparent to mqxDitherImage, which is what takes them out of the diffusion.
    if (!diffused(alone[i]) || IsSink(i, w)) alone[i] &= 0xFFFFFF;
  }
  EXPECT_EQ(
      mqxDitherImage(alone.data(), w, h, colors.data(), static_cast<int32_t>(colors.size()), 0),
      w * h);
  // Every pixel starts with the nearest entry of its original color, taken from px and not from
  // the dithered copy. The loop below then replaces the index of each diffused pixel that is not a
  // sink.
  std::vector<uint8_t> indexes = NearestIndexes(px, w, h, colors);
  for (size_t i = 0; i < px.size(); ++i) {
    if (!diffused(px[i]) || IsSink(i, w)) continue;
    // The dithered copy holds colors, so the index is looked up again. std::find returns the first
    // match, so of duplicate entries the lowest index is expected.
    const auto at = std::find(colors.begin(), colors.end(), alone[i] & 0xFFFFFF);
    EXPECT_NE(at, colors.end());
    indexes[i] = static_cast<uint8_t>(at - colors.begin());
  }
  return indexes;
}

// Opaque pixels and a palette of alpha 255: the indexes of the fourteen
// exports' remapped colors, whatever the budget of each call.
TEST(RemapIndexes, OpaqueIndexesAreTheFourteenExportsResults) {
  // The width is odd and no multiple of 4, so the bitmap rows built in NearestIndexes do have
  // padding.
  const int32_t w = 97, h = 61;
  const std::vector<uint32_t> px = Picture(w, h, 3, 25);
  std::vector<uint32_t> palette(24);
  ASSERT_EQ(mqxMakePalette(px.data(), w, h, 24, 0, palette.data()), 24);
  std::vector<uint32_t> colors(palette.size());
  // The older exports get the palette without its alpha byte. The order stays the same, so an
  // index into colors is an index into palette as well.
  for (size_t i = 0; i < palette.size(); ++i) colors[i] = palette[i] & 0xFFFFFF;

  // mqxBayer4Image replaces the pixels in place, so it works on a copy, and the colors it leaves
  // are turned back into indexes below.
  std::vector<uint32_t> ordered = px;
  ASSERT_EQ(mqxBayer4Image(ordered.data(), w, h, colors.data(), 24, 0), w * h);
  std::vector<uint8_t> orderedIndexes(px.size());
  for (size_t i = 0; i < px.size(); ++i) {
    const auto at = std::find(colors.begin(), colors.end(), ordered[i] & 0xFFFFFF);
    ASSERT_NE(at, colors.end());
    orderedIndexes[i] = static_cast<uint8_t>(at - colors.begin());
  }
  struct Mode {
    int32_t mode;
    const char* name;
    std::vector<uint8_t> expected;
  } modes[] = {{MQX_REMAP_NEAREST, "nearest", NearestIndexes(px, w, h, colors)},
               {MQX_REMAP_DIFFUSION, "damped diffusion",
                DampedIndexes(px, w, h, colors, [](uint32_t v) { return v >> 24 != 0; })},
               {MQX_REMAP_ORDERED, "ordered", orderedIndexes}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    // Budget 0 does the rest of the image in one call, and any other stops at the first row end at
    // or past it. With rows of 97 pixels, 1 gives one row per call, 200 gives three rows (291
    // pixels) and 1000 gives eleven (1067). For diffusion this also checks that the error carries
    // over from one call to the next.
    for (int32_t budget : {0, 1, 200, 1000}) {
      SCOPED_TRACE(budget);
      EXPECT_EQ(RemapAll(px, w, h, palette, m.mode, budget), m.expected);
    }
  }
}

// The result is the position to go on from, or 0 for a refused call. On a 10 x 4 image a budget of
// 15 from 0 ends at 20, a budget of 1 from 5 ends at 10, and budget 0 from 30 ends at 40. A start
// at 40, where nothing is left, gives 0 too. Mode 3 is accepted and mode 4 is not.
TEST(RemapIndexes, RefusesBadArgumentsAndStopsAtRowEnds) {
  const int32_t w = 10, h = 4;
  const std::vector<uint32_t> palette = {0xFF000000u, 0xFFFFFFFFu};
  struct Case {
    int32_t w, h, length, mode, start, budget, result;
  } cases[] = {{w, h, 2, 0, 0, 0, 40},  {w, h, 2, 1, 0, 15, 20}, {w, h, 2, 2, 5, 1, 10},
               {w, h, 2, 3, 0, 15, 20}, {w, h, 2, 1, 30, 0, 40}, {w, h, 2, 0, 40, 0, 0},
               {w, h, 2, 0, -1, 0, 0},  {w, h, 0, 0, 0, 0, 0},   {w, h, 257, 0, 0, 0, 0},
               {w, h, 2, 4, 0, 0, 0},   {w, h, 2, 0, 0, -1, 0},  {0, h, 2, 0, 0, 0, 0},
               {w, 0, 2, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " mode " << c.mode << " start "
                                    << c.start << " budget " << c.budget);
    // The buffers are sized by the good w and h, not by the case's own, so the cases with a zero
    // side still have real memory behind them.
    Guarded<uint32_t> px(Picture(w, h, 5, 40));
    Guarded<uint8_t> indexes(static_cast<size_t>(w * h), 0x77);
    const std::vector<uint32_t> before = px.values();
    // There are 257 entries, so that the case of length 257 is refused for its length while the
    // memory it names exists.
    std::vector<uint32_t> pal(257, 0xFF808080u);
    std::copy(palette.begin(), palette.end(), pal.begin());
    EXPECT_EQ(mqxRemapIndexes(px.data(), c.w, c.h, pal.data(), c.length, c.mode, indexes.data(),
                              c.start, c.budget),
              c.result);
    // Only a refused call must leave pixels and indexes as they were; the guards are checked after
    // every call.
    if (c.result == 0) {
      EXPECT_EQ(px.values(), before);
      EXPECT_EQ(indexes.values(), std::vector<uint8_t>(static_cast<size_t>(w * h), 0x77));
    }
    EXPECT_TRUE(px.GuardsIntact());
    EXPECT_TRUE(indexes.GuardsIntact());
  }
}

TEST(RemapIndexes, NearestAndOrderedBandsFromSeveralThreadsGiveOnePassBytes) {
  // Bands of 1 to 7 rows, each started at its own row, all at once: the
  // bytes of one pass. Some pixels transparent, some partly, and the palette
  // with a partly transparent entry, so that every kind of pixel is in them.
  const int32_t w = 53, h = 90;
  std::vector<uint32_t> px = Picture(w, h, 9, 30);
  // Of every seventh pixel, those at odd positions get alpha 0 and those at even positions alpha
  // 0x80: pixel 0 is partly transparent, pixel 7 fully, pixel 14 partly again.
  for (size_t i = 0; i < px.size(); i += 7) px[i] &= i % 2 ? 0x00FFFFFFu : 0x80FFFFFFu;
  uint32_t entries[24];
  const int32_t made = mqxMakePalette(px.data(), w, h, 24, 0, entries);
  ASSERT_GT(made, 2);
  std::vector<uint32_t> palette(entries, entries + made);
  // Without the soft alpha flag mqxMakePalette makes no partly transparent entries, so one is
  // added by hand as the last index.
  palette.push_back(0x80406080u);
  // Diffusion is left out because there a row depends on the error from the rows above it, so
  // bands cannot start independently of each other.
  for (const int32_t mode : {MQX_REMAP_NEAREST, MQX_REMAP_ORDERED}) {
    SCOPED_TRACE(mode);
    const std::vector<uint8_t> whole = RemapAll(px, w, h, palette, mode, 0);
    std::vector<uint32_t> pixels = px;
    std::vector<uint8_t> indexes(px.size(), 0xEE);
    std::vector<std::thread> threads;
    // The band heights run 1, 2, up to 7 and then start again, so bands begin at rows 0, 1, 3, 6,
    // 10, 15, 21, 28, 29 and so on. The bands do not overlap, so no two threads are given the same
    // rows of pixels or indexes.
    for (int32_t y = 0, rows = 1; y < h; y += rows, rows = rows % 7 + 1) {
      const int32_t start = y * w, end = std::min(h, y + rows) * w;
      // The bounds are captured by value because they end with this loop pass, before the thread
      // may have read them. The buffers are captured by reference and outlive the threads, which
      // are joined below.
      threads.emplace_back([&, start, end] {
        // The budget is a whole number of rows from a row start, so the call must stop exactly at
        // the end of its band and not run into the next one.
        const int32_t next = mqxRemapIndexes(pixels.data(), w, h, palette.data(),
                                             static_cast<int32_t>(palette.size()), mode,
                                             indexes.data(), start, end - start);
        EXPECT_EQ(next, end);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(indexes, whole);
  }
}

// mqxMakePaletteShared from `members` threads on one zeroed team block: what
// each member returned, and the palette.
std::vector<int32_t> MakeShared(const std::vector<uint32_t>& px, int32_t w, int32_t h,
                                int32_t maxColors, int32_t flags, int32_t members,
                                std::vector<uint32_t>* palette) {
  // The block is new and zeroed for each call, so no state of an earlier team can reach this one.
  std::vector<int64_t> team(MQX_TEAM_WORDS, 0);
  // Each thread writes only its own slot, so the results need no lock, and a slot still at -1
  // would show a member that did not return a result.
  std::vector<int32_t> results(static_cast<size_t>(members), -1);
  palette->assign(256, 0xDEADBEEFu);
  std::vector<std::thread> threads;
  for (int32_t m = members - 1; m >= 0; --m) {  // member 0 last: the others wait for it
    threads.emplace_back([&, m] {
      results[static_cast<size_t>(m)] = mqxMakePaletteShared(
          px.data(), w, h, maxColors, flags, palette->data(), team.data(), m, members);
    });
  }
  // The palette and the results may be read only after every member has been joined.
  for (std::thread& t : threads) t.join();
  return results;
}

// For teams of one to four members, each member must return what mqxMakePalette returns, and the
// palette must be the same.
TEST(MakePaletteShared, TheBytesOfMakePaletteAtAnyNumberOfMembers) {
  // Random colors, enough for a chunk of the census per member; a photo-like
  // picture with transparent pixels; partial alpha (whose refinement runs on
  // member 0 alone); few colors (the image's own); and arguments refused.
  std::mt19937 rng(4);
  std::vector<uint32_t> noise(256 * 280);
  for (uint32_t& p : noise) p = 0xFF000000u | (rng() & 0xFFFFFFu);
  std::vector<uint32_t> picture = Picture(120, 90, 3, 20);
  for (size_t i = 0; i < picture.size(); i += 11) picture[i] &= 0x00FFFFFFu;
  std::vector<uint32_t> soft = picture;
  // This runs after the alpha 0 pass, so pixels at multiples of 55 turn from fully to partly
  // transparent, and the image holds all three kinds.
  for (size_t i = 0; i < soft.size(); i += 5) soft[i] = (soft[i] & 0x00FFFFFFu) | 0x7F000000u;
  const std::vector<uint32_t> few(1000, 0xFF123456u);
  struct Case {
    const char* name;
    const std::vector<uint32_t>* px;
    int32_t w, h, maxColors, flags;
  } cases[] = {{"noise", &noise, 256, 280, 256, 0},
               {"picture", &picture, 120, 90, 16, MQX_PALETTE_DITHER},
               {"soft alpha", &soft, 120, 90, 24, MQX_PALETTE_SOFT_ALPHA},
               {"few colors", &few, 50, 20, 8, 0},
               {"refused", &few, 50, 20, 300, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> want(256, 0xDEADBEEFu);
    const int32_t k = mqxMakePalette(c.px->data(), c.w, c.h, c.maxColors, c.flags, want.data());
    for (const int32_t members : {1, 2, 3, 4}) {
      SCOPED_TRACE(members);
      std::vector<uint32_t> got;
      EXPECT_EQ(MakeShared(*c.px, c.w, c.h, c.maxColors, c.flags, members, &got),
                std::vector<int32_t>(static_cast<size_t>(members), k));
      // All 256 entries are compared, not just the first k, so entries past the end, and the whole
      // palette of the refused case, must still hold the fill value.
      EXPECT_EQ(got, want);
    }
  }
}

TEST(MakePalette, MillionsOfColorsRefinedOverTheCoarseCensus) {
  // 2.3 million colors among 2.4 million opaque pixels (and some of alpha 0):
  // the plain model's coarse refinement, the same with and without the
  // diffusion flag, and on a team. Then 2.2 million colors in the rest of an
  // image of which 3 pixels in 10 share one color, which keeps the count
  // from being taken straight from the pixels: the census list is made
  // coarse instead, to the same entries.
  struct Case {
    int32_t w, h;
    bool spotted;
  } cases[] = {{2048, 1200, false}, {2048, 1700, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spotted ? "spotted noise" : "noise");
    std::mt19937 rng(21);
    std::vector<uint32_t> px(static_cast<size_t>(c.w) * c.h);
    for (size_t i = 0; i < px.size(); ++i) {
      // In the spotted case the first three pixels of every ten share one color, and the generator
      // is not advanced for them.
      const uint32_t color = c.spotted && i % 10 < 3 ? 0x204060u : rng() & 0xFFFFFFu;
      // Pixels of alpha 0 keep random color bits, which must not count as colors.
      px[i] = (i % 97 == 0 ? 0u : 0xFF000000u) | color;
    }
    const std::vector<uint32_t> expected = mqxref::MakePalette(px, c.w, c.h, 16, false);
    ASSERT_EQ(expected.size(), 16u);
    // The expected palette is the plain one for both flags: at this number of colors the diffusion
    // flag must not change the entries.
    for (int32_t flags : {0, MQX_PALETTE_DITHER}) {
      SCOPED_TRACE(flags);
      std::vector<uint32_t> palette(256, 0xDEADBEEFu);
      ASSERT_EQ(mqxMakePalette(px.data(), c.w, c.h, 16, flags, palette.data()), 16);
      EXPECT_EQ(std::vector<uint32_t>(palette.begin(), palette.begin() + 16), expected);
    }
    std::vector<uint32_t> shared;
    // The team run uses the diffusion flag and must still give the plain model's entries, with all
    // three members returning 16.
    EXPECT_EQ(MakeShared(px, c.w, c.h, 16, MQX_PALETTE_DITHER, 3, &shared),
              std::vector<int32_t>(3, 16));
    EXPECT_EQ(std::vector<uint32_t>(shared.begin(), shared.begin() + 16), expected);
  }
}

// An icon-like image: an opaque disc with a soft edge and a faint shadow.
std::vector<uint32_t> SoftIcon(int32_t size) {
  std::vector<uint32_t> px(static_cast<size_t>(size) * size);
  const int32_t c = size / 2, r = size / 3;
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      // Distances are compared as squares, which keeps the shapes exact in integers. The shadow's
      // center lies 3 pixels right of and 4 below the disc's.
      const int32_t d2 = (x - c) * (x - c) + (y - c) * (y - c);
      const int32_t s2 = (x - c - 3) * (x - c - 3) + (y - c - 4) * (y - c - 4);
      uint32_t v = 0;
      if (d2 <= r * r) {
        // The outer two pixels of the radius get alpha 140 and the inside 255. For size 48 the
        // radius is 16, so the edge runs from a squared distance of 196 to 256.
        const uint32_t a = d2 >= (r - 2) * (r - 2) ? 140 : 255;
        v = a << 24 | static_cast<uint32_t>(x * 255 / size) << 16 |
            static_cast<uint32_t>(y * 255 / size) << 8 | 0x40;
      } else if (s2 <= (r + 4) * (r + 4)) {
        // The shadow is black, and its alpha falls from the center outward to 8 at its rim. For
        // size 48 its radius is 20, so a pixel at distance 15 gets 8 + 40 * 5 / 20 = 18. Where the
        // disc covers it, the disc wins.
        v = static_cast<uint32_t>(8 + 40 * (r + 4 - static_cast<int32_t>(std::sqrt(s2))) / (r + 4))
            << 24;
      }
      px[static_cast<size_t>(y) * size + x] = v;
    }
  }
  return px;
}

// Error over black and over white, summed over channels and pixels.
int64_t CompositedError(const std::vector<uint32_t>& px, const std::vector<uint32_t>& palette,
                        const std::vector<uint8_t>& indexes) {
  int64_t sum = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    const uint32_t a = px[i], b = palette[indexes[i]];
    // One background alone would hide errors in alpha. Black of alpha 8 and a transparent pixel
    // both give 0 over black, but over white they give 247 and 255.
    for (int bg : {0, 255}) {
      for (int shift = 0; shift < 24; shift += 8) {
        auto over = [&](uint32_t v) {
          const int al = static_cast<int>(v >> 24), ch = static_cast<int>(v >> shift & 0xFF);
          return (ch * al + bg * (255 - al)) / 255;
        };
        const int64_t d = over(a) - over(b);
        sum += d * d;
      }
    }
  }
  return sum;
}

// With the soft alpha flag the entries must be distinct and the partly transparent ones must come
// before the opaque ones. Remapped in each of the three modes, the image must then have less than
// half the composited error it has with the palette made without the flag.
TEST(SoftAlpha, PartlyTransparentEntriesFirstAndLessCompositedError) {
  const int32_t size = 48;
  const std::vector<uint32_t> px = SoftIcon(size);
  for (int32_t n : {8, 16, 64}) {
    SCOPED_TRACE(n);
    std::vector<uint32_t> soft(256), binary(256);
    const int32_t k = mqxMakePalette(px.data(), size, size, n, MQX_PALETTE_SOFT_ALPHA, soft.data());
    ASSERT_EQ(k, n);
    // RemapAll takes the number of entries from the vector's size, so the unused tail has to go
    // first.
    soft.resize(static_cast<size_t>(k));
    EXPECT_EQ(std::set<uint32_t>(soft.begin(), soft.end()).size(), soft.size());
    const auto firstOpaque =
        std::find_if(soft.begin(), soft.end(), [](uint32_t e) { return e >> 24 == 255; });
    // If everything from the first opaque entry on is opaque, then no entry with a lower alpha can
    // follow one.
    EXPECT_TRUE(std::all_of(firstOpaque, soft.end(), [](uint32_t e) { return e >> 24 == 255; }));
    EXPECT_GT(firstOpaque - soft.begin(), 1);  // partial entries, not just the transparent one
    binary.resize(static_cast<size_t>(mqxMakePalette(px.data(), size, size, n, 0, binary.data())));
    for (int32_t mode : {MQX_REMAP_NEAREST, MQX_REMAP_DIFFUSION, MQX_REMAP_ORDERED}) {
      SCOPED_TRACE(mode);
      const auto softIndexes = RemapAll(px, size, size, soft, mode, 0);
      EXPECT_LT(CompositedError(px, soft, softIndexes),
                CompositedError(px, binary, RemapAll(px, size, size, binary, mode, 0)) / 2);
      // Slices of any budget give the same indexes as one call.
      EXPECT_EQ(RemapAll(px, size, size, soft, mode, 1), softIndexes);
      // Rows have 48 pixels, so this budget ends each call after three rows (144 pixels), while a
      // budget of 1 ends it after each row.
      EXPECT_EQ(RemapAll(px, size, size, soft, mode, 100), softIndexes);
    }
  }
}

// Under diffusion a partly transparent pixel neither gives nor takes error:
// the opaque pixels get what damped diffusion gives them among the opaque
// entries with every other pixel transparent.
TEST(SoftAlpha, DiffusionStaysWithinTheOpaquePixels) {
  const int32_t size = 40;
  const std::vector<uint32_t> px = SoftIcon(size);
  std::vector<uint32_t> palette(32);
  palette.resize(static_cast<size_t>(
      mqxMakePalette(px.data(), size, size, 32, MQX_PALETTE_SOFT_ALPHA, palette.data())));
  // The opaque entries are copied out, and opaqueAt keeps where each came from. If five entries
  // with lower alpha come first, opaque[0] is palette[5] and opaqueAt[0] is 5.
  std::vector<uint32_t> opaque;
  std::vector<uint8_t> opaqueAt;
  for (size_t j = 0; j < palette.size(); ++j) {
    if (palette[j] >> 24 == 255) {
      opaque.push_back(palette[j] & 0xFFFFFF);
      opaqueAt.push_back(static_cast<uint8_t>(j));
    }
  }
  ASSERT_FALSE(opaque.empty());
  // Only pixels of alpha 255 count as diffused here, so a partly transparent pixel is cut out of
  // the expected diffusion just like a sink.
  const auto expected =
      DampedIndexes(px, size, size, opaque, [](uint32_t v) { return v >> 24 == 255; });
  const auto indexes = RemapAll(px, size, size, palette, MQX_REMAP_DIFFUSION, 0);
  for (size_t i = 0; i < px.size(); ++i) {
    // For the other pixels DampedIndexes gives the nearest opaque entry by color alone, which says
    // nothing about the entry their alpha calls for, so they are not compared.
    if (px[i] >> 24 != 255) continue;
    // The expected index counts opaque entries only and is mapped back to its place in the full
    // palette before the comparison.
    EXPECT_EQ(indexes[i], opaqueAt[expected[i]]) << "pixel " << i;
  }
}

}  // namespace
