// mqxRemapIndexes' nearest mode through either lookup, its undamped diffusion
// against mqxDitherImage, and mqxRemapBytesNearest against
// mqxPixelsFromBytes followed by that nearest mode, on random pictures of
// every host layout (the suite runs at every SIMD level).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mqxReduce.h"
#include "support/guarded.h"

namespace {

using mqxtest::Guarded;

// A smooth picture with noise, every `clear`-th pixel of alpha 0 and every
// `partial`-th of alpha 0x80 (0: none).
std::vector<uint32_t> Picture(int32_t w, int32_t h, uint32_t seed, int32_t clear, int32_t partial) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  // One random number is drawn per pixel whatever `clear` and `partial` are, so the same seed and
  // size give the same colors with or without the special alphas.
  for (size_t i = 0; i < px.size(); ++i) {
    const int32_t x = static_cast<int32_t>(i % w), y = static_cast<int32_t>(i / w);
    // The noise is -20..20 and shared by all three channels, so it shifts brightness; the clamp in
    // `ch` keeps a channel from spilling into its neighbor.
    const int32_t n = static_cast<int32_t>(rng() % 41) - 20;
    auto ch = [&](int32_t v) { return static_cast<uint32_t>(std::clamp(v + n, 0, 255)); };
    uint32_t alpha = 0xFF000000u;
    if (clear > 0 && i % clear == 0) alpha = 0;
    // This test comes second, so it wins where both match: with clear 13 and partial 17, pixel 52
    // (52 % 13 = 0, 52 % 17 = 1) ends with alpha 0x80.
    if (partial > 0 && i % partial == 1) alpha = 0x80000000u;
    // Pixels of alpha 0 keep their color too, which matters for palettes without an entry of alpha
    // 0, where that color picks the index.
    px[i] = alpha | ch(x * 255 / w) << 16 | ch(y * 255 / h) << 8 | ch((x + y) * 127 / (w + h));
  }
  return px;
}

// 24 colors of the picture's range, an entry of alpha 0 at position 3 (so
// that positions and opaque entries differ) and, with soft, one of alpha 0x80.
std::vector<uint32_t> Palette(bool soft) {
  std::vector<uint32_t> palette;
  for (uint32_t k = 0; k < 24; ++k) {
    // Red runs 0, 11, ... 253 without wrapping, so the 24 colors are distinct. The tests rely on
    // this when they turn a color back into its one position.
    palette.push_back(0xFF000000u | (k * 11 % 256) << 16 | (k * 37 % 256) << 8 | (k * 5 % 128));
  }
  // Opaque entries from k = 3 on move up by one, so k = 3 sits at position 4.
  palette.insert(palette.begin() + 3, 0x00102030u);
  if (soft) palette.push_back(0x80406080u);
  return palette;
}

// Resumes mqxRemapIndexes from the position it returned until every pixel is done. The pixels are
// taken by value, so each run starts from the caller's unchanged picture, while the calls of one
// run share the same copy.
std::vector<uint8_t> RemapAll(std::vector<uint32_t> pixels, int32_t w, int32_t h,
                              const std::vector<uint32_t>& palette, int32_t mode, int32_t budget) {
  // 0xEE (238) is beyond every position of these palettes, so an index left unwritten shows up in
  // the comparison.
  std::vector<uint8_t> indexes(pixels.size(), 0xEE);
  for (int32_t pos = 0; pos != w * h;) {
    const int32_t next =
        mqxRemapIndexes(pixels.data(), w, h, palette.data(), static_cast<int32_t>(palette.size()),
                        mode, indexes.data(), pos, budget);
    EXPECT_GT(next, pos);
    // EXPECT_GT only records the failure; without this break, a call that makes no progress would
    // loop forever.
    if (next <= pos) break;
    pos = next;
  }
  return indexes;
}

