// The VRAM row routines: nearest-index conversion, color census, palette
// collection and index histogram over bottom-up DIB rows.
#include "reference/bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mqxReduce.h"
#include "support/extreme_sizes.h"
#include "support/guarded.h"

namespace {

// Feeds hand-written and random DIB rows to the four VRAM calls and checks the results against
// literal values or the plain model in mqxref. Rows24 lays out chosen pixels and RandomRows makes
// bulk data; where a model is used, it and the call under test read the same bytes. Output buffers
// are prefilled with a known value, and most are Guarded, so a stray write shows as a changed fill
// or guard. Refusal checks snapshot the raw bytes first and compare them afterwards. Pixels are
// written blue first, as in memory, so {0, 0, 255} is red.
struct Bgr {
  uint8_t b, g, r;
};

// A 24-bit bitmap whose row padding holds a marker, so reading it would show.
std::vector<uint8_t> Rows24(int32_t width, const std::vector<std::vector<Bgr>>& rows,
                            uint8_t padding = 0xEE) {
  // A row's bytes are rounded up to a multiple of four: 5 pixels take 15 bytes and a stride of 16,
  // leaving one padding byte.
  const size_t stride = static_cast<size_t>(mqxref::DibStride(width, 24));
  std::vector<uint8_t> bytes(stride * rows.size(), padding);
  // rows[0] is the first row in memory, which in a bottom-up bitmap is the lowest one on screen.
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t x = 0; x < rows[r].size(); ++x) {
      bytes[r * stride + 3 * x] = rows[r][x].b;
      bytes[r * stride + 3 * x + 1] = rows[r][x].g;
      bytes[r * stride + 3 * x + 2] = rows[r][x].r;
    }
  }
  return bytes;
}

// Palette entries hold red in bits 16 to 23 and blue in the low byte, the reverse of the listing
// order in Bgr: {7, 8, 9} becomes 0x090807.
uint32_t Rgb(Bgr c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }

// distinctValues sets how many values are drawn from, with repeats, so a small bitmap may show
// fewer. It must be at least 1, since it is used as a modulus.
std::vector<uint8_t> RandomRows(std::mt19937& rng, int32_t width, int32_t height, int bits,
                                int distinctValues) {
  std::vector<uint8_t> bytes(static_cast<size_t>(mqxref::DibStride(width, bits)) * height);
  if (bits == 8) {
    for (uint8_t& v : bytes) v = static_cast<uint8_t>(rng() % distinctValues);
    return bytes;
  }
  std::vector<uint32_t> colors(distinctValues);
  for (uint32_t& c : colors) c = rng() & 0xFFFFFF;
  // Triples run on across row ends. Where the stride is not a multiple of 3, later rows begin
  // inside a triple and mix two draws: at width 1 the stride is 4, so row 1 takes bytes 4 to 6,
  // the green and red of one draw and the blue of the next. A bitmap can therefore hold more
  // colors than were drawn. Up to two bytes at the very end stay zero.
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const uint32_t c = colors[rng() % colors.size()];
    bytes[i] = uint8_t(c), bytes[i + 1] = uint8_t(c >> 8), bytes[i + 2] = uint8_t(c >> 16);
  }
  return bytes;  // padding bytes hold colors too: any read of them would change results
}

// Sizes every routine must refuse before reading or writing: not positive, or a
// bitmap of stride x height bytes that does not fit int32_t at 24 bits per pixel.
struct BadSize {
  int32_t width, height;
};
// The large entries overflow in different ways: 715827883 * 3 is 2147483649, two past INT32_MAX,
// within a single row, while 400000000 * 3 still fits and overflows only when multiplied by the
// height of 2. A one-pixel row takes 4 bytes, so the height INT32_MAX overflows too.
const BadSize kBadSizes[] = {{0, 1},         {1, 0},         {-1, 1},
                             {1, -5},        {INT32_MIN, 3}, {715827883, 1},
                             {400000000, 2}, {1, INT32_MAX}, {INT32_MAX, 1}};
// The same for 8-bit rows, whose strides are a third as long.
const BadSize kBadSizes8[] = {{0, 1},         {1, 0},         {-1, 1},       {1, -5},
                              {65536, 32768}, {1, 536870912}, {INT32_MAX, 1}};

