// The host-side pixel extensions: byte rows to ARGB pixels
// (mqxPixelsFromBytes) and remapped pixels to index bytes (mqxIndexPixels).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mqxReduce.h"

namespace {

// Fills output slots before a call. No expected pixel here has this value, so a slot that still
// holds it was not written.
constexpr uint32_t GUARD = 0xDEADBEEFu;

// The row has no padding, so its size doubles as the stride. A wanted pixel with top byte 0 also
// counts as transparent in the expected return value.
struct FormatCase {
  const char* name;
  int32_t format;
  std::vector<uint8_t> row;  // two pixels
  uint32_t want[2];
};

TEST(PixelsFromBytes, EachFormatGivesArgb) {
  const FormatCase cases[] = {
      {"rgb", MQX_BYTES_RGB, {1, 2, 3, 250, 251, 252}, {0xFF010203u, 0xFFFAFBFCu}},
      {"rgbx ignores its fourth byte",
       MQX_BYTES_RGBX,
       {1, 2, 3, 0, 9, 8, 7, 77},
       {0xFF010203u, 0xFF090807u}},
      {"rgba", MQX_BYTES_RGBA, {1, 2, 3, 0, 9, 8, 7, 127}, {0x00010203u, 0x7F090807u}},
      {"bgra, the pixel's own bytes",
       MQX_BYTES_BGRA,
       {3, 2, 1, 0, 7, 8, 9, 200},
       {0x00010203u, 0xC8090807u}},
      {"gray", MQX_BYTES_L, {0, 200}, {0xFF000000u, 0xFFC8C8C8u}},
      {"gray and alpha", MQX_BYTES_LA, {7, 0, 200, 128}, {0x00070707u, 0x80C8C8C8u}},
      // 16-bit gray as the host's PNG decoder scales it: 0x7FFF lies just
      // below 127.5 * 257, 0x8000 just above.
      {"gray 16", MQX_BYTES_L16, {0xFF, 0x7F, 0x00, 0x80}, {0xFF7F7F7Fu, 0xFF808080u}},
      {"int32 clamps",
       MQX_BYTES_I32,
       {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00},
       {0xFF000000u, 0xFFFFFFFFu}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t out[3] = {GUARD, GUARD, GUARD};
    const int32_t stride = static_cast<int32_t>(c.row.size());
    // The export returns how many pixels came out with alpha 0, so the expected count is derived
    // from the wanted pixels: 1 for "rgba" (0x00010203 and 0x7F090807), 0 for "rgb".
    const int32_t transparent = (c.want[0] >> 24 == 0) + (c.want[1] >> 24 == 0);
    // Key -1 matches no color and threshold 0 leaves alpha as it is, so only the format conversion
    // shows.
    EXPECT_EQ(mqxPixelsFromBytes(c.row.data(), 2, 1, stride, c.format, -1, 0, out), transparent);
    EXPECT_EQ(out[0], c.want[0]);
    EXPECT_EQ(out[1], c.want[1]);
    EXPECT_EQ(out[2], GUARD);
  }
}

TEST(PixelsFromBytes, SixteenBitGrayRoundsLikeTheDecoder) {
  // Holds every 16-bit sample once, low byte first, passed below as 256 rows of 512 bytes.
  std::vector<uint8_t> row(2 * 65536);
  for (uint32_t v = 0; v < 65536; ++v) {
    row[2 * v] = static_cast<uint8_t>(v);
    row[2 * v + 1] = static_cast<uint8_t>(v >> 8);
  }
  std::vector<uint32_t> out(65536);
  ASSERT_EQ(mqxPixelsFromBytes(row.data(), 256, 256, 512, MQX_BYTES_L16, -1, 0, out.data()), 0);
  for (uint32_t v = 0; v < 65536; ++v) {
    // Adding half the divisor rounds to nearest: 0x7FFF gives 8388352 / 65535 = 127 and 0x8000
    // gives 8388607 / 65535 = 128. Ties cannot occur, since the exact value is v / 257 and 257 is
    // odd.
    const uint32_t level = (v * 255 + 32767) / 65535;  // nearest to v * 255 / 65535
    ASSERT_EQ(out[v], 0xFF000000u | level * 0x010101u) << v;
  }
}

TEST(PixelsFromBytes, StrideKeyAndThreshold) {
  // Two rows of two RGBA pixels, 3 bytes of padding after each row.
  const uint8_t rows[] = {10, 20, 30, 255, 1, 2, 3, 127, 0xEE, 0xEE, 0xEE,
                          10, 20, 30, 128, 4, 5, 6, 0,   0xEE, 0xEE, 0xEE};
  uint32_t out[4];
  // Threshold 128 makes alpha two-valued: 255 and 128 become 255, 127 and 0 become 0. Pixels made
  // transparent keep their color bits, and the padding must not show up in the second row.
  EXPECT_EQ(mqxPixelsFromBytes(rows, 2, 2, 11, MQX_BYTES_RGBA, -1, 128, out), 2);
  EXPECT_EQ(out[0], 0xFF0A141Eu);
  EXPECT_EQ(out[1], 0x00010203u);
  EXPECT_EQ(out[2], 0xFF0A141Eu);
  EXPECT_EQ(out[3], 0x00040506u);
  // The key is compared with the color before the threshold applies.
  EXPECT_EQ(mqxPixelsFromBytes(rows, 2, 2, 11, MQX_BYTES_RGBA, 0x0A141E, 0, out), 3);
  EXPECT_EQ(out[0], 0x000A141Eu);
  EXPECT_EQ(out[1], 0x7F010203u);
  // A 16-bit key is the sample itself, not its scaled value.
  const uint8_t gray[] = {0x34, 0x12, 0x35, 0x12};
  // 0x1234 and 0x1235 both scale to 0x12, so only a comparison of the unscaled samples can make
  // one transparent and leave the other opaque.
  EXPECT_EQ(mqxPixelsFromBytes(gray, 2, 1, 4, MQX_BYTES_L16, 0x1234, 0, out), 1);
  EXPECT_EQ(out[0], 0x00121212u);
  EXPECT_EQ(out[1], 0xFF121212u);
}

TEST(PixelsFromBytes, BadArgumentsWriteNothing) {
  const uint8_t row[8] = {};
  struct Bad {
    const char* name;
    int32_t width, height, stride, format, key, threshold;
  };
  // Refusal is -1, because 0 is a valid count of transparent pixels. 65536 x 32768 is 2^31, one
  // more than int32_t holds. The largest valid key depends on the format: 255 for 8-bit gray,
  // 0xFFFFFF for color.
  const Bad cases[] = {
      {"format 0", 2, 1, 8, 0, -1, 0},
      {"format 9", 2, 1, 8, 9, -1, 0},
      {"width 0", 0, 1, 8, MQX_BYTES_RGBA, -1, 0},
      {"height -1", 2, -1, 8, MQX_BYTES_RGBA, -1, 0},
      {"too many pixels", 65536, 32768, 262144, MQX_BYTES_L, -1, 0},
      {"stride short of a row", 2, 1, 7, MQX_BYTES_RGBA, -1, 0},
      {"key -2", 2, 1, 8, MQX_BYTES_RGBA, -2, 0},
      {"gray key past 255", 2, 1, 8, MQX_BYTES_L, 256, 0},
      {"color key past 24 bits", 2, 1, 8, MQX_BYTES_RGB, 0x1000000, 0},
      {"threshold 256", 2, 1, 8, MQX_BYTES_RGBA, -1, 256},
      {"threshold -1", 2, 1, 8, MQX_BYTES_RGBA, -1, -1},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t out[2] = {GUARD, GUARD};
    EXPECT_EQ(
        mqxPixelsFromBytes(row, c.width, c.height, c.stride, c.format, c.key, c.threshold, out),
        -1);
    EXPECT_EQ(out[0], GUARD);
  }
}

// The last entry of a color gives its value, whatever the entries' top bytes.
std::vector<uint8_t> SearchedIndexes(const std::vector<uint32_t>& pixels,
                                     const std::vector<uint32_t>& colors,
                                     const std::vector<uint8_t>& values, uint8_t clear) {
  std::vector<uint8_t> out;
  for (uint32_t p : pixels) {
    uint8_t v = clear;
    // True when alpha is not 0. Transparent pixels keep the clear index even if their color is in
    // the palette.
    if (p > 0xFFFFFFu) {
      // No break on a match, so a later duplicate overwrites an earlier one.
      for (size_t j = 0; j < colors.size(); ++j) {
        if (((colors[j] ^ p) & 0xFFFFFFu) == 0) v = values[j];
      }
    }
    out.push_back(v);
  }
  return out;
}

TEST(IndexPixels, FindsTheLastEntryOfEachColor) {
  const std::vector<uint32_t> colors = {0x000000, 0xFFFFFF, 0x123456, 0xFF123456, 0x00FF00};
  const std::vector<uint8_t> values = {7, 6, 5, 4, 3};
  const std::vector<uint32_t> pixels = {0xFF000000u, 0x80FFFFFFu, 0xFF123456u, 0x00123456u,
                                        0x0100FF00u};
  std::vector<uint8_t> out(pixels.size() + 1, 0xEE);
  // 0xFF123456 yields 4, not 5, because entry 3 repeats the color of entry 2. 0x00123456 has alpha
  // 0 and takes the transparent index 9, while alpha 1 in the last pixel is enough for a search.
  EXPECT_EQ(mqxIndexPixels(pixels.data(), 5, colors.data(), values.data(), 5, 9, out.data()), 1);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1),
            (std::vector<uint8_t>{7, 6, 4, 9, 3}));
  EXPECT_EQ(out.back(), 0xEE);
}