// VRAMCopyPalMode's index among colors of every pixel's color.
std::vector<uint8_t> CopyPalModeIndexes(const std::vector<uint32_t>& px, int32_t w, int32_t h,
                                        const std::vector<uint32_t>& colors) {
  // DIB rows are padded to multiples of four bytes: 37 pixels take 112 bytes at 24 bits and 40 at
  // 8 bits.
  const int32_t s24 = MQX_DIB_STRIDE(w, 24), s8 = MQX_DIB_STRIDE(w, 8);
  std::vector<uint8_t> rows24(static_cast<size_t>(s24) * h), rows8(static_cast<size_t>(s8) * h);
  for (size_t i = 0; i < px.size(); ++i) {
    uint8_t* p = rows24.data() + (i / w) * s24 + 3 * (i % w);
    // 24-bit DIB pixels are stored blue, green, red; alpha is dropped, so transparent pixels are
    // matched by color as well.
    p[0] = px[i] & 0xFF;
    p[1] = px[i] >> 8 & 0xFF;
    p[2] = px[i] >> 16 & 0xFF;
  }
  EXPECT_EQ(VRAMCopyPalMode(rows24.data(), rows8.data(), w, h, colors.data(),
                            static_cast<int32_t>(colors.size())),
            1);
  std::vector<uint8_t> indexes(px.size());
  // Skips the row padding, leaving one index per pixel in picture order.
  for (size_t i = 0; i < px.size(); ++i) indexes[i] = rows8[(i / w) * s8 + i % w];
  return indexes;
}

// Below and above the pixel count at which a call moves from the memo to the
// cell table; widths that leave tails after the eight-pixel steps.
struct Size {
  // 851 and 18643 pixels; both widths leave five pixels after the last full step of eight.
  int32_t w, h;
} const SIZES[] = {{37, 23}, {181, 103}};

// Builds the expected indexes from VRAMCopyPalMode and mqxDitherImage, which get only the opaque
// colors, and maps their results back to positions in the full palette through `at`.
TEST(RemapIndexes, NearestAndUndampedDiffusionAreTheFourteenExportsResults) {
  for (const Size& s : SIZES) {
    for (bool clearEntry : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << s.w << "x" << s.h << (clearEntry ? "" : " no entry of alpha 0"));
      const std::vector<uint32_t> px = Picture(s.w, s.h, 7, 9, 0);
      std::vector<uint32_t> palette = Palette(false);
      // Must name the position at which Palette inserts its entry of alpha 0.
      if (!clearEntry) palette.erase(palette.begin() + 3);
      std::vector<uint32_t> colors;  // the opaque entries, at positions `at`
      std::vector<uint8_t> at;
      for (size_t j = 0; j < palette.size(); ++j) {
        if (palette[j] >> 24 != 0) {
          colors.push_back(palette[j] & 0xFFFFFF);
          // With the entry of alpha 0 present, `at` is 0, 1, 2, 4, ... 24, so opaque color 3 maps
          // to position 4.
          at.push_back(static_cast<uint8_t>(j));
        }
      }
      // The pixels of alpha 0 take the entry of alpha 0 (without one, the
      // nearest to their color), the others their opaque entry: the nearest
      // one, or the one mqxDitherImage wrote.
      const std::vector<uint8_t> nearest = CopyPalModeIndexes(px, s.w, s.h, colors);
      // mqxDitherImage overwrites its pixels with palette colors, so it works on a copy; the alpha
      // tests below still read `px`.
      std::vector<uint32_t> dithered = px;
      ASSERT_EQ(mqxDitherImage(dithered.data(), s.w, s.h, colors.data(),
                               static_cast<int32_t>(colors.size()), 0),
                s.w * s.h);
      // The fill value 3 is the entry of alpha 0, so transparent pixels are already right when it
      // exists; otherwise the loop overwrites every element.
      std::vector<uint8_t> wantNearest(px.size(), 3), wantDithered(px.size(), 3);
      for (size_t i = 0; i < px.size(); ++i) {
        if (px[i] >> 24 == 0) {
          // Even the diffusion mode is expected to give a transparent pixel the index nearest to
          // its own color, not the dithered one.
          if (!clearEntry) wantNearest[i] = wantDithered[i] = at[nearest[i]];
          continue;
        }
        wantNearest[i] = at[nearest[i]];
        const auto c = std::find(colors.begin(), colors.end(), dithered[i] & 0xFFFFFF);
        // Stops before `at` would be read past its end if a dithered color is not in the palette.
        ASSERT_NE(c, colors.end());
        wantDithered[i] = at[static_cast<size_t>(c - colors.begin())];
      }
      // The budget may change how many calls RemapAll makes, but not the indexes.
      for (int32_t budget : {0, 1, 5000}) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(RemapAll(px, s.w, s.h, palette, MQX_REMAP_NEAREST, budget), wantNearest);
        EXPECT_EQ(RemapAll(px, s.w, s.h, palette, MQX_REMAP_UNDAMPED, budget), wantDithered);
      }
    }
  }
}