// VRAMCopyPalMode of src against the plain model: the same index rows, and
// nothing written past them.
void ExpectCopyPalModeLikeTheModel(const std::vector<uint8_t>& src, int32_t width, int32_t height,
                                   const std::vector<uint32_t>& palette) {
  const int32_t length = static_cast<int32_t>(palette.size());
  // An index row is one byte per pixel rounded up to four, so width 5 takes 8 bytes.
  const size_t dstBytes = (static_cast<uint32_t>(width) + 3) / 4 * 4 *
                          static_cast<size_t>(static_cast<uint32_t>(height));
  mqxtest::Guarded<uint8_t> dst(dstBytes, 0x77);
  // Both buffers start from the same fill, so padding that neither call writes compares equal and
  // a write to it by one of them shows as a difference.
  std::vector<uint8_t> expected(dstBytes, 0x77);
  ASSERT_EQ(mqxref::CopyPalMode(src.data(), expected.data(), width, height, palette.data(), length),
            1);
  // A failed ASSERT leaves this helper only; the calling test goes on with its next case.
  ASSERT_EQ(VRAMCopyPalMode(src.data(), dst.data(), width, height, palette.data(), length), 1);
  ASSERT_EQ(dst.values(), expected);
  ASSERT_TRUE(dst.GuardsIntact());
}

TEST(VramCopyPalMode, FiveByTwoExample) {
  const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF};
  // The second row holds near misses: (10,10,10) must go to black at index 0, (250,250,250) to
  // white at 1, and a red of 250 to pure red at 2.
  const std::vector<uint8_t> src =
      Rows24(5, {{{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}},
                 {{255, 0, 0}, {0, 0, 0}, {10, 10, 10}, {250, 250, 250}, {0, 0, 250}}});
  ASSERT_EQ(src.size(), 32u);
  mqxtest::Guarded<uint8_t> dst(16, 0xCC);
  EXPECT_EQ(VRAMCopyPalMode(src.data(), dst.data(), 5, 2, palette.data(), 5), 1);
  // Three bytes after each group of five indexes are row padding and must keep the 0xCC fill.
  const std::vector<uint8_t> expected = {0, 1, 2, 3, 4, 0xCC, 0xCC, 0xCC,
                                         4, 0, 0, 1, 2, 0xCC, 0xCC, 0xCC};
  EXPECT_EQ(dst.values(), expected);
  EXPECT_TRUE(dst.GuardsIntact());
}

TEST(VramCopyPalMode, RefusedArgumentsWriteNothing) {
  // 257 entries back the length of 257, so that case is about the limit and not about a short
  // array.
  std::vector<uint32_t> palette(257, 0x123456);
  const std::vector<uint8_t> src(64, 0x40);
  struct Case {
    int32_t width, height, length;
  };
  std::vector<Case> cases = {{2, 2, 0}, {2, 2, -1}, {2, 2, 257}, {2, 2, INT32_MIN}};
  // A valid length of 4 goes with each bad size, leaving the size as the sole reason to refuse.
  for (const BadSize& s : kBadSizes) cases.push_back({s.width, s.height, 4});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " length " << c.length);
    mqxtest::Guarded<uint8_t> dst(16);
    // raw() includes the guard bytes, so the comparison after the call covers the surroundings of
    // dst as well as its contents.
    const std::vector<uint8_t> before = dst.raw();
    EXPECT_EQ(VRAMCopyPalMode(src.data(), dst.data(), c.width, c.height, palette.data(), c.length),
              0);
    EXPECT_EQ(dst.raw(), before);
  }
  // The largest palette is accepted; index 255 survives the trip through the cache.
  palette[255] = 0x404040;
  mqxtest::Guarded<uint8_t> dst(8);
  EXPECT_EQ(VRAMCopyPalMode(src.data(), dst.data(), 2, 2, palette.data(), 256), 1);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 255);
}

// Random bitmaps and palettes against the plain model, including the row
// padding of the destination (never written) and palettes with duplicates.
TEST(VramCopyPalMode, MatchesModel) {
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 24; ++trial) {
    const int32_t width = 1 + static_cast<int32_t>(rng() % 37);
    const int32_t height = 1 + static_cast<int32_t>(rng() % 9);
    // The first four trials use the full 256 entries; the rest use 1 to 40.
    const int32_t length = trial < 4 ? 256 : 1 + static_cast<int32_t>(rng() % 40);
    SCOPED_TRACE(::testing::Message() << width << "x" << height << " length " << length);
    std::vector<uint32_t> palette(length);
    for (uint32_t& e : palette) e = rng();  // top byte must be ignored
    // With two equal entries, the choice between index 1 and the last index must agree with the
    // model. The length check keeps those two positions apart.
    if (length > 3) palette[length - 1] = palette[1];
    const std::vector<uint8_t> src = RandomRows(rng, width, height, 24, 1 + trial * 5);
    ExpectCopyPalModeLikeTheModel(src, width, height, palette);
  }
}