TEST(IndexPixels, FullPalettesOfRandomColorsAgreeWithTheSearch) {
  std::mt19937 rng(22);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int32_t k = round < 10 ? 256 : 1 + static_cast<int32_t>(rng() % 256);
    std::vector<uint32_t> colors(k);
    std::vector<uint8_t> values(k);
    for (int32_t j = 0; j < k; ++j) {
      // Some rounds draw from a narrow range, so that colors repeat.
      colors[j] = round % 3 == 0 ? rng() % 64 : rng();
      values[j] = static_cast<uint8_t>(rng());
    }
    std::vector<uint32_t> pixels(5000);
    for (uint32_t& p : pixels) {
      // Colors come from the palette itself, so each opaque pixel has an entry and the call must
      // return 1.
      p = colors[rng() % k] & 0xFFFFFFu;
      // About one pixel in eight gets alpha 0, the others 1 to 255.
      p |= (rng() % 8 == 0 ? 0u : 1u + rng() % 255) << 24;
    }
    std::vector<uint8_t> out(pixels.size());
    ASSERT_EQ(mqxIndexPixels(pixels.data(), static_cast<int32_t>(pixels.size()), colors.data(),
                             values.data(), k, 200, out.data()),
              1);
    EXPECT_EQ(out, SearchedIndexes(pixels, colors, values, 200));
  }
}