// Host bytes of the pixels in a layout, each row followed by `pad` bytes.
std::vector<uint8_t> HostBytes(const std::vector<uint32_t>& px, int32_t w, int32_t layout,
                               int32_t pad, std::mt19937& rng) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < px.size(); ++i) {
    // `x` is random filler for the fourth byte of RGBX, so a result that depended on it would
    // differ from the expected one.
    const uint8_t r = px[i] >> 16 & 0xFF, g = px[i] >> 8 & 0xFF, b = px[i] & 0xFF,
                  a = static_cast<uint8_t>(px[i] >> 24), x = static_cast<uint8_t>(rng());
    // Multiplying by 257 repeats the byte in both halves (0x80 becomes 0x8080); the small random
    // addition also varies the low byte.
    const uint16_t wide = static_cast<uint16_t>(g * 257 + (rng() % 7));
    switch (layout) {
      case MQX_BYTES_RGB:
        bytes.insert(bytes.end(), {r, g, b});
        break;
      case MQX_BYTES_RGBX:
        bytes.insert(bytes.end(), {r, g, b, x});
        break;
      case MQX_BYTES_RGBA:
        bytes.insert(bytes.end(), {r, g, b, a});
        break;
      case MQX_BYTES_BGRA:
        bytes.insert(bytes.end(), {b, g, r, a});
        break;
      case MQX_BYTES_L:
        bytes.push_back(g);
        break;
      case MQX_BYTES_LA:
        bytes.insert(bytes.end(), {g, a});
        break;
      case MQX_BYTES_L16:
        // 16-bit samples are written low byte first, as are the 32-bit ones below.
        bytes.insert(bytes.end(), {static_cast<uint8_t>(wide), static_cast<uint8_t>(wide >> 8)});
        break;
      default: {  // I32, some values out of 0..65535
        // The values span -30000 to 101070, passing both ends of the 16-bit range.
        const int32_t v = static_cast<int32_t>(wide) * 2 - 30000;
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
      }
    }
    // The last row is padded too, so the buffer holds exactly stride * h bytes.
    if (i % w == static_cast<size_t>(w) - 1) bytes.insert(bytes.end(), pad, 0xA5);
  }
  return bytes;
}