// Calls large enough for the cell table, at widths around every vector step
// of its rows: neither the rows nor anything past them is read or written
// beyond the bitmaps.
TEST(VramCopyPalMode, LargeCallsMatchTheModelAtEveryRowEnd) {
  std::mt19937 rng(77);
  for (const int32_t width : {1, 2, 5, 6, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 1000}) {
    // Rounding up this way puts the pixel count just above 20000 at each width: width 7 gives 2858
    // rows and 20006 pixels, width 1000 gives 21 rows and 21000 pixels.
    const int32_t height = 20000 / width + 1;
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    // Widths divisible by 3 get the full palette and the others a small one, so both sizes meet
    // several row ends.
    std::vector<uint32_t> palette(width % 3 == 0 ? 256 : 24);
    for (uint32_t& e : palette) e = rng() & 0xFFFFFF;
    const std::vector<uint8_t> src = RandomRows(rng, width, height, 24, 200);
    ExpectCopyPalModeLikeTheModel(src, width, height, palette);
  }
}

TEST(VramCountColor, Examples) {
  struct Case {
    const char* name;
    int32_t width;
    std::vector<std::vector<Bgr>> rows;
    uint8_t padding;
    int32_t expected;
  };
  // In the first case (1,2,3) and (3,2,1) must count as two colors. In the second, treating the
  // rows as tightly packed would mix in 0x01 padding and give more than one color. In the third,
  // the three padding bytes would read as a white fourth pixel.
  const Case cases[] = {
      {"2x2", 2, {{{1, 2, 3}, {1, 2, 3}}, {{3, 2, 1}, {0, 0, 0}}}, 0x00, 3},
      {"padding is not a pixel", 1, {{{9, 9, 9}}, {{9, 9, 9}}, {{9, 9, 9}}}, 0x01, 1},
      {"black counts", 3, {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 0xFF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> src = Rows24(c.width, c.rows, c.padding);
    EXPECT_EQ(VRAMCountColor(src.data(), c.width, static_cast<int32_t>(c.rows.size())), c.expected);
  }
  for (const BadSize& s : kBadSizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    // A null source works here because the size must be refused before a pixel is read.
    EXPECT_EQ(VRAMCountColor(nullptr, s.width, s.height), 0);
  }
}

TEST(VramCountColor, MatchesModel) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 12; ++trial) {
    const int32_t width = 1 + static_cast<int32_t>(rng() % 300);
    const int32_t height = 1 + static_cast<int32_t>(rng() % 50);
    // The pool of colors grows with the square of the trial, from 1 up to 4841.
    const std::vector<uint8_t> src = RandomRows(rng, width, height, 24, 1 + trial * trial * 40);
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    EXPECT_EQ(VRAMCountColor(src.data(), width, height),
              mqxref::CountColor(src.data(), width, height));
  }
}

TEST(VramGetPalette, WalksFromTheLastMemoryRow) {
  const std::vector<uint8_t> src = Rows24(2, {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {1, 2, 3}}});
  mqxtest::Guarded<uint32_t> palette(256, 0x5A);
  const std::vector<uint8_t> before = palette.raw();
  // Memory row 1 is read first and left to right, giving (7,8,9) and (1,2,3); row 0 then repeats
  // (1,2,3) and adds (4,5,6) as the third entry.
  EXPECT_EQ(VRAMGetPalette(src.data(), 2, 2, palette.data()), 3);
  EXPECT_EQ(palette[0], Rgb({7, 8, 9}));
  EXPECT_EQ(palette[1], Rgb({1, 2, 3}));
  EXPECT_EQ(palette[2], Rgb({4, 5, 6}));
  // Positions from the result up keep their contents.
  EXPECT_TRUE(std::equal(before.begin() + mqxtest::Guarded<uint32_t>::kGuard + 3 * 4, before.end(),
                         palette.raw().begin() + mqxtest::Guarded<uint32_t>::kGuard + 3 * 4));
}