TEST(IndexPixels, AColorOfNoEntryIsReported) {
  const uint32_t colors[] = {0x000000, 0xFFFFFF};
  const uint8_t values[] = {0, 1};
  // 0x000001 and 0x010000 differ from black only in bits a table could drop.
  const uint32_t pixels[] = {0xFFFFFFFFu, 0xFF000001u, 0xFF010000u};
  uint8_t out[3] = {};
  // An unmatched color makes the result 0 but does not stop the writing: the matched pixel still
  // gets its index, and both unmatched ones get the transparent index 5, which no entry uses.
  EXPECT_EQ(mqxIndexPixels(pixels, 3, colors, values, 2, 5, out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 5);
}

TEST(IndexPixels, BadArgumentsWriteNothing) {
  const uint32_t colors[] = {0};
  const uint8_t values[] = {0};
  const uint32_t pixels[] = {0xFF000000u};
  // Each row is pixel count, palette length, transparent index. The lengths 0 and 257 and the
  // indexes -1 and 256 lie just outside the accepted ranges.
  const int32_t bad[][3] = {{0, 1, 0}, {1, 0, 0}, {1, 257, 0}, {1, 1, -1}, {1, 1, 256}};
  for (const auto& c : bad) {
    uint8_t out = 0xEE;
    EXPECT_EQ(mqxIndexPixels(pixels, c[0], colors, values, c[1], c[2], &out), 0);
    // An unmatched color also returns 0, so the untouched byte is what tells a refused call apart.
    EXPECT_EQ(out, 0xEE);
  }
}

}  // namespace
