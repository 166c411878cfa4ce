// The host's quality scale and posterization: parsing, the scale against its
// own inverse, and the rounding of channels and palettes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reduce/posterize.h"
#include "reduce/quality.h"

namespace {

TEST(Quality, Parsing) {
  const struct {
    const char* text;
    bool ok;
    int32_t min, max;
  } cases[] = {
      {"65-80", true, 65, 80},     {"80", true, 0, 80},    {"0-0", true, 0, 0},
      {"100-100", true, 100, 100}, {"80-65", false, 0, 0}, {"101", false, 0, 0},
      {"-80", false, 0, 0},        {"80-", false, 0, 0},   {"", false, 0, 0},
      {"6a-80", false, 0, 0},      {"1-2-3", false, 0, 0}, {"+5", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    mqxtool::QualityRange range;
    ASSERT_EQ(mqxtool::ParseQuality(c.text, &range), c.ok);
    if (c.ok) {
      EXPECT_EQ(range.min, c.min);
      EXPECT_EQ(range.max, c.max);
    }
  }
}

TEST(Quality, ScaleAndItsInverse) {
  EXPECT_EQ(mqxtool::QualityToMse(100), 0.0);
  EXPECT_EQ(mqxtool::QualityToMse(0), 65025.0);
  EXPECT_NEAR(mqxtool::QualityToMse(80), 4.1616, 1e-9);  // an RMS error of 2.04
  for (int32_t q = 0; q <= 100; ++q) {
    SCOPED_TRACE(q);
    const double mse = mqxtool::QualityToMse(q);
    // Each q is the largest quality that allows its own error, and a hair
    // more error falls to the quality below.
    EXPECT_EQ(mqxtool::MseToQuality(mse), q);
    if (q > 0) {
      EXPECT_LT(mse, mqxtool::QualityToMse(q - 1));
      EXPECT_EQ(mqxtool::MseToQuality(mse * (1 + 1e-9) + 1e-12), q - 1);
    }
  }
  EXPECT_EQ(mqxtool::MseToQuality(1e9), 0);
}

TEST(Posterize, ChannelsAndPalettes) {
  const struct {
    int32_t bits;
    int v, expected;
  } channels[] = {
      {0, 123, 123}, {4, 0, 0},     {4, 8, 0},  {4, 9, 17},    {4, 255, 255},
      {4, 250, 255}, {3, 8, 8},     {3, 12, 8}, {3, 13, 16},   {7, 127, 0},
      {7, 128, 255}, {6, 200, 170}, {1, 1, 0},  {1, 255, 255},
  };
  for (const auto& c : channels) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.v);
    EXPECT_EQ(mqxtool::PosterizeChannel(static_cast<uint8_t>(c.v), c.bits), c.expected);
  }
  // Alpha 0 and 255 stay; entries that meet are merged, the first kept.
  std::vector<uint32_t> palette = {0x00000000, 0xFF102030, 0xFF0F1F2F, 0x80FFFFFF, 0xFF112233};
  mqxtool::PosterizePalette(&palette, 4);
  EXPECT_EQ(palette, (std::vector<uint32_t>{0x00000000, 0xFF112233, 0x88FFFFFF}));
}

}  // namespace