TEST(VramGetPalette, StopsAtThe256thColor) {
  // 20 x 15, all 300 pixels different: rows 14 down to 3 and 16 pixels of row 2.
  std::vector<std::vector<Bgr>> rows(15, std::vector<Bgr>(20));
  for (int r = 0; r < 15; ++r) {
    // Column in blue and row in green make each pair unique, so no pixel repeats an earlier one.
    for (int x = 0; x < 20; ++x) rows[r][x] = {uint8_t(x), uint8_t(r), 0x80};
  }
  const std::vector<uint8_t> src = Rows24(20, rows);
  std::vector<uint32_t> expected;
  // Twelve rows of 20 give 240 entries, and the inner limit takes the last 16 from row 2. The 44
  // colors left over must not appear.
  for (int r = 14; r >= 2; --r) {
    for (int x = 0; x < 20 && expected.size() < 256; ++x) expected.push_back(Rgb(rows[r][x]));
  }
  mqxtest::Guarded<uint32_t> palette(256);
  EXPECT_EQ(VRAMGetPalette(src.data(), 20, 15, palette.data()), 256);
  EXPECT_EQ(palette.values(), expected);
  EXPECT_TRUE(palette.GuardsIntact());

  // Exactly 256 colors, each four times, in a different order per copy.
  std::vector<std::vector<Bgr>> repeated(4, std::vector<Bgr>(256));
  for (int r = 0; r < 4; ++r) {
    // Multiplying by an odd number modulo 256 reorders the values 0 to 255 without repeating one;
    // in row 1, x = 86 gives 258, stored as 2. The later repeats must leave the count at 256.
    for (int x = 0; x < 256; ++x) repeated[r][x] = {uint8_t((x * (2 * r + 1)) & 0xFF), 1, 2};
  }
  const std::vector<uint8_t> src256 = Rows24(256, repeated);
  EXPECT_EQ(VRAMGetPalette(src256.data(), 256, 4, palette.data()), 256);
}

TEST(VramGetPalette, OneColorWritesOnlyPositionZero) {
  const std::vector<uint8_t> src =
      Rows24(3, {{{5, 6, 7}, {5, 6, 7}, {5, 6, 7}}, {{5, 6, 7}, {5, 6, 7}, {5, 6, 7}}});
  mqxtest::Guarded<uint32_t> palette(256, 0x33);
  // Taking the filled contents as the expectation and changing slot 0 alone makes a write to
  // another slot fail the comparison.
  std::vector<uint32_t> expected = palette.values();
  expected[0] = Rgb({5, 6, 7});
  EXPECT_EQ(VRAMGetPalette(src.data(), 3, 2, palette.data()), 1);
  EXPECT_EQ(palette.values(), expected);
  EXPECT_TRUE(palette.GuardsIntact());

  for (const BadSize& s : kBadSizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    const std::vector<uint8_t> before = palette.raw();
    EXPECT_EQ(VRAMGetPalette(nullptr, s.width, s.height, palette.data()), 0);
    EXPECT_EQ(palette.raw(), before);
  }
}

TEST(VramGetPalette, MatchesModel) {
  std::mt19937 rng(99);
  // The pool sizes cluster around 256, where the palette becomes full; small bitmaps may still
  // meet fewer colors than that.
  const int distinct[] = {1, 2, 50, 255, 256, 257, 1000};
  for (int n : distinct) {
    const int32_t width = 1 + static_cast<int32_t>(rng() % 64);
    const int32_t height = 1 + static_cast<int32_t>(rng() % 64);
    SCOPED_TRACE(::testing::Message() << width << "x" << height << " from " << n << " colors");
    const std::vector<uint8_t> src = RandomRows(rng, width, height, 24, n);
    mqxtest::Guarded<uint32_t> palette(256, 0x11);
    // The model starts from the same fill, so slots past the returned count must be left as they
    // were.
    std::vector<uint32_t> expected = palette.values();
    const int32_t count = mqxref::GetPalette(src.data(), width, height, expected.data());
    EXPECT_EQ(VRAMGetPalette(src.data(), width, height, palette.data()), count);
    EXPECT_EQ(palette.values(), expected);
    EXPECT_TRUE(palette.GuardsIntact());
  }
}