TEST(RemapBytesNearest, IsPixelsFromBytesThenTheNearestMode) {
  std::mt19937 rng(11);
  // Indexed by the layout's numeric value, so it must follow the order of the MQX_BYTES constants;
  // slot 0 belongs to no layout.
  const int32_t bytesPerPixel[] = {0, 3, 4, 4, 1, 2, 2, 4, 4};
  for (const Size& s : SIZES) {
    for (bool soft : {false, true}) {
      const std::vector<uint32_t> px = Picture(s.w, s.h, 5, 13, soft ? 17 : 0);
      const std::vector<uint32_t> palette = Palette(soft);
      const int32_t length = static_cast<int32_t>(palette.size());
      for (int32_t layout = MQX_BYTES_RGB; layout <= MQX_BYTES_BGRA; ++layout) {
        SCOPED_TRACE(testing::Message()
                     << s.w << "x" << s.h << " layout " << layout << (soft ? " soft" : ""));
        // Gives 0, 1 or 2 bytes of row padding depending on the layout, so tight and unaligned
        // strides both occur.
        const int32_t pad = layout % 3;
        const int32_t stride = s.w * bytesPerPixel[layout] + pad;
        Guarded<uint8_t> bytes(HostBytes(px, s.w, layout, pad, rng));
        std::vector<uint32_t> pixels(px.size());
        ASSERT_GE(mqxPixelsFromBytes(bytes.data(), s.w, s.h, stride, layout, -1, 0, pixels.data()),
                  0);
        const std::vector<uint8_t> want = RemapAll(pixels, s.w, s.h, palette, MQX_REMAP_NEAREST, 0);
        Guarded<uint8_t> indexes(px.size(), 0xEE);
        ASSERT_EQ(mqxRemapBytesNearest(bytes.data(), s.w, s.h, stride, layout, palette.data(),
                                       length, indexes.data()),
                  1);
        EXPECT_EQ(indexes.values(), want);
        EXPECT_TRUE(bytes.GuardsIntact());
        EXPECT_TRUE(indexes.GuardsIntact());
        // Bands of rows from separate calls give the same bytes.
        std::vector<uint8_t> banded(px.size(), 0xEE);
        // Band heights cycle through 1 to 5, the last one cut to fit: 23 rows split into 1, 2, 3,
        // 4, 5, 1, 2, 3, 2. `y` must advance before `rows` changes.
        for (int32_t y = 0, rows = 1; y < s.h; y += rows, rows = rows % 5 + 1) {
          const int32_t n = std::min(rows, s.h - y);
          // Input advances by the padded stride, output by the bare width, as the indexes are
          // packed.
          ASSERT_EQ(mqxRemapBytesNearest(bytes.data() + static_cast<size_t>(y) * stride, s.w, n,
                                         stride, layout, palette.data(), length,
                                         banded.data() + static_cast<size_t>(y) * s.w),
                    1);
        }
        EXPECT_EQ(banded, want);
      }
    }
  }
}

TEST(RemapBytesNearest, RefusesBadArgumentsAndWritesNothing) {
  const std::vector<uint8_t> bytes(4 * 8 * 4, 0x40);
  // Holds 257 real entries, so the case of length 257 tests the limit on the length and not a
  // short buffer.
  std::vector<uint32_t> palette(257, 0xFF808080u);
  // Each case departs from a valid 8x4 call: layouts 0 and 9 lie just outside the range, stride 31
  // is one byte short of 8 * 4, and 65536 x 65536 is 2^32 pixels, which is 0 in 32 bits.
  struct Case {
    int32_t w, h, stride, layout, length;
  } cases[] = {{8, 4, 32, 0, 2}, {8, 4, 32, 9, 2},   {8, 4, 31, MQX_BYTES_RGBX, 2},
               {8, 4, -1, 1, 2}, {0, 4, 32, 1, 2},   {8, 0, 32, 1, 2},
               {8, 4, 32, 1, 0}, {8, 4, 32, 1, 257}, {65536, 65536, 32, MQX_BYTES_L, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " stride " << c.stride << " layout "
                                    << c.layout << " length " << c.length);
    // One byte per pixel of the 8x4 picture, filled with a value that neither index of a two-entry
    // palette could produce.
    Guarded<uint8_t> indexes(32, 0x77);
    EXPECT_EQ(mqxRemapBytesNearest(bytes.data(), c.w, c.h, c.stride, c.layout, palette.data(),
                                   c.length, indexes.data()),
              0);
    EXPECT_EQ(indexes.values(), std::vector<uint8_t>(32, 0x77));
    EXPECT_TRUE(indexes.GuardsIntact());
  }
}

}  // namespace