TEST(VramCountPalette, HistogramOfIndexBytes) {
  // Width 3 has a stride of 4, so the 0x77 bytes at positions 3 and 7 are padding. The pixels are
  // 0, 0, 5 and 5, 5, 255, which make three distinct values.
  const std::vector<uint8_t> src = {0, 0, 5, 0x77, 5, 5, 255, 0x77};
  mqxtest::Guarded<int32_t> counts(256, 0x99);
  EXPECT_EQ(VRAMCountPalette(src.data(), 3, 2, counts.data()), 3);
  // Unused indexes must read zero, so the call has to overwrite the 0x99 fill across the whole
  // table.
  std::vector<int32_t> expected(256, 0);
  expected[0] = 2, expected[5] = 3, expected[255] = 1;
  EXPECT_EQ(counts.values(), expected);
  EXPECT_TRUE(counts.GuardsIntact());

  // Here the counts from the successful call above must survive each refusal. 65536 * 32768 is
  // exactly 2^31, one more than int32_t holds.
  for (const BadSize& s : kBadSizes8) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    const std::vector<uint8_t> before = counts.raw();
    EXPECT_EQ(VRAMCountPalette(nullptr, s.width, s.height, counts.data()), 0);
    EXPECT_EQ(counts.raw(), before);
  }
}

TEST(VramCountPalette, MatchesModel) {
  std::mt19937 rng(5);
  const int values[] = {1, 2, 17, 256};
  for (int n : values) {
    const int32_t width = 1 + static_cast<int32_t>(rng() % 100);
    const int32_t height = 1 + static_cast<int32_t>(rng() % 30);
    SCOPED_TRACE(::testing::Message() << width << "x" << height << " over " << n << " values");
    std::vector<uint8_t> src = RandomRows(rng, width, height, 8, n);
    for (size_t i = 0; i < src.size(); ++i) {
      // Columns from width to the stride are padding; width 5 has a stride of 8, so columns 5 to 7
      // get the marker. In the runs with at most 17 values, counting it would show at index 0xAB,
      // which no pixel uses.
      if (i % mqxref::DibStride(width, 8) >= static_cast<size_t>(width)) src[i] = 0xAB;
    }
    // Starting at -1 exposes a slot the call leaves unwritten, since a count cannot be negative.
    std::vector<int32_t> expected(256), counts(256, -1);
    const int32_t distinct = mqxref::CountPalette(src.data(), width, height, expected.data());
    EXPECT_EQ(VRAMCountPalette(src.data(), width, height, counts.data()), distinct);
    EXPECT_EQ(counts, expected);
  }
}

// Every size pair of the shared table whose rows do not fit int32_t bytes
// (24-bit rows for the three routines that read them, 8-bit rows for
// VRAMCountPalette) is refused on 16-byte buffers without a byte of any
// buffer read or written.
TEST(VramExtremeSizes, RefusedWithoutTouchingAnything) {
  // The buffers are far smaller than the sizes passed in, so the calls may run only for sizes that
  // must be refused. Different fills tell the buffers apart.
  mqxtest::Guarded<uint8_t> src(16, 0x40), dst(16, 0x41);
  mqxtest::Guarded<uint32_t> palette(256, 0x42);
  mqxtest::Guarded<int32_t> counts(256, 0x43);
  const auto srcBefore = src.raw(), dstBefore = dst.raw();
  const auto paletteBefore = palette.raw();
  const auto countsBefore = counts.raw();
  int refused24 = 0, refused8 = 0;
  for (const mqxtest::SizePair& s : mqxtest::ExtremeSizes()) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    // Sizes that fit are skipped, because the routines would then really walk the rows and run
    // past these 16 bytes.
    if (!mqxtest::DibFits(s.width, s.height, 24)) {
      EXPECT_EQ(VRAMCopyPalMode(src.data(), dst.data(), s.width, s.height, palette.data(), 16), 0);
      EXPECT_EQ(VRAMCountColor(src.data(), s.width, s.height), 0);
      EXPECT_EQ(VRAMGetPalette(src.data(), s.width, s.height, palette.data()), 0);
      ++refused24;
    }
    if (!mqxtest::DibFits(s.width, s.height, 8)) {
      // dst serves as the index source here; its contents do not matter, as nothing may be read.
      EXPECT_EQ(VRAMCountPalette(dst.data(), s.width, s.height, counts.data()), 0);
      ++refused8;
    }
  }
  // These totals keep the test from passing on a table that offers few or no oversized pairs.
  EXPECT_GT(refused24, 100);
  EXPECT_GT(refused8, 100);
  // One comparison after the loop covers all the calls, since a changed byte would still differ
  // here unless a later call restored it.
  EXPECT_EQ(src.raw(), srcBefore);
  EXPECT_EQ(dst.raw(), dstBefore);
  EXPECT_EQ(palette.raw(), paletteBefore);
  EXPECT_EQ(counts.raw(), countsBefore);
}

}  // namespace
